// The RTF reader: text, formats, streams split anywhere, and bad input that must end
// cleanly.
#include <algorithm>
#include <memory>
#include <optional>

#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

#include "RtfReader.h"

using kelvara::ui::RtfReader;

namespace {

// Reads `rtf` in pieces of `piece` bytes (0: in one piece).
std::unique_ptr<QTextDocument> Read(const QByteArray& rtf, int piece = 0) {
  // The reader writes into the document, which the unique pointer keeps alive after the reader is
  // gone.
  auto document = std::make_unique<QTextDocument>();
  RtfReader reader(*document);
  const int size = static_cast<int>(rtf.size());
  // Piece 0 means the whole input at once; max with 1 keeps the step nonzero, and for empty input
  // the loop does not run at all.
  const int step = piece > 0 ? piece : std::max(size, 1);
  // For example 10 bytes in pieces of 7 are fed as 7, then 3.
  for (int at = 0; at < size; at += step)
    reader.Feed(rtf.constData() + at, static_cast<std::size_t>(std::min(step, size - at)));
  // Finish is called once, after every piece, even when nothing was fed.
  reader.Finish();
  return document;
}

// The document's text with its paragraphs on lines of their own.
QString Text(const QTextDocument& document) {
  // toRawText keeps paragraph separators and non-breaking spaces as they are, where toPlainText
  // would turn a non-breaking space into a plain one.
  QString text = document.toRawText();
  text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
  return text;
}

// The format of `phrase` (the first match), if every character of it has the same one.
std::optional<QTextCharFormat> FormatOf(const QTextDocument& document, const QString& phrase) {
  // The cursor selects the first case-sensitive match; it is null when there is none.
  const QTextCursor found = document.find(phrase, 0, QTextDocument::FindCaseSensitively);
  if (found.isNull()) return std::nullopt;
  std::optional<QTextCharFormat> format;
  // A cursor's character format is that of the character before it, so positions start + 1 to end
  // cover each character; "bold" at 10 to 14 is read at 11, 12, 13 and 14.
  for (int at = found.selectionStart() + 1; at <= found.selectionEnd(); ++at) {
    // QTextCursor takes a non-const document; this cursor only reads from it.
    QTextCursor cursor(const_cast<QTextDocument*>(&document));
    cursor.setPosition(at);
    // Any change of format within the phrase gives no format at all.
    if (format && cursor.charFormat() != *format) return std::nullopt;
    format = cursor.charFormat();
  }
  return format;
}

QByteArray Repeat(const QByteArray& piece, int times) {
  return piece.repeated(times);
}

// A document that uses every formatting word the reader knows.
const QByteArray kFormatted =
    "{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1033"
    "{\\fonttbl{\\f0\\froman\\fcharset0 Times New Roman;}{\\f1\\fswiss Arial;}}"
    "{\\colortbl ;\\red128\\green0\\blue128;\\red255\\green0\\blue0;\\red999\\green-5\\blue7;}\r\n"
    "\\pard\\li720\\fi-360\\tx90\\tx270\\plain\\fs20 body {\\b bold}{\\i italic}"
    "{\\ul under\\ulnone  none}{\\b1\\b0  offagain}{\\cf1 purple}{\\cf2\\fs30 big red}"
    "{\\cf3 clamped}{\\f1 arial}{\\cf9 nocolour}{\\fs99999999999999999999 huge}{\\fs0 tiny}"
    "{\\b\\i\\ul\\cf1\\fs40\\f1 \\plain reset} after\\par\r\n"
    "\\pard second\\par\r\n}";

}  // namespace

class RtfReaderTest : public QObject {
  Q_OBJECT

