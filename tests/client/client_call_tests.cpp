// orvanetcpip.dll as a host application uses it: the real library, loaded from the path on the
// command line, called against a server stand-in on 127.0.0.1:7109, with its message boxes
// recorded and closed by a watcher thread. The same program, built as an x64 host, tests the
// 64-bit library. The MovedServer cases need "movedserver" to resolve to 127.0.0.2 (the test
// run gives them a hosts file of their own).
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "client_ini.h"
#include "client_test_support.h"
#include "kit_box_texts.h"
#include "kit_boxes.h"
#include "kit_main.h"
#include "orvane_version.h"
#include "orvanetcpip.h"
#include "request_record.h"
#include "kit_text.h"
#include "win32_thread.h"

using namespace clienttest;
using namespace testkit;
using namespace orvane::client_config;
using orvane::RequestRecord;

namespace {

std::string g_dll_path;
HMODULE g_dll = nullptr;
ORVANETCPIP_PROC g_call = nullptr;

namespace bt = testkit::box_texts;
const std::wstring kNoAddressBox = bt::Shown(bt::kNoAddressText, bt::kNoAddressAdded);
const wchar_t kJaError[] = L"エラー";

constexpr long kUntouched = 0x13572468;
constexpr long kWSAECONNREFUSED = 10061;
constexpr long kWSAECONNRESET = 10054;
constexpr long kWSAETIMEDOUT = 10060;

// The three states of the MessageBoxes option: missing (boxes where a user can see them, which
// a test process under Wine has), shown, off.
struct BoxesSetting {
  const char* name;
  const char* value;  // nullptr: not written
  bool shown;
};
const BoxesSetting kBoxesSettings[] = {
    {"MessageBoxes missing", nullptr, true},
    {"MessageBoxes=1", "1", true},
    {"MessageBoxes=0", "0", false},
};

// Profile writes go through the same functions as the library's, in the same process, so that
// both see one state of the file.
void ClearIni() { ClearClientIni(); }
void SetIni(const char* section, const char* key, const char* value) {
  WritePrivateProfileStringA(section, key, value, kFileName);
}
std::string GetIni(const char* section, const char* key) {
  char buffer[256];
  GetPrivateProfileStringA(section, key, kMissing, buffer, sizeof buffer, kFileName);
  return buffer;
}

struct CallOutcome {
  long result;
  long value;
};

CallOutcome Call(unsigned long command, long p1 = 0, long p2 = 0, long p3 = 0, long p4 = 0,
                 long p5 = 0, long port = 0, long unused = 0, long value = kUntouched) {
  long v = value;
  long r = g_call(command, p1, p2, p3, p4, p5, port, unused, &v);
  return {r, v};
}

const unsigned long kDeviceCall = ORVANE_MAKE_COMMAND(ORVANE_CMD_DEVICE, 7);

// Reads the request, answers it as the server would with the given outcome, waits for the
// client to close.
FakeServer::Serve AnswerWith(std::uint32_t result, std::uint32_t value) {
  return [result, value](FakeServer& server, SOCKET s) {
    RequestRecord r;
    if (!ReadRecord(s, r)) return;
    server.Record(r);
    RequestRecord a = Answer(r, result, value);
    SendBytes(s, &a, sizeof a);
    WaitPeerClose(s);
  };
}

class ClientCall : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearIni();
    watcher_.Take();
  }
  void TearDown() override {
    // A box nobody expected is a fault of the test's subject.
    for (const auto& box : watcher_.Take())
      ADD_FAILURE() << "unexpected box: " << Narrow(box.caption) << " / " << Narrow(box.text);
    ClearIni();
  }
  // The one box the last call showed.
  BoxRecord OnlyBox() {
    auto boxes = watcher_.Take();
    EXPECT_EQ(boxes.size(), 1u);
    return boxes.empty() ? BoxRecord{} : boxes.front();
  }
  BoxWatcher watcher_;
};

// ---------------------------------------------------------------------------------------------
// Failures: box text, caption, code; the value is left alone.

struct FailureCase {
  const char* name;
  const char* ip;    // nullptr: not written
  const char* host;  // nullptr: not written
  bool listen;       // a server stand-in on 127.0.0.1 that would answer
  std::wstring text;
  const wchar_t* caption;
  long code;  // 0: any number except 0 and the library's own codes
};

const FailureCase kFailures[] = {
    {"no file", nullptr, nullptr, true, kNoAddressBox, kJaError, ORVANE_RESULT_NO_SERVER_ADDRESS},
    {"IP is the sentinel", kNotSet, nullptr, true, kNoAddressBox, kJaError,
     ORVANE_RESULT_NO_SERVER_ADDRESS},
    {"IP and Host are the sentinel", kNotSet, kNotSet, true, kNoAddressBox, kJaError,
     ORVANE_RESULT_NO_SERVER_ADDRESS},
    {"Host does not resolve", nullptr, "no-such-server.invalid", true,
     bt::Shown(bt::kHostCheckText, bt::HostCheckAdded("no-such-server.invalid")), kJaError,
     ORVANE_RESULT_NO_SERVER_ADDRESS},
    {"nothing listens at IP", "127.0.0.1", nullptr, false,
     bt::Shown(bt::kConnectText, bt::ConnectAdded("127.0.0.1")), L"Error", kWSAECONNREFUSED},
    // An "IP" that is not a dotted address counts as none: with no "Host", no address.
    {"IP is a name", "server-one", nullptr, true, kNoAddressBox, kJaError,
     ORVANE_RESULT_NO_SERVER_ADDRESS},
    {"IP is empty", "", nullptr, true, kNoAddressBox, kJaError, ORVANE_RESULT_NO_SERVER_ADDRESS},
    // Its first 15 characters would be 127.0.0.1, where the stand-in listens.
    {"IP is longer than an address", "127.000.000.0011", nullptr, true, kNoAddressBox, kJaError,
     ORVANE_RESULT_NO_SERVER_ADDRESS},
    {"IP is the sentinel and more", "250.250.250.2500", nullptr, true, kNoAddressBox, kJaError,
     ORVANE_RESULT_NO_SERVER_ADDRESS},
    {"IP is in hexadecimal", "0x7f.1", nullptr, true, kNoAddressBox, kJaError,
     ORVANE_RESULT_NO_SERVER_ADDRESS},
    {"IP has five parts", "127.0.0.1.1", nullptr, true, kNoAddressBox, kJaError,
     ORVANE_RESULT_NO_SERVER_ADDRESS},
};

