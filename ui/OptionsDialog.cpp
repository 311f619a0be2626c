// The Options dialog.
#include "OptionsDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "ScreenFit.h"
#include "report/RuleText.h"
#include "report/VerifyState.h"

namespace kelvara::ui {
namespace {

// Returns the widget it was given, so a widget can be made, named and stored in one expression.
template <typename T>
T* Named(T* widget, const char* name) {
  widget->setObjectName(QLatin1String(name));
  return widget;
}

// Turns hours into the text of the shifts box, such as {1, 2} into "1,2"; an empty list gives an
// empty box, which then shows its placeholder.
QString Joined(const std::vector<int>& hours) {
  QStringList items;
  for (int hour : hours) items << QString::number(hour);
  return items.join(QLatin1Char(','));
}

}  // namespace

OptionsDialog::OptionsDialog(const RunOptions& options, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("IDD_OPTIONS"));
  setWindowTitle(QStringLiteral("Options"));

  auto* names = new QGroupBox(QStringLiteral("Names"), this);
  exclusions_ = Named(new QPlainTextEdit(names), "IDC_EXCLUDE");
  exclusions_->setTabChangesFocus(true);
  exclusions_->setLineWrapMode(QPlainTextEdit::NoWrap);
  // Sized to show four lines of patterns: four line spacings, the frame on both sides and 8 pixels
  // more, such as 4 × 16 + 2 × 1 + 8 = 74 pixels.
  exclusions_->setFixedHeight(exclusions_->fontMetrics().lineSpacing() * 4 +
                              2 * exclusions_->frameWidth() + 8);
  auto* exclusionsLabel = new QLabel(
      QStringLiteral("&Pass over files and folders whose names match (shell patterns such as "
                     "*.tmp, one a line):"),
      names);
  exclusionsLabel->setWordWrap(true);
  exclusionsLabel->setBuddy(exclusions_);
  unicodeNames_ = Named(
      new QCheckBox(QStringLiteral("Names that are the same in &Unicode NFC are one entry"), names),
      "IDC_UNICODE_NAMES");
  ignoreCase_ =
      Named(new QCheckBox(QStringLiteral("Names that differ only in &case are one entry"), names),
            "IDC_IGNORE_CASE");
  auto* namesLayout = new QVBoxLayout(names);
  namesLayout->addWidget(exclusionsLabel);
  namesLayout->addWidget(exclusions_);
  namesLayout->addWidget(unicodeNames_);
  namesLayout->addWidget(ignoreCase_);

  auto* times = new QGroupBox(QStringLiteral("Modified times"), this);
  modifyWindow_ = Named(new QLineEdit(times), "IDC_MODIFY_WINDOW");
  modifyWindow_->setPlaceholderText(QStringLiteral("empty: 1 on FAT, else 0"));
  timeShifts_ = Named(new QLineEdit(times), "IDC_TIME_SHIFT");
  timeShifts_->setPlaceholderText(QStringLiteral("none; such as 1 or 1,2"));
  // Both boxes take their minimum width from the modify-window box's placeholder plus four average
  // characters, so they line up at one width.
  for (QLineEdit* box : {modifyWindow_, timeShifts_})
    box->setMinimumWidth(box->fontMetrics().horizontalAdvance(modifyWindow_->placeholderText()) +
                         box->fontMetrics().averageCharWidth() * 4);
  auto* timesLayout = new QFormLayout(times);
  timesLayout->addRow(QStringLiteral("The same when at most this many &seconds apart:"),
                      modifyWindow_);
  timesLayout->addRow(QStringLiteral("The same when these whole &hours apart:"), timeShifts_);

  auto* reads = new QGroupBox(QStringLiteral("Walk and reads"), this);
  oneFileSystem_ = Named(
      new QCheckBox(QStringLiteral("Stay on the &file system of each path's top folder"), reads),
      "IDC_ONE_FILE_SYSTEM");
  cached_ = Named(new QCheckBox(QStringLiteral("With Check Data, read the second path &through "
                                               "the cache, not from its drive"),
                                reads),
                  "IDC_CACHED");
  auto* readsLayout = new QVBoxLayout(reads);
  readsLayout->addWidget(oneFileSystem_);
  readsLayout->addWidget(cached_);

  refusal_ = Named(new QLabel(this), "IDC_OPTIONS_REFUSAL");
  refusal_->setWordWrap(true);
  refusal_->setTextFormat(Qt::PlainText);
  refusal_->hide();

  auto* buttons = new QDialogButtonBox(
      QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::RestoreDefaults, this);
  QPushButton* defaults = buttons->button(QDialogButtonBox::RestoreDefaults);
  defaults->setText(QStringLiteral("&Defaults"));
  // Defaults only refills the boxes from a default RunOptions; the options change only through
  // ApplyTo after an accepted OK, so Cancel after Defaults keeps them as they were.
  connect(defaults, &QPushButton::clicked, this, [this] { Show(RunOptions{}); });
  connect(buttons, &QDialogButtonBox::accepted, this, &OptionsDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &OptionsDialog::reject);