 private slots:
  void readsText_data() {
    QTest::addColumn<QByteArray>("rtf");
    QTest::addColumn<QString>("text");
    // A paragraph mark becomes a line break in the text as Text returns it.
    QTest::newRow("paragraphs") << QByteArray("{\\rtf1 one\\par two}") << "one\ntwo";
    QTest::newRow("a space ends a control word and is not text")
        << QByteArray("{\\rtf1\\b bold\\b0  plain}") << "bold plain";
    QTest::newRow("tab") << QByteArray("{\\rtf1 \\tab x}") << "\tx";
    QTest::newRow("escaped braces and backslash")
        << QByteArray("{\\rtf1 a\\{b\\}c\\\\d}") << "a{b}c\\d";
    // Hex escapes are read in code page 1252, as the header's ansicpg names it.
    QTest::newRow("code page 1252 escapes") << QByteArray("{\\rtf1 caf\\'e9 \\'80 it\\'92s \\'7b}")
                                            << QString::fromUtf8("caf\u00e9 \u20ac it\u2019s {");
    QTest::newRow("code page 1252 bytes")
        << QByteArray("{\\rtf1 \xe9\x96}") << QString::fromUtf8("\u00e9\u2013");
    QTest::newRow("line ends in the source are not text")
        << QByteArray("{\\rtf1 a\r\nb\rc\nd}") << "abcd";
    QTest::newRow("a backslash before a line end is a paragraph")
        << QByteArray("{\\rtf1 a\\\nb}") << "a\nb";
    // Unknown control words and their numbers are dropped without leaving text.
    QTest::newRow("unknown control words") << QByteArray("{\\rtf1\\foo12\\bar-3 x\\baz}") << "x";
    // A starred destination is skipped with every group nested in it.
    QTest::newRow("starred destinations")
        << QByteArray("{\\rtf1 a{\\*\\generator hidden{\\inner deeper}}b}") << "ab";
    QTest::newRow("font and colour tables are not text")
        << QByteArray("{\\rtf1{\\fonttbl{\\f0 Times;}}{\\colortbl;\\red1\\green2\\blue3;}x}")
        << "x";
    QTest::newRow("destinations without text") << QByteArray("{\\rtf1{\\info{\\title T}}x}") << "x";
    QTest::newRow("groups") << QByteArray("{\\rtf1 a{b{c}}d}") << "abcd";
    QTest::newRow("non-breaking space")
        << QByteArray("{\\rtf1 a\\~b}") << QString::fromUtf8("a\u00a0b");
  }
  // Each case is read whole and byte by byte, and both must give the same text.
  void readsText() {
    QFETCH(QByteArray, rtf);
    QFETCH(QString, text);
    QCOMPARE(Text(*Read(rtf)), text);
    QCOMPARE(Text(*Read(rtf, 1)), text);
  }

