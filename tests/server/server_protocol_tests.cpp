// The server over the wire: raw 76-byte records on loopback against the real program, and
// what each request leaves in the user list, the log monitor and the log file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "request_record.h"
#include "server_fixture.h"
#include "simulated_box.h"

using orvane::RequestRecord;
using testkit::RawClient;

namespace {

// Every test here begins with a server already running on its default start, so a test that has to
// write settings before the launch needs another fixture.
class Protocol : public ServerTest {
 protected:
  // The override replaces the base SetUp, so it is called by hand, and first: Start() comes after
  // whatever ServerTest prepares.
  void SetUp() override {
    ServerTest::SetUp();
    Start();
  }

  // A device call for a client index with plain parameters, scrambled for the wire.
  static RequestRecord DeviceCall(std::uint16_t index, std::uint32_t p1, std::uint32_t p2,
                                  std::uint32_t p3, std::uint32_t value,
                                  const char* computer = "WS1", const char* user = "alice") {
    // ScrambleParams rewrites the record in place, so it runs after the last parameter is set; a
    // word assigned later would travel plain. Callers send the result as it is and must not
    // scramble it again.
    RequestRecord r = testkit::MakeRecord(orvane::CMD_DEVICE, index, computer, user);
    r.param1 = p1;
    r.param2 = p2;
    r.param3 = p3;
    r.value = value;
    orvane::ScrambleParams(r);
    return r;
  }

  std::uint16_t MustLogin(std::uint16_t program, const char* computer = "WS1",
                          const char* user = "alice") {
    auto a = testkit::Login(program, computer, user);
    // The ASSERT macros return without a value and cannot be used in a function that returns one.
    // A failed login is therefore recorded here and the test goes on, with 0xFFFF as the index
    // when no answer came.
    EXPECT_TRUE(a.has_value());
    if (!a) return 0xFFFF;
    EXPECT_EQ(a->result, orvane::RESULT_OK);
    return static_cast<std::uint16_t>(a->value);
  }
};

TEST_F(Protocol, LoginAnswersIndexAndShowsUserRow) {
  // Each field gets its own pattern, so that a swapped, dropped or still scrambled word shows up
  // in the answer as the wrong number.
  RequestRecord req = testkit::MakeRecord(orvane::CMD_LOGIN, 5, "WS1", "alice");
  req.param1 = 0x11111111;
  req.param2 = 0x22222222;
  req.param3 = 0x33333333;
  req.param4 = 0x44444444;
  req.param5 = 0x55555555;
  // This port must not come back: the answer is expected to carry the server's own port index, 6.
  req.port = 0xDEADBEEF;
  req.value = 0x12345678;
  req.reserved[1] = 0x7E;  // reserved bytes come back as sent
  orvane::ScrambleParams(req);
  auto a = testkit::Exchange(req);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->result, orvane::RESULT_OK);
  EXPECT_EQ(a->value, 0u) << "first login into an empty table gets index 0";
  EXPECT_EQ(a->command, 5u) << "the command word is reduced to the program number";
  EXPECT_EQ(a->param1, 0x11111111u);
  EXPECT_EQ(a->param2, 0x22222222u);
  EXPECT_EQ(a->param3, 0x33333333u);
  EXPECT_EQ(a->param4, 0x44444444u);
  EXPECT_EQ(a->param5, 0x55555555u);
  EXPECT_EQ(a->port, 6u) << "default box port index";
  EXPECT_STREQ(a->computer_name, "WS1");
  EXPECT_STREQ(a->user_name, "alice");
  EXPECT_EQ(a->reserved[1], 0x7E);

  // 65535 is the largest 16-bit program number and has five digits, one more than the %-4d column
  // of the user row holds.
  auto second = testkit::Login(65535, "WS2", "bob");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->value, 1u);

  auto rows = server_.UserRows();
  ASSERT_EQ(rows.size(), 2u);
  // "  %-4d\t %-15s\t %-20s\t %2d:%02d:%02d"; a wider program number is not cut
  const std::wstring row0 = L"  5   \t WS1            \t alice               \t ";
  // With 5 the column is padded to "5   "; 65535 fills five places and moves the tab one place to
  // the right.
  const std::wstring row1 = L"  65535\t WS2            \t bob                 \t ";
  EXPECT_EQ(rows[0].substr(0, row0.size()), row0);
  EXPECT_EQ(rows[1].substr(0, row1.size()), row1);
  // The clock time differs from run to run, so its shape alone is checked: 2+1+2+1+2 = 8
  // characters, with colons at positions 2 and 5.
  std::wstring time = rows[0].substr(row0.size());
  ASSERT_EQ(time.size(), 8u) << testkit::Narrow(rows[0]);
  EXPECT_EQ(time[2], L':');
  EXPECT_EQ(time[5], L':');

  auto log = server_.LogLines();
  // The monitor lists the newest line first: bob, who came second, is at 0, alice at 1 and the
  // start line at the end. The size is asserted because the indexing below would otherwise run
  // past the end.
  ASSERT_GE(log.size(), 3u);
  EXPECT_NE(log[0].find(L"  \\\\WS2\\bob logged in successfully"), std::wstring::npos)
      << testkit::Narrow(log[0]);
  EXPECT_NE(log[1].find(L"  \\\\WS1\\alice logged in successfully"), std::wstring::npos);
  EXPECT_NE(log.back().find(L"  ORVANE-SERVER START"), std::wstring::npos);
}

