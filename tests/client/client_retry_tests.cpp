// orvanetcpip.dll across a restart of the server: with [Options] RetrySeconds a call whose
// connection is refused, or reset before its request went out, is tried again until the server
// listens, for at most RetrySeconds and never past Timeout; a request that went out is never
// sent again. Against the real orvaneserver.exe started late, and against small stand-ins that
// refuse, reset or stay silent.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "client_dll.h"
#include "client_ini.h"
#include "client_test_support.h"
#include "kit_box_texts.h"
#include "kit_boxes.h"
#include "kit_main.h"
#include "orvanetcpip.h"
#include "request_record.h"
#include "simulated_box.h"
#include "server_harness.h"
#include "win32_thread.h"

using namespace clienttest;
using namespace testkit;
using namespace orvane::client_config;
using orvane::RequestRecord;

namespace {

testkit::ClientDll g_dll;

constexpr long kUntouched = 0x13572468;
constexpr long kWSAECONNREFUSED = 10061;
constexpr long kWSAECONNRESET = 10054;
constexpr long kWSAETIMEDOUT = 10060;

void SetOption(const char* key, const char* value) {
  WritePrivateProfileStringA(kOptionsSection, key, value, kFileName);
}

struct Outcome {
  long result;
  long value;
  DWORD ms;  // how long the call took
};

Outcome Call(unsigned long command) {
  std::uint32_t v = kUntouched;
  const DWORD start = GetTickCount();
  const long r = g_dll.Call(command, 0, 0, 0, 0, 0, 0, v);
  return {r, static_cast<long>(v), GetTickCount() - start};
}

const unsigned long kLogin = ORVANE_MAKE_COMMAND(ORVANE_CMD_LOGIN, 5);
const unsigned long kDeviceCall = ORVANE_MAKE_COMMAND(ORVANE_CMD_DEVICE, 7);

// The library's sends pass through here: the test's hook in its import table, so that a test
// can count the requests that went out and hold a send until the peer has reset the connection
// (which otherwise would come after the send: connect returns before the peer accepts).
using SendFunction = int(WSAAPI*)(SOCKET, const char*, int, int);
SendFunction g_real_send = nullptr;
std::atomic<int> g_records_sent{0};
std::atomic<int> g_sends{0};  // sends tried, the held ones counted from 1
// Holds send number n until it answers true for n; set only while no call runs.
std::function<bool(int)> g_hold_send_until;

int WSAAPI ObservedSend(SOCKET s, const char* data, int size, int flags) {
  const int n = ++g_sends;
  if (g_hold_send_until)
    WaitUntil([n] { return g_hold_send_until(n); }, std::chrono::seconds(5));
  const int sent = g_real_send(s, data, size, flags);
  if (sent == static_cast<int>(sizeof(RequestRecord))) ++g_records_sent;
  return sent;
}

// Points the entry of `name` in `module`'s imports from `dll` at `hook`; the entry's old
// target in `real`.
bool HookImport(HMODULE module, const char* dll, const char* name, void* hook, void** real) {
  auto* base = reinterpret_cast<BYTE*>(module);
  auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress);
       d->Name != 0; ++d) {
    if (lstrcmpiA(reinterpret_cast<const char*>(base + d->Name), dll) != 0) continue;
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      auto* by_name = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(by_name->Name), name) != 0) continue;
      DWORD old = 0;
      if (!VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &old))
        return false;
      *real = reinterpret_cast<void*>(slots->u1.Function);
      slots->u1.Function = reinterpret_cast<ULONG_PTR>(hook);
      VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, old, &old);
      return true;
    }
  }
  return false;
}

// Ends the accepted connection with a reset instead of an orderly close.
void Reset(SOCKET s) {
  linger hard = {1, 0};
  setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard), sizeof hard);
}

class Retry : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearClientIni();
    WritePrivateProfileStringA(kIpSection, kIpKey, "127.0.0.1", kFileName);
    // The codes tell the outcome; a box would hold the call.
    SetOption(kMessageBoxesKey, "0");
  }
  void TearDown() override { ClearClientIni(); }
};

// ---------------------------------------------------------------------------------------------
// The real server, started while the call is being tried

// A login made while nothing listens yet, then one made while the server is down between a
// kill and its next start: each is answered by the server that comes up, and its index is a
// session there (its logout is answered 0). Whether the sessions of the killed process come
// back is the server's matter; nothing here depends on it.
TEST_F(Retry, LoginMadeWhileTheServerIsDownIsAnsweredOnceItIsUp) {
  SetOption(kRetrySecondsKey, "10");
  RemoveServerIni();
  ServerProcess server;
  ASSERT_TRUE(server.Prepare(Arg(1)));
  for (const char* when : {"before the first start", "between a kill and the next start"}) {
    SCOPED_TRACE(when);
    Outcome login{};
    harness::Thread caller([&] { login = Call(kLogin); });
    Sleep(2000);
    const bool up = server.LaunchServer();
    caller.join();
    ASSERT_TRUE(up) << "the server did not come up";
    EXPECT_EQ(login.result, 0);
    EXPECT_GE(login.ms, 2000u) << "answered before the server was started";
    Outcome logout = Call(ORVANE_MAKE_COMMAND(ORVANE_CMD_LOGOUT, login.value));
    EXPECT_EQ(logout.result, 0);
    // A session that stays: the kill comes while a user is logged in.
    EXPECT_EQ(Call(kLogin).result, 0);
    server.Kill();
  }
  RemoveServerIni();
}

