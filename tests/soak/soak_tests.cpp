// Soak and fault tests against the real orvaneserver.exe, started from a temp folder of its
// own, over loopback:
//  - MixedLoad: many host threads calling through the real orvanetcpip.dll (login, writes and
//    read-backs of the simulated box, logout), while hundreds of idle connections stay open
//    (some holding part of a record), records are trickled byte by byte and clients vanish
//    mid-record or right after sending; then every answer, the user count, the log file and
//    the box's memory file are checked, and a fresh login must still be answered.
//  - CloseEvent: the close event of a connection the server closed itself must not close the
//    next connection that gets the same handle value.
//  - FailingDriver: a device driver of the test's own that fails on request; every status and
//    out value must come back unchanged, and the driver must have been called exactly once
//    per device call of a logged-in client.
// Arguments: orvaneserver.exe, orvanetcpip.dll, soak_box_driver.dll.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "client_dll.h"
#include "client_ini.h"
#include "client_table.h"
#include "kit_boxes.h"
#include "kit_main.h"
#include "request_record.h"
#include "server_harness.h"
#include "simulated_box.h"
#include "soak_driver_protocol.h"
#include "soak_support.h"
#include "win32_thread.h"

namespace {

// The programs under test, named on the command line.
std::string ServerExe() { return testkit::Arg(0); }
std::string ClientDllPath() { return testkit::Arg(1); }
std::string DriverDll() { return testkit::Arg(2); }

using orvane::RequestRecord;
using soak::Faults;
using soak::Hex;
using testkit::RawClient;

constexpr std::uint16_t kNoSuchClient = 0xFFFF;  // a slot no test fills

class Soak : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(winsock_.ok());
    testkit::RemoveServerIni();
    testkit::WriteClientIniAddress("127.0.0.1");
    ASSERT_TRUE(dll_.Load(ClientDllPath())) << "cannot load " << ClientDllPath();
  }

  void TearDown() override {
    boxes_.Stop();
    // With the close trace on, a failed run shows the last closes of connections and why.
    if (HasFailure() && !close_trace_.empty()) {
      const std::string trace = testkit::ReadFileBytes(close_trace_);
      const std::size_t from = trace.size() > 4000 ? trace.find('\n', trace.size() - 4000) : 0;
      std::printf("last closes (tick, handle, connection, why):\n%s\n",
                  trace.substr(from == std::string::npos ? 0 : from).c_str());
    }
    // A failed run says what the server logged besides logins and logouts (accept failures,
    // closes, refusals): the reason a connection went unanswered is usually among them.
    if (HasFailure()) {
      const soak::LogFileCheck log = soak::CheckLogFile(server_.LogFileText());
      std::string unusual;
      int shown = 0;
      for (const std::string& m : log.messages) {
        if (m.find("successfully") != std::string::npos) continue;
        if (++shown > 40) break;
        unusual += "\n  " + m;
      }
      std::printf("server log, other than logins and logouts:%s\n", unusual.c_str());
    }
    server_.Kill();
    testkit::RemoveServerIni();
    testkit::RemoveClientIni();
  }

  // No call may have shown a message box: each one is a failure of the library or the server.
  void ExpectNoMessageBoxes() {
    boxes_.Stop();
    std::vector<testkit::BoxRecord> seen = boxes_.Take();
    std::string text;
    for (std::size_t i = 0; i < seen.size() && i < 10; ++i)
      text += "\n  " + testkit::Narrow(seen[i].caption) + ": " + testkit::Narrow(seen[i].text);
    EXPECT_TRUE(seen.empty()) << seen.size() << " message boxes were shown:" << text;
  }

  // Starts the server with the test's device driver beside it and BoxPort 2.
  bool StartWithDriver() {
    if (!server_.Prepare(ServerExe())) return false;
    if (!CopyFileA(testkit::ToWinePath(DriverDll()).c_str(),
                   server_.FileBeside("soak_box_driver.dll").c_str(), FALSE))
      return false;
    testkit::WriteServerIni("[Option]\r\nBoxPort=2\r\n[Device]\r\nDriver=soak_box_driver.dll\r\n");
    return server_.LaunchServer();
  }

  // The rows of the server's user list; kNoRowCount when its window does not answer in 5 s.
  static constexpr std::uint32_t kNoRowCount = 0xFFFFFFFF;
  std::uint32_t UserRowCount() const {
    DWORD_PTR rows = 0;
    if (!SendMessageTimeoutW(server_.UserList(), LB_GETCOUNT, 0, 0, SMTO_NORMAL, 5000, &rows))
      return kNoRowCount;
    return static_cast<std::uint32_t>(rows);
  }

  // Joins the worker threads of a load that must end within kLoadEndsMs. When some are still
  // out then, names what each of them waits for and whether the server answers a login of its
  // own, and kills the server, which ends their waits; false then.
  bool LoadEnds(std::vector<harness::Thread>& threads, const soak::Progress& progress);

  // The close request, refused while users are logged in, shows the total user count in hex.
  // Answers the box's text and closes it; the server goes on running.
  std::wstring CloseWarningText() {
    PostMessageW(server_.window(), WM_CLOSE, 0, 0);
    HWND box = testkit::FindMessageBox(L"MESSAGE BOX", server_.pid());
    if (!box) return L"(no box)";
    std::wstring text = testkit::BoxText(box);
    testkit::PressButton(box, IDOK);
    testkit::WaitUntil([&] { return !IsWindow(box); });
    return text;
  }

  std::uint32_t DllLogin(std::uint16_t program, Faults& faults, const std::string& who) {
    std::uint32_t index = 0xDEADDEAD;
    long r = dll_.Call(orvane::MakeCommand(orvane::CMD_LOGIN, program), 0, 0, 0, 0, 0, 0, index);
    if (r != 0) {
      faults.Add(who + ": login answered " + std::to_string(r));
      return 0xFFFFFFFF;
    }
    if (index >= orvane::kTableSlots)
      faults.Add(who + ": login gave index " + std::to_string(index));
    return index;
  }

  bool DllLogout(std::uint32_t index, Faults& faults, const std::string& who) {
    std::uint32_t value = 0;
    long r = dll_.Call(orvane::MakeCommand(orvane::CMD_LOGOUT, static_cast<std::uint16_t>(index)),
                       0, 0, 0, 0, 0, 0, value);
    if (r != 0)
      faults.Add(who + ": logout of " + std::to_string(index) + " answered " + std::to_string(r));
    return r == 0;
  }

  // Starts the server; with ORVANE_SOAK_TRACE set (the starved-core runs) it traces every
  // close of a connection into a file beside it.
  bool StartTracedServer() {
    if (!server_.Prepare(ServerExe())) return false;
    char flag[8];
    if (GetEnvironmentVariableA("ORVANE_SOAK_TRACE", flag, sizeof flag) != 0) {
      close_trace_ = server_.FileBeside("closes.txt");
      SetEnvironmentVariableA("ORVANESRV_CLOSE_TRACE", close_trace_.c_str());
    }
    return server_.LaunchServer();
  }

  std::string close_trace_;
  testkit::WinsockSession winsock_;
  testkit::ServerProcess server_;
  testkit::ClientDll dll_;
  testkit::BoxWatcher boxes_;  // closes and keeps the boxes a failing call shows
};