TEST_F(Protocol, LogoutNeedsTheSameNamesAndRemovesTheRow) {
  // Three sessions, so that the one removed lies in the middle and the order of the remaining two
  // can be checked.
  std::uint16_t a = MustLogin(1, "WS1", "alice");
  std::uint16_t b = MustLogin(2, "WS2", "bob");
  std::uint16_t c = MustLogin(3, "WS3", "carol");
  ASSERT_EQ(server_.UserRows().size(), 3u);

  struct Case {
    std::uint16_t index;
    const char* computer;
    const char* user;
    std::uint32_t expected;
  };
  // Each case spoils one thing: the computer, the user's letter case, or the index. The last has
  // bob's correct names but index 9, which no login received, so matching names do not make up for
  // a wrong index.
  const Case refused[] = {
      {b, "WS9", "bob", orvane::RESULT_NOT_OWNER},
      {b, "WS2", "Bob", orvane::RESULT_NOT_OWNER},  // letter case counts
      {9, "WS2", "bob", orvane::RESULT_NO_CLIENT},
  };
  for (const Case& k : refused) {
    auto ans = testkit::Logout(k.index, k.computer, k.user);
    ASSERT_TRUE(ans);
    EXPECT_EQ(ans->result, k.expected) << k.computer << "\\" << k.user;
  }
  EXPECT_EQ(server_.UserRows().size(), 3u);

  auto ok = testkit::Logout(b, "WS2", "bob");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->result, orvane::RESULT_OK);
  auto rows = server_.UserRows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_NE(rows[0].find(L"WS1"), std::wstring::npos);
  EXPECT_NE(rows[1].find(L"WS3"), std::wstring::npos);
  EXPECT_NE(server_.LogLines()[0].find(L"\\\\WS2\\bob logged out successfully"),
            std::wstring::npos);

  // The freed index is given to the next login, whose row comes last.
  EXPECT_EQ(MustLogin(4, "WS4", "dave"), b);
  // The rows are a snapshot and must be fetched again. Index and row position part here: dave
  // holds bob's old index 1 but stands third, so a row's position cannot be used as its session
  // index.
  rows = server_.UserRows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_NE(rows[2].find(L"WS4"), std::wstring::npos);
  (void)a;
  (void)c;
}

TEST_F(Protocol, DeviceCallsReachTheSimulatedBox) {
  std::uint16_t idx = MustLogin(7);

  auto id = testkit::Exchange(DeviceCall(idx, orvane::BOX_IDENTIFY, 0, 0, 0));
  ASSERT_TRUE(id);
  EXPECT_EQ(id->result, 0u);
  EXPECT_EQ(id->value, orvane::kBoxIdentity | 6u) << "the box sees the configured port index";
  EXPECT_EQ(id->param1, orvane::BOX_IDENTIFY);

  // Word 1 is the function, word 2 the place in the box, here 17, and the data goes in the value
  // field.
  auto write = testkit::Exchange(DeviceCall(idx, orvane::BOX_WRITE, 17, 0, 0xCAFEF00D));
  ASSERT_TRUE(write);
  EXPECT_EQ(write->result, 0u);
  EXPECT_EQ(write->param2, 17u) << "parameter word 2 travels scrambled and comes back plain";

  // The read sends 0 as its value, so 0xCAFEF00D in the answer has to come from the box and cannot
  // be an echo of the request.
  auto read = testkit::Exchange(DeviceCall(idx, orvane::BOX_READ, 17, 0, 0));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->result, 0u);
  EXPECT_EQ(read->value, 0xCAFEF00Du);

  // Function 99 is refused by the box, and the 0x55 sent along shows that a failed call leaves the
  // value as it was.
  auto bad = testkit::Exchange(DeviceCall(idx, 99, 0, 0, 0x55));
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->result, orvane::BOX_STATUS_BAD_FUNCTION)
      << "a device status passes through unchanged";
  EXPECT_EQ(bad->value, 0x55u);

  // One login was made, so idx + 1 belongs to nobody. The request is refused by the server itself,
  // again with its value untouched.
  auto nobody = testkit::Exchange(
      DeviceCall(static_cast<std::uint16_t>(idx + 1), orvane::BOX_IDENTIFY, 0, 0, 0x77));
  ASSERT_TRUE(nobody);
  EXPECT_EQ(nobody->result, orvane::RESULT_NO_CLIENT);
  EXPECT_EQ(nobody->value, 0x77u);

  // The box keeps its memory in a file beside the program.
  EXPECT_TRUE(testkit::FileExists(server_.FileBeside("ORVANEBOX.DAT")));
}

