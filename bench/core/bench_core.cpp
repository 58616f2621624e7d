// Prints what the request core costs: a device call on the simulated box through
// ProcessRequest (memory only and with its file), filling the whole client table, one
// login and logout with the table empty and nearly full, and whether the per-login cost
// stays flat as the table fills.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "client_table.h"
#include "event_log.h"
#include "request_record.h"
#include "simulated_box.h"

using namespace orvane;
using Clk = std::chrono::steady_clock;

namespace {

class FixedClock : public Clock {
 public:
  SystemTime Now() override { return SystemTime{2006, 4, 2, 4, 9, 5, 7, 0}; }
};

// Panes that keep no text, so the table's own work is what is measured (the formatting of
// rows and log lines is included).
class CountingList : public UserList {
 public:
  int rows = 0;
  int AppendRow(const std::string&) override { return rows++; }
  void SetItemData(int, std::uint32_t) override {}
  int DeleteRow(int row) override { return row < rows ? --rows : kListError; }
};
class CountingMonitor : public LogMonitor {
 public:
  int lines = 0;
  int InsertTop(const std::string&) override {
    ++lines;
    return 0;
  }
  void DeleteLine(int) override { --lines; }
  int Count() override { return lines; }
};
constexpr std::uint32_t kLoopback = 0x7F000001;  // the peer of every request

class NullFile : public LogFile {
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

struct Core {
  explicit Core(DeviceAccess& device) : table(settings, log, device, clock) {
    settings.LogInfoTo = kLogToBoth;
    settings.LogHistory = 100;
    log.OpenLogFile();
    log.AttachMonitor(&monitor);
    table.SetUserList(&list);
  }
  Settings settings;
  FixedClock clock;
  NullFile file;
  CountingMonitor monitor;
  CountingList list;
  EventLog log{settings, clock, file};
  ClientTable table;
};

RequestRecord Request(std::uint16_t kind, std::uint16_t low) {
  RequestRecord r{};
  r.command = MakeCommand(kind, low);
  std::strcpy(r.computer_name, "BENCH-PC");
  std::strcpy(r.user_name, "bench");
  return r;
}

double NsSince(Clk::time_point start) {
  return std::chrono::duration<double, std::nano>(Clk::now() - start).count();
}

// ns per device call through ProcessRequest (scrambled as a client sends it).
double DeviceCallNs(DeviceAccess& device, std::uint32_t function, int calls) {
  Core core(device);
  RequestRecord login = Request(CMD_LOGIN, 1);
  core.table.ProcessRequest(login, kLoopback);
  volatile std::uint32_t sink = 0;
  const auto start = Clk::now();
  for (int i = 0; i < calls; ++i) {
    RequestRecord r = Request(CMD_DEVICE, static_cast<std::uint16_t>(login.value));
    r.param1 = function;
    r.param2 = static_cast<std::uint32_t>(i) % kBoxWords;
    r.value = static_cast<std::uint32_t>(i);
    ScrambleParams(r);
    core.table.ProcessRequest(r, kLoopback);
    sink = sink + r.value + r.result;
  }
  return NsSince(start) / calls;
}

void Row(const char* what, double value, const char* unit) {
  std::printf("%-52s %14.1f %s\n", what, value, unit);
}

}  // namespace

int main() {
  std::printf("%-52s %14s\n", "measure", "value");

  SimulatedBox memory_box;
  Row("device call, box read, memory only", DeviceCallNs(memory_box, BOX_READ, 1000000), "ns");
  Row("device call, box write, memory only", DeviceCallNs(memory_box, BOX_WRITE, 1000000), "ns");
  {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "orvane-bench-core";
    std::filesystem::create_directories(dir);
    SimulatedBox file_box(dir / "ORVANEBOX.DAT");
    Row("device call, box read, with file", DeviceCallNs(file_box, BOX_READ, 1000000), "ns");
    Row("device call, box write, with file (flushed save)", DeviceCallNs(file_box, BOX_WRITE, 300),
        "ns");
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // Fill every index a login can be given (0 to 65535), timing the first and the last thousand
  // logins.
  SimulatedBox box;
  auto core = std::make_unique<Core>(box);
  double first_thousand = 0, last_thousand = 0;
  const auto fill_start = Clk::now();
  constexpr std::uint32_t kIndexes = kMaxClientIndex + 1;
  for (std::uint32_t i = 0; i < kIndexes; ++i) {
    const auto t = Clk::now();
    RequestRecord r = Request(CMD_LOGIN, static_cast<std::uint16_t>(i));
    core->table.ProcessRequest(r, kLoopback);
    const double ns = NsSince(t);
    if (i < 1000) first_thousand += ns;
    if (i >= kIndexes - 1000) last_thousand += ns;
  }
  Row("fill all 65536 indexes", NsSince(fill_start) / 1e6, "ms");
  Row("first thousand logins", first_thousand / 1e3, "us");
  Row("last thousand logins", last_thousand / 1e3, "us");
  Row("last / first thousand", last_thousand / first_thousand, "");

  // One login and its logout: the table nearly full (one free index, the last), then empty.
  // The logout of the newest login deletes the last row; the renumbering walk then has to
  // meet every record holding a row, so it covers the whole table.
  const int rounds = 200;
  core->table.ClientClear(static_cast<std::int32_t>(kMaxClientIndex));
  auto start = Clk::now();
  for (int i = 0; i < rounds; ++i) {
    RequestRecord in = Request(CMD_LOGIN, 1);
    core->table.ProcessRequest(in, kLoopback);
    if (in.value != kMaxClientIndex) return 1;
    RequestRecord out = Request(CMD_LOGOUT, static_cast<std::uint16_t>(in.value));
    core->table.ProcessRequest(out, kLoopback);
    if (out.result != RESULT_OK) return 1;
  }
  Row("login + logout, table nearly full (index 65535)", NsSince(start) / rounds, "ns");

  // Free slot 100 instead: a login and a logout through the wire.
  core->table.ClientClear(100);
  start = Clk::now();
  for (int i = 0; i < rounds; ++i) {
    RequestRecord in = Request(CMD_LOGIN, 1);
    core->table.ProcessRequest(in, kLoopback);
    RequestRecord out = Request(CMD_LOGOUT, static_cast<std::uint16_t>(in.value));
    core->table.ProcessRequest(out, kLoopback);
    if (out.result != RESULT_OK) return 1;
  }
  Row("login + logout, table nearly full (slot 100)", NsSince(start) / rounds, "ns");

  core = std::make_unique<Core>(box);
  const int empty_rounds = 100000;
  start = Clk::now();
  for (int i = 0; i < empty_rounds; ++i) {
    RequestRecord in = Request(CMD_LOGIN, 1);
    core->table.ProcessRequest(in, kLoopback);
    RequestRecord out = Request(CMD_LOGOUT, static_cast<std::uint16_t>(in.value));
    core->table.ProcessRequest(out, kLoopback);
  }
  Row("login + logout, table empty", NsSince(start) / empty_rounds, "ns");
  return 0;
}