// ---- the mixed load ------------------------------------------------------------------------

constexpr int kDllThreads = 16;
constexpr int kSessions =
    5;  // login, device calls, logout; the odd threads stay logged in after the last
constexpr int kPairsPerSession =
    10;  // a write and its read-back: 50 pairs, 100 device calls a thread
constexpr int kWordsPerThread = kSessions * kPairsPerSession;
constexpr int kIdleConnections = 300;
constexpr int kIdleHoldingPart = 100;  // of them, the first ones hold the first bytes of a record
constexpr std::size_t kIdlePart = 30;
constexpr int kTricklers = 4;
constexpr int kTrickleRounds = 3;
constexpr std::uint32_t kTrickleBase =
    900;  // box words of the tricklers, clear of the threads' 0..799
constexpr int kVanishers = 4;
constexpr int kVanishRounds = 8;
// The bounds of the waits: the whole load (a loaded machine takes under 30 s), and all the
// answers of the idle connections together.
constexpr DWORD kLoadEndsMs = 75000;
constexpr DWORD kIdleAnswersMs = 30000;

static_assert(kDllThreads * kWordsPerThread <= static_cast<int>(kTrickleBase));
static_assert(kTrickleBase + kTricklers <= orvane::kBoxWords);

std::uint32_t BoxWord(int thread, int session, int pair) {
  return static_cast<std::uint32_t>(thread * kWordsPerThread + session * kPairsPerSession + pair);
}

std::uint32_t WrittenValue(int thread, int session, int pair) {
  return 0xA5000000u | static_cast<std::uint32_t>(thread) << 16 |
         static_cast<std::uint32_t>(session) << 8 | static_cast<std::uint32_t>(pair);
}

std::uint32_t TrickleValue(int trickler, int round) {
  return 0x7C000000u | static_cast<std::uint32_t>(trickler) << 8 |
         static_cast<std::uint32_t>(round);
}

