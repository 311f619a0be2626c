// Tools > Record a Folder...: a folder recorded into a manifest, as kelvara-verify
// --write-manifest records it, in a box of its own that shows how far the recording has
// come and every entry that could not be read, with Stop. The same refusals hold: never over
// a folder, never over a file that holds something and is not a manifest, never a tree whose
// top cannot be read or whose every name a pattern passes over. A stop, a failed write or a
// closed box leaves no part of a manifest under its name, and an older one there as it was.
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>

#include <QDialog>
#include <QElapsedTimer>
#include <QStringList>

#include "report/VerifyState.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace kelvara {
class ManifestWriter;
}

namespace kelvara::ui {

class ProgressBar;

class RecordDialog : public QDialog {
  Q_OBJECT

 public:
  // Records `folder` (bytes) into the manifest `file` (bytes), passing over what `options`
  // passes over (its names' patterns, other file systems).
  RecordDialog(std::string folder, std::string file, const RunOptions& options,
               QWidget* parent = nullptr);
  // Stops a recording still going and waits for its worker.
  ~RecordDialog() override;

  // Checks the refusals, opens the manifest and starts the recording; returns why it
  // cannot, as a sentence, or an empty text once it has started. Window thread.
  QString Start();
  // Whether the recording has ended: written, failed, or stopped. Window thread.
  bool Ended() const { return ended_; }
  // Whether a whole manifest was written under its name.
  bool Written() const { return written_; }
  // The line that says how far the recording has come, or how it ended.
  QString Status() const;
  // The entries that could not be read, one line each.
  QStringList Problems() const;

 protected:
  // Escape, Close, the close box: a recording still going stops first.
  void reject() override;
  void timerEvent(QTimerEvent* event) override;

 private:
  class Port;
  // Notes an entry that could not be read; `path` is the entry's full path. Either thread.
  void Complain(const std::string& what, const std::string& path, int error);
  // Ends a recording whose worker has ended: the manifest takes its name, or is removed.
  void End();
  void Stop();
  // How far the recording has come: files, folders, bytes, time.
  QString Figures() const;

  const std::string folder_, file_;
  VerifyState state_;
  std::unique_ptr<Port> port_;
  std::unique_ptr<ManifestWriter> writer_;
  QLabel* status_ = nullptr;
  ProgressBar* bar_ = nullptr;
  QPlainTextEdit* problems_ = nullptr;
  QPushButton* button_ = nullptr;
  int timer_ = 0;
  QElapsedTimer clock_;
  bool ended_ = false, written_ = false;

  mutable std::mutex mutex_;  // the worker's complaints against the window's reads
  QStringList complaints_;
  std::set<std::string> foldersSaid_;
};

}  // namespace kelvara::ui
