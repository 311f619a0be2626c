// The built-in help document: stored as written, streamed whole in pieces of any size, and
// read into the sections, colours and emphasis the Help window shows.
#include <cstring>
#include <memory>
#include <optional>

#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

#include "HelpStream.h"
#include "RtfReader.h"

using namespace kelvara::ui;

namespace {

// The help document as the Help window receives it: through the stream callback, in pieces
// of `piece` bytes.
std::unique_ptr<QTextDocument> Stream(long piece) {
  auto document = std::make_unique<QTextDocument>();
  RtfReader reader(*document);
  // Starting at 0 with a total of one past the length makes the stream hand over the terminating
  // zero too, as the callback test below checks; the document is returned while the reader that
  // filled it is dropped at the end of this function.
  HelpStream stream{0, HelpDocumentLength + 1};
  StreamIn(reader, HelpStreamCallback, CookieOf(stream), piece);
  return document;
}

// The format of the `occurrence`-th match of `phrase`, if all its characters share one.
std::optional<QTextCharFormat> FormatOf(QTextDocument& document, const QString& phrase,
                                        int occurrence) {
  // A null cursor makes the first find start at the top; each later find starts after the previous
  // match, so an `occurrence` of 1 yields the second match, and too few matches yield nullopt.
  QTextCursor found;
  for (int i = 0; i <= occurrence; ++i) {
    found = document.find(phrase, found, QTextDocument::FindCaseSensitively);
    if (found.isNull()) return std::nullopt;
  }
  // A cursor's character format is that of the character before its position, so positions
  // selectionStart()+1 through selectionEnd() visit each character of the match once: a match at
  // 100..104 checks 101, 102, 103 and 104.
  std::optional<QTextCharFormat> format;
  for (int at = found.selectionStart() + 1; at <= found.selectionEnd(); ++at) {
    QTextCursor cursor(&document);
    cursor.setPosition(at);
    // Any character whose format differs from the first one's means the phrase is of mixed
    // formats, reported the same way as a missing phrase.
    if (format && cursor.charFormat() != *format) return std::nullopt;
    format = cursor.charFormat();
  }
  return format;
}

// The colours the emphasis rows expect; kBlack differs from the default text colour, which the
// rows give as an invalid QColor.
const QColor kPurple(128, 0, 128), kRed(255, 0, 0), kGreen(0, 128, 0), kBlack(0, 0, 0);

}  // namespace

// Each slot streams or reads its own copy of the document, so the slots do not depend on one
// another's order.
class HelpDocumentTest : public QObject {
  Q_OBJECT

 private slots:
  void storedAsWritten() {
    // The zero at HelpDocumentLength together with strlen equal to the length proves there is no
    // zero byte inside the document.
    QVERIFY(HelpDocumentLength > 0);
    QCOMPARE(HelpDocument[HelpDocumentLength], '\0');
    QCOMPARE(static_cast<long>(std::strlen(HelpDocument)), HelpDocumentLength);
    // The document is expected to open with an RTF header and font table and to close with a
    // brace, ignoring trailing whitespace.
    QVERIFY(QByteArray(HelpDocument)
                .startsWith("{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1033{\\fonttbl"));
    QVERIFY(QByteArray(HelpDocument).trimmed().endsWith('}'));
  }

  // The callback hands over every byte, the terminating zero included, and the call after
  // the last byte ends the transfer without reporting a length.
  void callbackDeliversTheWholeDocumentThenEnds() {
    HelpStream stream{0, HelpDocumentLength + 1};
    QByteArray received;
    // A 7-byte buffer forces the document through many calls, each of which must fill between 1
    // and 7 bytes.
    unsigned char buffer[7];
    long delivered = -1;
    while (HelpStreamCallback(CookieOf(stream), buffer, sizeof buffer, &delivered) == 0) {
      QVERIFY(delivered > 0 && delivered <= 7);
      received.append(reinterpret_cast<const char*>(buffer), delivered);
      // Resetting to -1 after each piece lets the check after the loop see that the ending call
      // wrote no length.
      delivered = -1;
    }
    QCOMPARE(delivered, -1L);
    // The bytes received must be the whole document with its terminating zero, and nothing more.
    QCOMPARE(received, QByteArray(HelpDocument, HelpDocumentLength + 1));
    QCOMPARE(stream.pos, stream.total);
  }

