// The RTF reader: a byte-at-a-time lexer, so that a stream may be split anywhere, over a
// stack of group states that the control words change.
#include "RtfReader.h"

#include <algorithm>

#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextDocument>

namespace kelvara::ui {
namespace {

constexpr std::size_t kMaxWordLength = 32;  // longer control words are cut, then passed over
constexpr int kMaxNumber = 999'999'999;     // numbers saturate here instead of overflowing
constexpr int kMaxTwips = 31'680;           // 22 inches: indents and tab stops
constexpr std::size_t kMaxTabs = 64;        // per paragraph
constexpr std::size_t kMaxTableEntries = 1'000;

// Code page 1252 above 0x7F: Latin-1 except for 0x80 to 0x9F. The five holes keep their
// byte value, as Windows converts them.
QChar FromCp1252(unsigned char c) {
  static constexpr char16_t kHigh[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  // Bytes 0x80 to 0x9F pick their entry by c - 0x80, so 0x80 takes the first entry and 0x9F the
  // last; every other byte becomes the code point of the same value.
  if (c >= 0x80 && c <= 0x9F) return QChar(kHigh[c - 0x80]);
  return QChar(static_cast<char16_t>(c));
}

// Returns -1 for any byte that is not a hex digit, which is how Byte tells that a \' is not an
// escape.
int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsLetter(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsDigit(unsigned char c) {
  return c >= '0' && c <= '9';
}

int Twips(int number) {
  return std::clamp(number, -kMaxTwips, kMaxTwips);
}

// Layout units are pixels at 96 per inch; a twip is 1/1440 inch.
qreal Pixels(int twips) {
  // 1440 twips per inch over 96 pixels per inch makes 15 twips a pixel: \li720, half an inch,
  // becomes 48 pixels.
  return twips / 15.0;
}

// Destinations whose groups hold no text for the reader.
bool IsSkippedDestination(const std::string& word) {
  static const char* const kSkipped[] = {"stylesheet", "info",     "pict",    "header",
                                         "footer",     "headerl",  "headerr", "footerl",
                                         "footerr",    "footnote", "object",  "listtable"};
  for (const char* skipped : kSkipped)
    if (word == skipped) return true;
  return false;
}

// AnyStyle for any other word, which ControlWord reads as "not a family word" and so leaves the
// hint as it was.
QFont::StyleHint FamilyHint(const std::string& word) {
  if (word == "froman") return QFont::Serif;
  if (word == "fswiss") return QFont::SansSerif;
  if (word == "fmodern") return QFont::Monospace;
  if (word == "fscript") return QFont::Cursive;
  if (word == "fdecor") return QFont::Decorative;
  return QFont::AnyStyle;
}

}  // namespace

RtfReader::RtfReader(QTextDocument& document) : document_(document) {
  document_.clear();
  cursor_ = QTextCursor(&document_);
}

void RtfReader::Feed(const char* data, std::size_t size) {
  // Once ended_ is set, the rest of this piece and every later piece is dropped.
  for (std::size_t i = 0; i < size && !ended_; ++i) Byte(static_cast<unsigned char>(data[i]));
}

void RtfReader::Finish() {
  // A stream that stops right after a control word, such as a final "\par" with no delimiter,
  // still has that word applied, with the number lexed so far.
  if (lexer_ == Lexer::kWord || lexer_ == Lexer::kNumber) ControlWord();
  lexer_ = Lexer::kText;
  // Only when the outermost group opened and never closed; CloseGroup has already flushed and
  // formatted when it did close.
  if (started_ && !ended_) {
    Flush();
    FormatBlock();
  }
  ended_ = true;
}

bool RtfReader::Active() const {
  // Bytes count only inside the outermost group, below kMaxDepth and outside a skipped
  // destination; started_ comes first, so back() is reached only once the root group exists.
  return started_ && !ended_ && ignoredDepth_ == 0 &&
         groups_.back().destination != Destination::kSkip;
}

void RtfReader::Byte(unsigned char c) {
  switch (lexer_) {
    case Lexer::kText:
      if (c == '\\') {
        lexer_ = Lexer::kBackslash;
      } else if (c == '{') {
        OpenGroup();
      } else if (c == '}') {
        CloseGroup();
      } else if (c != '\r' && c != '\n' && Active()) {
        if (Top().destination == Destination::kText) {
          if (c >= 0x20 || c == '\t') AddChar(FromCp1252(c));
        } else {
          // Inside a font or colour table the bytes name fonts or end entries instead of being
          // shown.
          TableText(c);
        }
      }
      return;
    case Lexer::kBackslash:
      if (IsLetter(c)) {
        word_.assign(1, static_cast<char>(c));
        // Resets the number so that a word with no digits has hasNumber_ false and the number 0.
        negative_ = hasNumber_ = false;
        number_ = 0;
        lexer_ = Lexer::kWord;
      } else if (c == '\'') {
        lexer_ = Lexer::kHex1;
      } else {
        lexer_ = Lexer::kText;
        ControlSymbol(c);
      }
      return;
    case Lexer::kWord:
      if (IsLetter(c)) {
        // Letters past 32 are dropped, so an overlong word matches none of the known words, all of
        // which are shorter.
        if (word_.size() < kMaxWordLength) word_ += static_cast<char>(c);
        return;
      }
      if (c == '-' || IsDigit(c)) {
        negative_ = c == '-';
        lexer_ = Lexer::kNumber;
        // A digit is fed again in the number state so that it is counted there; a '-' only sets
        // the sign, so "\li-360" gives negative_ true and number_ 360.
        if (!negative_) Byte(c);
        return;
      }
      break;
    case Lexer::kNumber:
      if (IsDigit(c)) {
        hasNumber_ = true;
        // Saturates: 99999999 followed by '9' gives 999999999, and since that exceeds 99999999,
        // any further digit leaves it at kMaxNumber.
        number_ = number_ > (kMaxNumber - 9) / 10 ? kMaxNumber : number_ * 10 + (c - '0');
        return;
      }
      break;
    case Lexer::kHex1:
    case Lexer::kHex2: {
      const int value = HexValue(c);
      if (value < 0) {  // not an escape after all: read the byte as it stands
        lexer_ = Lexer::kText;
        // The escape's bytes read so far are dropped and this byte is read as text, so "\'z" shows
        // just "z".
        Byte(c);
      } else if (lexer_ == Lexer::kHex1) {
        hexHigh_ = value;
        lexer_ = Lexer::kHex2;
      } else {
        lexer_ = Lexer::kText;
        // High digit first: "\'e9" gives the byte 0xE9.
        Escaped(static_cast<unsigned char>(hexHigh_ << 4 | value));
      }
      return;
    }
  }
  // The control word ended at `c`: a space belongs to the word, anything else is read on.
  ControlWord();
  lexer_ = Lexer::kText;
  if (c != ' ') Byte(c);
}

void RtfReader::OpenGroup() {
  if (!started_) {
    started_ = true;
    // The first brace makes the root group with default state; it has no parent to copy.
    groups_.emplace_back();
    return;
  }
  if (ignoredDepth_ > 0 || static_cast<int>(groups_.size()) >= kMaxDepth) {
    // Past the limit only a count is kept, so the matching braces are absorbed by CloseGroup
    // without touching groups_.
    ++ignoredDepth_;
    return;
  }
  // Pending text is written in the outer group's format before the new group can change it.
  Flush();
  // The new group starts as a copy of its parent, so whatever it changes is undone when CloseGroup
  // pops it.
  groups_.push_back(groups_.back());
}

void RtfReader::CloseGroup() {
  if (!started_) return;
  if (ignoredDepth_ > 0) {
    --ignoredDepth_;
    return;
  }
  // Text read inside the group is written in its format before the group goes.
  Flush();
  if (groups_.size() == 1) {  // the end of the document; whatever follows is not read
    FormatBlock();
    ended_ = true;
    return;
  }
  groups_.pop_back();
}

void RtfReader::ControlWord() {
  const int number = negative_ ? -number_ : number_;
  lexer_ = Lexer::kText;
  if (!Active()) return;
  // Text before a word keeps the format it was read in; a word changes only what follows it.
  Flush();
  Group& group = Top();
  const std::string& word = word_;
  // Table and skip destinations are set on the current group only, so they end when that group
  // closes.
  if (word == "fonttbl") {
    group.destination = Destination::kFontTable;
  } else if (word == "colortbl") {
    group.destination = Destination::kColorTable;
  } else if (IsSkippedDestination(word)) {
    group.destination = Destination::kSkip;
  } else if (word == "deff") {
    defaultFont_ = number;
  } else if (group.destination == Destination::kFontTable) {
    if (word == "f") {
      // \f starts a new font entry with an empty name and no hint.
      fontBeingNamed_ = Font{number, QString(), QFont::AnyStyle};
    } else if (word.size() > 1 && word[0] == 'f' && FamilyHint(word) != QFont::AnyStyle) {
      fontBeingNamed_.hint = FamilyHint(word);
    }
  } else if (group.destination == Destination::kColorTable) {
    int* component = word == "red"     ? &red_
                     : word == "green" ? &green_
                     : word == "blue"  ? &blue_
                                       : nullptr;
    if (component) {
      *component = std::clamp(number, 0, 255);
      colorGiven_ = true;
    }
  } else {
    TextWord(word, hasNumber_, number);
  }
}

void RtfReader::TextWord(const std::string& word, bool hasNumber, int number) {
  CharState& chars = Top().chars;
  ParaState& para = Top().para;
  // "\b" and "\b1" turn the attribute on; "\b0" turns it off.
  const bool on = !hasNumber || number != 0;
  if (word == "par") {
    EndParagraph();
  } else if (word == "pard") {
    // Resets indents and tab stops of the current group only.
    para = ParaState();
  } else if (word == "plain") {
    chars = CharState();
    // \plain returns to the \deff font, not to font 0.
    chars.font = defaultFont_;
  } else if (word == "tab") {
    AddChar(QLatin1Char('\t'));
  } else if (word == "tx") {
    if (para.tabs.size() < kMaxTabs) para.tabs.push_back(Twips(number));
  } else if (word == "li") {
    para.leftIndent = Twips(number);
  } else if (word == "fi") {
    para.firstIndent = Twips(number);
  } else if (word == "b") {
    chars.bold = on;
  } else if (word == "i") {
    chars.italic = on;
  } else if (word == "ul") {
    chars.underline = on;
  } else if (word == "ulnone") {
    chars.underline = false;
  } else if (word == "cf") {
    chars.color = number;
  } else if (word == "f") {
    chars.font = number;
  } else if (word == "fs") {
    // "\fs" with no number goes back to 24 half-points; otherwise the size stays between 1 and
    // 1638 points.
    chars.halfPoints = hasNumber ? std::clamp(number, 2, 3276) : 24;
  }
}

void RtfReader::ControlSymbol(unsigned char c) {
  if (!Active()) return;
  if (c == '*') {  // a destination this reader need not know: pass over its whole group
    Flush();
    // Only the current group is skipped, up to its closing brace.
    Top().destination = Destination::kSkip;
  } else if (c == '\\' || c == '{' || c == '}') {
    // Escaped braces and backslashes go through Escaped, so inside a table they count as table
    // text.
    Escaped(c);
  } else if (Top().destination != Destination::kText) {
    return;
  } else if (c == '~') {
    AddChar(QChar::Nbsp);
  } else if (c == '_') {
    AddChar(QChar(0x2011));  // non-breaking hyphen
  } else if (c == '\r' || c == '\n') {
    // A backslash before a line end ends the paragraph, like \par.
    EndParagraph();
  }
}

void RtfReader::Escaped(unsigned char c) {
  if (!Active()) return;
  if (Top().destination != Destination::kText) {
    TableText(c);
  } else if (c >= 0x20 || c == '\t') {
    AddChar(FromCp1252(c));
  }
}

void RtfReader::TableText(unsigned char c) {
  if (Top().destination == Destination::kFontTable) {
    if (c == ';') {
      // Past 1000 entries the name is still cleared, so the next name starts empty.
      if (fonts_.size() < kMaxTableEntries) {
        fontBeingNamed_.family = fontBeingNamed_.family.trimmed();
        fonts_.push_back(fontBeingNamed_);
      }
      fontBeingNamed_.family.clear();
    } else if (c >= 0x20 && fontBeingNamed_.family.size() < 256) {
      fontBeingNamed_.family += FromCp1252(c);
    }
  } else if (c == ';') {  // colour table: an entry with no colour is the default colour
    if (colors_.size() < kMaxTableEntries)
      colors_.push_back(colorGiven_ ? QColor(red_, green_, blue_) : QColor());
    // Clears the components so that the next entry starts without a colour.
    red_ = green_ = blue_ = 0;
    colorGiven_ = false;
  }
}

void RtfReader::AddChar(QChar c) {
  pending_ += c;
}

void RtfReader::Flush() {
  if (pending_.isEmpty()) return;
  // The format is taken from the innermost group at flush time, which is why every format change
  // flushes first.
  cursor_.insertText(pending_, CharFormat());
  pending_.clear();
}

void RtfReader::EndParagraph() {
  Flush();
  // The block is formatted before insertBlock, because after it the cursor stands in the new
  // block.
  FormatBlock();
  cursor_.insertBlock();
}

void RtfReader::FormatBlock() {
  // Uses the paragraph state in force when the paragraph ends, so in "\li720 text\par" that
  // paragraph is indented, and a \pard after the \par affects only the next one.
  const ParaState& para = Top().para;
  QTextBlockFormat format;
  format.setLeftMargin(Pixels(para.leftIndent));
  format.setTextIndent(Pixels(para.firstIndent));
  QList<QTextOption::Tab> tabs;
  for (int twips : para.tabs) tabs.append(QTextOption::Tab(Pixels(twips), QTextOption::LeftTab));
  format.setTabPositions(tabs);
  cursor_.setBlockFormat(format);
  // An empty line is as high as the font of its paragraph mark.
  if (cursor_.block().length() == 1) cursor_.setBlockCharFormat(CharFormat());
}

QTextCharFormat RtfReader::CharFormat() const {
  const CharState& chars = groups_.back().chars;
  QTextCharFormat format;
  // Searched from the end, so a font number defined twice takes its last definition; a number not
  // in the table leaves the family unset.
  for (auto font = fonts_.rbegin(); font != fonts_.rend(); ++font) {
    if (font->number != chars.font) continue;
    format.setFontFamilies(QStringList{font->family});
    format.setFontStyleHint(font->hint);
    break;
  }
  // 24 half-points give 12 points, 21 give 10.5.
  format.setFontPointSize(chars.halfPoints / 2.0);
  format.setFontWeight(chars.bold ? QFont::Bold : QFont::Normal);
  format.setFontItalic(chars.italic);
  format.setFontUnderline(chars.underline);
  // Index 0, indexes outside the table and entries without a colour leave the default foreground.
  if (chars.color > 0 && chars.color < static_cast<int>(colors_.size()) &&
      colors_[chars.color].isValid())
    format.setForeground(colors_[chars.color]);
  return format;
}

}  // namespace kelvara::ui
