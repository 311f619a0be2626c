// The JSON that manifests are made of: flat objects read strictly (a line that is not one
// is refused, never half read), strings written so that they read back as the same bytes,
// and base64 for the bytes that a JSON string cannot hold.
#include "report/JsonText.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace kelvara {
namespace {

// The members of an object read, one after the other in key order: key=value, strings
// quoted with their bytes as they are.
std::string Shown(const std::optional<JsonMembers>& members) {
  if (!members) return "(refused)";
  std::string out;
  for (const auto& [key, value] : *members) {
    out += out.empty() ? "" : " ";
    out += key + "=";
    switch (value.type) {
      case JsonValue::Type::String:
        out += "\"" + value.text + "\"";
        break;
      case JsonValue::Type::Number:
        out += std::to_string(value.number);
        break;
      case JsonValue::Type::Bool:
        out += value.flag ? "true" : "false";
        break;
      case JsonValue::Type::Null:
        out += "null";
        break;
      case JsonValue::Type::Strings:
        out += "[";
        for (const std::string& text : value.strings)
          out += (out.back() == '[' ? "\"" : ",\"") + text + "\"";
        out += "]";
        break;
    }
  }
  return out;
}

TEST(FlatJsonObject, ReadsWhatTheFormatHoldsAndRefusesEverythingElse) {
  struct Case {
    const char* line;
    std::string members;  // as Shown gives them
  };
  const Case cases[] = {
      // What is read.
      {R"({})", ""},
      {R"(  { "a" : "b" ,	"c":1 }  )", R"(a="b" c=1)"},
      {R"({"s":"\"\\\/\b\f\n\r\t"})", "s=\"\"\\/\b\f\n\r\t\""},
      {R"({"s":"\u0041\u00e9\u20AC"})", "s=\"A\xc3\xa9\xe2\x82\xac\""},
      {R"({"s":"\u0000"})", std::string("s=\"\0\"", 5)},
      {R"({"s":"\ud83d\ude00\uDBFF\uDFFF"})", "s=\"\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf\""},
      {"{\"s\":\"\xc3\xa9\xed\x9f\xbf\xef\xbf\xbf\xf4\x8f\xbf\xbf\"}",
       "s=\"\xc3\xa9\xed\x9f\xbf\xef\xbf\xbf\xf4\x8f\xbf\xbf\""},
      {R"({"max":9223372036854775807,"min":-9223372036854775808,"zero":0})",
       "max=9223372036854775807 min=-9223372036854775808 zero=0"},
      {R"({"t":true,"f":false,"z":null})", "f=false t=true z=null"},
      {R"({"l":["a","\u00e9"],"e":[]})", "e=[] l=[\"a\",\"\xc3\xa9\"]"},
      // Values of other shapes.
      {R"({"a":{"b":1}})", "(refused)"},
      {R"({"a":[1]})", "(refused)"},
      {R"({"a":[["b"]]})", "(refused)"},
      {R"({"n":1.5})", "(refused)"},
      {R"({"n":1e3})", "(refused)"},
      {R"({"n":99999999999999999999})", "(refused)"},
      {R"({"n":-})", "(refused)"},
      // Numbers in forms that JSON does not allow.
      {R"({"n":007})", "(refused)"},
      {R"({"n":-01})", "(refused)"},
      {R"({"n":00})", "(refused)"},
      {R"({"n":+5})", "(refused)"},
      {R"({"n":- 5})", "(refused)"},
      {R"({"z":-0,"t":10,"o":0})", "o=0 t=10 z=0"},
      {R"({"a":tru})", "(refused)"},
      {R"({"a":})", "(refused)"},
      // Not one object.
      {"", "(refused)"},
      {R"([])", "(refused)"},
      {R"("a")", "(refused)"},
      {R"({"a":1} x)", "(refused)"},
      {R"({"a":1}})", "(refused)"},
      {R"({"a":1},)", "(refused)"},
      {R"({"a":1)", "(refused)"},
      {R"({"a":1,})", "(refused)"},
      {R"({a:1})", "(refused)"},
      {R"({"a" 1})", "(refused)"},
      {R"({"a":1,"a":2})", "(refused)"},
      // Strings that are not JSON's.
      {R"({"s":"abc})", "(refused)"},
      {"{\"s\":\"a\tb\"}", "(refused)"},
      {"{\"s\":\"a\x01\"}", "(refused)"},
      {"{\"s\x1f\":1}", "(refused)"},
      {R"({"s":"\x41"})", "(refused)"},
      {R"({"s":"\u12g4"})", "(refused)"},
      {R"({"s":"\u12"})", "(refused)"},
      {R"({"s":"\ud83d"})", "(refused)"},
      {R"({"s":"\ud83dx"})", "(refused)"},
      {R"({"s":"\ud83d\u0041"})", "(refused)"},
      {R"({"s":"\ude00\ud83d"})", "(refused)"},
      {"{\"s\":\"\xff\"}", "(refused)"},
      {"{\"s\":\"\xc0\xaf\"}", "(refused)"},          // overlong
      {"{\"s\":\"\xe0\x9f\xbf\"}", "(refused)"},      // overlong
      {"{\"s\":\"\xf0\x8f\xbf\xbf\"}", "(refused)"},  // overlong
      {"{\"s\":\"\xed\xa0\x80\"}", "(refused)"},      // a surrogate
      {"{\"s\":\"\xf4\x90\x80\x80\"}", "(refused)"},  // past U+10FFFF
      {"{\"s\":\"\xe2\x82\"}", "(refused)"},          // cut short
      {"{\"\xff\":1}", "(refused)"},
      {"{\"l\":[\"\xff\"]}", "(refused)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(Shown(ReadFlatJsonObject(c.line)), c.members);
  }
}

