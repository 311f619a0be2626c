// The windows at large text and on small screens: the layout grows with a style sheet's
// font so that every label fits, and a window larger than its screen gives up the room
// that is missing from its scrolling box, every control still on it.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QRadioButton>
#include <QStyle>
#include <QtTest>

#include "AboutDialog.h"
#include "HelpDialog.h"
#include "ScreenFit.h"
#include "WindowFixture.h"

using kelvara::test::WindowFixture;
using kelvara::ui::FitInto;
using kelvara::ui::HelpDialog;

namespace {

// Every child of `window` lies inside it, and none of `boxes` overlaps another.
void CheckInside(const QWidget& window, const QList<QWidget*>& boxes) {
  const QRect area = window.rect();
  for (QWidget* child : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (child->isWindow() || !child->isVisibleTo(&window)) continue;
    QVERIFY2(area.contains(child->geometry()),
             qPrintable(child->objectName() + " lies outside its window"));
  }
  for (int i = 0; i < boxes.size(); ++i)
    for (int j = i + 1; j < boxes.size(); ++j)
      QVERIFY2(!boxes[i]->geometry().intersects(boxes[j]->geometry()),
               qPrintable(boxes[i]->objectName() + " overlaps " + boxes[j]->objectName()));
}

}  // namespace

class ScreenFitTest : public QObject {
  Q_OBJECT

 private slots:
  void cleanup() { qApp->setStyleSheet(QString()); }

  // With the desktop's font and with a large one from a style sheet, the labels of the
  // buttons fit them, and the mode buttons lie below the group's title.
  void labelsFitTheirFont_data() {
    QTest::addColumn<QString>("styleSheet");
    QTest::newRow("desktop font") << QString();
    QTest::newRow("15 points") << "* { font-size: 15pt }";
    QTest::newRow("20 points") << "* { font-size: 20pt }";
  }
  void labelsFitTheirFont() {
    QFETCH(QString, styleSheet);
    qApp->setStyleSheet(styleSheet);
    WindowFixture f;
    f.state.file1 = "/x";
    f.Open();
    for (QAbstractButton* button : f.window->findChildren<QAbstractButton*>()) {
      if (button->text().isEmpty()) continue;  // the menu bar's own
      // The label and what the style draws beside it: a mark, or a push button's margins.
      QStyle* style = button->style();
      int beside = 2 * style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button);
      if (qobject_cast<QRadioButton*>(button))
        beside = style->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, button) +
                 style->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, nullptr, button);
      if (qobject_cast<QCheckBox*>(button))
        beside = style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, button) +
                 style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, button);
      const int needed = button->fontMetrics().horizontalAdvance(button->text()) + beside;
      QVERIFY2(needed <= button->width(), qPrintable(QStringLiteral("%1: %2 wide for %3")
                                                         .arg(button->text())
                                                         .arg(button->width())
                                                         .arg(needed)));
      QVERIFY2(button->fontMetrics().height() <= button->height(),
               qPrintable(QStringLiteral("%1: %2 high for %3")
                              .arg(button->text())
                              .arg(button->height())
                              .arg(button->fontMetrics().height())));
    }
    auto* group = f.window->findChild<QGroupBox*>();
    const int titleBottom = group->fontMetrics().height();
    for (const char* mode : {"IDC_MODE_FILE", "IDC_MODE_FOLDER"})
      QVERIFY2(f.Control(mode)->y() >= titleBottom, mode);
  }

  // On a screen of 1024 x 768 at scale 2 (512 x 384), and smaller, each window fits;
  // its scrolling box gave up the room and every control is still inside.
  void windowsFitASmallScreen_data() {
    QTest::addColumn<QSize>("available");
    QTest::newRow("1024x768 at scale 2, less a title bar") << QSize(512, 360);
    QTest::newRow("smaller") << QSize(480, 345);
  }
  void windowsFitASmallScreen() {
    QFETCH(QSize, available);
    qApp->setStyleSheet("* { font-size: 11pt }");  // large enough to be too large

    HelpDialog help;
    auto* text = help.findChild<QWidget*>("IDC_HELP_TEXT");
    auto* ok = help.findChild<QWidget*>("IDOK");
    QVERIFY(help.height() > available.height());
    FitInto(help, *text, available);
    QVERIFY(help.width() <= available.width() && help.height() <= available.height());
    QCOMPARE(help.minimumSize(), help.maximumSize());
    CheckInside(help, {text, ok});

    WindowFixture f;
    FitInto(*f.window, *f.Control("IDC_LOG"), available);
    QVERIFY(f.window->width() <= available.width() && f.window->height() <= available.height());
    QList<QWidget*> boxes;
    for (const char* name : {"IDC_LOG", "IDC_PROGRESS", "IDC_VERIFY", "IDC_STOP", "IDCANCEL",
                             "IDC_PATH2", "IDC_SELECT2"})
      boxes << f.Control(name);
    CheckInside(*f.window, boxes);
  }

  // A window that fits keeps its layout.
  void aWindowThatFitsIsUntouched() {
    HelpDialog help;
    const QSize size = help.size();
    const QRect text = help.findChild<QWidget*>("IDC_HELP_TEXT")->geometry();
    FitInto(help, *help.findChild<QWidget*>("IDC_HELP_TEXT"), QSize(5000, 5000));
    QCOMPARE(help.size(), size);
    QCOMPARE(help.findChild<QWidget*>("IDC_HELP_TEXT")->geometry(), text);
  }
};

QTEST_MAIN(ScreenFitTest)
#include "ScreenFitTest.moc"