  void piecesGiveTheSameDocument_data() {
    QTest::addColumn<long>("piece");
    QTest::newRow("1 byte") << 1L;
    QTest::newRow("7 bytes") << 7L;
    QTest::newRow("4096 bytes") << 4096L;
  }
  // The reference is the document streamed in a single piece as large as all its bytes; each row
  // must rebuild identical blocks, block formats and fragments.
  void piecesGiveTheSameDocument() {
    QFETCH(long, piece);
    const auto whole = Stream(HelpDocumentLength + 1);
    const auto pieces = Stream(piece);
    QCOMPARE(pieces->blockCount(), whole->blockCount());
    for (QTextBlock a = pieces->firstBlock(), b = whole->firstBlock(); a.isValid();
         a = a.next(), b = b.next()) {
      QCOMPARE(a.text(), b.text());
      QVERIFY(a.blockFormat() == b.blockFormat());
      QVERIFY(a.charFormat() == b.charFormat());
      auto fa = a.begin(), fb = b.begin();
      for (; !fa.atEnd() && !fb.atEnd(); ++fa, ++fb) {
        QCOMPARE(fa.fragment().text(), fb.fragment().text());
        QVERIFY(fa.fragment().charFormat() == fb.fragment().charFormat());
      }
      // Both fragment iterators must finish together, otherwise one block has more fragments than
      // the other.
      QVERIFY(fa.atEnd() && fb.atEnd());
    }
  }

  void sectionsInOrder() {
    const QString text = Stream(4096)->toPlainText();
    const QStringList headings = {"Help on Kelvara",
                                  "Description:",
                                  "Verify (Files) or (Disks/Folders):",
                                  "Check Data:",
                                  "THERE COULD STILL BE DIFFERENT",
                                  "FILE DATA THAT WILL NOT BE DETECTED!",
                                  "First Path:",
                                  "Second Path:",
                                  "Status/Errors:",
                                  "green background",
                                  "red background",
                                  "Progress Control:",
                                  "\tThe Verify button starts the verify"};
    // Each search starts just past the previous heading, so the list must appear in this order and
    // not merely somewhere in the text.
    qsizetype from = 0;
    for (const QString& heading : headings) {
      const qsizetype at = text.indexOf(heading, from);
      QVERIFY2(at >= 0, qPrintable(heading));
      from = at + heading.size();
    }
    // The title is set towards the middle of its line.
    QVERIFY(text.startsWith(QString(42, QLatin1Char(' ')) + "Help on Kelvara\n\n"));
    // The devices named are those of today.
    QVERIFY(!text.contains("floppy", Qt::CaseInsensitive));
    QVERIFY(!text.contains("CD-ROM", Qt::CaseInsensitive));
    QVERIFY(text.contains("USB drive"));
  }