TEST_F(ClientCall, EveryConfigurationAndConnectFailureIsReportedAndReturned) {
  for (const auto& boxes : kBoxesSettings) {
    for (const auto& c : kFailures) {
      SCOPED_TRACE(std::string(c.name) + ", " + boxes.name);
      ClearIni();
      if (c.ip) SetIni(kIpSection, kIpKey, c.ip);
      if (c.host) SetIni(kHostSection, kHostKey, c.host);
      if (boxes.value) SetIni(kOptionsSection, kMessageBoxesKey, boxes.value);
      std::string before = ReadClientIni();

      std::unique_ptr<FakeServer> server;
      if (c.listen) {
        server = std::make_unique<FakeServer>(AnswerWith(0, 99));
        ASSERT_TRUE(server->Listening());
      }
      CallOutcome out = Call(kDeviceCall);
      if (boxes.shown) {
        BoxRecord box = OnlyBox();
        EXPECT_EQ(Narrow(box.text), Narrow(c.text));
        EXPECT_EQ(Narrow(box.caption), Narrow(c.caption));
        EXPECT_EQ(box.buttons, 1);
        EXPECT_FALSE(box.icon);
        EXPECT_EQ(box.owner, nullptr);  // no window of the calling thread has the focus
      }                                 // else TearDown fails on any box
      if (c.code != 0) {
        EXPECT_EQ(out.result, c.code);
      } else {
        EXPECT_NE(out.result, 0);
        EXPECT_NE(out.result, ORVANE_RESULT_NO_SERVER_ADDRESS);
        EXPECT_NE(out.result, ORVANE_RESULT_SERVER_CLOSED);
      }
      EXPECT_EQ(out.value, kUntouched);
      // A failed lookup writes nothing, and a configured "IP" is never rewritten.
      EXPECT_EQ(ReadClientIni(), before);
      if (server) {
        EXPECT_EQ(server->Accepted(), 0);
      }
      for (const auto& box : watcher_.Take())
        ADD_FAILURE() << "box with " << boxes.name << ": " << Narrow(box.text);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Finding the server

class ServerAddress : public ClientCall {
 protected:
  void SetUp() override {
    ClientCall::SetUp();
    server_ = std::make_unique<FakeServer>(AnswerWith(0, 4242));
    ASSERT_TRUE(server_->Listening());
  }
  void TearDown() override {
    server_.reset();
    ClientCall::TearDown();
  }
  void ExpectAnswered(const CallOutcome& out, int connections) {
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(out.value, 4242);
    EXPECT_EQ(server_->Accepted(), connections);
  }
  std::unique_ptr<FakeServer> server_;
};

TEST_F(ServerAddress, IpIsPreferredAndHostIsNotRead) {
  SetIni(kIpSection, kIpKey, "127.0.0.1");
  SetIni(kHostSection, kHostKey, "no-such-server.invalid");
  std::string before = ReadClientIni();
  ExpectAnswered(Call(kDeviceCall), 1);
  EXPECT_EQ(ReadClientIni(), before);
}

// An "IP" that is no dotted address is passed over for "Host", whose address then replaces it.
TEST_F(ServerAddress, IpThatIsNoDottedAddressFallsBackToHost) {
  int connections = 0;
  for (const char* ip : {"127.000.000.0011", "server-one", "0x7f.1", "127.0.0.1.1"}) {
    SCOPED_TRACE(ip);
    SetIni(kIpSection, kIpKey, ip);
    SetIni(kHostSection, kHostKey, "localhost");
    ExpectAnswered(Call(kDeviceCall), ++connections);
    EXPECT_EQ(GetIni(kIpSection, kIpKey), "127.0.0.1");
  }
}

// The short forms clientconf stores are addresses: taken without a lookup.
TEST_F(ServerAddress, ShortDottedFormIsAnAddress) {
  SetIni(kIpSection, kIpKey, "127.1");
  SetIni(kHostSection, kHostKey, "no-such-server.invalid");
  std::string before = ReadClientIni();
  ExpectAnswered(Call(kDeviceCall), 1);
  EXPECT_EQ(ReadClientIni(), before);
}

TEST_F(ServerAddress, HostIsResolvedOnceAndCachedAsIp) {
  SetIni(kHostSection, kHostKey, "localhost");
  ExpectAnswered(Call(kDeviceCall), 1);
  EXPECT_EQ(GetIni(kIpSection, kIpKey), "127.0.0.1");
  EXPECT_EQ(GetIni(kHostSection, kHostKey), "localhost");

  // From now on "IP" is used: a host name that would not resolve is not even read.
  SetIni(kHostSection, kHostKey, "no-such-server.invalid");
  ExpectAnswered(Call(kDeviceCall), 2);
}

TEST_F(ServerAddress, SentinelIpFallsBackToHost) {
  SetIni(kIpSection, kIpKey, kNotSet);
  SetIni(kHostSection, kHostKey, "localhost");
  ExpectAnswered(Call(kDeviceCall), 1);
  EXPECT_EQ(GetIni(kIpSection, kIpKey), "127.0.0.1");
}

TEST_F(ClientCall, ResolvedHostStaysCachedWhenTheConnectionFails) {
  SetIni(kHostSection, kHostKey, "localhost");
  CallOutcome out = Call(kDeviceCall);
  EXPECT_EQ(out.result, kWSAECONNREFUSED);
  EXPECT_EQ(out.value, kUntouched);
  BoxRecord box = OnlyBox();
  // The address tried and the name it was resolved from.
  EXPECT_EQ(Narrow(box.text),
            Narrow(bt::Shown(bt::kConnectText, bt::ConnectAdded("127.0.0.1", 10061, "localhost"))));
  EXPECT_EQ(GetIni(kIpSection, kIpKey), "127.0.0.1");
  EXPECT_EQ(GetIni(kHostSection, kHostKey), "localhost");
}

// ---------------------------------------------------------------------------------------------
// The exchange

TEST_F(ClientCall, RequestRecordAsTheServerReceivesIt) {
  SetIni(kIpSection, kIpKey, "127.0.0.1");
  FakeServer server(AnswerWith(0, 1));
  ASSERT_TRUE(server.Listening());

  const unsigned long command = ORVANE_MAKE_COMMAND(ORVANE_CMD_LOGIN, 0xBEEF);
  const long p1 = 0x11112222, p2 = 0x33334444, p3 = static_cast<long>(0xFFFF0000u), p4 = -5,
             p5 = 0x7FFFFFFF;
  // Argument 8 differs between the two calls; the requests and results must not.
  CallOutcome first = Call(command, p1, p2, p3, p4, p5, 6, 0, 0x0BADF00D);
  CallOutcome second =
      Call(command, p1, p2, p3, p4, p5, 6, static_cast<long>(0xDEADBEEFu), 0x0BADF00D);
  EXPECT_EQ(first.result, 0);
  EXPECT_EQ(second.result, first.result);
  EXPECT_EQ(second.value, first.value);

  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(std::memcmp(&requests[0], &requests[1], sizeof(RequestRecord)), 0);

  const RequestRecord& r = requests[0];
  const std::uint32_t w1 = static_cast<std::uint32_t>(p1) ^ orvane::kScrambleConstant;
  EXPECT_EQ(r.command, 0xF000BEEFu);
  EXPECT_EQ(r.param1, w1);
  EXPECT_EQ(r.param2, static_cast<std::uint32_t>(p2) ^ w1);
  EXPECT_EQ(r.param3, static_cast<std::uint32_t>(p3) ^ w1);
  EXPECT_EQ(r.param4, static_cast<std::uint32_t>(p4));
  EXPECT_EQ(r.param5, static_cast<std::uint32_t>(p5));
  EXPECT_EQ(r.port, 6u);
  EXPECT_EQ(r.value, 0x0BADF00Du);
  EXPECT_EQ(r.result, 0u);
  EXPECT_EQ(r.reserved[0] | r.reserved[1] | r.reserved[2], 0);

  char user[64] = {};
  DWORD size = sizeof user;
  ASSERT_TRUE(GetUserNameA(user, &size));
  char computer[64] = {};
  size = sizeof computer;
  ASSERT_TRUE(GetComputerNameA(computer, &size));
  EXPECT_STREQ(r.user_name, user);
  EXPECT_STREQ(r.computer_name, computer);
  // The bytes after each name's NUL are zero.
  for (std::size_t i = std::strlen(user); i < sizeof r.user_name; ++i)
    EXPECT_EQ(r.user_name[i], 0) << i;
  for (std::size_t i = std::strlen(computer); i < sizeof r.computer_name; ++i)
    EXPECT_EQ(r.computer_name[i], 0) << i;
}

TEST_F(ClientCall, AnswerInPiecesIsAssembled) {
  SetIni(kIpSection, kIpKey, "127.0.0.1");
  FakeServer server([](FakeServer&, SOCKET s) {
    RequestRecord r;
    if (!ReadRecord(s, r)) return;
    RequestRecord a = Answer(r, 0, 0x01020304);
    const char* p = reinterpret_cast<const char*>(&a);
    // Pieces that split the value word and the result word.
    const int cuts[] = {1, 30, 73, 76};
    int from = 0;
    for (int to : cuts) {
      SendBytes(s, p + from, to - from);
      from = to;
      Sleep(30);
    }
    WaitPeerClose(s);
  });
  ASSERT_TRUE(server.Listening());
  CallOutcome out = Call(kDeviceCall);
  EXPECT_EQ(out.result, 0);
  EXPECT_EQ(out.value, 0x01020304);
}

TEST_F(ClientCall, NonzeroResultStillStoresTheValue) {
  SetIni(kIpSection, kIpKey, "127.0.0.1");
  FakeServer server(AnswerWith(0x80001234u, 77));
  ASSERT_TRUE(server.Listening());
  CallOutcome out = Call(kDeviceCall);
  EXPECT_EQ(static_cast<std::uint32_t>(out.result), 0x80001234u);
  EXPECT_EQ(out.value, 77);
}

TEST_F(ClientCall, NullValuePointerSendsZeroAndStoresNothing) {
  SetIni(kIpSection, kIpKey, "127.0.0.1");
  FakeServer server(AnswerWith(0, 55));
  ASSERT_TRUE(server.Listening());
  EXPECT_EQ(g_call(kDeviceCall, 0, 0, 0, 0, 0, 0, 0, nullptr), 0);
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].value, 0u);
}

// The server goes away before the whole answer is in: never a success, never a stored value.
struct BrokenAnswerCase {
  const char* name;
  int send_bytes;  // how much of the answer goes out before the server's side ends
  bool reset;      // abortive close (the client's receive fails) instead of an orderly one
  std::wstring text;
  long code;
  int pause_ms = 50;  // before the end, so that the pieces arrive first
};

const std::wstring kClosedBox = bt::Shown(L"Server closed socket", bt::ClosedAdded("127.0.0.1"));
const std::wstring kResetBox =
    bt::Shown(L"WSAGetLastError: 10054", bt::BrokenAnswerAdded("127.0.0.1"));
const BrokenAnswerCase kBrokenAnswers[] = {
    {"closed without answer", 0, false, kClosedBox, ORVANE_RESULT_SERVER_CLOSED},
    {"closed after one byte", 1, false, kClosedBox, ORVANE_RESULT_SERVER_CLOSED},
    {"closed after 75 bytes", 75, false, kClosedBox, ORVANE_RESULT_SERVER_CLOSED},
    {"reset after 40 bytes", 40, true, kResetBox, kWSAECONNRESET},
    {"reset without answer", 0, true, kResetBox, kWSAECONNRESET},
    // The reset the moment the request is read, before the client waits for the answer.
    {"reset as the request is read", 0, true, kResetBox, kWSAECONNRESET, 0},
};

TEST_F(ClientCall, IncompleteAnswerIsAFailure) {
  for (const auto& boxes : kBoxesSettings) {
    for (const auto& c : kBrokenAnswers) {
      SCOPED_TRACE(std::string(c.name) + ", " + boxes.name);
      ClearIni();
      SetIni(kIpSection, kIpKey, "127.0.0.1");
      if (boxes.value) SetIni(kOptionsSection, kMessageBoxesKey, boxes.value);
      std::atomic<int> client_closed{0};
      FakeServer server([&](FakeServer&, SOCKET s) {
        RequestRecord r;
        if (!ReadRecord(s, r)) return;
        RequestRecord a = Answer(r, 0, 1);
        SendBytes(s, &a, c.send_bytes);
        Sleep(c.pause_ms);
        if (c.reset) {
          linger hard = {1, 0};
          setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard), sizeof hard);
          return;  // closed by the server stand-in: a reset
        }
        shutdown(s, SD_SEND);
        WaitPeerClose(s);
        client_closed = 1;
      });
      ASSERT_TRUE(server.Listening());
      watcher_.SetProbe([&] { return static_cast<long>(client_closed.load()); });
      CallOutcome out = Call(kDeviceCall);
      watcher_.SetProbe(nullptr);
      EXPECT_EQ(out.result, c.code);
      EXPECT_EQ(out.value, kUntouched);
      if (!boxes.shown) {
        for (const auto& box : watcher_.Take()) ADD_FAILURE() << "box: " << Narrow(box.text);
        continue;
      }
      BoxRecord box = OnlyBox();
      EXPECT_EQ(Narrow(box.text), Narrow(c.text));
      EXPECT_EQ(Narrow(box.caption), "Error on recv()");
      if (!c.reset) {
        // The box came while the connection was still open; the client closed it afterwards.
        EXPECT_EQ(box.probe, 0);
        for (int i = 0; i < 100 && !client_closed; ++i) Sleep(10);
        EXPECT_EQ(client_closed.load(), 1);
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// A server that goes silent or trickles: the time-out bounds the whole answer

// A stand-in that takes the request, sends `send_bytes` of the answer and then says nothing
// until the client closes or the test lets it go (`release`), as a PC that lost power would;
// or, with `trickle_ms`, sends one more byte of the answer each time that has passed.
FakeServer::Serve Stall(int send_bytes, DWORD trickle_ms, HANDLE release) {
  return [send_bytes, trickle_ms, release](FakeServer&, SOCKET s) {
    RequestRecord r;
    if (!ReadRecord(s, r)) return;
    RequestRecord a = Answer(r, 0, 1);
    const char* p = reinterpret_cast<const char*>(&a);
    SendBytes(s, p, send_bytes);
    int sent = send_bytes;
    DWORD last = GetTickCount();
    // Until the client closes (its recv wakes this select) or the release.
    for (;;) {
      fd_set set;
      FD_ZERO(&set);
      FD_SET(s, &set);
      timeval wait = {0, 20000};
      if (select(0, &set, nullptr, nullptr, &wait) > 0) return;
      if (WaitForSingleObject(release, 0) == WAIT_OBJECT_0) return;
      if (trickle_ms != 0 && sent < static_cast<int>(sizeof a) &&
          GetTickCount() - last >= trickle_ms) {
        SendBytes(s, p + sent++, 1);
        last += trickle_ms;
      }
    }
  };
}

struct StallCase {
  const char* name;
  int send_bytes;
  DWORD trickle_ms;  // 0: silence after the first bytes
};
// The trickle would bring the whole answer after more than a minute: each byte comes well
// within the time-out of the last one, but the call's time-out counts from the request.
const StallCase kStalls[] = {{"accepts and never answers", 0, 0},
                             {"half a record, then silence", 38, 0},
                             {"one byte every 0.9 s", 0, 900}};

TEST_F(ClientCall, SilentOrTricklingServerEndsTheCallAfterTheTimeout) {
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // MessageBoxes=1 takes the path of the missing setting; two seconds a case are enough.
  for (const auto& boxes : {kBoxesSettings[0], kBoxesSettings[2]}) {
    for (const auto& c : kStalls) {
      SCOPED_TRACE(std::string(c.name) + ", " + boxes.name);
      ClearIni();
      SetIni(kIpSection, kIpKey, "127.0.0.1");
      SetIni(kOptionsSection, kTimeoutKey, "2");
      if (boxes.value) SetIni(kOptionsSection, kMessageBoxesKey, boxes.value);
      FakeServer server(Stall(c.send_bytes, c.trickle_ms, release));
      ASSERT_TRUE(server.Listening());
      DWORD start = GetTickCount();
      CallOutcome out = Call(kDeviceCall);
      DWORD waited = GetTickCount() - start;
      EXPECT_EQ(out.result, kWSAETIMEDOUT);
      EXPECT_EQ(out.value, kUntouched);
      // About the 2 s asked for: it waited, and not much longer.
      EXPECT_GE(waited, 1800u);
      EXPECT_LT(waited, 3000u);
      if (boxes.shown) {
        BoxRecord box = OnlyBox();
        EXPECT_EQ(Narrow(box.text),
                  Narrow(bt::Shown(L"WSAGetLastError: 10060", bt::TimeoutAdded("127.0.0.1", 2))));
        EXPECT_EQ(Narrow(box.caption), "Error on recv()");
      }
      EXPECT_EQ(server.Accepted(), 1);
    }
  }
  CloseHandle(release);
}

// Timeout=0 waits as the library always did: still blocked after a few seconds, and ended only
// by the server (the stand-in closes: "Server closed socket").
TEST_F(ClientCall, TimeoutZeroWaitsUntilTheServerCloses) {
  for (const auto& c : kStalls) {
    SCOPED_TRACE(c.name);
    ClearIni();
    SetIni(kIpSection, kIpKey, "127.0.0.1");
    SetIni(kOptionsSection, kTimeoutKey, "0");
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    FakeServer server(Stall(c.send_bytes, c.trickle_ms, release));
    ASSERT_TRUE(server.Listening());
    std::atomic<bool> returned{false};
    CallOutcome out{};
    harness::Thread caller([&] {
      out = Call(kDeviceCall);
      returned = true;
    });
    Sleep(3000);
    EXPECT_FALSE(returned.load()) << "the call gave up by itself";
    SetEvent(release);
    caller.join();
    EXPECT_EQ(out.result, ORVANE_RESULT_SERVER_CLOSED);
    EXPECT_EQ(out.value, kUntouched);
    EXPECT_EQ(Narrow(OnlyBox().text), Narrow(kClosedBox));
    CloseHandle(release);
  }
}

// ---------------------------------------------------------------------------------------------
// The options are kept between calls and read again when the file changes: every edit takes
// effect on the next call, including two edits of the same size within one tick of file time
// (which the test makes certain by putting the earlier write time back, as a file system with
// coarse times would leave it).

FILETIME IniWriteTime() {
  WIN32_FILE_ATTRIBUTE_DATA data = {};
  EXPECT_TRUE(GetFileAttributesExA(ClientIniPath().c_str(), GetFileExInfoStandard, &data));
  return data.ftLastWriteTime;
}

void SetIniWriteTime(const FILETIME& time) {
  HANDLE file = CreateFileA(ClientIniPath().c_str(), FILE_WRITE_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &time));
  CloseHandle(file);
}

// Longer than the library keeps a file time for settled and its values for current.
constexpr DWORD kSettleMs = 2300;

TEST_F(ClientCall, EditedMessageBoxesTakesEffectOnTheNextCall) {
  SetIni(kIpSection, kIpKey, "127.0.0.1");  // nothing listens: every call fails at once
  auto expect_box = [&](bool shown) {
    EXPECT_EQ(Call(kDeviceCall).result, kWSAECONNREFUSED);
    EXPECT_EQ(watcher_.Take().size(), shown ? 1u : 0u);
  };
  SetIni(kOptionsSection, kMessageBoxesKey, "0");
  const FILETIME first = IniWriteTime();
  expect_box(false);
  {
    SCOPED_TRACE("two more edits of the same size and the same write time");
    SetIni(kOptionsSection, kMessageBoxesKey, "1");
    SetIniWriteTime(first);
    expect_box(true);
    SetIni(kOptionsSection, kMessageBoxesKey, "0");
    SetIniWriteTime(first);
    expect_box(false);
  }
  {
    SCOPED_TRACE("an edit of a file left alone long enough to be kept");
    Sleep(kSettleMs);
    expect_box(false);
    expect_box(false);
    SetIni(kOptionsSection, kMessageBoxesKey, "1");
    expect_box(true);
  }
  {
    SCOPED_TRACE("an edit that brings back the kept write time and size: seen after two seconds");
    Sleep(kSettleMs);
    expect_box(true);
    const FILETIME kept = IniWriteTime();
    SetIni(kOptionsSection, kMessageBoxesKey, "0");
    SetIniWriteTime(kept);
    Sleep(kSettleMs);
    expect_box(false);
  }
  {
    SCOPED_TRACE("the file removed and written again");
    RemoveClientIni();
    SetIni(kIpSection, kIpKey, "127.0.0.1");
    expect_box(true);  // no MessageBoxes: boxes where they can be seen
  }
}

// A stand-in that reads the request and closes 2.5 s later without an answer: Timeout=1 ends
// the call first (10060), Timeout=0 waits for the close (20482). The second edit follows the
// first by the one second of the first call, well within the two seconds of a coarse file time.
TEST_F(ClientCall, EditedTimeoutTakesEffectOnTheNextCall) {
  FakeServer server([](FakeServer&, SOCKET s) {
    RequestRecord r;
    if (!ReadRecord(s, r)) return;
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval wait = {2, 500000};
    select(0, &set, nullptr, nullptr, &wait);
  });
  ASSERT_TRUE(server.Listening());
  SetIni(kIpSection, kIpKey, "127.0.0.1");
  SetIni(kOptionsSection, kMessageBoxesKey, "0");
  SetIni(kOptionsSection, kTimeoutKey, "1");
  const FILETIME first = IniWriteTime();
  EXPECT_EQ(Call(kDeviceCall).result, kWSAETIMEDOUT);
  SetIni(kOptionsSection, kTimeoutKey, "0");
  SetIniWriteTime(first);
  EXPECT_EQ(Call(kDeviceCall).result, ORVANE_RESULT_SERVER_CLOSED);
}

// A process whose window station no user sees (a service) gets no box even without the
// setting: the call returns the same code at once instead of blocking on a box.
TEST_F(ClientCall, NoBoxInAnInvisibleWindowStation) {
  HWINSTA own = GetProcessWindowStation();
  HWINSTA hidden = CreateWindowStationW(L"OrvaneHiddenStation", 0, WINSTA_ALL_ACCESS, nullptr);
  ASSERT_NE(hidden, nullptr) << GetLastError();
  USEROBJECTFLAGS flags = {};
  DWORD needed = 0;
  ASSERT_TRUE(GetUserObjectInformationW(hidden, UOI_FLAGS, &flags, sizeof flags, &needed));
  ASSERT_EQ(flags.dwFlags & WSF_VISIBLE, 0u) << "the new station counts as visible";
  ASSERT_TRUE(GetUserObjectInformationW(own, UOI_FLAGS, &flags, sizeof flags, &needed));
  ASSERT_NE(flags.dwFlags & WSF_VISIBLE, 0u) << "the test's own station is not visible";

  ASSERT_TRUE(SetProcessWindowStation(hidden));
  CallOutcome out = Call(kDeviceCall);  // no configuration: the no-address row
  SetProcessWindowStation(own);
  CloseWindowStation(hidden);
  EXPECT_EQ(out.result, ORVANE_RESULT_NO_SERVER_ADDRESS);
  EXPECT_EQ(out.value, kUntouched);
  // TearDown fails on any box.
}

TEST_F(ClientCall, BoxIsOwnedByTheFocusedWindowOfTheCallingThread) {
  HWND window = CreateWindowExW(0, L"STATIC", L"host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200,
                                100, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(window, nullptr);
  SetForegroundWindow(window);
  SetFocus(window);
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  ASSERT_EQ(GetFocus(), window);
  CallOutcome out = Call(kDeviceCall);  // no configuration: the no-address box
  EXPECT_EQ(out.result, ORVANE_RESULT_NO_SERVER_ADDRESS);
  BoxRecord box = OnlyBox();
  EXPECT_EQ(box.owner, window);
  DestroyWindow(window);
}

// ---------------------------------------------------------------------------------------------
// The workstation's names

class Names : public ClientCall {
 protected:
  void SetUp() override {
    ClientCall::SetUp();
    SetIni(kIpSection, kIpKey, "127.0.0.1");
    server_ = std::make_unique<FakeServer>(AnswerWith(0, 0));
    ASSERT_TRUE(server_->Listening());
    char name[64] = {};
    DWORD size = sizeof name;
    GetComputerNameA(name, &size);
    computer_ = name;
    had_user_variable_ = GetEnvironmentVariableA("WINEUSERNAME", name, sizeof name) != 0;
    user_variable_ = name;
  }
  void TearDown() override {
    SetEnvironmentVariableA("WINEUSERNAME", had_user_variable_ ? user_variable_.c_str() : nullptr);
    SetComputerNameInRegistry(computer_);
    server_.reset();
    ClientCall::TearDown();
  }
  // The computer name as the system reports it comes from the registry.
  static void SetComputerNameInRegistry(const std::string& name) {
    const char* keys[] = {"System\\CurrentControlSet\\Control\\ComputerName\\ComputerName",
                          "System\\CurrentControlSet\\Control\\ComputerName\\ActiveComputerName"};
    for (const char* k : keys) {
      HKEY key;
      if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, k, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) continue;
      RegSetValueExA(key, "ComputerName", 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()),
                     static_cast<DWORD>(name.size() + 1));
      RegCloseKey(key);
    }
  }
  RequestRecord OneRequest() {
    EXPECT_EQ(Call(kDeviceCall).result, 0);
    auto requests = server_->Requests();
    EXPECT_EQ(requests.size(), 1u);
    return requests.empty() ? RequestRecord{} : requests.back();
  }
  std::unique_ptr<FakeServer> server_;
  std::string computer_;
  bool had_user_variable_ = false;
  std::string user_variable_;
};

TEST_F(Names, UserNameOfTwentyCharactersFillsItsField) {
  // Under Wine the user name the system reports is this variable.
  SetEnvironmentVariableA("WINEUSERNAME", "abcdefghijklmnopqrst");
  RequestRecord r = OneRequest();
  EXPECT_EQ(std::string(r.user_name, sizeof r.user_name),
            std::string("abcdefghijklmnopqrst\0", 21));
}

TEST_F(Names, UserNameLongerThanTwentyGoesOutAsUnknown) {
  SetEnvironmentVariableA("WINEUSERNAME", "abcdefghijklmnopqrstu");
  RequestRecord r = OneRequest();
  EXPECT_EQ(std::string(r.user_name, sizeof r.user_name),
            std::string("Unknown\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 21));
}

TEST_F(Names, ComputerNameOfFifteenCharactersFillsItsField) {
  SetComputerNameInRegistry("ABCDEFGHIJKLMNO");
  RequestRecord r = OneRequest();
  EXPECT_EQ(std::string(r.computer_name, sizeof r.computer_name),
            std::string("ABCDEFGHIJKLMNO\0", 16));
}

TEST_F(Names, ComputerNameThatDoesNotFitGoesOutAsUnknown) {
  SetComputerNameInRegistry("ABCDEFGHIJKLMNOP");
  RequestRecord r = OneRequest();
  EXPECT_EQ(std::string(r.computer_name, sizeof r.computer_name),
            std::string("Unknown\0\0\0\0\0\0\0\0\0", 16));
}

// ---------------------------------------------------------------------------------------------
// A server PC that got a new address: "movedserver" resolves to 127.0.0.2 in this run

// Windows Sockets for the test's own lookup, for as long as a case runs.
struct WinsockUser {
  WinsockUser() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  }
  ~WinsockUser() { WSACleanup(); }
};

class MovedServer : public ClientCall {
 protected:
  void SetUp() override {
    ClientCall::SetUp();
    const hostent* entry = gethostbyname("movedserver");
    ASSERT_TRUE(entry != nullptr && entry->h_addr_list[0] != nullptr)
        << "run with a hosts file that names movedserver (ctest: client_moved_server)";
    ASSERT_EQ(std::string(inet_ntoa(*reinterpret_cast<in_addr*>(entry->h_addr_list[0]))),
              "127.0.0.2");
  }
  WinsockUser winsock_;
};

TEST_F(MovedServer, StoredIpRefusedNameGivesTheNewAddressWhichIsStoredAndReached) {
  FakeServer server(AnswerWith(0, 321), "127.0.0.2");
  ASSERT_TRUE(server.Listening());
  SetIni(kIpSection, kIpKey, "127.0.0.3");  // nothing listens there: refused
  SetIni(kHostSection, kHostKey, "movedserver");
  CallOutcome out = Call(kDeviceCall);
  EXPECT_EQ(out.result, 0);
  EXPECT_EQ(out.value, 321);
  EXPECT_EQ(server.Accepted(), 1);
  EXPECT_EQ(GetIni(kIpSection, kIpKey), "127.0.0.2");
  EXPECT_EQ(GetIni(kHostSection, kHostKey), "movedserver");
  // The next call goes straight to the new address.
  EXPECT_EQ(Call(kDeviceCall).result, 0);
  EXPECT_EQ(server.Accepted(), 2);
}

// No second try, or a second try that fails too: the box and code are those of the last
// attempt, and only a new address is ever written.
struct MovedCase {
  const char* name;
  const char* ip;
  const char* host;  // nullptr: no "Server Name", as clientconf stores an address
  const char* ip_after;
};
const MovedCase kMovedFailures[] = {
    {"only IP in the file", "127.0.0.3", nullptr, "127.0.0.3"},
    {"the name still gives the stored address", "127.0.0.2", "movedserver", "127.0.0.2"},
    {"the name does not resolve", "127.0.0.3", "no-such-server.invalid", "127.0.0.3"},
    {"the new address refuses too", "127.0.0.3", "movedserver", "127.0.0.2"},
};

TEST_F(MovedServer, FailedSecondTryOrNoneReportsTheLastConnectFailure) {
  for (const auto& boxes : kBoxesSettings) {
    for (const auto& c : kMovedFailures) {
      SCOPED_TRACE(std::string(c.name) + ", " + boxes.name);
      ClearIni();
      SetIni(kIpSection, kIpKey, c.ip);
      if (c.host) SetIni(kHostSection, kHostKey, c.host);
      if (boxes.value) SetIni(kOptionsSection, kMessageBoxesKey, boxes.value);
      CallOutcome out = Call(kDeviceCall);
      EXPECT_EQ(out.result, kWSAECONNREFUSED);
      EXPECT_EQ(out.value, kUntouched);
      EXPECT_EQ(GetIni(kIpSection, kIpKey), c.ip_after);
      if (boxes.shown) {
        // A second try names the address that the name gave.
        const bool moved = std::string(c.ip_after) != c.ip;
        EXPECT_EQ(Narrow(OnlyBox().text),
                  Narrow(bt::Shown(bt::kConnectText,
                                   bt::ConnectAdded(c.ip_after, 10061, moved ? c.host : nullptr))));
      }
      for (const auto& box : watcher_.Take()) ADD_FAILURE() << "box: " << Narrow(box.text);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Several threads at once

TEST_F(ClientCall, CallsOnSeveralThreadsAreIndependent) {
  SetIni(kIpSection, kIpKey, "127.0.0.1");
  // Each answer's value and result are computed from its own request, so a mixed-up answer or
  // a shared buffer shows as a wrong pair.
  FakeServer server([](FakeServer&, SOCKET s) {
    RequestRecord r;
    if (!ReadRecord(s, r)) return;
    RequestRecord plain = r;
    orvane::UnscrambleParams(plain);
    RequestRecord a = Answer(r, plain.param2, plain.param1 * 3 + r.value);
    Sleep(plain.param1 % 7);
    SendBytes(s, &a, sizeof a);
    WaitPeerClose(s);
  });
  ASSERT_TRUE(server.Listening());

  constexpr int kThreads = 8, kCalls = 15;
  std::atomic<int> wrong{0};
  std::vector<harness::Thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &wrong] {
      for (int i = 0; i < kCalls; ++i) {
        long id = t * 1000 + i;
        CallOutcome out = Call(kDeviceCall, id, id + 500000, 0, 0, 0, 0, 0, 10 * id);
        if (out.result != id + 500000 || out.value != id * 3 + 10 * id) ++wrong;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(server.Accepted(), kThreads * kCalls);
}

// ---------------------------------------------------------------------------------------------
// Windows Sockets: started by the library's first call and kept, whatever the path

// How many start-ups of Windows Sockets this process holds: ends them one by one until a
// socket can no longer be created, then starts them again. Only while no socket is in use.
int StartupsHeld() {
  int held = 0;
  for (; held < 100; ++held) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET) break;
    closesocket(s);
    WSACleanup();
  }
  WSADATA data;
  for (int i = 0; i < held; ++i) WSAStartup(MAKEWORD(2, 2), &data);
  return held;
}

// The test holds no start-up of its own outside its server stand-ins, so what is held between
// calls is the library's: one, from its first call on, never ended and never doubled.
TEST_F(ClientCall, LibraryHoldsOneStartupOfWindowsSocketsFromItsFirstCall) {
  Call(kDeviceCall);  // no address: the first call of the process when this case runs alone
  watcher_.Take();
  EXPECT_EQ(StartupsHeld(), 1);
  struct Path {
    const char* name;
    const char* ip;
    bool server;
    bool answer;
  };
  const Path paths[] = {
      {"no address", nullptr, false, false},
      {"refused", "127.0.0.1", false, false},
      {"closed", "127.0.0.1", true, false},
      {"answered", "127.0.0.1", true, true},
  };
  for (const auto& p : paths) {
    SCOPED_TRACE(p.name);
    ClearIni();
    if (p.ip) SetIni(kIpSection, kIpKey, p.ip);
    {
      std::unique_ptr<FakeServer> server;
      if (p.server) {
        server = std::make_unique<FakeServer>([&p](FakeServer&, SOCKET s) {
          RequestRecord r;
          if (!ReadRecord(s, r)) return;
          if (p.answer) {
            RequestRecord a = Answer(r, 0, 0);
            SendBytes(s, &a, sizeof a);
          }
          shutdown(s, SD_SEND);
          WaitPeerClose(s);
        });
      }
      Call(kDeviceCall);
    }
    watcher_.Take();
    EXPECT_EQ(StartupsHeld(), 1);
  }
}

// A host that ends more start-ups than it made (all of them, say, on its way out) ends the
// library's too: the next call starts Windows Sockets again instead of failing with 10093.
TEST_F(ClientCall, CallAfterTheHostEndedEveryStartupStartsWindowsSocketsAgain) {
  SetIni(kIpSection, kIpKey, "127.0.0.1");  // nothing listens: refused
  SetIni(kOptionsSection, kMessageBoxesKey, "0");
  EXPECT_EQ(Call(kDeviceCall).result, kWSAECONNREFUSED);
  for (int i = 0; i < 100 && WSACleanup() == 0; ++i) {
  }
  ASSERT_EQ(socket(AF_INET, SOCK_STREAM, 0), INVALID_SOCKET);
  ASSERT_EQ(WSAGetLastError(), WSANOTINITIALISED);

  CallOutcome out = Call(kDeviceCall);
  EXPECT_EQ(out.result, kWSAECONNREFUSED);
  EXPECT_EQ(out.value, kUntouched);
  EXPECT_EQ(StartupsHeld(), 1);
}

TEST(Library, ExportIsReachableByNameAndByOrdinalTwo) {
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(g_dll, MAKEINTRESOURCEA(2))),
            reinterpret_cast<void*>(g_call));
  EXPECT_EQ(GetProcAddress(g_dll, "ORVANETCPIP@36"), nullptr);
  EXPECT_EQ(GetProcAddress(g_dll, "_ORVANETCPIP@36"), nullptr);
}

TEST(Library, CarriesTheProjectVersion) { ExpectProjectVersion(Widen(g_dll_path)); }

}  // namespace

// Loads the library named on the command line; the tests call it through its export.
int PrepareLibrary() {
  g_dll_path = ToWinePath(Arg(0));
  g_dll = LoadLibraryExA(g_dll_path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (g_dll == nullptr) {
    std::fprintf(stderr, "cannot load %s (error %lu)\n", g_dll_path.c_str(), GetLastError());
    return 1;
  }
  g_call = reinterpret_cast<ORVANETCPIP_PROC>(
      reinterpret_cast<void*>(GetProcAddress(g_dll, "ORVANETCPIP")));
  if (g_call == nullptr) {
    std::fprintf(stderr, "no export ORVANETCPIP\n");
    return 1;
  }
  // Loading the library must not have started Windows Sockets: nothing happens at load time.
  if (socket(AF_INET, SOCK_STREAM, 0) != INVALID_SOCKET || WSAGetLastError() != WSANOTINITIALISED) {
    std::fprintf(stderr, "loading the library started Windows Sockets\n");
    return 1;
  }
  return 0;
}

const testkit::TestProgram testkit::kTestProgram{"<orvanetcpip.dll>", PrepareLibrary};
