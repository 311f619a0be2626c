// The box of a recording into a manifest.
#include "RecordDialog.h"

#include <cstring>

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimerEvent>
#include <QVBoxLayout>

#include <thread>

#include "PathText.h"
#include "ProgressBar.h"
#include "RunSummary.h"
#include "ScreenFit.h"
#include "manifest/ManifestLines.h"
#include "manifest/ManifestRefusals.h"
#include "manifest/ManifestWriter.h"
#include "manifest/RecordPass.h"
#include "report/WindowPort.h"
#include "walk/EntryNames.h"

namespace kelvara::ui {
namespace {

// The window's tick: each one steps the bar, refreshes the problems box and the status line, and
// checks whether the worker has ended.
constexpr int kTick = 50;  // ms

// Path bytes as shown to the user; bytes that are not UTF-8 appear as U+FFFD.
QString Shown(const std::string& path) {
  return PathDisplay(PathText(path));
}

}  // namespace

// The engine's port for the recording: its own findings are folders that cannot be listed
// (or a status that cannot be read), said as complaints as they come; there is no log to
// show and no question to ask.
class RecordDialog::Port final : public WindowPort {
 public:
  explicit Port(RecordDialog& dialog) : dialog_(dialog) {}
  bool AskYesNo(const std::string&) override { return false; }
  void NoteFinding(const Finding& finding) override {
    // A finding carries no error code, so no reason follows the path; a folder already reported is
    // dropped by Complain.
    dialog_.Complain(finding.folder ? "list the folder" : "read the status of",
                     std::string(finding.path), 0);
  }

 private:
  RecordDialog& dialog_;
};

RecordDialog::RecordDialog(std::string folder, std::string file, const RunOptions& options,
                           QWidget* parent)
    : QDialog(parent), folder_(std::move(folder)), file_(std::move(file)) {
  setObjectName(QStringLiteral("IDD_RECORD"));
  setWindowTitle(QStringLiteral("Record a Folder"));
  state_.excludedNames = options.excludedNames;
  state_.oneFileSystem = options.oneFileSystem;
  state_.bytesTotal = 0.0;
  state_.log.KeepText(false);
  port_ = std::make_unique<Port>(*this);

  auto* what =
      new QLabel(QStringLiteral("Recording %1\ninto %2").arg(Shown(folder_), Shown(file_)), this);
  what->setTextFormat(Qt::PlainText);
  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("IDC_RECORD_STATUS"));
  status_->setTextFormat(Qt::PlainText);
  bar_ = new ProgressBar(this);
  bar_->setObjectName(QStringLiteral("IDC_RECORD_PROGRESS"));
  bar_->setAccessibleName(QStringLiteral("Progress"));
  bar_->setTextVisible(false);
  auto* problemsLabel = new QLabel(QStringLiteral("&Entries that could not be read:"), this);
  problems_ = new QPlainTextEdit(this);
  problems_->setObjectName(QStringLiteral("IDC_RECORD_PROBLEMS"));
  problems_->setReadOnly(true);
  // Read-only yet selectable by keyboard, so the lines can be moved through; Tab leaves the box
  // rather than typing a tab.
  problems_->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
  problems_->setLineWrapMode(QPlainTextEdit::NoWrap);
  problems_->setTabChangesFocus(true);
  problems_->setPlaceholderText(QStringLiteral("None so far."));
  problemsLabel->setBuddy(problems_);
  button_ = new QPushButton(QStringLiteral("&Stop"), this);
  button_->setObjectName(QStringLiteral("IDC_RECORD_BUTTON"));
  button_->setDefault(true);
  // One button: Stop while the recording runs, Close (accept) once End has set ended_.
  connect(button_, &QPushButton::clicked, this, [this] {
    if (ended_)
      accept();
    else
      Stop();
  });

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(what);
  layout->addWidget(status_);
  layout->addWidget(bar_);
  layout->addWidget(problemsLabel);
  layout->addWidget(problems_);
  layout->addWidget(button_, 0, Qt::AlignRight);
  resize(BoundedByScreen(*this, QSize(fontMetrics().averageCharWidth() * 80, sizeHint().height())));
}

RecordDialog::~RecordDialog() {
  Stop();
  // The worker stops between entries and blocks; it touches nothing here once `running` is
  // clear.
  while (state_.running.load(std::memory_order_acquire)) std::this_thread::yield();
  // Abandoned only when End has not run; a writer exists once Start got past the refusals.
  if (!ended_ && writer_) writer_->Abandon();
}