TEST_F(Protocol, UnknownRequestKindsAreAnsweredBadCommand) {
  for (std::uint16_t kind : {std::uint16_t{0x8001}, std::uint16_t{0x0001}, std::uint16_t{0xFFFF},
                             std::uint16_t{0xF001}}) {
    RequestRecord r = testkit::MakeRecord(kind, 0x1234);
    r.param1 = 0xA1;
    r.param2 = 0xB2;
    r.param3 = 0xC3;
    // Even a refused request has its port replaced: 99 goes out and 6 comes back.
    r.port = 99;
    orvane::ScrambleParams(r);
    auto a = testkit::Exchange(r);
    ASSERT_TRUE(a) << std::hex << kind;
    EXPECT_EQ(a->result, orvane::RESULT_BAD_COMMAND) << std::hex << kind;
    EXPECT_EQ(a->command, 0x1234u);
    EXPECT_EQ(a->param1, 0xA1u);
    EXPECT_EQ(a->param2, 0xB2u);
    EXPECT_EQ(a->param3, 0xC3u);
    EXPECT_EQ(a->port, 6u);
  }
  // An unknown kind must not be taken for a login and leave a session behind.
  EXPECT_TRUE(server_.UserRows().empty());
}

TEST_F(Protocol, WordsTwoAndThreeAreUnscrambledWithTheReceivedWordOne) {
  // Scrambled as the client does: words 2 and 3 with the scrambled word 1. A server that
  // unscrambled them with the plain word 1 would answer other values.
  RequestRecord r = testkit::MakeRecord(orvane::CMD_LOGIN, 1);
  r.param1 = 0x0000FFFF;
  r.param2 = 0x00001234;
  r.param3 = 0xFFFF0000;
  orvane::ScrambleParams(r);
  // Guards the test itself: if scrambling left word 1 unchanged, its plain and scrambled forms
  // would be equal and the two ways of unscrambling could not be told apart.
  ASSERT_NE(r.param1, 0x0000FFFFu);
  auto a = testkit::Exchange(r);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->param1, 0x0000FFFFu);
  EXPECT_EQ(a->param2, 0x00001234u);
  EXPECT_EQ(a->param3, 0xFFFF0000u);
}

TEST_F(Protocol, TwoRecordsOnOneConnectionAreBothAnswered) {
  RawClient c;
  ASSERT_TRUE(c.Connect());
  RequestRecord first = testkit::MakeRecord(orvane::CMD_LOGIN, 1, "WS1", "alice");
  RequestRecord second = testkit::MakeRecord(orvane::CMD_LOGIN, 2, "WS2", "bob");
  orvane::ScrambleParams(first);
  orvane::ScrambleParams(second);
  // In one send, so that both lie waiting when the first read event is handled.
  ASSERT_TRUE(c.SendBytes(testkit::RecordBytes(first) + testkit::RecordBytes(second)));
  // Answers come in the order of the requests, and so do the indexes: 0 for alice, 1 for bob.
  auto a1 = c.Receive();
  auto a2 = c.Receive();
  ASSERT_TRUE(a1);
  ASSERT_TRUE(a2);
  EXPECT_EQ(a1->command, 1u);
  EXPECT_EQ(a1->value, 0u);
  EXPECT_EQ(a2->command, 2u);
  EXPECT_EQ(a2->value, 1u);

  // and a third one later on the same connection
  RequestRecord third = testkit::MakeRecord(orvane::CMD_LOGIN, 3, "WS3", "carol");
  orvane::ScrambleParams(third);
  // Handling two records in one go must leave the connection open and no stray bytes behind, or
  // this record would be misread.
  ASSERT_TRUE(c.Send(third));
  auto a3 = c.Receive();
  ASSERT_TRUE(a3);
  EXPECT_EQ(a3->value, 2u);
  EXPECT_EQ(server_.UserRows().size(), 3u);
}