// Client indexes held at this moment by the host threads. A login that answers an index
// already held means two clients share one slot. An index leaves the set before its logout is
// sent, so the server's reuse of the slot can never look like a clash.
class HeldIndexes {
 public:
  bool Insert(std::uint32_t index) {
    std::lock_guard<harness::Mutex> lock(mutex_);
    return held_.insert(index).second;
  }
  void Erase(std::uint32_t index) {
    std::lock_guard<harness::Mutex> lock(mutex_);
    held_.erase(index);
  }
  bool Contains(std::uint32_t index) const {
    std::lock_guard<harness::Mutex> lock(mutex_);
    return held_.count(index) != 0;
  }

 private:
  mutable harness::Mutex mutex_;
  std::set<std::uint32_t> held_;
};

// A plain record, scrambled for the wire.
RequestRecord WireRecord(std::uint16_t kind, std::uint16_t low, const std::string& computer,
                         const std::string& user, std::uint32_t p1 = 0, std::uint32_t p2 = 0,
                         std::uint32_t p3 = 0, std::uint32_t value = 0) {
  RequestRecord r = testkit::MakeRecord(kind, low, computer.c_str(), user.c_str());
  r.param1 = p1;
  r.param2 = p2;
  r.param3 = p3;
  r.value = value;
  orvane::ScrambleParams(r);
  return r;
}

// Bytes waiting on a connection right now.
unsigned long Pending(const RawClient& c) {
  u_long n = 0;
  ioctlsocket(c.socket_handle(), FIONREAD, &n);
  return n;
}

// Sends a record's bytes one at a time; before the last one, makes sure that nothing has been
// answered yet (a record counts only once all of it is in).
bool TrickleRecord(RawClient& c, const RequestRecord& r, Faults& faults, const std::string& who) {
  std::string bytes = testkit::RecordBytes(r);
  for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
    if (!c.SendBytes(bytes.substr(i, 1))) {
      faults.Add(who + ": send failed at byte " + std::to_string(i));
      return false;
    }
    Sleep(1);
  }
  Sleep(30);
  if (unsigned long early = Pending(c)) {
    faults.Add(who + ": " + std::to_string(early) +
               " bytes answered before the record was complete");
    return false;
  }
  return c.SendBytes(bytes.substr(bytes.size() - 1));
}

void Trickler(int n, Faults& faults, soak::Progress& progress, std::size_t slot) {
  const std::string who = "trickler " + std::to_string(n);
  const std::string computer = "TRICKLE", user = "t" + std::to_string(n);
  RawClient c;
  if (!c.Connect()) {
    faults.Add(who + ": cannot connect");
    return;
  }
  for (int round = 0; round < kTrickleRounds; ++round) {
    const std::string in_round = who + ", round " + std::to_string(round) + ": ";
    // The login, byte by byte.
    progress.Set(slot, in_round + "the login's answer");
    if (!TrickleRecord(
            c, WireRecord(orvane::CMD_LOGIN, static_cast<std::uint16_t>(500 + n), computer, user),
            faults, who))
      return;
    auto login = c.Receive();
    if (!login || login->result != orvane::RESULT_OK) {
      faults.Add(who + ": login not answered or refused");
      return;
    }
    const auto index = static_cast<std::uint16_t>(login->value);

    // A write and a read as one stream of 152 bytes in uneven pieces, so that pieces span
    // the boundary of the two records.
    const std::uint32_t word = kTrickleBase + static_cast<std::uint32_t>(n);
    const std::uint32_t previous = round == 0 ? 0 : TrickleValue(n, round - 1);
    std::string stream =
        testkit::RecordBytes(WireRecord(orvane::CMD_DEVICE, index, computer, user,
                                        orvane::BOX_WRITE, word, 0, TrickleValue(n, round))) +
        testkit::RecordBytes(
            WireRecord(orvane::CMD_DEVICE, index, computer, user, orvane::BOX_READ, word, 0, 0));
    progress.Set(slot, in_round + "the write's and the read's answers");
    static const std::size_t pieces[] = {1, 2, 3, 5, 8, 13, 21, 34};
    for (std::size_t at = 0, k = 0; at < stream.size(); ++k) {
      std::size_t len = std::min(pieces[k % std::size(pieces)], stream.size() - at);
      if (!c.SendBytes(stream.substr(at, len))) {
        faults.Add(who + ": send failed");
        return;
      }
      at += len;
      Sleep(1);
    }
    auto write = c.Receive();
    auto read = c.Receive();
    if (!write || write->result != 0 || write->value != previous ||
        write->param1 != orvane::BOX_WRITE || write->param2 != word)
      faults.Add(who + ": write answer wrong in round " + std::to_string(round));
    if (!read || read->result != 0 || read->value != TrickleValue(n, round))
      faults.Add(who + ": read-back wrong in round " + std::to_string(round) +
                 (read ? ": " + Hex(read->value) : std::string(": none")));
    if (!write || !read) return;  // the server did not answer: the rounds after would not either

    progress.Set(slot, in_round + "the logout's answer");

    if (!TrickleRecord(c, WireRecord(orvane::CMD_LOGOUT, index, computer, user), faults, who))
      return;
    auto logout = c.Receive();
    if (!logout || logout->result != orvane::RESULT_OK) {
      faults.Add(who + ": logout not answered or refused");
      return;
    }
  }
}

