// The About box.
#include "AboutDialog.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtMath>

#include "AboutNotice.h"
#include "AppIcon.h"
#include "DialogUnits.h"

namespace kelvara::ui {
namespace {

// A function-local static holds the brush that SetWindowBrush stores; until it is set, it is a
// default brush whose style is Qt::NoBrush.
QBrush& TheWindowBrush() {
  static QBrush brush;
  return brush;
}

}  // namespace

void AboutDialog::SetWindowBrush(const QBrush& brush) {
  TheWindowBrush() = brush;
}

QBrush AboutDialog::WindowBrush() {
  QBrush brush = TheWindowBrush();
  // A brush with no style counts as unset, and the application palette's base brush at the time of
  // the call is used instead.
  return brush.style() == Qt::NoBrush ? QApplication::palette().base() : brush;
}

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("IDD_ABOUTBOX"));
  setWindowTitle(QStringLiteral("About Kelvara"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  // Every geometry below is in dialog units of the dialog's polished font, so the whole layout
  // scales with that font.
  const DialogUnits du(*this);

  auto* icon = new QLabel(this);
  icon->setObjectName(QStringLiteral("IDR_MAINFRAME"));
  icon->setGeometry(du.Rect(10, 4, 16, 16));
  const QRect iconRect = icon->geometry();
  // The pixmap takes the smaller side of the label, so the icon keeps its square shape.
  icon->setPixmap(AppIcon().pixmap(qMin(iconRect.width(), iconRect.height())));
  auto* product = new QLabel(QStringLiteral("Kelvara Version 1.0"), this);
  product->setTextFormat(Qt::PlainText);
  product->setGeometry(du.Rect(34, 4, 77, 8));
  auto* makers = new QLabel(QStringLiteral("By the Kelvara project"), this);
  makers->setTextFormat(Qt::PlainText);
  makers->setGeometry(du.Rect(34, 14, 117, 8));

  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName(QStringLiteral("IDOK"));
  ok->setGeometry(du.Rect(53, 160, 50, 14));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);

  auto* notice = new QPlainTextEdit(this);
  notice->setObjectName(QStringLiteral("IDC_ABOUT_TEXT"));
  notice->setGeometry(du.Rect(6, 26, 145, 127));
  notice->setReadOnly(true);
  notice->setLineWrapMode(QPlainTextEdit::NoWrap);
  notice->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  notice->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  notice->setFocusPolicy(Qt::NoFocus);
  // The tab stop of 32 units is passed again to the width measurement below, so the measured lines
  // match the drawn ones.
  notice->setTabStopDistance(du.X(32));
  QPalette palette = notice->palette();
  palette.setBrush(QPalette::Base, WindowBrush());
  notice->setPalette(palette);
  QString text = QString::fromUtf8(AboutNotice.data(), AboutNotice.size());
  // Only line feeds remain, so the text shown and the text measured below break into the same
  // lines.
  text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  notice->setPlainText(text);

  // The layout was drawn for a narrower font than most desktops use: where the notice's
  // longest line would not fit, the box and the window widen by what is missing, so that
  // no line is cut (the box has no scroll bars).
  const int textWidth = notice->fontMetrics().size(Qt::TextExpandTabs, text, du.X(32)).width() + 2 +
                        2 * (notice->frameWidth() + qCeil(notice->document()->documentMargin()));
  // For example, a textWidth of 300 pixels in a 290-pixel box gives a missing of 10: the box and
  // the window grow by 10, and OK moves right by 5 to stay centred; when the text fits, missing is
  // 0 and nothing moves.
  const int missing = qMax(0, textWidth - notice->width());
  notice->resize(notice->width() + missing, notice->height());
  ok->move(ok->x() + missing / 2, ok->y());

  // The notice box takes no focus, so OK holds it and Enter or Space closes the dialog.
  ok->setFocus();
  // The box ends at 151 units, which leaves the window's 156 units as its margin; adding missing
  // here keeps that margin after the box is widened.
  setFixedSize(du.X(156) + missing, du.Y(179));
}

}  // namespace kelvara::ui