TEST_F(Protocol, ARecordArrivingInPiecesIsAnsweredWhenWhole) {
  // Each split adds up to 76, for example 10+10+10+46. The extremes matter most: a single byte
  // first, and a single byte missing.
  const std::vector<std::vector<std::size_t>> splits = {
      {1, 75}, {40, 36}, {75, 1}, {10, 10, 10, 46}};
  // Closing a connection does not log its session out, so the index rises by one per split, from 0
  // to 3.
  std::uint32_t expected_index = 0;
  for (const auto& pieces : splits) {
    RawClient c;
    ASSERT_TRUE(c.Connect());
    RequestRecord r = testkit::MakeRecord(orvane::CMD_LOGIN, 42, "WSP", "pieces");
    r.param1 = 0x1234;
    orvane::ScrambleParams(r);
    std::string bytes = testkit::RecordBytes(r);
    std::size_t at = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      ASSERT_TRUE(c.SendBytes(bytes.substr(at, pieces[i])));
      at += pieces[i];
      // The last piece is left out of the silence check, because it completes the record and its
      // answer is due.
      if (i + 1 < pieces.size()) {
        // Nothing is answered for an incomplete record, and the connection stays open.
        EXPECT_TRUE(c.ReceiveBytes(1, 150).empty()) << "answered early, split after " << at;
      }
    }
    auto a = c.Receive();
    ASSERT_TRUE(a) << "no answer for pieces ending at " << at;
    EXPECT_EQ(a->result, 0u);
    EXPECT_EQ(a->value, expected_index++);
    EXPECT_EQ(a->param1, 0x1234u);
  }
}

TEST_F(Protocol, RecordsFollowingAPieceAreKeptApart) {
  // One and a half records, then the rest: each answer belongs to its own record.
  RequestRecord r1 = testkit::MakeRecord(orvane::CMD_LOGIN, 11, "WSA", "one");
  RequestRecord r2 = testkit::MakeRecord(orvane::CMD_LOGIN, 22, "WSB", "two");
  orvane::ScrambleParams(r1);
  orvane::ScrambleParams(r2);
  std::string both = testkit::RecordBytes(r1) + testkit::RecordBytes(r2);
  RawClient c;
  ASSERT_TRUE(c.Connect());
  // 114 is 76 + 38: the first record whole and half of the second. The first answer must come
  // without waiting for the rest, while the 38 bytes already received are kept for the second.
  ASSERT_TRUE(c.SendBytes(both.substr(0, 114)));
  auto a1 = c.Receive();
  ASSERT_TRUE(a1);
  EXPECT_EQ(a1->command, 11u);
  ASSERT_TRUE(c.SendBytes(both.substr(114)));
  auto a2 = c.Receive();
  ASSERT_TRUE(a2);
  EXPECT_EQ(a2->command, 22u);
  EXPECT_STREQ(a2->user_name, "two");
}

TEST_F(Protocol, ClientsThatVanishLeaveTheServerServing) {
  {
    RawClient half;  // part of a record, then a reset
    ASSERT_TRUE(half.Connect());
    ASSERT_TRUE(half.SendBytes(std::string(30, 'x')));
    // Gives the server time to take in the 30 bytes, since a reset may discard data that has not
    // been read yet.
    Sleep(100);
    half.Abort();
  }
  {
    RawClient gone;  // a whole login, gone before its answer is read
    ASSERT_TRUE(gone.Connect());
    RequestRecord r = testkit::MakeRecord(orvane::CMD_LOGIN, 9, "WSG", "gone");
    orvane::ScrambleParams(r);
    ASSERT_TRUE(gone.Send(r));
    // No pause here, so the server may find the connection already dead when it reads the record
    // or answers it.
    gone.Abort();
  }
  {
    RawClient idle;  // connects and closes without a byte
    ASSERT_TRUE(idle.Connect());
    idle.Close();
  }
  Sleep(200);
  ASSERT_TRUE(server_.Running());
  // The index is not checked: the vanished login may or may not have been handled and have taken
  // index 0.
  auto a = testkit::Login(1, "WS1", "alice");
  ASSERT_TRUE(a) << "server stopped answering";
  EXPECT_EQ(a->result, 0u);
}

