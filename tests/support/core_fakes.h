// In-memory stand-ins for what the request core runs on, shared by the unit tests, the fuzz
// targets and bench_core: list panes that can refuse, panes that only count (for measuring the
// core's own work), a clock that says what the test wants, a log file in a string, a scripted
// device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core_interfaces.h"
#include "last_append.h"

namespace orvane::fakes {

// Whether a pane refuses its attempt-th insertion (counted from 0).
inline bool Refused(int refuse_with, bool odd_only, std::uint64_t attempt) {
  return refuse_with != 0 && (!odd_only || attempt % 2 == 1);
}

class FakeClock : public Clock {
 public:
  SystemTime now{2006, 4, 2, 4, 9, 5, 7, 0};
  int reads = 0;
  // Each read moves one second on, so two reads can be told apart.
  bool tick = false;
  SystemTime Now() override {
    ++reads;
    SystemTime t = now;
    if (tick) {
      now.second = static_cast<std::uint16_t>((now.second + 1) % 60);
    }
    return t;
  }
};

struct UserRow {
  std::string text;
  std::uint32_t data = 0xFFFFFFFF;
};

class FakeUserList : public UserList {
 public:
  std::vector<UserRow> rows;
  int refuse_with = 0;  // kListError or kListNoRoom: refuse every new row with that value
  bool refuse_odd_only = false;  // with refuse_with: refuse only the 2nd, 4th, ... attempt
  std::uint64_t attempts = 0;    // rows asked for, refused or not
  int deletes = 0;

  int AppendRow(const std::string& text) override {
    if (Refused(refuse_with, refuse_odd_only, attempts++)) return refuse_with;
    rows.push_back({text});
    return static_cast<int>(rows.size()) - 1;
  }
  void SetItemData(int row, std::uint32_t data) override { rows.at(row).data = data; }
  int DeleteRow(int row) override {
    ++deletes;
    if (row < 0 || row >= static_cast<int>(rows.size())) return kListError;
    rows.erase(rows.begin() + row);
    return static_cast<int>(rows.size());
  }
};

// A user list that keeps no text: only how many rows it holds.
class CountingUserList : public UserList {
 public:
  int rows = 0;
  int AppendRow(const std::string&) override { return rows++; }
  void SetItemData(int, std::uint32_t) override {}
  int DeleteRow(int row) override { return row >= 0 && row < rows ? --rows : kListError; }
};

class FakeLogMonitor : public LogMonitor {
 public:
  std::vector<std::string> lines;  // index 0 is the top, the newest
  int refuse_with = 0;           // as the user list's
  bool refuse_odd_only = false;
  std::uint64_t attempts = 0;
  int stray_deletes = 0;  // deletes of any line but the bottom one (the oldest)

  int InsertTop(const std::string& line) override {
    if (Refused(refuse_with, refuse_odd_only, attempts++)) return refuse_with;
    lines.insert(lines.begin(), line);
    return 0;
  }
  void DeleteLine(int index) override {
    if (index != static_cast<int>(lines.size()) - 1) ++stray_deletes;
    if (index >= 0 && index < static_cast<int>(lines.size())) lines.erase(lines.begin() + index);
  }
  int Count() override { return static_cast<int>(lines.size()); }
};

// A log monitor that keeps no text: only how many lines it holds.
class CountingLogMonitor : public LogMonitor {
 public:
  int lines = 0;
  int InsertTop(const std::string&) override {
    ++lines;
    return 0;
  }
  void DeleteLine(int) override { --lines; }
  int Count() override { return lines; }
};

class FakeLogFile : public LogFile {
 public:
  std::string contents;  // another program's appends may be added here at any time
  bool can_open = true;
  bool open = false;
  int appends = 0;
  int closed_appends = 0;  // appends while the file was not open
  // The next `fail_writes` writes fall short, as on a full disk: at most `short_bytes` of the
  // line reach the file. The next `lost_ends` appends cannot find the end of the file and write
  // nothing. CutBack fails while `cut_fails` is set.
  int fail_writes = 0;
  std::size_t short_bytes = 0;
  int lost_ends = 0;
  bool cut_fails = false;
  int cuts = 0;

  bool Open() override {
    open = can_open;
    return open;
  }
  std::size_t Append(const std::string& bytes) override {
    ++appends;
    if (!open) {
      ++closed_appends;
      return 0;
    }
    if (lost_ends > 0) {
      --lost_ends;
      last_.Unplaced();
      return 0;
    }
    last_.Began(contents.size());
    std::size_t n = bytes.size();
    if (fail_writes > 0) {
      --fail_writes;
      n = short_bytes < bytes.size() ? short_bytes : bytes.size();
    }
    contents.append(bytes, 0, n);
    last_.Wrote(n);
    return n;
  }
  bool CutBack() override {
    ++cuts;
    if (cut_fails) return false;
    if (const std::optional<std::uint64_t> cut = last_.CutPoint(contents.size())) {
      contents.resize(static_cast<std::size_t>(*cut));
      last_.Cut();
    }
    return true;
  }
  void Close() override { open = false; }

 private:
  LastAppend last_;
};

// A log file that keeps no text: only how many bytes went out.
class CountingLogFile : public LogFile {
 public:
  std::size_t bytes = 0;
  bool Open() override { return true; }
  std::size_t Append(const std::string& b) override {
    bytes += b.size();
    return b.size();
  }
  bool CutBack() override { return true; }
  void Close() override {}
};

struct DeviceCallArgs {
  std::uint32_t p1, p2, p3, p4, p5, port, value_in;
  std::uint32_t value_out = 0, status = 0;  // what the call answered
};

// Records every call; answers `status` and `out_value`, or passes the call on to `behind`
// (the simulated box, say) when one is set.
class FakeDevice : public DeviceAccess {
 public:
  std::vector<DeviceCallArgs> calls;
  std::uint32_t status = 0;
  std::uint32_t out_value = 0;
  DeviceAccess* behind = nullptr;

  std::uint32_t Call(std::uint32_t p1, std::uint32_t p2, std::uint32_t p3, std::uint32_t p4,
                     std::uint32_t p5, std::uint32_t port, std::uint32_t& value) override {
    calls.push_back({p1, p2, p3, p4, p5, port, value});
    std::uint32_t answer = status;
    if (behind != nullptr) {
      answer = behind->Call(p1, p2, p3, p4, p5, port, value);
    } else {
      value = out_value;
    }
    calls.back().value_out = value;
    calls.back().status = answer;
    return answer;
  }
};

}  // namespace orvane::fakes
