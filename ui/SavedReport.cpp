// The window's saved report.
#include "SavedReport.h"

#include <cerrno>
#include <cstring>

#include <QFile>
#include <QSaveFile>

#include "report/ExitStatus.h"
#include "report/ResultLog.h"
#include "report/RunCounts.h"
#include "report/VerifyState.h"

namespace kelvara::ui {

SavedReport::~SavedReport() {
  if (text_) std::fclose(text_);
  if (json_) std::fclose(json_);
}

void SavedReport::Begin() {
  // Each run gets fresh temporary files, and the last run's files are closed.
  for (std::FILE** file : {&text_, &json_}) {
    if (*file) std::fclose(*file);
    // Unnamed: gone with the program, however it ends.
    *file = std::tmpfile();
  }
  started_ = true;
  told_ = false;
  // Once failed_ is set, Append does nothing and WriteTo returns the failure instead of a partial
  // report.
  failed_ = !text_ || !json_;
  // LF while empty, so an empty report gets no added line end.
  lastTextByte_ = '\n';
  start_ = StartResult::Declined;
  stopped_.store(false);
  for (auto& count : counts_) count.store(0);
}

void SavedReport::Append(std::FILE* file, std::string_view text) {
  if (failed_ || !file || text.empty()) return;
  // A short write marks the report failed until the next Begin.
  if (std::fwrite(text.data(), 1, text.size(), file) != text.size()) failed_ = true;
}

void SavedReport::NoteLine(std::string_view text) {
  if (!started_) return;
  // Any line, even an empty one, makes HasReport true.
  told_ = true;
  const std::string lines = WithLineFeeds(text);
  Append(text_, lines);
  // WriteTo uses this byte to decide whether the text needs a last LF.
  if (!lines.empty()) lastTextByte_ = lines.back();
}

void SavedReport::NoteFinding(const Finding& finding) {
  if (!started_) return;
  // The finding's kind indexes its counter; Findings and the JSON last line read these counters.
  counts_[static_cast<std::size_t>(finding.kind)].fetch_add(1, std::memory_order_relaxed);
  NoteLine(FindingText(finding));
  Append(json_, JsonFindingLine(finding));
}

std::size_t SavedReport::Findings() const {
  std::size_t all = 0;
  for (const auto& count : counts_) all += count.load();
  return all;
}

int SavedReport::ExitStatusOf(const VerifyState& state) const {
  // Refused, NotStarted and Declined give kExitNotCompared, ahead of any check for a stop or a
  // full log.
  switch (start_) {
    case StartResult::Refused:
    case StartResult::NotStarted:
    case StartResult::Declined:
      return kExitNotCompared;
    case StartResult::Decided:
    case StartResult::Started:
      break;
  }
  // A stop or a full log gives kExitNotFinished whatever the outcome says.
  if (stopped_.load() || state.log.Full()) return kExitNotFinished;
  return StatusOfOutcome(state.log.outcome());
}

std::string SavedReport::WriteTo(const std::string& path, Form form,
                                 const VerifyState& state) const {
  if (failed_) return "the report could not be kept in a temporary file";
  std::FILE* source = form == Form::Text ? text_ : json_;
  // Flushing and then seeking to the start lets fread see everything written so far.
  if (!source || std::fflush(source) != 0 || std::fseek(source, 0, SEEK_SET) != 0)
    return std::strerror(errno);
  // QSaveFile replaces `path` only on commit, so a failure leaves an existing file as it was.
  QSaveFile out(QFile::decodeName(QByteArray::fromStdString(path)));
  if (!out.open(QIODevice::WriteOnly)) return out.errorString().toStdString();
  char buffer[1 << 16];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, source)) > 0;)
    if (out.write(buffer, static_cast<qint64>(got)) != static_cast<qint64>(got))
      return out.errorString().toStdString();
  if (std::ferror(source)) return std::strerror(errno);
  // Puts the position back at the end, where Append writes.
  std::fseek(source, 0, SEEK_END);
  std::string end;
  if (form == Form::Text) {
    // A refusal ends without a line end; the terminal gives its last line one.
    if (lastTextByte_ != '\n') end = "\n";
  } else {
    FindingCounts counts{};
    // The atomics are copied into a plain FindingCounts for the summary line.
    for (std::size_t kind = 0; kind < counts.size(); ++kind) counts[kind] = counts_[kind].load();
    RunCounts run;
    run.files = state.filesCompared.load();
    run.folders = state.foldersCompared.load();
    run.bytesCompared = state.bytesCompared.load();
    // The JSON's last line joins the finding counts, `state`'s counters, the device reads and
    // ExitStatusOf.
    end = JsonSummaryLine(counts, run, state.deviceReads.Figures(), ExitStatusOf(state));
  }
  if (out.write(end.data(), static_cast<qint64>(end.size())) != static_cast<qint64>(end.size()) ||
      !out.commit())
    return out.errorString().toStdString();
  return {};
}

}  // namespace kelvara::ui
