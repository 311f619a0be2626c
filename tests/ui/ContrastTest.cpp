// Contrast of everything the main window shows, on a light and on a dark desktop: every
// text against its own background at 4.5:1 at least, and the frame of every check box and
// radio button against the window around it at 3:1, as drawn.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QStyleOptionButton>
#include <QtTest>

#include "Contrast.h"
#include "DarkPalette.h"
#include "ProgressBar.h"
#include "WindowFixture.h"
#include "WindowStyle.h"

using kelvara::test::WindowFixture;
using kelvara::ui::ContrastRatio;
using kelvara::ui::ProgressBar;
using kelvara::ui::WindowStyle;

namespace {

// The desktop palettes: Fusion's light one, and a dark theme's.
QPalette Palette(bool dark) {
  return dark ? DarkPalette() : QApplication::style()->standardPalette();
}

}  // namespace

class ContrastTest : public QObject {
  Q_OBJECT

 private slots:
  void cleanup() { QApplication::setPalette(QPalette()); }

  void everyTextReads_data() {
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
  }
  void everyTextReads() {
    QFETCH(bool, dark);
    QApplication::setPalette(Palette(dark));
    WindowFixture f;
    f.state.file1 = "/some/file";
    f.state.file2 = "/another/file";
    f.Open();
    int checked = 0;
    for (QWidget* widget : f.window->findChildren<QWidget*>()) {
      if (!widget->isVisible() || !widget->isEnabled()) continue;
      const QPalette& palette = widget->palette();
      QPalette::ColorRole text = QPalette::NoRole, background = QPalette::NoRole;
      if (qobject_cast<QLineEdit*>(widget) || widget->objectName() == "IDC_LOG") {
        text = QPalette::Text;
        background = QPalette::Base;
      } else if (qobject_cast<QCheckBox*>(widget) || qobject_cast<QRadioButton*>(widget) ||
                 qobject_cast<QGroupBox*>(widget)) {
        text = QPalette::WindowText;
        background = QPalette::Window;
      } else if (qobject_cast<QAbstractButton*>(widget)) {
        text = QPalette::ButtonText;
        background = QPalette::Button;
      } else {
        continue;
      }
      const QColor fore = palette.color(text), back = palette.color(background);
      QVERIFY2(ContrastRatio(fore, back) >= 4.5,
               qPrintable(widget->objectName() + ": " + fore.name() + " on " + back.name()));
      ++checked;
    }
    QVERIFY(checked >= 11);  // the eight buttons and marks, two paths and the status box
  }

  // The frame of each mark, as drawn, against the window: the pixel of its indicator that
  // stands out most must stand out by 3:1. An unticked mark shows nothing but its frame.
  void markFramesStandOut_data() {
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QString>("mark");
    for (bool dark : {false, true})
      for (const char* mark : {"IDC_MODE_FILE", "IDC_MODE_FOLDER", "IDC_CHECK_DATA"})
        QTest::addRow("%s, %s", dark ? "dark" : "light", mark) << dark << QString(mark);
  }
  void markFramesStandOut() {
    QFETCH(bool, dark);
    QFETCH(QString, mark);
    QApplication::setPalette(Palette(dark));
    WindowFixture f;
    f.state.file1 = "/some/file";
    f.Open();
    auto* button = f.Control<QAbstractButton>(qPrintable(mark));
    button->setChecked(false);
    QStyleOptionButton option;
    option.initFrom(button);
    const bool radio = qobject_cast<QRadioButton*>(button) != nullptr;
    const QRect indicator = button->style()->subElementRect(
        radio ? QStyle::SE_RadioButtonIndicator : QStyle::SE_CheckBoxIndicator, &option, button);
    QVERIFY(!indicator.isEmpty());
    const QImage image = button->grab().toImage();
    const QColor window = button->palette().color(QPalette::Window);
    double best = 1.0;
    for (int y = indicator.top(); y <= indicator.bottom(); ++y)
      for (int x = indicator.left(); x <= indicator.right(); ++x)
        best = qMax(best, ContrastRatio(QColor(image.pixel(x, y)), window));
    QVERIFY2(best >= 3.0, qPrintable(QString::number(best, 'f', 2)));
  }