// Clients that go away in the middle of a record or right after sending one, gracefully or
// with a reset. Their logins ("VANISH") may or may not be carried out; the log tells.
void Vanisher(int n, std::atomic<int>& login_attempts, soak::Progress& progress, std::size_t slot) {
  const std::string computer = "VANISH", user = "v" + std::to_string(n);
  const std::string device = testkit::RecordBytes(
      WireRecord(orvane::CMD_DEVICE, kNoSuchClient, computer, user, orvane::BOX_READ, 1, 0, 0));
  const std::string login = testkit::RecordBytes(
      WireRecord(orvane::CMD_LOGIN, static_cast<std::uint16_t>(700 + n), computer, user));
  for (int round = 0; round < kVanishRounds; ++round) {
    for (int kind = 0; kind < 8; ++kind) {
      progress.Set(slot, "vanisher " + std::to_string(n) + ", round " + std::to_string(round) +
                             ": connect for kind " + std::to_string(kind));
      RawClient c;
      if (!c.Connect()) continue;  // the server's survival is checked afterwards
      switch (kind) {
        case 0:  // part of a record, then a close
          c.SendBytes(device.substr(0, 40));
          c.Close();
          break;
        case 1:  // part of a record, then a reset
          c.SendBytes(device.substr(0, 40));
          c.Abort();
          break;
        case 2:  // a whole record, then a reset before the answer
          c.SendBytes(device);
          c.Abort();
          break;
        case 3:  // a whole login, then a reset
          ++login_attempts;
          c.SendBytes(login);
          c.Abort();
          break;
        case 4:  // a whole record, then a close without reading the answer
          c.SendBytes(device);
          shutdown(c.socket_handle(), SD_SEND);
          c.Close();
          break;
        case 5:  // nothing at all, then a reset
          c.Abort();
          break;
        case 6:  // one record and part of the next, then a reset
          c.SendBytes(device + device.substr(0, 30));
          c.Abort();
          break;
        case 7:  // a whole login, then a close without reading the answer
          ++login_attempts;
          c.SendBytes(login);
          c.Close();
          break;
      }
    }
  }
}

// Whether the server answers, within 10 s on a connection of its own, a device call for an
// empty slot: a call that changes nothing the test counts.
bool ServerAnswers() {
  RawClient c;
  if (!c.Connect() ||
      !c.Send(WireRecord(orvane::CMD_DEVICE, kNoSuchClient, "PROBE", "probe", orvane::BOX_READ, 1)))
    return false;
  const auto answer = c.Receive(10000);
  return answer && answer->result == orvane::RESULT_NO_CLIENT;
}

bool Soak::LoadEnds(std::vector<harness::Thread>& threads, const soak::Progress& progress) {
  const DWORD from = GetTickCount();
  std::string waiting;
  for (std::size_t i = 0; i < threads.size(); ++i) {
    const DWORD spent = GetTickCount() - from;
    if (!threads[i].join_for(spent < kLoadEndsMs ? kLoadEndsMs - spent : 0))
      waiting += "\n  " + progress.Text(i);
  }
  if (waiting.empty()) return true;
  const bool running = server_.Running();
  const bool answers = ServerAnswers();
  ADD_FAILURE() << "the load did not end within " << kLoadEndsMs / 1000 << " s; the server "
                << (running ? "runs" : "has ended") << " and "
                << (answers ? "answers" : "does not answer")
                << " a call; still waiting:" << waiting;
  server_.Kill();
  for (std::size_t i = 0; i < threads.size(); ++i)
    if (!threads[i].join_for(30000))
      ADD_FAILURE() << "still waiting after the server was killed: " << progress.Text(i);
  return false;
}

// The idle connections' records: device calls for an empty slot, answered 8197 without
// reaching the box; every field tells the connection apart.
RequestRecord IdleRecord(int i) {
  return WireRecord(orvane::CMD_DEVICE, kNoSuchClient, "IDLE" + std::to_string(i), "idle",
                    0x1D1E0000u | static_cast<std::uint32_t>(i),
                    static_cast<std::uint32_t>(i) * 7919u, ~static_cast<std::uint32_t>(i),
                    static_cast<std::uint32_t>(i) ^ 0x5555u);
}

