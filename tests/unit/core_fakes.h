// In-memory stand-ins for what the request core runs on: list panes that can refuse, a clock
// that says what the test wants, a log file in a string, a scripted device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core_interfaces.h"
#include "last_append.h"

namespace orvane::fakes {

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
  int deletes = 0;

  int AppendRow(const std::string& text) override {
    if (refuse_with != 0) return refuse_with;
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

class FakeLogMonitor : public LogMonitor {
 public:
  std::vector<std::string> lines;  // index 0 is the top, the newest
  int refuse_with = 0;

  int InsertTop(const std::string& line) override {
    if (refuse_with != 0) return refuse_with;
    lines.insert(lines.begin(), line);
    return 0;
  }
  void DeleteLine(int index) override {
    if (index >= 0 && index < static_cast<int>(lines.size())) lines.erase(lines.begin() + index);
  }
  int Count() override { return static_cast<int>(lines.size()); }
};

class FakeLogFile : public LogFile {
 public:
  std::string contents;  // another program's appends may be added here at any time
  bool can_open = true;
  bool open = false;
  int appends = 0;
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
    if (!open) return 0;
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

struct DeviceCallArgs {
  std::uint32_t p1, p2, p3, p4, p5, port, value_in;
};

class FakeDevice : public DeviceAccess {
 public:
  std::vector<DeviceCallArgs> calls;
  std::uint32_t status = 0;
  std::uint32_t out_value = 0;

  std::uint32_t Call(std::uint32_t p1, std::uint32_t p2, std::uint32_t p3, std::uint32_t p4,
                     std::uint32_t p5, std::uint32_t port, std::uint32_t& value) override {
    calls.push_back({p1, p2, p3, p4, p5, port, value});
    value = out_value;
    return status;
  }
};

}  // namespace orvane::fakes
