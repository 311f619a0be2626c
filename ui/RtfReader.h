// A small Rich Text Format reader for the built-in help: it turns the RTF that the help
// document uses into a QTextDocument, fed in pieces of any size as a stream delivers them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <QColor>
#include <QFont>
#include <QString>
#include <QTextCharFormat>
#include <QTextCursor>

class QTextDocument;

namespace kelvara::ui {

// Understands groups, the header words (\rtf1 \ansi \ansicpg1252 \deff \deflang), the font
// and colour tables, \pard \par \plain \tab \tx \li \fi \b \i \ul \ulnone \cf \f \fs, \'hh
// escapes in code page 1252 and the escaped \\ \{ \}. Other control words are passed over,
// and so are \* destinations and the groups of a few known destinations that hold no text.
//
// Bad input ends cleanly: text outside the outermost group is ignored, groups nested deeper
// than kMaxDepth are passed over, numbers are clamped, and an early end keeps what came.
class RtfReader {
 public:
  static constexpr int kMaxDepth = 100;

  // Clears `document` and makes it the target of the text read. The document must outlive
  // the reader's use.
  explicit RtfReader(QTextDocument& document);

  // Reads the next `size` bytes of the stream. A piece may end anywhere, even inside a
  // control word or a \'hh escape; the next piece goes on from there.
  void Feed(const char* data, std::size_t size);

  // Ends the stream: writes out what is still pending and gives the last paragraph its
  // format. Call once, after the last Feed.
  void Finish();

 private:
  enum class Destination { kText, kFontTable, kColorTable, kSkip };
  enum class Lexer { kText, kBackslash, kWord, kNumber, kHex1, kHex2 };

  struct CharState {
    bool bold = false, italic = false, underline = false;
    int font = 0;
    int color = 0;        // index into the colour table; 0 is the default text colour
    int halfPoints = 24;  // RTF's default size, 12 points
  };
  struct ParaState {
    int leftIndent = 0, firstIndent = 0;  // twips
    std::vector<int> tabs;                // twips
  };
  struct Group {
    CharState chars;
    ParaState para;
    Destination destination = Destination::kText;
  };
  struct Font {
    int number = 0;
    QString family;
    QFont::StyleHint hint = QFont::AnyStyle;
  };

  void Byte(unsigned char c);
  void OpenGroup();
  void CloseGroup();
  void ControlWord();
  void ControlSymbol(unsigned char c);
  void TextWord(const std::string& word, bool hasNumber, int number);
  void TableText(unsigned char c);
  void Escaped(unsigned char c);
  bool Active() const;
  void AddChar(QChar c);
  void Flush();
  void EndParagraph();
  void FormatBlock();
  QTextCharFormat CharFormat() const;
  Group& Top() { return groups_.back(); }

  QTextDocument& document_;
  QTextCursor cursor_;
  QString pending_;  // text read in the current format, not yet in the document

  std::vector<Group> groups_;  // the open groups, innermost last
  int ignoredDepth_ = 0;       // groups open beyond kMaxDepth
  bool started_ = false, ended_ = false;
  int defaultFont_ = 0;

  std::vector<Font> fonts_;
  Font fontBeingNamed_;
  std::vector<QColor> colors_;  // an invalid colour stands for the default text colour
  int red_ = 0, green_ = 0, blue_ = 0;
  bool colorGiven_ = false;

  Lexer lexer_ = Lexer::kText;
  std::string word_;
  bool negative_ = false, hasNumber_ = false;
  int number_ = 0;
  int hexHigh_ = 0;
};

}  // namespace kelvara::ui