std::string CheckIdleAnswer(int i, const RequestRecord& a) {
  const RequestRecord sent = IdleRecord(i);
  std::string bad;
  if (a.result != orvane::RESULT_NO_CLIENT) bad += " result " + std::to_string(a.result);
  if (a.command != kNoSuchClient) bad += " command " + Hex(a.command);
  if (a.param1 != (0x1D1E0000u | static_cast<std::uint32_t>(i)) ||
      a.param2 != static_cast<std::uint32_t>(i) * 7919u ||
      a.param3 != ~static_cast<std::uint32_t>(i))
    bad += " parameters " + Hex(a.param1) + " " + Hex(a.param2) + " " + Hex(a.param3);
  if (a.value != sent.value) bad += " value " + Hex(a.value);
  if (a.port != orvane::kDefaultBoxPort) bad += " port " + std::to_string(a.port);
  if (std::strcmp(a.computer_name, sent.computer_name) != 0)
    bad += std::string(" computer ") + a.computer_name;
  return bad;
}

TEST_F(Soak, MixedLoadIsAnsweredAndCountedExactly) {
  // The idle connections are held through the whole load on purpose, however long a slow
  // machine takes: the time-out is not what this test is about.
  testkit::WriteServerIni("[Network]\r\nConnectionTimeout=3600\r\n");
  ASSERT_TRUE(StartTracedServer()) << "server did not come up";
  const auto started = std::chrono::steady_clock::now();
  const std::string computer = soak::LibraryComputerName(), user = soak::LibraryUserName();

  // Hundreds of connections that stay open through the whole load; the first ones hold the
  // beginning of a record.
  std::vector<RawClient> idle(kIdleConnections);
  for (int i = 0; i < kIdleConnections; ++i) {
    ASSERT_TRUE(idle[i].Connect()) << "idle connection " << i;
    if (i < kIdleHoldingPart) {
      ASSERT_TRUE(idle[i].SendBytes(testkit::RecordBytes(IdleRecord(i)).substr(0, kIdlePart)));
    }
  }

  Faults faults;
  HeldIndexes held;
  std::atomic<int> dll_logins{0}, dll_logouts{0}, vanish_login_attempts{0};
  std::vector<std::uint32_t> staying(kDllThreads, 0xFFFFFFFF);
  soak::Progress progress(kDllThreads + kTricklers + kVanishers);

  // A host thread ends at its first call that fails: the server did not answer it, and the
  // calls after it would each wait out the library's Timeout as well.
  std::vector<harness::Thread> threads;
  for (int t = 0; t < kDllThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string who = "host thread " + std::to_string(t);
      for (int s = 0; s < kSessions; ++s) {
        const std::string in_session = who + ", session " + std::to_string(s) + ": ";
        progress.Set(t, in_session + "login");
        std::uint32_t index = DllLogin(static_cast<std::uint16_t>(100 + t), faults, who);
        if (index == 0xFFFFFFFF) return;
        ++dll_logins;
        if (!held.Insert(index))
          faults.Add(who + ": login gave index " + std::to_string(index) + ", already held");
        const std::uint32_t command =
            orvane::MakeCommand(orvane::CMD_DEVICE, static_cast<std::uint16_t>(index));
        for (int p = 0; p < kPairsPerSession; ++p) {
          const std::uint32_t word = BoxWord(t, s, p);
          std::uint32_t value = WrittenValue(t, s, p);
          // parameter words 4 and 5 and the port selector carry noise the box must ignore
          progress.Set(t, in_session + "write of word " + std::to_string(word));
          long r = dll_.Call(command, orvane::BOX_WRITE, word, 0, 0xFFFFFFFF,
                             static_cast<std::uint32_t>(t), 99, value);
          if (r != 0 || value != 0)
            faults.Add(who + ": write of word " + std::to_string(word) + " answered " +
                       std::to_string(r) + " with previous contents " + Hex(value));
          if (r != 0) return;
          value = 0x0BADF00D;
          progress.Set(t, in_session + "read of word " + std::to_string(word));
          r = dll_.Call(command, orvane::BOX_READ, word, 0, 0, 0, 0, value);
          if (r != 0 || value != WrittenValue(t, s, p))
            faults.Add(who + ": read of word " + std::to_string(word) + " answered " +
                       std::to_string(r) + ", " + Hex(value) + " instead of " +
                       Hex(WrittenValue(t, s, p)));
          if (r != 0) return;
        }
        if (s == kSessions - 1 && t % 2 == 1) {
          staying[t] = index;  // stays logged in
        } else {
          held.Erase(index);
          progress.Set(t, in_session + "logout of index " + std::to_string(index));
          if (!DllLogout(index, faults, who)) return;
          ++dll_logouts;
        }
      }
    });
  }
  for (int n = 0; n < kTricklers; ++n) {
    const std::size_t slot = kDllThreads + n;
    threads.emplace_back([&, n, slot] { Trickler(n, faults, progress, slot); });
  }
  for (int n = 0; n < kVanishers; ++n) {
    const std::size_t slot = kDllThreads + kTricklers + n;
    threads.emplace_back([&, n, slot] { Vanisher(n, vanish_login_attempts, progress, slot); });
  }
  ASSERT_TRUE(LoadEnds(threads, progress)) << faults.Text();
  EXPECT_EQ(faults.Count(), 0u) << faults.Text();
  // The checks below all wait for the server's answers: without them, each would wait out
  // its time-out in vain.
  ASSERT_TRUE(ServerAnswers()) << "the server no longer answers after the load";
  EXPECT_EQ(dll_logins.load(), kDllThreads * kSessions);
  EXPECT_EQ(dll_logouts.load(), kDllThreads * kSessions - kDllThreads / 2);

  // The idle connections were kept through all of it: each one's record, completed now, is
  // answered on it, with nothing mixed up between them.
  for (int i = 0; i < kIdleConnections; ++i) {
    std::string bytes = testkit::RecordBytes(IdleRecord(i));
    ASSERT_TRUE(idle[i].SendBytes(i < kIdleHoldingPart ? bytes.substr(kIdlePart) : bytes))
        << "idle connection " << i;
  }
  // One bound for all the answers, so that a server that answers none fails in seconds.
  int idle_bad = 0;
  const DWORD answers_from = GetTickCount();
  for (int i = 0; i < kIdleConnections; ++i) {
    const DWORD spent = GetTickCount() - answers_from;
    auto answer = idle[i].Receive(spent < kIdleAnswersMs ? kIdleAnswersMs - spent : 1);
    std::string bad = answer ? CheckIdleAnswer(i, *answer) : std::string(" no answer");
    if (!bad.empty() && ++idle_bad <= 10) ADD_FAILURE() << "idle connection " << i << ":" << bad;
    idle[i].Close();
  }
  EXPECT_EQ(idle_bad, 0);

  // A fresh login is still answered, with an index no one holds.
  Faults fresh_faults;
  std::uint32_t fresh = DllLogin(42, fresh_faults, "fresh login");
  ASSERT_EQ(fresh_faults.Count(), 0u) << fresh_faults.Text();
  EXPECT_FALSE(held.Contains(fresh))
      << "fresh login got index " << fresh << ", which a client still holds";
  EXPECT_TRUE(DllLogout(fresh, fresh_faults, "fresh logout")) << fresh_faults.Text();
  ExpectNoMessageBoxes();

  // The user list and the log file agree with what the clients did. A vanished login may be
  // carried out or not, and undone when its answer could not be sent; the log says which,
  // and it must tally with the user list.
  soak::LogFileCheck log;
  std::size_t vanished_logins = 0;
  const std::size_t held_after = kDllThreads / 2;
  bool settled = testkit::WaitUntil([&] {
    log = soak::CheckLogFile(server_.LogFileText());
    vanished_logins = 0;
    for (const std::string& m : log.messages) {
      if (m.rfind("\\\\VANISH\\", 0) != 0) continue;
      if (m.find(" logged in successfully") != std::string::npos) ++vanished_logins;
      if (m.find(soak::kLoginUndone) != std::string::npos) --vanished_logins;
    }
    return UserRowCount() == held_after + vanished_logins;
  });
  EXPECT_TRUE(settled) << "user rows " << UserRowCount() << ", expected " << held_after
                       << " host clients and " << vanished_logins << " vanished logins";
  EXPECT_LE(vanished_logins, static_cast<std::size_t>(vanish_login_attempts.load()));

  std::string faults_text;
  for (std::size_t i = 0; i < log.faults.size() && i < 10; ++i)
    faults_text += "\n  " + log.faults[i];
  EXPECT_TRUE(log.faults.empty()) << log.faults.size()
                                  << " bad lines in the log file:" << faults_text;
  EXPECT_EQ(log.Count("ORVANE-SERVER START"), 1u);
  EXPECT_EQ(log.Count(soak::LoginLine(computer, user)), static_cast<std::size_t>(dll_logins + 1));
  EXPECT_EQ(log.Count(soak::LogoutLine(computer, user)), static_cast<std::size_t>(dll_logouts + 1));
  for (int n = 0; n < kTricklers; ++n) {
    EXPECT_EQ(log.Count(soak::LoginLine("TRICKLE", "t" + std::to_string(n))),
              static_cast<std::size_t>(kTrickleRounds));
    EXPECT_EQ(log.Count(soak::LogoutLine("TRICKLE", "t" + std::to_string(n))),
              static_cast<std::size_t>(kTrickleRounds));
  }
  EXPECT_EQ(log.CountEndingWith(" logged in successfully") -
                log.CountEndingWith(" logged out successfully") -
                log.CountEndingWith(soak::kLoginUndone),
            static_cast<std::size_t>(UserRowCount()));

  // The total user count, as the refused close request shows it, is the same.
  wchar_t expected_count[64];
  wsprintfW(expected_count, L"WORKING USERS NUMBER = %x",
            static_cast<unsigned>(held_after + vanished_logins));
  std::wstring warning = CloseWarningText();
  EXPECT_NE(warning.find(expected_count), std::wstring::npos) << testkit::Narrow(warning);
  EXPECT_TRUE(server_.Running());

  // Every word written stands in the memory file beside the program.
  std::string box = testkit::ReadFileBytes(server_.FileBeside("ORVANEBOX.DAT"));
  ASSERT_EQ(box.size(), orvane::kBoxFileSize);
  ASSERT_EQ(box.compare(0, 8, std::string(orvane::kBoxFileMagic, 8)), 0);
  auto word_at = [&](std::uint32_t w) {
    std::uint32_t v;
    std::memcpy(&v, box.data() + 8 + 4 * w, 4);
    return v;
  };
  int wrong_words = 0;
  for (int t = 0; t < kDllThreads; ++t)
    for (int s = 0; s < kSessions; ++s)
      for (int p = 0; p < kPairsPerSession; ++p)
        wrong_words += word_at(BoxWord(t, s, p)) != WrittenValue(t, s, p);
  for (int n = 0; n < kTricklers; ++n)
    wrong_words += word_at(kTrickleBase + static_cast<std::uint32_t>(n)) !=
                   TrickleValue(n, kTrickleRounds - 1);
  EXPECT_EQ(wrong_words, 0);

  // The clients that stayed can still be served and leave.
  Faults leave_faults;
  for (int t = 1; t < kDllThreads; t += 2)
    if (!DllLogout(staying[t], leave_faults, "staying thread " + std::to_string(t))) break;
  EXPECT_EQ(leave_faults.Count(), 0u) << leave_faults.Text();
  EXPECT_TRUE(testkit::WaitUntil([&] { return UserRowCount() == vanished_logins; }));

  std::printf("[ soak ] mixed load took %.1f s; %zu vanished logins of %d were carried out\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
              vanished_logins, vanish_login_attempts.load());
}

