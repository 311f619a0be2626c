// The keys that read a read-only text box line by line, as a screen reader drives them:
// each moves the caret, and the view follows it. Shared by the status box's and the Help
// window's tests.
#pragma once

#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>

namespace kelvara::test {

// Presses each key on `box` (a QTextEdit or QPlainTextEdit with the focus and more lines
// than it shows) and checks where the caret and the view go.
template <typename Box>
void CheckCaretKeys(Box* box) {
  QScrollBar* bar = box->verticalScrollBar();
  QVERIFY(bar->maximum() > 0);
  const int lastLine = box->document()->blockCount() - 1;
  auto line = [box] { return box->textCursor().blockNumber(); };
  // The view has followed the caret.
  auto shown = [box] { return box->viewport()->rect().contains(box->cursorRect().center()); };
  struct Step {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    const char* what;
    std::function<bool(int lineBefore, int lineAfter)> holds;
  };
  const Step steps[] = {
      {Qt::Key_Home, Qt::ControlModifier, "to the top",
       [&](int, int a) { return a == 0 && shown(); }},
      {Qt::Key_Down, Qt::NoModifier, "down a line",
       [&](int b, int a) { return a == b + 1 && shown(); }},
      {Qt::Key_Up, Qt::NoModifier, "up a line",
       [&](int b, int a) { return a == b - 1 && shown(); }},
      {Qt::Key_PageDown, Qt::NoModifier, "down a page",
       [&](int b, int a) { return a > b + 1 && bar->value() > 0 && shown(); }},
      {Qt::Key_End, Qt::ControlModifier, "to the end",
       [&](int, int a) { return a == lastLine && bar->value() > 0 && shown(); }},
      {Qt::Key_PageUp, Qt::NoModifier, "up a page",
       [&](int b, int a) { return a < b - 1 && shown(); }},
      {Qt::Key_Home, Qt::ControlModifier, "to the top",
       [&](int, int a) { return a == 0 && shown(); }},
  };
  for (const Step& step : steps) {
    const int before = line();
    QTest::keyClick(box, step.key, step.modifiers);
    QVERIFY2(step.holds(before, line()),
             qPrintable(QStringLiteral("%1: line %2 to %3, view at %4 of %5")
                            .arg(QLatin1String(step.what))
                            .arg(before)
                            .arg(line())
                            .arg(bar->value())
                            .arg(bar->maximum())));
  }
  QVERIFY(box->isReadOnly());
}

}  // namespace kelvara::test
