#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client_table.h"
#include "core_fakes.h"
#include "event_log.h"
#include "request_record.h"
#include "session_store.h"

using namespace orvane;
using namespace orvane::fakes;

namespace {

constexpr std::uint32_t kAddressA = 0x7F000002;  // 127.0.0.2
constexpr std::uint32_t kAddressB = 0x7F000003;

RequestRecord Request(std::uint16_t kind, std::uint16_t low, const std::string& computer,
                      const std::string& user) {
  RequestRecord r{};
  r.command = MakeCommand(kind, low);
  std::memcpy(r.computer_name, computer.data(), std::min(computer.size(), kComputerNameSize));
  std::memcpy(r.user_name, user.data(), std::min(user.size(), kUserNameSize));
  ScrambleParams(r);
  return r;
}

KeptSession Session(const char* computer, const char* user, std::uint16_t minute) {
  KeptSession s;
  s.program_number = 7;
  std::strncpy(s.computer_name, computer, kComputerNameSize - 1);
  std::strncpy(s.user_name, user, kUserNameSize - 1);
  s.login_time = {2006, 4, 2, 4, 9, 0, 0, 0};
  s.last_access_time = {2006, 4, 2, 4, 9, minute, 0, 0};
  s.peer_address = kAddressA;
  return s;
}

// One run of the server: its table keeps its sessions in the shared file image.
struct ServerRun {
  explicit ServerRun(std::vector<unsigned char>& image, SystemTime now = {2006, 4, 2, 4, 9, 5, 7, 0})
      : store(image.data()) {
    clock.now = now;
    settings.BindSessionToAddress = 1;
    log.OpenLogFile();
    log.AttachMonitor(&monitor);
    table.SetUserList(&users);
  }
  // What a start does: read the file, put its sessions back, keep every change from now on.
  KeptSessions Start(std::uint32_t keep_minutes = 60) {
    if (store.CheckHeader() == SessionStore::Header::kEmpty) store.WriteHeader();
    KeptSessions found = store.Load(clock.Now(), keep_minutes);
    for (const auto& entry : found.restore) table.RestoreSession(entry.index, entry.session);
    table.SetSessionKeeper(&store);
    return found;
  }
  RequestRecord Send(RequestRecord r, std::uint32_t from = kAddressA) {
    table.ProcessRequest(r, from);
    return r;
  }
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    for (auto it = monitor.lines.rbegin(); it != monitor.lines.rend(); ++it)
      out.push_back(it->substr(20));
    return out;
  }

  SessionStore store;
  Settings settings;
  FakeClock clock;
  FakeLogFile file;
  FakeLogMonitor monitor;
  FakeUserList users;
  FakeDevice device;
  EventLog log{settings, clock, file};
  ClientTable table{settings, log, device, clock};
};

class SessionStoreTest : public ::testing::Test {
 protected:
  std::vector<unsigned char> image = std::vector<unsigned char>(SessionStore::kFileSize);

  unsigned char* CopyOf(std::uint32_t index, int which) {
    return image.data() + kSessionHeaderSize + index * SessionStore::kSlotSize +
           which * SessionStore::kCopySize;
  }
};

TEST(Crc32, CheckValueOfTheIeeePolynomial) {
  const char text[] = "123456789";
  EXPECT_EQ(Crc32(reinterpret_cast<const unsigned char*>(text), 9), 0xCBF43926u);
  EXPECT_EQ(Crc32(nullptr, 0), 0u);
}