// ---- a failing device driver ---------------------------------------------------------------

constexpr int kDriverThreads = 8;
constexpr int kDriverCalls = 40;
constexpr std::uint32_t kDriverBoxPort = 2;  // "COM3:"
// Statuses the driver is told to return; 0 among them, and values that are negative or look
// like nothing the system itself uses, all to be passed through unchanged.
constexpr std::uint32_t kStatuses[] = {0,          1,          0x4001,      0, 12345,
                                       0x7FFFFFFF, 0xFFFFFFFF, 0x80000000u, 0};
constexpr int kSleepEvery = 10;  // thread 0 holds the server now and then, so requests queue
constexpr std::uint32_t kSleepMs = 150;

TEST_F(Soak, FailingDriverPassesEveryStatusAndValue) {
  ASSERT_TRUE(StartWithDriver()) << "server did not come up with the test driver";
  const std::string computer = soak::LibraryComputerName(), user = soak::LibraryUserName();

  Faults faults;
  std::atomic<std::uint32_t> calls{0}, failed{0};
  std::vector<harness::Thread> threads;
  for (int t = 0; t < kDriverThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string who = "host thread " + std::to_string(t);
      std::uint32_t index = DllLogin(static_cast<std::uint16_t>(200 + t), faults, who);
      if (index == 0xFFFFFFFF) return;
      const std::uint32_t command =
          orvane::MakeCommand(orvane::CMD_DEVICE, static_cast<std::uint16_t>(index));
      for (int i = 0; i < kDriverCalls; ++i) {
        const bool hold = t == 0 && i % kSleepEvery == 0;
        const std::uint32_t status = hold ? 0 : kStatuses[(t + i) % std::size(kStatuses)];
        const std::uint32_t p1 =
            hold ? soak::kSoakSleep : 0x1000u + static_cast<std::uint32_t>(t * 64 + i);
        const std::uint32_t p3 = hold ? kSleepMs : 0x33000000u + static_cast<std::uint32_t>(i);
        const std::uint32_t p4 = 0x44000000u ^ static_cast<std::uint32_t>(t),
                            p5 = 0x55u << static_cast<unsigned>(i % 24);
        const std::uint32_t in = 0xC0DE0000u | static_cast<std::uint32_t>(t << 8 | i);
        std::uint32_t value = in;
        long r = dll_.Call(command, p1, status, p3, p4, p5, 0, value);
        ++calls;
        if (status != 0) ++failed;
        const std::uint32_t expected = soak::SoakMix(p1, p3, p4, p5, kDriverBoxPort, in);
        if (static_cast<std::uint32_t>(r) != status || value != expected)
          faults.Add(who + " call " + std::to_string(i) + ": status " +
                     Hex(static_cast<std::uint32_t>(r)) + " value " + Hex(value) + ", expected " +
                     Hex(status) + " " + Hex(expected));
        if (i % 8 == 7) {
          // A device call for an empty slot never reaches the driver; its value comes back as sent.
          std::uint32_t v = 0x600DCAFE;
          long nr = dll_.Call(orvane::MakeCommand(orvane::CMD_DEVICE, kNoSuchClient), p1, 7, p3, p4,
                              p5, 0, v);
          if (nr != static_cast<long>(orvane::RESULT_NO_CLIENT) || v != 0x600DCAFE)
            faults.Add(who + ": call for an empty slot answered " + std::to_string(nr) + " " +
                       Hex(v));
        }
      }
      DllLogout(index, faults, who);
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(faults.Count(), 0u) << faults.Text();

  // The driver saw each device call of a logged-in client once, one at a time, on the
  // configured port. The reports go through a fresh login, which must still be answered.
  Faults report_faults;
  std::uint32_t index = DllLogin(1, report_faults, "report");
  ASSERT_EQ(report_faults.Count(), 0u) << report_faults.Text();
  auto report = [&](std::uint32_t which) {
    std::uint32_t v = 0;
    long r = dll_.Call(orvane::MakeCommand(orvane::CMD_DEVICE, static_cast<std::uint16_t>(index)),
                       soak::kSoakReport, which, 0, 0, 0, 0, v);
    EXPECT_EQ(r, 0) << "report " << which;
    return v;
  };
  EXPECT_EQ(report(soak::kReportCalls), calls.load());
  EXPECT_EQ(report(soak::kReportFailed), failed.load());
  EXPECT_EQ(report(soak::kReportOverlaps), 0u);
  EXPECT_EQ(report(soak::kReportPort), kDriverBoxPort);
  EXPECT_TRUE(DllLogout(index, report_faults, "report")) << report_faults.Text();
  ExpectNoMessageBoxes();

  EXPECT_TRUE(testkit::WaitUntil([&] { return UserRowCount() == 0; }))
      << UserRowCount() << " rows left";
  soak::LogFileCheck log = soak::CheckLogFile(server_.LogFileText());
  EXPECT_TRUE(log.faults.empty()) << log.faults.size()
                                  << " bad lines, first: " << log.faults.front();
  EXPECT_EQ(log.Count(soak::LoginLine(computer, user)),
            static_cast<std::size_t>(kDriverThreads + 1));
  EXPECT_EQ(log.Count(soak::LogoutLine(computer, user)),
            static_cast<std::size_t>(kDriverThreads + 1));
}

// ---- a close event that outlives its connection ----------------------------------------
// While a device call holds the box (and, before the box had a thread of its own, the server),
// client A sends a whole record, client B connects, and A resets its connection. The server
// takes A's record but cannot answer it and closes A, while A's close event may still be queued
// behind B's pending connection; B is then accepted and may get A's handle value. The queued
// close event is A's: B must still be served.
TEST_F(Soak, CloseEventOfAClosedConnectionSparesTheNext) {
  ASSERT_TRUE(StartWithDriver()) << "server did not come up with the test driver";
  Faults faults;
  const std::uint32_t holder = DllLogin(1, faults, "holder");
  ASSERT_EQ(faults.Count(), 0u) << faults.Text();
  const RequestRecord probe =
      WireRecord(0x1234, 0, "WS1", "alice");  // answered 8196, changes nothing

  constexpr int kRounds = 10;
  int unserved = 0;
  for (int round = 0; round < kRounds; ++round) {
    RawClient a;
    ASSERT_TRUE(a.Connect() && a.Send(probe) && a.Receive()) << "A is not served at all";
    harness::Thread hold([&] {
      std::uint32_t v = 0;
      dll_.Call(orvane::MakeCommand(orvane::CMD_DEVICE, static_cast<std::uint16_t>(holder)),
                soak::kSoakSleep, 0, 300, 0, 0, 0, v);
    });
    Sleep(100);  // the server is in the driver now
    ASSERT_TRUE(a.Send(probe));
    RawClient b;
    ASSERT_TRUE(b.Connect());  // completed by the system; the server accepts it after the hold
    Sleep(20);
    a.Abort();
    hold.join();
    if (!b.Send(probe) || !b.Receive(3000)) ++unserved;
  }
  EXPECT_EQ(unserved, 0) << unserved << " of " << kRounds
                         << " connections were closed by an earlier one's close event";
  DllLogout(holder, faults, "holder");
  EXPECT_EQ(faults.Count(), 0u) << faults.Text();
}

}  // namespace

const testkit::TestProgram testkit::kTestProgram{
    "orvaneserver.exe orvanetcpip.dll soak_box_driver.dll"};
