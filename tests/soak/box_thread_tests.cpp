// The box on a thread of its own, against the real orvaneserver.exe with the soak tests' device
// driver, which sleeps, hangs and counts marks on demand:
//  - SlowCall: during an 8 s call, a login, the status page and the search are answered
//    within a second; a queued call whose host closed its connection, one that waited
//    QueueTimeout and those beyond a full queue are answered (or not) and never carried out;
//    the slow call is logged and shown on the page.
//  - FlushedWrites: a login during 8 clients' stream of writes to the simulated box.
//  - HungBoxExit: the window's exit with a box that never answers ends the process in time
//    with its lines, and the next start serves.
// Arguments: orvaneserver.exe, orvanetcpip.dll, soak_box_driver.dll.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "box_queue.h"
#include "kit_boxes.h"
#include "kit_main.h"
#include "request_record.h"
#include "search_datagram.h"
#include "server_harness.h"
#include "simulated_box.h"
#include "soak_driver_protocol.h"
#include "win32_thread.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using orvane::RequestRecord;
using testkit::RawClient;

std::string ServerExe() { return testkit::Arg(0); }
std::string DriverDll() { return testkit::Arg(2); }

constexpr unsigned short kWebPort = 8089;

double SecondsSince(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

RequestRecord DeviceRecord(std::uint16_t index, const char* computer, const char* user,
                           std::uint32_t function, std::uint32_t p3 = 0, std::uint32_t value = 0) {
  RequestRecord r = testkit::MakeRecord(orvane::CMD_DEVICE, index, computer, user);
  r.param1 = function;
  r.param3 = p3;
  r.value = value;
  orvane::ScrambleParams(r);
  return r;
}

// The status page's JSON, or "" when no whole answer came within `timeout_ms`.
std::string StatusJson(DWORD timeout_ms) {
  RawClient c;
  if (!c.Connect(kWebPort) || !c.SendBytes("GET /status.json HTTP/1.0\r\n\r\n")) return "";
  const std::string answer = c.ReceiveBytes(1 << 20, timeout_ms);
  const std::size_t body = answer.find("\r\n\r\n");
  return body == std::string::npos ? "" : answer.substr(body + 4);
}

// One search datagram to UDP 7109; whether its answer came within `timeout_ms`.
bool SearchAnswered(DWORD timeout_ms) {
  SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) return false;
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout_ms),
             sizeof timeout_ms);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(orvane::search::kSearchPort);
  to.sin_addr.s_addr = inet_addr("127.0.0.1");
  const auto query = orvane::search::EncodeSearch(0x5EA4C401u);
  sendto(s, reinterpret_cast<const char*>(query.data()), static_cast<int>(query.size()), 0,
         reinterpret_cast<sockaddr*>(&to), sizeof to);
  unsigned char answer[256];
  const int got = recv(s, reinterpret_cast<char*>(answer), sizeof answer, 0);
  closesocket(s);
  if (got <= 0) return false;
  const auto decoded = orvane::search::DecodeAnswer(answer, static_cast<std::size_t>(got));
  return decoded && decoded->nonce == 0x5EA4C401u;
}

class BoxThread : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(winsock_.ok());
    testkit::RemoveServerIni();
  }
  void TearDown() override {
    if (HasFailure()) std::printf("server log:\n%s\n", server_.LogFileText().c_str());
    server_.Kill();
    testkit::RemoveServerIni();
  }

  // Starts the server with the driver beside it and the settings given.
  bool StartWithDriver(const std::string& more_settings) {
    if (!server_.Prepare(ServerExe())) return false;
    if (!CopyFileA(testkit::ToWinePath(DriverDll()).c_str(),
                   server_.FileBeside("soak_box_driver.dll").c_str(), FALSE))
      return false;
    testkit::WriteServerIni("[Device]\r\nDriver=soak_box_driver.dll\r\n" + more_settings);
    return server_.LaunchServer();
  }

  std::uint16_t MustLogin(const char* computer, const char* user) {
    auto answer = testkit::Login(1, computer, user);
    EXPECT_TRUE(answer && answer->result == orvane::RESULT_OK) << computer << "\\" << user;
    return answer ? static_cast<std::uint16_t>(answer->value) : 0xFFFF;
  }

  // A counter of the driver, asked through a call of its own (it waits behind any other).
  std::uint32_t Report(std::uint16_t index, std::uint32_t which) {
    RequestRecord r = DeviceRecord(index, "WS1", "alice", soak::kSoakReport);
    r.param2 = which ^ r.param1;  // scrambled as the client library does
    auto answer = testkit::Exchange(r);
    EXPECT_TRUE(answer && answer->result == 0) << "report " << which;
    return answer ? answer->value : 0xFFFFFFFF;
  }

  bool LogHas(const std::string& part) const {
    return server_.LogFileText().find(part) != std::string::npos;
  }

  testkit::WinsockSession winsock_;
  testkit::ServerProcess server_;
};