// Logins, device calls and a logout in one run; the next run has every session still logged
// in back under its index, answering as before, and the logged-out one answering 8197.
TEST_F(SessionStoreTest, NextRunAnswersEveryKeptSessionAsBefore) {
  {
    ServerRun first(image);
    first.Start();
    EXPECT_EQ(first.Send(Request(CMD_LOGIN, 3, "PC01", "alice")).value, 0u);
    EXPECT_EQ(first.Send(Request(CMD_LOGIN, 4, "PC02", "bob"), kAddressB).value, 1u);
    EXPECT_EQ(first.Send(Request(CMD_LOGIN, 5, "PC03", "carol")).value, 2u);
    first.device.status = 9;  // a failing device call is counted
    first.clock.now.minute = 20;
    EXPECT_EQ(first.Send(Request(CMD_DEVICE, 1, "PC02", "bob"), kAddressB).result, 9u);
    EXPECT_EQ(first.Send(Request(CMD_LOGOUT, 2, "PC03", "carol")).result, RESULT_OK);
    // The process ends without a word: nothing but the image is left.
  }
  ServerRun second(image, {2006, 4, 2, 4, 9, 30, 0, 0});
  const KeptSessions found = second.Start();
  EXPECT_TRUE(found.damaged.empty());
  EXPECT_EQ(found.expired, 0u);
  ASSERT_EQ(second.table.TotalUserCount(), 2);
  const ClientRecord* bob = second.table.Client(1);
  ASSERT_NE(bob, nullptr);
  EXPECT_EQ(bob->program_number, 4);
  EXPECT_STREQ(bob->computer_name, "PC02");
  EXPECT_STREQ(bob->user_name, "bob");
  EXPECT_EQ(bob->peer_address, kAddressB);
  EXPECT_EQ(bob->failure_count, 1);
  EXPECT_EQ(bob->login_time.minute, 5);
  EXPECT_EQ(bob->last_access_time.minute, 20);
  EXPECT_EQ(second.Lines(), (std::vector<std::string>{"\\\\PC01\\alice restored from the last run",
                                                      "\\\\PC02\\bob restored from the last run"}));
  ASSERT_EQ(second.users.rows.size(), 2u);
  EXPECT_EQ(second.users.rows[1].data, 1u);
  EXPECT_EQ(second.users.rows[1].text, "  4   \t PC02           \t bob                 \t  9:05:07");

  EXPECT_EQ(second.Send(Request(CMD_DEVICE, 0, "PC01", "alice")).result, RESULT_OK);
  // Still bound to the address it logged in from.
  EXPECT_EQ(second.Send(Request(CMD_DEVICE, 1, "PC02", "bob")).result, RESULT_NOT_OWNER);
  EXPECT_EQ(second.Send(Request(CMD_DEVICE, 2, "PC03", "carol")).result, RESULT_NO_CLIENT);
  // The freed index is given again; nothing is restored twice.
  EXPECT_EQ(second.Send(Request(CMD_LOGIN, 1, "PC09", "dave")).value, 2u);
  EXPECT_FALSE(second.table.RestoreSession(0, Session("PC01", "alice", 0)));
  EXPECT_EQ(second.table.TotalUserCount(), 3);
}

// Sessions cleared in a run (operator, timeout, the service's clear) are gone from the file;
// the release at the end of a run keeps them.
TEST_F(SessionStoreTest, ClearsForgetAndTheEndOfARunKeeps) {
  {
    ServerRun first(image);
    first.Start();
    first.Send(Request(CMD_LOGIN, 1, "PC01", "alice"));
    first.Send(Request(CMD_LOGIN, 1, "PC02", "bob"));
    first.Send(Request(CMD_LOGIN, 1, "PC03", "carol"));
    EXPECT_EQ(first.table.ClientClear(1), RESULT_OK);
    first.table.SetSessionKeeper(nullptr);
    first.table.FreeClientTable();
  }
  ServerRun second(image);
  second.Start();
  EXPECT_NE(second.table.Client(0), nullptr);
  EXPECT_EQ(second.table.Client(1), nullptr);
  EXPECT_NE(second.table.Client(2), nullptr);
  EXPECT_EQ(second.table.ClearEverySession("is cleared: the service stops"), 2u);
  ServerRun third(image);
  EXPECT_TRUE(third.Start().restore.empty());
}

// A write cut off leaves the other copy: the state before it comes back, with no line. Both
// copies damaged: dropped and listed, the slot emptied so that the next start is quiet.
TEST_F(SessionStoreTest, DamagedCopies) {
  SessionStore store(image.data());
  store.WriteHeader();
  store.Keep(4, Session("PC01", "alice", 1));
  store.Keep(4, Session("PC01", "alice", 2));  // the other copy
  store.Keep(9, Session("PC02", "bob", 1));
  store.Keep(9, Session("PC02", "bob", 2));
  // Slot 4: its newest copy (the second) cut off in the middle.
  std::memset(CopyOf(4, 1) + 20, 0xEE, 10);
  // Slot 9: both copies damaged.
  CopyOf(9, 0)[30] ^= 1;
  CopyOf(9, 1)[SessionStore::kCopySize - 1] ^= 0x80;

  KeptSessions found = store.Load({2006, 4, 2, 4, 9, 5, 0, 0}, 60);
  ASSERT_EQ(found.restore.size(), 1u);
  EXPECT_EQ(found.restore[0].index, 4u);
  EXPECT_EQ(found.restore[0].session.last_access_time.minute, 1);
  EXPECT_EQ(found.damaged, std::vector<std::uint32_t>{9});

  found = store.Load({2006, 4, 2, 4, 9, 5, 0, 0}, 60);
  EXPECT_EQ(found.restore.size(), 1u);
  EXPECT_TRUE(found.damaged.empty());
}