TEST(FlatJsonObject, WrittenStringsAndBytesReadBackAsTheSameBytes) {
  // Every ASCII character, the NUL and the controls included, and characters of every
  // UTF-8 length.
  std::string text;
  for (int c = 0; c < 0x80; ++c) text += static_cast<char>(c);
  text += "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";
  std::string line = "{\"text\":";
  AppendJsonString(line, text);
  AppendJsonBytes(line, "utf8", text);
  AppendJsonBytes(line, "bytes", "not \xff UTF-8\n");
  line += "}";
  EXPECT_EQ(line.find('\n'), std::string::npos) << "a line holds no line end";

  const auto members = ReadFlatJsonObject(line);
  ASSERT_TRUE(members) << line;
  EXPECT_EQ(members->at("text").text, text);
  EXPECT_EQ(members->at("utf8").text, text);
  EXPECT_FALSE(members->contains("bytes"));
  ASSERT_TRUE(members->contains("bytes_base64"));
  EXPECT_EQ(FromBase64(members->at("bytes_base64").text), "not \xff UTF-8\n");
}

TEST(Base64, ReadsBackWhatItWroteOfEveryLengthAndRefusesWhatItNeverWrites) {
  // The examples of RFC 4648.
  const std::pair<const char*, const char*> examples[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [bytes, text] : examples) {
    EXPECT_EQ(Base64(bytes), text);
    EXPECT_EQ(FromBase64(text), bytes);
  }
  // Every byte value at every place of every length up to two groups less one.
  for (std::size_t length = 0; length <= 5; ++length)
    for (int value = 0; value < 256; ++value) {
      std::string bytes(length, '\0');
      for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(value + 85 * i);
      const std::string text = Base64(bytes);
      EXPECT_EQ(text.size(), (length + 2) / 3 * 4);
      EXPECT_EQ(FromBase64(text), bytes) << "length " << length << ", value " << value;
    }

  for (const char* bad : {"Zg", "Zg=", "Zm9vY", "Zg===", "Z===", "====", "A=A=", "AB=C",
                          "Zg==Zg==", "Zm9v=A==", "Zm9-", "Zm9_", "Zm 9", "Zm9\x80", "Zm9v\n"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(FromBase64(bad), std::nullopt);
  }
}

}  // namespace
}  // namespace kelvara
