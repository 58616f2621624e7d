// What the request core needs from its surroundings. The window supplies list boxes, the
// local clock and a real file; tests supply plain in-memory versions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace orvane {

// The local date and time, field for field as the platform's SYSTEMTIME.
struct SystemTime {
  std::uint16_t year = 0, month = 0, day_of_week = 0, day = 0;
  std::uint16_t hour = 0, minute = 0, second = 0, milliseconds = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual SystemTime Now() = 0;  // local time
};

// List box results: a row or count, or one of these.
constexpr int kListError = -1;
constexpr int kListNoRoom = -2;

// The upper pane: an unsorted list of rows, each with an item data word.
class UserList {
 public:
  virtual ~UserList() = default;
  virtual int AppendRow(const std::string& text) = 0;  // new row number, kListError or kListNoRoom
  virtual void SetItemData(int row, std::uint32_t data) = 0;
  virtual int DeleteRow(int row) = 0;  // rows left, or kListError when no such row
};

// The lower pane: newest line at index 0.
class LogMonitor {
 public:
  virtual ~LogMonitor() = default;
  virtual int InsertTop(const std::string& line) = 0;  // index, kListError or kListNoRoom
  virtual void DeleteLine(int index) = 0;
  virtual int Count() = 0;
};

// The log file beside the program. Append writes at the current end of the file.
class LogFile {
 public:
  virtual ~LogFile() = default;
  virtual bool Open() = 0;  // create or keep; false when it cannot be opened
  // Writes `bytes` at the end of the file in one write; answers how many of them went out
  // (fewer than bytes.size() when the write failed or fell short, say on a full disk).
  virtual std::size_t Append(const std::string& bytes) = 0;
  // Undoes the last Append, which fell short: cuts the file back to where that write began,
  // the end of the last whole line, but only while the write's bytes are still the end of the
  // file (see LastAppend). True when nothing of it is left to cut: cut now, or not to be cut
  // (no end was found for it, or the file grew or shrank since). False when the cut failed and
  // is to be tried again.
  virtual bool CutBack() = 0;
  virtual void Close() = 0;
};

// The device-access operation: carries out one device call on the box.
// Parameter words 1 to 5 (unscrambled), the port selector (box port index 0..6) and the
// value word by reference, holding the request's value on entry and the out value on return.
// Returns 0 for success, any other value for failure.
class DeviceAccess {
 public:
  virtual ~DeviceAccess() = default;
  virtual std::uint32_t Call(std::uint32_t p1, std::uint32_t p2, std::uint32_t p3, std::uint32_t p4,
                             std::uint32_t p5, std::uint32_t port, std::uint32_t& value) = 0;
};

}  // namespace orvane