TEST_F(Protocol, ServerClosesAfterTheClientCloses) {
  RawClient c;
  ASSERT_TRUE(c.Connect());
  RequestRecord r = testkit::MakeRecord(orvane::CMD_LOGIN, 1);
  orvane::ScrambleParams(r);
  ASSERT_TRUE(c.Send(r));
  // Waiting for the answer first makes sure that the close is the one thing left for the server to
  // react to.
  ASSERT_TRUE(c.Receive());
  // Half-close our side: the server sees the close event and closes its side.
  shutdown(c.socket_handle(), SD_SEND);
  // Just the sending side was shut, so this socket can still receive and notice the server's own
  // close.
  EXPECT_TRUE(c.PeerClosed());
}

TEST_F(Protocol, PendingConnectionsQueueWhileTheServerIsBusy) {
  // With the server's thread held, the system queues connections up to the listen backlog;
  // the rest wait for retransmitted connection requests. A large backlog takes them all.
  HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, server_.main_thread_id());
  ASSERT_NE(thread, nullptr);
  // From here to ResumeThread no ASSERT may be used: leaving the test early would keep the
  // server's thread suspended and the handle open.
  ASSERT_NE(SuspendThread(thread), static_cast<DWORD>(-1));

  constexpr int kClients = 32;
  std::vector<SOCKET> socks;
  for (int i = 0; i < kClients; ++i) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // A blocking connect would hang on the first connection that finds the queue full. In this
    // mode connect returns at once, its result is ignored, and select tells later whether it
    // succeeded.
    u_long nonblocking = 1;
    ioctlsocket(s, FIONBIO, &nonblocking);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(orvane::kServerPort);
    sa.sin_addr.s_addr = inet_addr("127.0.0.1");
    connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socks.push_back(s);
  }
  int connected = 0;
  for (SOCKET s : socks) {
    fd_set w;
    FD_ZERO(&w);
    FD_SET(s, &w);
    // A socket becomes writable once its connection is made. Each gets half a second, so the loop
    // takes at most 32 x 0.5 = 16 seconds even if none connects.
    timeval tv{0, 500000};
    if (select(0, nullptr, &w, nullptr, &tv) == 1) ++connected;
  }
  // The thread is released before the count is checked, so a failed expectation still leaves a
  // running server.
  ResumeThread(thread);
  CloseHandle(thread);
  EXPECT_EQ(connected, kClients) << "connections beyond the listen queue had to wait";

  // All of them are then served.
  for (std::size_t i = 0; i < socks.size(); ++i) {
    // Back to blocking mode, or recv below would return at once when no data is there yet and a
    // slow answer would count as missing.
    u_long blocking = 0;
    ioctlsocket(socks[i], FIONBIO, &blocking);
    RequestRecord r = testkit::MakeRecord(orvane::CMD_LOGIN, static_cast<std::uint16_t>(i));
    orvane::ScrambleParams(r);
    send(socks[i], reinterpret_cast<const char*>(&r), sizeof r, 0);
  }
  // All requests are sent before the first answer is read, so the server has many connections with
  // waiting data at the same time.
  int answered = 0;
  for (SOCKET s : socks) {
    DWORD timeout_ms = 10000;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout_ms),
               sizeof timeout_ms);
    char buf[76];
    int have = 0;
    // TCP may deliver the 76 bytes in parts, so they are gathered until complete. Zero means the
    // server closed, a negative value an error or the 10 second timeout; either way the client
    // counts as unanswered.
    while (have < 76) {
      int n = recv(s, buf + have, 76 - have, 0);
      if (n <= 0) break;
      have += n;
    }
    if (have == 76) ++answered;
    closesocket(s);
  }
  EXPECT_EQ(answered, kClients);
}

TEST_F(Protocol, LogFileLiesBesideTheProgram) {
  MustLogin(3, "WSL", "logger");
  std::string log = server_.LogFileText();
  // " m/d/yyyy hh:mm:ss  message" lines with CR LF
  ASSERT_FALSE(log.empty()) << "no log file at " << server_.PathWithExtension(".LOG");
  EXPECT_EQ(log[0], ' ');
  EXPECT_NE(log.find("  ORVANE-SERVER START\r\n"), std::string::npos);
  EXPECT_NE(log.find("  \\\\WSL\\logger logged in successfully\r\n"), std::string::npos);
  // The file grows at its end, oldest line first, the reverse of the log monitor's order.
  EXPECT_LT(log.find("ORVANE-SERVER START"), log.find("logged in"));
}

}  // namespace