QString RecordDialog::Start() {
  // The refusals in order: a pattern, the target, replacing what is there, the folder itself; the
  // first that holds is returned and nothing is started.
  for (const std::string& pattern : state_.excludedNames)
    if (PassesOverEveryName(pattern))
      return QStringLiteral(
                 "The pattern '%1' passes over every name: a manifest would record "
                 "nothing below %2.")
          .arg(QString::fromStdString(pattern), Shown(folder_));
  auto cannotWrite = [this](const std::string& why) {
    return QStringLiteral("The manifest could not be written to %1: %2.")
        .arg(Shown(file_), QString::fromStdString(why));
  };
  ManifestTarget target;
  if (int err = FindManifestTarget(file_, Platform::System(), &target))
    return cannotWrite(std::strerror(err));
  if (const ReplaceRefusal refusal = WhyNotReplaced(target, false); !refusal.why.empty())
    return cannotWrite(refusal.why);
  if (const std::string why = WhyNotRecorded(folder_); !why.empty())
    return QStringLiteral("%1 could not be recorded: %2.")
        .arg(Shown(folder_), QString::fromStdString(why));

  writer_ = std::make_unique<ManifestWriter>(
      [this](const std::string& relative, RecordedEntry::Fault fault, int error) {
        std::string path = folder_;
        if (!relative.empty()) Append(path, relative.c_str());
        Complain(fault == RecordedEntry::Fault::List   ? "list the folder"
                 : fault == RecordedEntry::Fault::Read ? "read"
                                                       : "read the status of",
                 path, error);
      });
  const ManifestHeader header{folder_, UtcTimeNow(), state_.oneFileSystem, state_.excludedNames};
  if (int err = writer_->Open(target, header)) return cannotWrite(std::strerror(err));
  // A manifest written into the folder it records is no part of the record.
  writer_->AddOwnFiles(file_, &state_.passedOverFiles);

  clock_.start();
  // The bar only steps with the tick, so screen readers are told it is busy and given no value.
  bar_->SetBusy(true);
  // Set before the thread starts, so a tick that comes before the worker begins never finds it
  // clear and ends the recording.
  state_.running.store(true);
  state_.platform->StartThread([this] {
    RecordTree(state_, *port_, folder_, *writer_);
    // The release store pairs with the acquire loads in timerEvent, reject and the destructor:
    // once they read false, the worker's writes are visible.
    state_.running.store(false, std::memory_order_release);
  });
  timer_ = startTimer(kTick);
  status_->setText(Figures());
  return {};
}

void RecordDialog::Complain(const std::string& what, const std::string& path, int error) {
  const std::lock_guard<std::mutex> lock(mutex_);
  // A folder that cannot be listed is told twice: with its reason, then as a finding.
  if (what == "list the folder" && !foldersSaid_.insert(path).second) return;
  // An error of 0 ends the line at the path; any other adds the system's text, as in "Cannot read
  // /x: Permission denied".
  complaints_ << QStringLiteral("Cannot %1 %2%3")
                     .arg(QLatin1String(what.c_str()), Shown(path),
                          error
                              ? QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error))
                              : QString());
}

QStringList RecordDialog::Problems() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  // A copy taken under the lock, so the window can read while the worker appends.
  return complaints_;
}

QString RecordDialog::Status() const {
  return status_->text();
}

QString RecordDialog::Figures() const {
  RunFigures figures;
  figures.files = state_.filesCompared.load();
  figures.folders = state_.foldersCompared.load();
  figures.bytes = state_.bytesCompared.load();
  figures.dataCompared = true;
  figures.milliseconds = clock_.isValid() ? clock_.elapsed() : 0;
  return RecordSummary(figures);
}

void RecordDialog::Stop() {
  // Only raises the flag; End runs at the first tick after the worker clears running. Once ended,
  // a stop does nothing.
  if (!ended_) state_.abortRequested.store(true);
}

void RecordDialog::timerEvent(QTimerEvent* event) {
  if (event->timerId() != timer_) return QDialog::timerEvent(event);
  const QStringList problems = Problems();
  // An empty document still has one block, so a single problem against an empty box counts 1 and
  // 1; the emptiness test catches that.
  if (problems.size() != problems_->document()->blockCount() ||
      problems_->toPlainText().isEmpty() != problems.isEmpty())
    problems_->setPlainText(problems.join(QLatin1Char('\n')));
  // Steps by one each tick, wrapping at the end: with a range of 0 to 100, 100 goes to 0.
  bar_->SetPosition(bar_->Position() >= bar_->maximum() ? bar_->minimum() : bar_->Position() + 1);
  if (state_.running.load(std::memory_order_acquire)) {
    status_->setText(Figures());
    return;
  }
  End();
}

void RecordDialog::End() {
  // The timer is killed first so no later tick calls End again; the figures are taken before the
  // status line gives way to the outcome.
  killTimer(timer_);
  timer_ = 0;
  const QString figures = Figures();
  ended_ = true;
  QString outcome;
  // A stop or a failed Finish abandons the manifest; only a Finish that returns 0 marks it
  // written.
  if (state_.abortRequested.load()) {
    writer_->Abandon();
    outcome = QStringLiteral("Stopped: no manifest was written to %1.").arg(Shown(file_));
  } else if (int err = writer_->Finish()) {
    writer_->Abandon();
    outcome = QStringLiteral("The manifest could not be written to %1: %2.")
                  .arg(Shown(file_), QString::fromLocal8Bit(std::strerror(err)));
  } else {
    written_ = true;
    const std::size_t unreadable = writer_->UnreadableEntries();
    // The summary's last character is dropped so the sentence can go on: 1 unreadable entry gives
    // "1 entry ... is", 3 give "3 entries ... are".
    outcome =
        figures.chopped(1) +
        (unreadable == 0 ? QStringLiteral(". The manifest is written.")
                         : QStringLiteral(". The manifest is written; %1 could not be read "
                                          "and %2 recorded as such.")
                               .arg(unreadable == 1 ? QStringLiteral("1 entry")
                                                    : QStringLiteral("%1 entries").arg(unreadable),
                                    unreadable == 1 ? "is" : "are"));
  }
  const QStringList problems = Problems();
  problems_->setPlainText(problems.join(QLatin1Char('\n')));
  status_->setText(outcome);
  status_->setAccessibleDescription(outcome);
  bar_->SetBusy(false);
  // Busy is cleared first, so the reset position can be reported.
  bar_->SetPosition(0);
  button_->setText(QStringLiteral("&Close"));
  button_->setFocus(Qt::OtherFocusReason);
}

void RecordDialog::reject() {
  // timer_ is nonzero only once Start has started the worker, so End then has a writer; after End
  // it is 0 again.
  if (!ended_ && timer_ != 0) {
    Stop();
    while (state_.running.load(std::memory_order_acquire)) std::this_thread::yield();
    End();
  }
  QDialog::reject();
}

}  // namespace kelvara::ui
