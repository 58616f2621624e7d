// The event log: every line of the server goes through WriteLog, which puts the local date
// and time in front and writes the line to the log monitor, the log file, both or neither,
// as the log destination says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "core_interfaces.h"
#include "server_settings.h"

namespace orvane {

// " %d/%d/%d %2d:%02d:%02d  %s": month/day/year, the hour padded with a blank.
std::string FormatLogLine(const SystemTime& t, const std::string& message);

// Lines the log file did not take wait in memory, in order, up to this many; beyond that the
// oldest are dropped and one line saying how many takes their place.
constexpr std::size_t kLogQueueLines = 10000;
// That line's message, for `count` lines dropped.
std::string DroppedLinesMessage(std::uint64_t count);

class EventLog {
 public:
  EventLog(const Settings& settings, Clock& clock, LogFile& file);

  void OpenLogFile();
  void WriteLog(const std::string& message);
  void CloseLogFile();

  // A line about the start that the operator should see again (a setting that did not read,
  // a protection or service that is off): written as WriteLog writes it and kept, without
  // its time stamp, in Warnings() for the status page: each once, at most kWarningsKept, so
  // that a settings file of many bad lines cannot grow what the page carries.
  static constexpr std::size_t kWarningsKept = 32;
  void WriteWarning(const std::string& message);
  const std::vector<std::string>& Warnings() const { return warnings_; }

  // Why the program ends before it served: the one trace left of a failed start, so it goes
  // to the file whatever the log destination says, opening the file for it when it is not
  // open (and closing it again). Called last, it is the file's last line.
  void WriteStartFailure(const std::string& message);

  // The window calls this once the log monitor exists. A line held back from a failed
  // OpenLogFile is written to it here, so that the start line that follows stands above it.
  void AttachMonitor(LogMonitor* monitor);

  bool FileOpen() const { return file_open_; }

  // Writes the lines the file did not take, in order with their own time stamps, until one
  // fails again (the window timer calls this; every new line tries too).
  void RetryQueuedLines();
  // Lines waiting for the file, not counting the line that stands for dropped ones.
  std::size_t QueuedLines() const { return queue_.size(); }

 private:
  struct QueuedLine {
    SystemTime time;
    std::string bytes;  // the line with its CR LF
  };

  const Settings& settings_;
  Clock& clock_;
  LogFile& file_;
  LogMonitor* monitor_ = nullptr;
  bool file_open_ = false;
  std::string held_back_;  // the open failure line, stamped, until the monitor exists
  std::vector<std::string> warnings_;  // WriteWarning's messages, in order

  // A write that fell short is cut back and its line kept here with the lines after it.
  std::deque<QueuedLine> queue_;
  std::uint64_t dropped_ = 0;  // lines dropped from the front of a full queue
  SystemTime dropped_at_;      // the time of the newest of them
  bool cut_pending_ = false;   // a short write that could not be cut back yet

  bool ToMonitor(std::int32_t destination) const;
  bool ToFile(std::int32_t destination) const;
  // Inserts a line at the top of the monitor and trims the bottom to LogHistory lines;
  // false when the monitor refused the line.
  bool ShowOnMonitor(const std::string& line);
  // Queues a line for the file, dropping the oldest queued one when the queue is full.
  void QueueForFile(const SystemTime& time, std::string bytes);
  // Writes the queue out front first; stops at the first write that does not go out whole.
  void WriteQueue();
  // One line in one write; a write that falls short is cut back and answers false.
  bool WriteWhole(const std::string& bytes);
};

}  // namespace orvane