  void readsFormats_data() {
    QTest::addColumn<QString>("phrase");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<bool>("italic");
    QTest::addColumn<bool>("underline");
    QTest::addColumn<QColor>("color");  // invalid: the default text colour
    QTest::addColumn<qreal>("points");
    QTest::addColumn<QString>("family");
    const QString times = "Times New Roman";
    // The size word counts half points, so \fs20 is 10 points and \fs30 is 15.
    QTest::newRow("body") << "body" << false << false << false << QColor() << 10.0 << times;
    QTest::newRow("bold") << "bold" << true << false << false << QColor() << 10.0 << times;
    QTest::newRow("italic") << "italic" << false << true << false << QColor() << 10.0 << times;
    QTest::newRow("underline") << "under" << false << false << true << QColor() << 10.0 << times;
    QTest::newRow("ulnone") << "none" << false << false << false << QColor() << 10.0 << times;
    QTest::newRow("b0") << "offagain" << false << false << false << QColor() << 10.0 << times;
    // Colour table entry 0 is empty, so \cf1 is the first listed colour and \cf2 the second.
    QTest::newRow("colour") << "purple" << false << false << false << QColor(128, 0, 128) << 10.0
                            << times;
    QTest::newRow("colour and size")
        << "big red" << false << false << false << QColor(255, 0, 0) << 15.0 << times;
    // The third entry's parts 999 and -5 are clamped to 255 and 0, and 7 is kept.
    QTest::newRow("colour parts clamped")
        << "clamped" << false << false << false << QColor(255, 0, 7) << 10.0 << times;
    QTest::newRow("font") << "arial" << false << false << false << QColor() << 10.0 << "Arial";
    // The table has three entries, so \cf9 leaves the default colour with no foreground set.
    QTest::newRow("colour out of the table")
        << "nocolour" << false << false << false << QColor() << 10.0 << times;
    // A size too big for any integer is clamped to 1638 points; a size of 0 gives 1 point.
    QTest::newRow("huge size") << "huge" << false << false << false << QColor() << 1638.0 << times;
    QTest::newRow("zero size") << "tiny" << false << false << false << QColor() << 1.0 << times;
    // \plain drops bold, italic, underline, colour, the font word and the size, leaving 12 points
    // in the default font, Times New Roman.
    QTest::newRow("plain") << "reset" << false << false << false << QColor() << 12.0 << times;
    // The text after the groups is back to the paragraph's \fs20.
    QTest::newRow("after the groups")
        << "after" << false << false << false << QColor() << 10.0 << times;
  }
  void readsFormats() {
    QFETCH(QString, phrase);
    QFETCH(bool, bold);
    QFETCH(bool, italic);
    QFETCH(bool, underline);
    QFETCH(QColor, color);
    QFETCH(qreal, points);
    QFETCH(QString, family);
    // Each phrase is checked read whole and read byte by byte.
    for (int piece : {0, 1}) {
      const auto document = Read(kFormatted, piece);
      const auto format = FormatOf(*document, phrase);
      QVERIFY2(format, "phrase missing or of mixed formats");
      QCOMPARE(format->fontWeight() == QFont::Bold, bold);
      QCOMPARE(format->fontItalic(), italic);
      QCOMPARE(format->fontUnderline(), underline);
      // A foreground is set only where a colour is expected.
      QCOMPARE(format->hasProperty(QTextFormat::ForegroundBrush), color.isValid());
      if (color.isValid()) QCOMPARE(format->foreground().color(), color);
      QCOMPARE(format->fontPointSize(), points);
      // The format names exactly one font family.
      QCOMPARE(format->fontFamilies().toStringList(), QStringList{family});
    }
  }

  void readsParagraphFormats() {
    const auto document = Read(kFormatted, 1);
    const QTextBlockFormat first = document->firstBlock().blockFormat();
    // At 15 twips a pixel, \fi-360 gives -24, and the tab stops 90 and 270 give 6 and 18.
    QCOMPARE(first.leftMargin(), 48.0);  // 720 twips at 96 pixels an inch
    QCOMPARE(first.textIndent(), -24.0);
    const QList<QTextOption::Tab> tabs = first.tabPositions();
    QCOMPARE(tabs.size(), 2);
    QCOMPARE(tabs[0].position, 6.0);
    QCOMPARE(tabs[1].position, 18.0);
    // \pard starts the second paragraph with no margin, indent or tab stops.
    const QTextBlock second = document->firstBlock().next();
    QCOMPARE(second.text(), QStringLiteral("second"));
    QCOMPARE(second.blockFormat().leftMargin(), 0.0);
    QCOMPARE(second.blockFormat().textIndent(), 0.0);
    QVERIFY(second.blockFormat().tabPositions().isEmpty());
  }