// A host logged in calls the box while the server restarts after a kill: with the sessions kept
// (KeepSessions, 60 minutes by default) the call that hit the restart is answered by the next
// process under the index the host holds, its request sent once; without RetrySeconds the
// same call fails at once and the host's index still works after the restart.
TEST_F(Retry, DeviceCallAcrossARestartIsAnsweredUnderTheKeptIndex) {
  RemoveServerIni();
  ServerProcess server;
  ASSERT_TRUE(server.Prepare(Arg(1)));
  ASSERT_TRUE(server.LaunchServer());
  const Outcome login = Call(kLogin);
  ASSERT_EQ(login.result, 0);
  const unsigned long device = ORVANE_MAKE_COMMAND(ORVANE_CMD_DEVICE, login.value);
  auto identify = [&] {
    std::uint32_t v = kUntouched;
    const DWORD start = GetTickCount();
    const long r = g_dll.Call(device, orvane::BOX_IDENTIFY, 0, 0, 0, 0, 0, v);
    return Outcome{r, static_cast<long>(v), GetTickCount() - start};
  };
  ASSERT_EQ(identify().result, 0);
  for (const char* retry : {"0", "10"}) {
    SCOPED_TRACE(std::string("RetrySeconds=") + retry);
    SetOption(kRetrySecondsKey, retry);
    server.Kill();
    g_records_sent = 0;
    Outcome during{};
    harness::Thread caller([&] { during = identify(); });
    Sleep(2000);
    const bool up = server.LaunchServer();
    caller.join();
    ASSERT_TRUE(up) << "the server did not come up";
    if (retry[0] == '0') {
      EXPECT_EQ(during.result, kWSAECONNREFUSED);
      EXPECT_EQ(g_records_sent.load(), 0);
    } else {
      EXPECT_EQ(during.result, 0) << "8197: the session was not kept";
      EXPECT_EQ(static_cast<std::uint32_t>(during.value) & 0xFFFFFF00u, orvane::kBoxIdentity);
      EXPECT_GE(during.ms, 2000u) << "answered before the server was started";
      EXPECT_EQ(g_records_sent.load(), 1);
    }
    EXPECT_EQ(identify().result, 0) << "the kept index after the restart";
  }
  EXPECT_EQ(Call(ORVANE_MAKE_COMMAND(ORVANE_CMD_LOGOUT, login.value)).result, 0);
  server.Kill();
  RemoveServerIni();
}

// ---------------------------------------------------------------------------------------------
// Nothing listens: without the option (or with a value that does not read) the call fails at
// once, as it always did; with it, it gives up after RetrySeconds or Timeout, whichever ends
// first. Timeout=0 puts no bound of its own.

struct RefusedCase {
  const char* name;
  const char* retry;    // nullptr: not written
  const char* timeout;  // nullptr: not written (60)
  DWORD least_ms, most_ms;
};
const RefusedCase kRefused[] = {
    {"RetrySeconds missing", nullptr, nullptr, 0, 1000},
    {"RetrySeconds=0", "0", nullptr, 0, 1000},
    {"RetrySeconds=abc", "abc", nullptr, 0, 1000},
    {"RetrySeconds=-1", "-1", nullptr, 0, 1000},
    {"RetrySeconds=3601", "3601", nullptr, 0, 1000},
    {"RetrySeconds=2", "2", nullptr, 1800, 3500},
    {"RetrySeconds=2, Timeout=0", "2", "0", 1800, 3500},
    {"RetrySeconds=10, Timeout=2: stops at the Timeout", "10", "2", 1800, 3500},
};

TEST_F(Retry, RefusedCallEndsAtOnceOrWhenItsRetriesRunOut) {
  for (const auto& c : kRefused) {
    SCOPED_TRACE(c.name);
    SetOption(kRetrySecondsKey, c.retry);
    SetOption(kTimeoutKey, c.timeout);
    Outcome out = Call(kDeviceCall);
    EXPECT_EQ(out.result, kWSAECONNREFUSED);
    EXPECT_EQ(out.value, kUntouched);
    EXPECT_GE(out.ms, c.least_ms);
    EXPECT_LT(out.ms, c.most_ms);
  }
}