// A logout writes both copies: no single damaged copy brings the session back.
TEST_F(SessionStoreTest, LogoutSurvivesADamagedCopy) {
  SessionStore store(image.data());
  store.WriteHeader();
  for (int which = 0; which < 2; ++which) {
    store.Keep(3, Session("PC01", "alice", 1));
    store.Keep(3, Session("PC01", "alice", 2));
    store.Forget(3);
    CopyOf(3, which)[12] ^= 0x40;
    const KeptSessions found = store.Load({2006, 4, 2, 4, 9, 5, 0, 0}, 60);
    EXPECT_TRUE(found.restore.empty()) << which;
  }
}

TEST_F(SessionStoreTest, ExpiryByLastAccess) {
  struct Case {
    SystemTime now;
    std::uint32_t keep_minutes;
    bool restored;
  };
  // Last access 9:10 on 4 April 2006.
  const Case cases[] = {
      {{2006, 4, 2, 4, 10, 9, 59, 0}, 60, true},   // 59 min 59 s
      {{2006, 4, 2, 4, 10, 10, 0, 0}, 60, false},  // 60 min
      {{2006, 4, 2, 4, 9, 5, 0, 0}, 60, true},     // the clock set back
      {{2006, 4, 3, 5, 9, 0, 0, 0}, 1440, true},   // across midnight, within a day
      {{2006, 4, 2, 11, 9, 10, 0, 0}, 10080, false},  // a week
  };
  for (const Case& c : cases) {
    std::fill(image.begin(), image.end(), 0);
    SessionStore store(image.data());
    store.WriteHeader();
    store.Keep(0, Session("PC01", "alice", 10));
    const KeptSessions found = store.Load(c.now, c.keep_minutes);
    EXPECT_EQ(found.restore.size(), c.restored ? 1u : 0u) << c.now.day << " " << c.now.hour;
    EXPECT_EQ(found.expired, c.restored ? 0u : 1u);
    // An expired one is emptied: never restored later either.
    EXPECT_EQ(store.Load(c.now, 10080).restore.size(), c.restored ? 1u : 0u);
  }
}

TEST_F(SessionStoreTest, HeaderTellsOursFromAnything) {
  SessionStore store(image.data());
  EXPECT_EQ(store.CheckHeader(), SessionStore::Header::kEmpty);
  store.WriteHeader();
  EXPECT_EQ(store.CheckHeader(), SessionStore::Header::kOurs);
  for (std::size_t byte : {0u, 8u, 12u, 16u, 20u}) {
    image[byte] ^= 1;  // magic, version, copy size, slot count, check
    EXPECT_EQ(store.CheckHeader(), SessionStore::Header::kForeign) << byte;
    image[byte] ^= 1;
  }
  std::memset(image.data(), 'x', kSessionHeaderSize);
  EXPECT_EQ(store.CheckHeader(), SessionStore::Header::kForeign);
}

// Junk in every slot: nothing restored, every slot that is not all zero dropped once.
TEST_F(SessionStoreTest, JunkSlotsAreDroppedNotRestored) {
  SessionStore store(image.data());
  store.WriteHeader();
  for (std::size_t i = kSessionHeaderSize; i < 10 * SessionStore::kSlotSize; ++i)
    image[kSessionHeaderSize + i] = static_cast<unsigned char>(i * 37 + 11);
  const KeptSessions found = store.Load({2006, 4, 2, 4, 9, 5, 0, 0}, 60);
  EXPECT_TRUE(found.restore.empty());
  EXPECT_FALSE(found.damaged.empty());
  EXPECT_TRUE(store.Load({2006, 4, 2, 4, 9, 5, 0, 0}, 60).damaged.empty());
}

}  // namespace