  // The groups scroll when the screen is too small for them (a large scale on a small
  // screen); the refusal and the buttons stay in view.
  auto* groups = new QWidget;
  auto* groupsLayout = new QVBoxLayout(groups);
  groupsLayout->setContentsMargins(0, 0, 0, 0);
  groupsLayout->addWidget(names);
  groupsLayout->addWidget(times);
  groupsLayout->addWidget(reads);
  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setWidget(groups);
  // The scroll area itself is skipped by Tab, which goes straight to the boxes inside it.
  scroll->setFocusPolicy(Qt::NoFocus);
  // The box that takes the focus is scrolled into view.
  connect(qApp, &QApplication::focusChanged, scroll, [scroll, groups](QWidget*, QWidget* now) {
    if (now && groups->isAncestorOf(now)) scroll->ensureWidgetVisible(now);
  });
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(scroll, 1);
  layout->addWidget(refusal_);
  layout->addWidget(buttons);
  buttons->button(QDialogButtonBox::Ok)->setDefault(true);
  // The groups' own size, the layout's margin on both sides, and below them three button rows and
  // two lines of text; BoundedByScreen then trims this, and the scroll area takes up what does not
  // fit.
  const QSize wanted = groups->sizeHint() +
                       QSize(layout->contentsMargins().left() * 2,
                             buttons->sizeHint().height() * 3 + fontMetrics().lineSpacing() * 2);
  resize(BoundedByScreen(*this, wanted));

  // Tab goes down the dialog as it reads, then to the buttons.
  QWidget* order[] = {exclusions_, unicodeNames_,  ignoreCase_, modifyWindow_,
                      timeShifts_, oneFileSystem_, cached_,     buttons};
  // Links each neighbouring pair: eight widgets give seven links.
  for (std::size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);
  // Filled in last, once every box it writes to exists.
  Show(options);
}

void OptionsDialog::Show(const RunOptions& options) {
  QStringList patterns;
  for (const std::string& pattern : options.excludedNames)
    patterns << QString::fromUtf8(pattern.data(), static_cast<qsizetype>(pattern.size()));
  exclusions_->setPlainText(patterns.join(QLatin1Char('\n')));
  const std::int64_t window = options.modifiedTimes.Window();
  // The automatic window shows as an empty box; Read sets no window when the box is empty, so it
  // comes back as it was.
  modifyWindow_->setText(window == TimeRule::kAutomatic ? QString() : QString::number(window));
  timeShifts_->setText(Joined(options.modifiedTimes.Shifts()));
  unicodeNames_->setChecked(options.names.unicodeForms);
  ignoreCase_->setChecked(options.names.ignoreCase);
  oneFileSystem_->setChecked(options.oneFileSystem);
  // The box asks for the cache, so it holds the opposite of copyFromDevice; ApplyTo turns it back.
  cached_->setChecked(!options.copyFromDevice);
}

std::string OptionsDialog::Read(QWidget** focus) {
  std::vector<std::string> patterns;
  // Only empty lines are skipped: blank lines and a trailing newline add nothing, while a line of
  // spaces is kept as a pattern.
  for (const QString& line : exclusions_->toPlainText().split(QLatin1Char('\n'))) {
    if (line.isEmpty()) continue;  // no pattern
    const std::string pattern = line.toStdString();
    // A pattern is matched against one name at a time, which never holds a '/'.
    if (pattern.find('/') != std::string::npos) {
      *focus = exclusions_;
      return "invalid pattern '" + pattern + "': a pattern matches one name, and no name holds '/'";
    }
    patterns.push_back(pattern);
  }
  TimeRule times;
  // Surrounding spaces are trimmed; an empty box leaves the window unset, and ParseModifyWindow's
  // reason is passed on as it stands.
  const std::string window = modifyWindow_->text().trimmed().toStdString();
  if (!window.empty()) {
    std::int64_t seconds = 0;
    if (std::string why = ParseModifyWindow(window, &seconds); !why.empty()) {
      *focus = modifyWindow_;
      return why;
    }
    times.SetWindow(seconds);
  }
  // Every space is removed, so "1, 2" reaches ParseTimeShifts as "1,2".
  const std::string shifts = timeShifts_->text().remove(QLatin1Char(' ')).toStdString();
  if (!shifts.empty()) {
    std::vector<int> hours;
    if (std::string why = ParseTimeShifts(shifts, &hours); !why.empty()) {
      *focus = timeShifts_;
      return why;
    }
    times.SetShifts(std::move(hours));
  }
  // The members change only after all three boxes have passed, so a refused OK leaves them as the
  // last accepted read left them.
  patterns_ = std::move(patterns);
  times_ = std::move(times);
  return "";
}

void OptionsDialog::accept() {
  // Reasons from an earlier refusal are cleared first, so a box that has since been put right no
  // longer carries one.
  for (QWidget* box : std::initializer_list<QWidget*>{exclusions_, modifyWindow_, timeShifts_})
    box->setAccessibleDescription(QString());
  QWidget* focus = nullptr;
  // On every refusal Read has set `focus` to the box at fault, so it is not null below.
  const std::string why = Read(&focus);
  if (why.empty()) {
    refusal_->clear();
    refusal_->hide();
    QDialog::accept();
    return;
  }
  // In the words kelvara-verify uses for the same value, as a sentence of its own.
  QString text = QString::fromStdString(why);
  // Only reached with a reason, so the text is not empty; "invalid pattern 'a/b': ..." becomes
  // "Invalid pattern 'a/b': ....".
  text[0] = text[0].toUpper();
  refusal_->setText(text + QLatin1Char('.'));
  refusal_->show();
  // QDialog::accept is not called, so the dialog stays open on the box to be corrected.
  focus->setFocus(Qt::OtherFocusReason);
  // Screen readers hear the refusal as the box at fault's description.
  focus->setAccessibleDescription(refusal_->text());
}

QString OptionsDialog::Refusal() const {
  return refusal_->text();
}

void OptionsDialog::ApplyTo(RunOptions& options) const {
  // The patterns and times come from the last successful Read, while the check boxes are read as
  // they stand now.
  options.excludedNames = patterns_;
  options.modifiedTimes = times_;
  options.names.unicodeForms = unicodeNames_->isChecked();
  options.names.ignoreCase = ignoreCase_->isChecked();
  options.oneFileSystem = oneFileSystem_->isChecked();
  options.copyFromDevice = !cached_->isChecked();
}

}  // namespace kelvara::ui
