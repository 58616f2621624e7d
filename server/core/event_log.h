// The event log: every line of the server goes through WriteLog, which puts the local date
// and time in front and writes the line to the log monitor, the log file, both or neither,
// as the log destination says.
#pragma once

#include <cstdint>
#include <string>

#include "core_interfaces.h"
#include "server_settings.h"

namespace orvane {

// " %d/%d/%d %2d:%02d:%02d  %s": month/day/year, the hour padded with a blank.
std::string FormatLogLine(const SystemTime& t, const std::string& message);

class EventLog {
 public:
  EventLog(const Settings& settings, Clock& clock, LogFile& file);

  void OpenLogFile();
  void WriteLog(const std::string& message);
  void CloseLogFile();

  // The window calls this once the log monitor exists. A line held back from a failed
  // OpenLogFile is written to it here, so that the start line that follows stands above it.
  void AttachMonitor(LogMonitor* monitor);

  bool FileOpen() const { return file_open_; }

 private:
  const Settings& settings_;
  Clock& clock_;
  LogFile& file_;
  LogMonitor* monitor_ = nullptr;
  bool file_open_ = false;
  std::string held_back_;  // the open failure line, stamped, until the monitor exists

  bool ToMonitor(std::int32_t destination) const;
  bool ToFile(std::int32_t destination) const;
  // Inserts a line at the top of the monitor and trims the bottom to LogHistory lines;
  // false when the monitor refused the line.
  bool ShowOnMonitor(const std::string& line);
};

}  // namespace orvane
