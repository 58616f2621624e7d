#include "event_log.h"

#include <algorithm>
#include <cstdio>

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

  const std::string line = FormatLogLine(clock_.Now(), message);
  // A line the monitor refuses is still written to the file: the file is the durable record.
  if (to_monitor) ShowOnMonitor(line);
  if (to_file) file_.Append(line + "\r\n");
}

void EventLog::CloseLogFile() {
  if (!file_open_) return;
  file_.Close();
  file_open_ = false;
}

}  // namespace orvane