  // The focus ring of each control that takes the focus, as drawn, against the window: the
  // pixel of the control's outer edge that stands out most must stand out by 3:1, and be
  // one the unfocused control does not draw.
  void focusRingsStandOut_data() {
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QString>("control");
    for (bool dark : {false, true})
      for (const char* control : {"IDC_VERIFY", "IDCANCEL", "IDC_PATH1", "IDC_LOG"})
        QTest::addRow("%s, %s", dark ? "dark" : "light", control) << dark << QString(control);
  }
  void focusRingsStandOut() {
    QFETCH(bool, dark);
    QFETCH(QString, control);
    QApplication::setPalette(Palette(dark));
    WindowFixture f;
    f.state.file1 = "/some/file";
    f.Open();
    f.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
    QWidget* widget = f.Control(qPrintable(control));
    const QColor window = widget->palette().color(QPalette::Window);
    auto edge = [](const QImage& image, auto&& visit) {
      for (int x = 0; x < image.width(); ++x)
        for (int y : {0, image.height() - 1}) visit(x, y);
      for (int y = 0; y < image.height(); ++y)
        for (int x : {0, image.width() - 1}) visit(x, y);
    };
    f.Control("IDC_MODE_FILE")->setFocus(Qt::TabFocusReason);
    const QImage unfocused = widget->grab().toImage();
    widget->setFocus(Qt::TabFocusReason);
    QVERIFY(widget->hasFocus());
    const QImage focused = widget->grab().toImage();
    double best = 1.0;
    edge(focused, [&](int x, int y) {
      if (focused.pixel(x, y) != unfocused.pixel(x, y))
        best = qMax(best, ContrastRatio(QColor(focused.pixel(x, y)), window));
    });
    QVERIFY2(best >= 3.0, qPrintable(QString::number(best, 'f', 2)));
  }

  // The progress bar half way, as drawn: its frame stands out from the window by 3:1, so
  // that its whole length shows, and so does its filled part from its empty part.
  void progressBarShowsItsLength_data() {
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
  }
  void progressBarShowsItsLength() {
    QFETCH(bool, dark);
    QApplication::setPalette(Palette(dark));
    WindowFixture f;
    f.state.file1 = "/some/file";
    f.Open();
    auto* bar = f.Control<ProgressBar>("IDC_PROGRESS");
    bar->SetPosition(50);
    const QImage image = bar->grab().toImage();
    const QColor window = bar->palette().color(QPalette::Window);
    double frame = 1.0;
    for (int x = 0; x < image.width(); ++x)
      frame = qMax(frame, ContrastRatio(QColor(image.pixel(x, image.height() - 1)), window));
    QVERIFY2(frame >= 3.0, qPrintable("frame " + QString::number(frame, 'f', 2)));
    const int middle = image.height() / 2;
    const QColor filled(image.pixel(image.width() / 4, middle));
    const QColor empty(image.pixel(image.width() * 3 / 4, middle));
    QVERIFY2(ContrastRatio(filled, empty) >= 3.0,
             qPrintable(filled.name() + " on " + empty.name() + ": " +
                        QString::number(ContrastRatio(filled, empty), 'f', 2)));
  }

  // The frame's colour: the desktop's shade where it stands out, else moved just enough.
  void frameColor_data() {
    QTest::addColumn<QColor>("window");
    QTest::newRow("light grey") << QColor(239, 239, 239);
    QTest::newRow("dark grey") << QColor(49, 49, 49);
    QTest::newRow("black") << QColor(Qt::black);
    QTest::newRow("white") << QColor(Qt::white);
  }
  void frameColor() {
    QFETCH(QColor, window);
    const QColor frame = WindowStyle::FrameColor(window);
    QVERIFY2(ContrastRatio(frame, window) >= 3.0, qPrintable(frame.name()));
    QVERIFY2(ContrastRatio(frame, window) < 4.5 || ContrastRatio(window.darker(140), window) >= 3.0,
             qPrintable(frame.name() + " moved further than needed"));
  }
};

QTEST_MAIN(ContrastTest)
#include "ContrastTest.moc"
