#include "event_log.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace orvane {

namespace {
constexpr const char kOpenFailedLine[] = "A error occured when open the log file";
}

std::string FormatLogLine(const SystemTime& t, const std::string& message) {
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, " %d/%d/%d %2d:%02d:%02d  ", t.month, t.day, t.year, t.hour,
                t.minute, t.second);
  // The message is appended, not formatted, so a '%' in it stays as it is.
  return stamp + message;
}

std::string DroppedLinesMessage(std::uint64_t count) {
  return std::to_string(count) + (count == 1 ? " log line" : " log lines") +
         " dropped: the log file could not be written";
}

EventLog::EventLog(const Settings& settings, Clock& clock, LogFile& file)
    : settings_(settings), clock_(clock), file_(file) {}

bool EventLog::ToMonitor(std::int32_t destination) const {
  return destination == kLogToMonitor || destination == kLogToBoth;
}

bool EventLog::ToFile(std::int32_t destination) const {
  return destination == kLogToFile || destination == kLogToBoth;
}

void EventLog::OpenLogFile() {
  if (file_open_) return;
  file_open_ = file_.Open();
  if (!file_open_) {
    // The monitor does not exist yet: keep the line, stamped now, for AttachMonitor.
    held_back_ = FormatLogLine(clock_.Now(), kOpenFailedLine);
  }
}

void EventLog::AttachMonitor(LogMonitor* monitor) {
  monitor_ = monitor;
  if (held_back_.empty() || monitor_ == nullptr) return;
  if (ToMonitor(settings_.LogInfoTo)) ShowOnMonitor(held_back_);
  held_back_.clear();
}

bool EventLog::ShowOnMonitor(const std::string& line) {
  if (monitor_->InsertTop(line) < 0) return false;
  // LogHistory is kept within 1..5000 by the settings; a 0 would otherwise remove the line
  // just shown.
  const std::uint32_t history = std::max(settings_.LogHistory, kMinLogHistory);
  // Oldest first, from the bottom. Counted down once, so a monitor that cannot delete a
  // line cannot hold the loop.
  for (int count = monitor_->Count(); count > 0 && static_cast<std::uint32_t>(count) > history;
       --count) {
    monitor_->DeleteLine(count - 1);
  }
  return true;
}

void EventLog::WriteLog(const std::string& message) {
  const std::int32_t destination = settings_.LogInfoTo;
  const bool to_monitor = ToMonitor(destination) && monitor_ != nullptr;
  const bool to_file = ToFile(destination) && file_open_;
  if (!to_monitor && !to_file) return;

  const SystemTime time = clock_.Now();
  const std::string line = FormatLogLine(time, message);
  // A line the monitor refuses is still written to the file: the file is the durable record.
  if (to_monitor) ShowOnMonitor(line);
  if (to_file) {
    // Through the queue, so that a line never overtakes one that is still waiting.
    QueueForFile(time, line + "\r\n");
    WriteQueue();
  }
}

void EventLog::WriteWarning(const std::string& message) {
  if (warnings_.size() < kWarningsKept &&
      std::find(warnings_.begin(), warnings_.end(), message) == warnings_.end())
    warnings_.push_back(message);
  WriteLog(message);
}

void EventLog::WriteStartFailure(const std::string& message) {
  const bool was_open = file_open_;
  OpenLogFile();
  if (file_open_) {
    const SystemTime time = clock_.Now();
    QueueForFile(time, FormatLogLine(time, message) + "\r\n");
    WriteQueue();
  }
  if (!was_open) CloseLogFile();
}

void EventLog::QueueForFile(const SystemTime& time, std::string bytes) {
  if (queue_.size() >= kLogQueueLines) {
    dropped_at_ = queue_.front().time;
    queue_.pop_front();
    ++dropped_;
  }
  queue_.push_back({time, std::move(bytes)});
}

bool EventLog::WriteWhole(const std::string& bytes) {
  if (file_.Append(bytes) == bytes.size()) return true;
  // A cut that fails now is tried again before anything else is written, so that no line is
  // ever appended to a broken one.
  cut_pending_ = !file_.CutBack();
  return false;
}

void EventLog::WriteQueue() {
  if (!file_open_) return;
  if (cut_pending_) {
    if (!file_.CutBack()) return;
    cut_pending_ = false;
  }
  if (dropped_ > 0) {
    // Stamped with the newest dropped line's time, so the file stays in time order.
    if (!WriteWhole(FormatLogLine(dropped_at_, DroppedLinesMessage(dropped_)) + "\r\n")) return;
    dropped_ = 0;
  }
  while (!queue_.empty()) {
    if (!WriteWhole(queue_.front().bytes)) return;
    queue_.pop_front();
  }
}

void EventLog::RetryQueuedLines() {
  if (queue_.empty() && dropped_ == 0 && !cut_pending_) return;
  WriteQueue();
}

void EventLog::CloseLogFile() {
  if (!file_open_) return;
  WriteQueue();  // a last try; what the file still refuses is lost with the run
  queue_.clear();
  dropped_ = 0;
  cut_pending_ = false;
  file_.Close();
  file_open_ = false;
}

}  // namespace orvane