  void emphasis_data() {
    QTest::addColumn<QString>("phrase");
    QTest::addColumn<int>("occurrence");
    QTest::addColumn<QColor>("color");  // invalid: the default text colour
    QTest::addColumn<qreal>("points");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<bool>("italic");
    QTest::addColumn<bool>("underline");
    QTest::newRow("title") << "Help on Kelvara" << 0 << kPurple << 12.0 << true << false << true;
    for (const char* heading :
         {"Description:", "Verify (Files) or (Disks/Folders):", "Check Data:", "First Path:",
          "Second Path:", "Status/Errors:", "Progress Control:"})
      QTest::newRow(heading) << heading << 0 << kPurple << 11.0 << true << false << false;
    QTest::newRow("warning, first line")
        << "THERE COULD STILL BE DIFFERENT" << 0 << kRed << 10.0 << false << false << false;
    QTest::newRow("warning, second line")
        << "FILE DATA THAT WILL NOT BE DETECTED!" << 0 << kRed << 10.0 << false << false << false;
    QTest::newRow("green background")
        << "green background" << 0 << kGreen << 10.0 << false << false << false;
    QTest::newRow("red background")
        << "red background" << 0 << kRed << 10.0 << false << false << false;
    QTest::newRow("early body text")
        << "are verified too." << 0 << QColor() << 10.0 << false << false << false;
    QTest::newRow("later body text") << "depending on the type of verify selected." << 0 << kBlack
                                     << 10.0 << false << false << false;
    QTest::newRow("Single File") << "Single File" << 0 << QColor() << 10.0 << true << true << true;
    // An occurrence above 0 skips earlier matches of the same word, so the row checks only that
    // later match.
    QTest::newRow("Folder") << "Folder" << 1 << QColor() << 10.0 << true << true << true;
    QTest::newRow("Check Data in the text")
        << "Check Data" << 1 << QColor() << 10.0 << true << true << true;
    QTest::newRow("Select") << "Select" << 0 << kBlack << 10.0 << true << true << true;
    QTest::newRow("Select's number") << "1" << 0 << kBlack << 10.0 << true << false << true;
    // Size and Modified are underlined at their first match and not at their second, so the
    // occurrence column tells the two apart.
    QTest::newRow("Size, first section")
        << "Size" << 0 << QColor() << 10.0 << true << false << true;
    QTest::newRow("Modified, first section")
        << "Modified" << 0 << QColor() << 10.0 << true << false << true;
    QTest::newRow("Size, later") << "Size" << 1 << QColor() << 10.0 << true << false << false;
    QTest::newRow("Modified, later")
        << "Modified" << 1 << QColor() << 10.0 << true << false << false;
    QTest::newRow("Verify") << "Verify" << 1 << kBlack << 10.0 << true << false << true;
    QTest::newRow("Stop") << "Stop" << 0 << kBlack << 10.0 << true << false << true;
    QTest::newRow("Exit") << "Exit" << 0 << kBlack << 10.0 << true << false << true;
  }
  void emphasis() {
    QFETCH(QString, phrase);
    QFETCH(int, occurrence);
    QFETCH(QColor, color);
    QFETCH(qreal, points);
    QFETCH(bool, bold);
    QFETCH(bool, italic);
    QFETCH(bool, underline);
    const auto document = Stream(4096);
    const auto format = FormatOf(*document, phrase, occurrence);
    QVERIFY2(format, "phrase missing or of mixed formats");
    QCOMPARE(format->hasProperty(QTextFormat::ForegroundBrush), color.isValid());
    if (color.isValid()) QCOMPARE(format->foreground().color(), color);
    // Every row expects a point size and weight, italic and underline flags, and the Times New
    // Roman family, besides its colour.
    QCOMPARE(format->fontPointSize(), points);
    QCOMPARE(format->fontWeight() == QFont::Bold, bold);
    QCOMPARE(format->fontItalic(), italic);
    QCOMPARE(format->fontUnderline(), underline);
    QCOMPARE(format->fontFamilies().toStringList(), QStringList{"Times New Roman"});
  }

  // Every line is a paragraph with tab stops at 90 and 270 twips; headings are indented by
  // one tab, body lines by two tabs, continuation lines too, so that they line up with the
  // line they continue; the last line is set in Arial.
  void paragraphs() {
    const auto document = Stream(4096);
    int headings = 0, body = 0;
    for (QTextBlock block = document->firstBlock(); block.isValid(); block = block.next()) {
      const QList<QTextOption::Tab> tabs = block.blockFormat().tabPositions();
      QCOMPARE(tabs.size(), 2);
      // The stored positions are the twips divided by 15: 90 gives 6.0 and 270 gives 18.0.
      QCOMPARE(tabs[0].position, 6.0);
      QCOMPARE(tabs[1].position, 18.0);
      const QString text = block.text();
      // The title is skipped in the count; it starts with spaces, not tabs.
      if (block == document->firstBlock()) {
        continue;  // the title
      } else if (text.startsWith("\t\t")) {
        ++body;
      } else if (text.startsWith('\t')) {
        ++headings;
      } else {
        // A line with neither a leading tab nor a title role must be empty.
        QVERIFY2(text.isEmpty(), qPrintable(text));
      }
    }
    QCOMPARE(headings, 9);  // seven headings and the two lines of the closing section
    QCOMPARE(body, 29);
    // Four empty lines close the document.
    QTextBlock block = document->lastBlock();
    // Walking back over the four empty blocks leaves `block` on the fifth block from the end,
    // which must be the last text line.
    QCOMPARE(block.charFormat().fontFamilies().toStringList(), QStringList{"Arial"});
    for (int i = 0; i < 4; ++i, block = block.previous()) QVERIFY(block.text().isEmpty());
    QCOMPARE(block.text(), QStringLiteral("\tterminates it."));
  }
};

// Generates main, which creates the application object and runs each private slot, the data-driven
// ones once per row.
QTEST_MAIN(HelpDocumentTest)
#include "HelpDocumentTest.moc"