// The tries show nothing: one box, the refusal's, once they have run out.
TEST_F(Retry, OneBoxAfterTheLastTry) {
  namespace bt = testkit::box_texts;
  BoxWatcher watcher;
  SetOption(kMessageBoxesKey, "1");
  SetOption(kRetrySecondsKey, "1");
  EXPECT_EQ(Call(kDeviceCall).result, kWSAECONNREFUSED);
  const auto boxes = watcher.Take();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(Narrow(boxes[0].text),
            Narrow(bt::Shown(bt::kConnectText, bt::ConnectAdded("127.0.0.1"))));
}

// ---------------------------------------------------------------------------------------------
// A peer that has taken the whole request and then resets, closes or says nothing: the request
// may have been carried out, so it is never sent again and the call fails as without retries.

struct AfterRequestCase {
  const char* name;
  void (*end)(SOCKET);  // what the peer does once it holds the record
  long result;
};
const AfterRequestCase kAfterRequest[] = {
    {"reset", Reset, kWSAECONNRESET},
    {"orderly close", [](SOCKET) {}, ORVANE_RESULT_SERVER_CLOSED},
    {"silence until the Timeout", [](SOCKET s) { WaitPeerClose(s); }, kWSAETIMEDOUT},
};

TEST_F(Retry, RequestThatWentOutIsNeverSentAgain) {
  SetOption(kRetrySecondsKey, "10");
  SetOption(kTimeoutKey, "2");
  for (const auto& c : kAfterRequest) {
    SCOPED_TRACE(c.name);
    FakeServer server([&c](FakeServer& self, SOCKET s) {
      RequestRecord r;
      if (!ReadRecord(s, r)) return;
      self.Record(r);
      c.end(s);
    });
    ASSERT_TRUE(server.Listening());
    g_records_sent = 0;
    Outcome out = Call(kDeviceCall);
    EXPECT_EQ(out.result, c.result);
    EXPECT_EQ(out.value, kUntouched);
    EXPECT_EQ(g_records_sent.load(), 1);
    // The call is over, so a retry would have come before it returned; the peer's view too.
    EXPECT_EQ(server.Accepted(), 1);
    EXPECT_EQ(server.Requests().size(), 1u);
  }
}

// ---------------------------------------------------------------------------------------------
// A peer that resets the first connections before the request is in (a server going down as
// the call comes): the request is tried again and answered once, by the peer that reads it.
// Each of the first sends is held until the peer has reset its connection; a connection reset
// between the connect and the send is what the library sees of a server that went down then.

TEST_F(Retry, ResetBeforeTheRequestIsTriedAgain) {
  SetOption(kRetrySecondsKey, "10");
  constexpr int kResets = 2;
  {
    FakeServer server([](FakeServer& self, SOCKET s) {
      if (self.Accepted() <= kResets) return Reset(s);
      RequestRecord r;
      if (!ReadRecord(s, r)) return;
      self.Record(r);
      RequestRecord a = Answer(r, 0, 77);
      SendBytes(s, &a, sizeof a);
      WaitPeerClose(s);
    });
    ASSERT_TRUE(server.Listening());
    // Send n waits for the end of connection n, reset by the peer.
    g_sends = 0;
    g_records_sent = 0;
    g_hold_send_until = [&server](int n) { return n > kResets || server.Finished() >= n; };
    const Outcome out = Call(kDeviceCall);
    g_hold_send_until = nullptr;
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(out.value, 77);
    EXPECT_EQ(server.Accepted(), kResets + 1);
    EXPECT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(g_records_sent.load(), 1) << "a send that failed counts as none";
  }

  // Without RetrySeconds the same reset fails the call, as it always did.
  SetOption(kRetrySecondsKey, nullptr);
  FakeServer resetting([](FakeServer&, SOCKET s) { Reset(s); });
  ASSERT_TRUE(resetting.Listening());
  g_sends = 0;
  g_hold_send_until = [&resetting](int n) { return resetting.Finished() >= n; };
  const Outcome out = Call(kDeviceCall);
  g_hold_send_until = nullptr;
  EXPECT_EQ(out.result, kWSAECONNRESET);
  EXPECT_EQ(resetting.Accepted(), 1);
}

}  // namespace

// Loads the library named on the command line, its sends observed; the tests call it through
// its export.
int PrepareLibrary() {
  if (!g_dll.Load(Arg(0))) {
    std::fprintf(stderr, "cannot load ORVANETCPIP from %s\n", Arg(0).c_str());
    return 1;
  }
  if (!HookImport(g_dll.module(), "ws2_32.dll", "send", reinterpret_cast<void*>(ObservedSend),
                  reinterpret_cast<void**>(&g_real_send))) {
    std::fprintf(stderr, "cannot hook the library's send\n");
    return 1;
  }
  return 0;
}

const testkit::TestProgram testkit::kTestProgram{"<orvanetcpip.dll> <orvaneserver.exe>",
                                                 PrepareLibrary};