  // Inputs that must end cleanly, with what is left of their text. The same in one piece
  // and byte by byte.
  void endsCleanlyOnBadInput_data() {
    QTest::addColumn<QByteArray>("rtf");
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QByteArray() << "";
    // Text outside any group is not kept.
    QTest::newRow("no group at all") << QByteArray("just text \\par") << "";
    QTest::newRow("early end") << QByteArray("{\\rtf1 a{\\b b") << "ab";
    QTest::newRow("end inside a control word") << QByteArray("{\\rtf1 a\\pa") << "a";
    QTest::newRow("end after a backslash") << QByteArray("{\\rtf1 a\\") << "a";
    QTest::newRow("end inside an escape") << QByteArray("{\\rtf1 a\\'4") << "a";
    // With no hex digits the escape gives nothing, and "zz" stays plain text.
    QTest::newRow("escape with no hex digits") << QByteArray("{\\rtf1 \\'zz}") << "zz";
    // The brace cuts the escape off, and "x" falls after the document's group, so nothing is kept.
    QTest::newRow("escape cut by a brace") << QByteArray("{\\rtf1 \\'4}x") << "";
    // Closing braces before the first group are ignored, and "b" after the group is dropped.
    QTest::newRow("closing braces first") << QByteArray("}}}{\\rtf1 a}}}b") << "a";
    // The length is given because the literal holds a NUL byte, which the reader drops.
    QTest::newRow("a NUL byte") << QByteArray("{\\rtf1 a\0b}", 11) << "ab";
    QTest::newRow("huge numbers") << QByteArray(
                                         "{\\rtf1\\li-99999999999999999999\\fi99999999999999999999"
                                         "\\tx99999999999999999999\\cf99999999999999999999"
                                         "\\f-99999999999999999999 a}")
                                  << "a";
    QTest::newRow("minus without digits") << QByteArray("{\\rtf1\\li- a}") << "a";
    QTest::newRow("a very long control word") << "{\\rtf1 \\" + Repeat("a", 100000) + " x}"
                                              << "x";
    // Fifty levels of nesting keep their text, while a hundred thousand lose the innermost "x" and
    // keep the text around it.
    QTest::newRow("nesting within the bound")
        << "{\\rtf1 a" + Repeat("{", 50) + "x" + Repeat("}", 50) + "b}"
        << "axb";
    QTest::newRow("nesting thousands deep")
        << "{\\rtf1 a" + Repeat("{", 100000) + "x" + Repeat("}", 100000) + "b}"
        << "ab";
    QTest::newRow("deep nesting never closed") << "{\\rtf1 a" + Repeat("{\\b", 100000) << "a";
    QTest::newRow("tab stops without end") << "{\\rtf1" + Repeat("\\tx100", 10000) + " a}"
                                           << "a";
    QTest::newRow("font table without end")
        << "{\\rtf1{\\fonttbl" + Repeat("{\\f1 X;}", 5000) + "}a\\f1 b}"
        << "ab";
    QTest::newRow("colour table without end")
        << "{\\rtf1{\\colortbl" + Repeat("\\red1;", 5000) + "}a\\cf4999 b}"
        << "ab";
    // After \* the rest of the group is skipped, even at the document's top level.
    QTest::newRow("star at the top level") << QByteArray("{\\rtf1 a\\*\\x b}") << "a";
  }
  void endsCleanlyOnBadInput() {
    QFETCH(QByteArray, rtf);
    QFETCH(QString, text);
    QCOMPARE(Text(*Read(rtf)), text);
    QCOMPARE(Text(*Read(rtf, 1)), text);
  }

  // Random bytes, and random bytes inside a document: whatever they hold, reading them in
  // pieces gives what reading them whole gives.
  void randomBytesReadTheSameInPieces() {
    quint32 seed = 12345;
    // A linear congruential generator with a fixed seed, so every run tests the same bytes; each
    // byte is bits 16 to 23 of the new seed.
    auto next = [&seed] {
      seed = seed * 1103515245u + 12345u;
      return static_cast<char>(seed >> 16);
    };
    for (int round = 0; round < 20; ++round) {
      // Odd rounds put the random bytes inside a document header; even rounds are bare bytes.
      QByteArray rtf = round % 2 ? QByteArray("{\\rtf1 ") : QByteArray();
      for (int i = 0; i < 2000; ++i) rtf += next();
      const QString whole = Text(*Read(rtf));
      // Pieces of 1 and of 7 bytes must both give the text read whole.
      QCOMPARE(Text(*Read(rtf, 1)), whole);
      QCOMPARE(Text(*Read(rtf, 7)), whole);
    }
  }
};

QTEST_MAIN(RtfReaderTest)
#include "RtfReaderTest.moc"
