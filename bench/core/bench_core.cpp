// Prints what the request core costs: a device call on the simulated box through
// ProcessRequest (memory only and with its file), filling the whole client table, one
// login and logout with the table empty and nearly full beside each other, whether the
// per-login cost stays flat as the table fills, and one timeout sweep of many sessions.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "client_table.h"
#include "core_status.h"
#include "core_fakes.h"
#include "event_log.h"
#include "request_record.h"
#include "simulated_box.h"

using namespace orvane;
using Clk = std::chrono::steady_clock;

namespace {

constexpr std::uint32_t kLoopback = 0x7F000001;  // the peer of every request

struct Core {
  explicit Core(DeviceAccess& device) : table(settings, log, device, clock) {
    settings.LogInfoTo = kLogToBoth;
    settings.LogHistory = 100;
    log.OpenLogFile();
    log.AttachMonitor(&monitor);
    table.SetUserList(&list);
  }
  Settings settings;
  // Panes that keep no text, so the table's own work is what is measured (the formatting of
  // rows and log lines is included).
  fakes::FakeClock clock;
  fakes::CountingLogFile file;
  fakes::CountingLogMonitor monitor;
  fakes::CountingUserList list;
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

constexpr std::uint32_t kSessions = 65000;
constexpr std::uint32_t kExpired = 10000;

// ns per login and logout of one session; `slot` is the index each login must be given.
double LoginLogoutNs(Core& core, int rounds, std::int64_t slot = -1) {
  const auto start = Clk::now();
  for (int i = 0; i < rounds; ++i) {
    RequestRecord in = Request(CMD_LOGIN, 1);
    core.table.ProcessRequest(in, kLoopback);
    if (in.result != RESULT_OK || (slot >= 0 && in.value != slot)) std::exit(1);
    RequestRecord out = Request(CMD_LOGOUT, static_cast<std::uint16_t>(in.value));
    core.table.ProcessRequest(out, kLoopback);
    if (out.result != RESULT_OK) std::exit(1);
  }
  return NsSince(start) / rounds;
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

  // One login and its logout, the yardstick first: the table empty.
  const int rounds = 100000;
  double empty_pair = 0;
  {
    Core empty(box);
    empty_pair = LoginLogoutNs(empty, rounds);
  }
  Row("login + logout, table empty", empty_pair, "ns");

  // 65,000 sessions: the pair takes index 65000 and its row is the last.
  for (std::uint32_t i = kSessions; i < kIndexes; ++i) {
    core->table.ClientClear(static_cast<std::int32_t>(i));
  }
  const double full_pair = LoginLogoutNs(*core, rounds);
  Row("login + logout, 65000 sessions (last row)", full_pair, "ns");
  Row("  last row pair / empty pair (aim: at most 3)", full_pair / empty_pair, "");
  // The first row's client out instead: every row after it moves up; slot 0, the lowest
  // free one, is taken by each login, whose row goes to the end.
  core->table.ClientClear(0);
  const double front_pair = LoginLogoutNs(*core, rounds, 0);
  Row("login + logout, 64999 sessions (slot 0, last row)", front_pair, "ns");
  Row("  slot 0 pair / empty pair (aim: at most 3)", front_pair / empty_pair, "");
  core.reset();

  // One timeout sweep: 10,000 sessions expired among 65,000, their rows first in the list.
  {
    Core sweep(box);
    sweep.settings.SessionTimeout = 5;
    for (std::uint32_t i = 0; i < kSessions; ++i) {
      if (i == kExpired) sweep.clock.now.minute += 10;
      RequestRecord r = Request(CMD_LOGIN, 1);
      sweep.table.ProcessRequest(r, kLoopback);
    }
    const auto sweep_start = Clk::now();
    const std::uint32_t cleared = sweep.table.ExpireSessions();
    const double sweep_ms = NsSince(sweep_start) / 1e6;
    if (cleared != kExpired) return 1;
    Row("clear 10000 expired of 65000 sessions, one sweep", sweep_ms, "ms");
    Row("  aim: a sweep of 10000 under", 50, "ms");
  }
  return 0;
}