constexpr std::uint32_t kHoldMs = 8000;
constexpr int kBeyondQueue = 8;  // calls sent beyond the queue's room

TEST_F(BoxThread, SlowCallHoldsNothingElseAndWhatWaitsIsBounded) {
  ASSERT_TRUE(StartWithDriver("QueueTimeout=2\r\n[Web]\r\nPort=" + std::to_string(kWebPort) +
                              "\r\n"))
      << "server did not come up with the test driver";
  const std::uint16_t alice = MustLogin("WS1", "alice");

  // The call that holds the box for 8 s.
  RawClient holder;
  ASSERT_TRUE(holder.Connect() &&
              holder.Send(DeviceRecord(alice, "WS1", "alice", soak::kSoakSleep, kHoldMs)));
  const auto held = Clock::now();
  Sleep(300);  // the box thread is in the driver now

  // Everything else is served at once.
  auto t = Clock::now();
  auto bob = testkit::Login(2, "WS2", "bob");
  ASSERT_TRUE(bob && bob->result == orvane::RESULT_OK);
  EXPECT_LT(SecondsSince(t), 1.0) << "a login waited for the box";
  t = Clock::now();
  const std::string json = StatusJson(1000);
  EXPECT_LT(SecondsSince(t), 1.0) << "the status page waited for the box";
  EXPECT_NE(json.find("\"box_busy_since\":null"), std::string::npos) << json;
  t = Clock::now();
  EXPECT_TRUE(SearchAnswered(1000)) << "the search waited for the box";
  EXPECT_LT(SecondsSince(t), 1.0);
  auto bob_out = testkit::Logout(static_cast<std::uint16_t>(bob->value), "WS2", "bob");
  EXPECT_TRUE(bob_out && bob_out->result == orvane::RESULT_OK);

  // A call whose host gives up before it starts is never carried out.
  {
    RawClient quitter;
    ASSERT_TRUE(quitter.Connect() &&
                quitter.Send(DeviceRecord(alice, "WS1", "alice", soak::kSoakMark)));
    Sleep(200);
  }
  // A call that waits QueueTimeout is answered 8200 and never carried out; so is every call
  // beyond a full queue, at once.
  RawClient waiter;
  ASSERT_TRUE(waiter.Connect() && waiter.Send(DeviceRecord(alice, "WS1", "alice", soak::kSoakMark)));
  const auto waiting = Clock::now();
  std::vector<RawClient> crowd(orvane::kBoxQueueLimit + kBeyondQueue);
  for (RawClient& c : crowd)
    ASSERT_TRUE(c.Connect() && c.Send(DeviceRecord(alice, "WS1", "alice", soak::kSoakMark)));
  // Answered already, well before QueueTimeout: the calls the full queue had no room for.
  Sleep(300);
  int answered_at_once = 0;
  for (const RawClient& c : crowd) {
    u_long pending = 0;
    ioctlsocket(c.socket_handle(), FIONREAD, &pending);
    answered_at_once += pending >= orvane::kRecordSize;
  }
  EXPECT_LT(SecondsSince(waiting), 1.5) << "the crowd took too long to send";
  EXPECT_GE(answered_at_once, kBeyondQueue) << "a full queue must answer at once";
  int busy = 0;
  for (RawClient& c : crowd) {
    auto a = c.Receive(5000);
    busy += a && a->result == orvane::RESULT_BOX_BUSY;
  }
  EXPECT_EQ(busy, static_cast<int>(crowd.size()));
  auto waited = waiter.Receive(5000);
  ASSERT_TRUE(waited.has_value());
  EXPECT_EQ(waited->result, orvane::RESULT_BOX_BUSY);
  const double waited_s = SecondsSince(waiting);
  EXPECT_GT(waited_s, 1.5);
  EXPECT_LT(waited_s, 3.5);

  // At 5 s the slow call is logged and the page shows the box busy.
  EXPECT_TRUE(testkit::WaitUntil(
      [&] { return LogHas("The box has not answered for 5 s: function " +
                          std::to_string(soak::kSoakSleep) + " from \\\\WS1\\alice"); },
      std::chrono::milliseconds(kHoldMs)));
  const std::string busy_json = StatusJson(1000);
  EXPECT_EQ(busy_json.find("\"box_busy_since\":null"), std::string::npos) << busy_json;
  EXPECT_NE(busy_json.find("\"box_busy_since\":\""), std::string::npos) << busy_json;

  // The slow call itself is answered when the box returns.
  auto done = holder.Receive(kHoldMs + 5000);
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(done->result, 0u);
  EXPECT_GT(SecondsSince(held), kHoldMs / 1000.0 - 0.5);
  EXPECT_TRUE(testkit::WaitUntil([&] { return LogHas("The box answered after 8 s"); }));

  // The driver carried out the sleep and nothing of what was given up or answered busy.
  EXPECT_EQ(Report(alice, soak::kReportMarks), 0u);
  EXPECT_EQ(Report(alice, soak::kReportCalls), 1u);
  EXPECT_EQ(Report(alice, soak::kReportThreads), 0u) << "the driver saw another thread";
  EXPECT_TRUE(testkit::WaitUntil(
      [&] { return LogHas("1 device calls not carried out: their workstations gave up waiting"); }));
}

// Calls for the simulated box's words, each written and flushed to its memory file.
void Writer(int n, std::atomic<bool>& stop, std::atomic<int>& failures, std::uint16_t index) {
  RawClient c;
  if (!c.Connect()) {
    ++failures;
    return;
  }
  for (std::uint32_t i = 0; !stop; ++i) {
    RequestRecord r = DeviceRecord(index, "WRITER", "w", orvane::BOX_WRITE, 0, i);
    r.param2 = (static_cast<std::uint32_t>(n) * 64 + i % 64) ^ r.param1;
    if (!c.Send(r)) {
      ++failures;
      return;
    }
    auto a = c.Receive(5000);
    if (!a || a->result != 0) {
      ++failures;
      return;
    }
  }
}

TEST_F(BoxThread, LoginIsPromptDuringAStreamOfFlushedWrites) {
  ASSERT_TRUE(server_.StartServer(ServerExe()));
  const std::uint16_t writer = MustLogin("WRITER", "w");
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::vector<harness::Thread> writers;
  for (int n = 0; n < 8; ++n)
    writers.emplace_back([&, n] { Writer(n, stop, failures, writer); });
  Sleep(300);
  double slowest = 0;
  for (int i = 0; i < 20; ++i) {
    const auto t = Clock::now();
    auto login = testkit::Login(3, "WS9", "dora");
    slowest = std::max(slowest, SecondsSince(t));
    ASSERT_TRUE(login && login->result == orvane::RESULT_OK);
    testkit::Logout(static_cast<std::uint16_t>(login->value), "WS9", "dora");
  }
  stop = true;
  for (auto& w : writers) w.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_LT(slowest, 0.5) << "a login waited behind the box's writes";
}

TEST_F(BoxThread, WindowExitWithAHungBoxEndsInTime) {
  ASSERT_TRUE(StartWithDriver(""));
  const std::uint16_t alice = MustLogin("WS1", "alice");
  RawClient hung;
  ASSERT_TRUE(hung.Connect() && hung.Send(DeviceRecord(alice, "WS1", "alice", soak::kSoakHang)));
  Sleep(300);
  // The logout does not wait for the box: no user is left, and the exit may be asked for.
  auto out = testkit::Logout(alice, "WS1", "alice");
  ASSERT_TRUE(out && out->result == orvane::RESULT_OK);

  PostMessageW(server_.window(), WM_CLOSE, 0, 0);
  HWND box = testkit::FindMessageBox(L"MASSAGE BOX", server_.pid());
  ASSERT_NE(box, nullptr);
  testkit::PressButton(box, IDOK);
  const auto asked = Clock::now();
  auto code = server_.WaitExit(10s);
  ASSERT_TRUE(code.has_value()) << "the server did not end with a hung box";
  EXPECT_LT(SecondsSince(asked), 5.0);
  const std::string log = server_.LogFileText();
  ASSERT_GE(log.size(), 12u);
  EXPECT_EQ(log.substr(log.size() - 12), "Box closed\r\n");

  // The next start serves, the box answering again.
  ASSERT_TRUE(server_.LaunchServer());
  const std::uint16_t again = MustLogin("WS1", "alice");
  auto call = testkit::Exchange(DeviceRecord(again, "WS1", "alice", soak::kSoakMark));
  ASSERT_TRUE(call.has_value());
  EXPECT_EQ(call->result, 0u);
}

}  // namespace

const testkit::TestProgram testkit::kTestProgram{
    "orvaneserver.exe orvanetcpip.dll soak_box_driver.dll"};
