#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client_table.h"
#include "core_fakes.h"
#include "event_log.h"
#include "request_record.h"

using namespace orvane;
using namespace orvane::fakes;

// Lets a test make the next client record allocation fail. Every nothrow allocation goes
// through here; it fails only while the flag is set.
namespace {
bool g_fail_nothrow_new = false;
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (g_fail_nothrow_new) return nullptr;
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}

namespace {

RequestRecord Request(std::uint16_t kind, std::uint16_t low, const std::string& computer,
                      const std::string& user) {
  RequestRecord r{};
  r.command = MakeCommand(kind, low);
  std::memcpy(r.computer_name, computer.data(), std::min(computer.size(), kComputerNameSize));
  std::memcpy(r.user_name, user.data(), std::min(user.size(), kUserNameSize));
  return r;
}

// Two workstations' IPv4 addresses, host byte order.
constexpr std::uint32_t kWorkstationA = 0xC0A80A01;  // 192.168.10.1
constexpr std::uint32_t kWorkstationB = 0xC0A80A02;  // 192.168.10.2

std::string Name(const char* field, std::size_t size) {
  return std::string(field, strnlen(field, size));
}

class ClientTableTest : public ::testing::Test {
 protected:
  ClientTableTest() {
    settings.LogInfoTo = kLogToBoth;
    settings.LogHistory = 5000;
    settings.BoxPort = 3;
    log.OpenLogFile();
    log.AttachMonitor(&monitor);
    table.SetUserList(&users);
  }

  // Sends a request through ProcessRequest as a client would: parameter words scrambled, from
  // the address in `peer`.
  RequestRecord Send(RequestRecord r) {
    ScrambleParams(r);
    table.ProcessRequest(r, peer);
    return r;
  }
  RequestRecord Login(const std::string& computer, const std::string& user,
                      std::uint16_t program = 1) {
    return Send(Request(CMD_LOGIN, program, computer, user));
  }
  RequestRecord Logout(std::uint16_t index, const std::string& computer, const std::string& user) {
    return Send(Request(CMD_LOGOUT, index, computer, user));
  }
  RequestRecord Device(std::uint16_t index, const std::string& computer, const std::string& user) {
    return Send(Request(CMD_DEVICE, index, computer, user));
  }

  // The monitor's messages without their time stamps, oldest first.
  std::vector<std::string> Messages() const {
    std::vector<std::string> out;
    for (auto it = monitor.lines.rbegin(); it != monitor.lines.rend(); ++it) {
      // " 4/4/2006  9:05:07  " is 20 characters with the fixture's clock.
      out.push_back(it->substr(20));
    }
    return out;
  }

  Settings settings;
  FakeClock clock;
  FakeLogFile file;
  FakeLogMonitor monitor;
  FakeUserList users;
  FakeDevice device;
  EventLog log{settings, clock, file};
  ClientTable table{settings, log, device, clock};
  std::uint32_t peer = kWorkstationA;
};

TEST_F(ClientTableTest, LoginAnswerRecordRowAndLine) {
  RequestRecord r = Request(CMD_LOGIN, 5, "PC01", "alice");
  r.param1 = 0x11111111;
  r.param2 = 0x22222222;
  r.param3 = 0x33333333;
  r.param4 = 0x44;
  r.param5 = 0x55;
  r.port = 0xDEADBEEF;
  r.value = 0x77;
  r.reserved[1] = 9;
  const RequestRecord sent = r;
  r = Send(r);

  EXPECT_EQ(r.result, RESULT_OK);
  EXPECT_EQ(r.command, 5u);
  EXPECT_EQ(r.value, 0u);  // the first login gets index 0
  EXPECT_EQ(r.port, 3u);
  EXPECT_EQ(r.param1, 0x11111111u);
  EXPECT_EQ(r.param2, 0x22222222u);
  EXPECT_EQ(r.param3, 0x33333333u);
  // Everything after the value word comes back as sent.
  EXPECT_EQ(0, std::memcmp(&r.param4, &sent.param4, 8));
  EXPECT_EQ(0,
            std::memcmp(r.computer_name, sent.computer_name,
                        offsetof(RequestRecord, result) - offsetof(RequestRecord, computer_name)));

  const ClientRecord* c = table.Client(0);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->program_number, 5);
  EXPECT_STREQ(c->computer_name, "PC01");
  EXPECT_STREQ(c->user_name, "alice");
  EXPECT_EQ(c->login_time.hour, 9);
  EXPECT_EQ(c->failure_count, 0);
  EXPECT_EQ(table.UserListRow(0), 0);
  EXPECT_EQ(table.TotalUserCount(), 1);

  ASSERT_EQ(users.rows.size(), 1u);
  EXPECT_EQ(users.rows[0].text, "  5   \t PC01           \t alice               \t  9:05:07");
  EXPECT_EQ(users.rows[0].data, 0u);
  EXPECT_EQ(Messages(), std::vector<std::string>{"\\\\PC01\\alice logged in successfully"});

  // The second login takes the next slot and row.
  r = Login("PC02", "bob", 65535);
  EXPECT_EQ(r.value, 1u);
  EXPECT_EQ(table.UserListRow(1), 1);
  EXPECT_EQ(users.rows[1].text, "  65535\t PC02           \t bob                 \t  9:05:07");
  EXPECT_EQ(users.rows[1].data, 1u);
  EXPECT_EQ(table.TotalUserCount(), 2);
}

TEST_F(ClientTableTest, LoginReadsTheClockTwiceAndGivesIncreasingSerials) {
  clock.tick = true;
  Login("PC01", "alice");
  Login("PC01", "alice");  // same workstation and user again: a second entry
  const ClientRecord* a = table.Client(0);
  const ClientRecord* b = table.Client(1);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->login_time.second, 7);
  EXPECT_EQ(a->last_access_time.second, 8);
  EXPECT_LT(a->login_serial, b->login_serial);
  EXPECT_EQ(table.TotalUserCount(), 2);
  EXPECT_EQ(users.rows.size(), 2u);
}

TEST_F(ClientTableTest, PortSelectorIsBoxPortInEveryAnswer) {
  Login("PC01", "alice");
  const std::uint16_t kinds[] = {CMD_LOGIN, CMD_DEVICE, CMD_LOGOUT, 0x8001, 0x0001};
  for (std::uint32_t port = 0; port <= 6; ++port) {
    settings.BoxPort = port;  // read afresh for every request
    for (std::uint16_t kind : kinds) {
      RequestRecord r = Request(kind, 0, "PC01", "alice");
      r.port = 0xFFFFFFFF;
      r = Send(r);
      EXPECT_EQ(r.port, port) << std::hex << kind;
      if (kind == CMD_LOGOUT) Login("PC01", "alice");
    }
  }
  // Each device call handed the box port index to the device too.
  ASSERT_FALSE(device.calls.empty());
  EXPECT_EQ(device.calls.back().port, 6u);
}

TEST_F(ClientTableTest, UnknownKindIsAnsweredBadCommandAndChangesNothing) {
  Login("PC01", "alice");
  const std::size_t lines = monitor.lines.size();
  for (std::uint16_t kind : {std::uint16_t{0x8001}, std::uint16_t{0x0001}, std::uint16_t{0xF001},
                             std::uint16_t{0xFFFF}, std::uint16_t{0x7000}}) {
    RequestRecord r = Request(kind, 0, "PC01", "alice");
    r.param1 = 1;
    r.param2 = 2;
    r.param3 = 3;
    r.value = 99;
    r = Send(r);
    EXPECT_EQ(r.result, RESULT_BAD_COMMAND) << std::hex << kind;
    EXPECT_EQ(r.command, 0u);
    EXPECT_EQ(r.param1, 1u);
    EXPECT_EQ(r.param2, 2u);
    EXPECT_EQ(r.param3, 3u);
    EXPECT_EQ(r.value, 99u);
  }
  EXPECT_EQ(monitor.lines.size(), lines);
  EXPECT_EQ(table.TotalUserCount(), 1);
  EXPECT_TRUE(device.calls.empty());
  EXPECT_NE(table.Client(0), nullptr);
}

TEST_F(ClientTableTest, DeviceCallGetsPlainParametersAndAnswersOutValue) {
  clock.tick = true;
  Login("PC01", "alice");
  device.status = 0;
  device.out_value = 0xCAFE;
  RequestRecord r = Request(CMD_DEVICE, 0, "PC01", "alice");
  r.param1 = 0x0001ABCD;
  r.param2 = 0xFFFF0000;
  r.param3 = 0x4F56;
  r.param4 = 4;
  r.param5 = 5;
  r.value = 0x1234;
  const std::size_t lines = monitor.lines.size();
  r = Send(r);

  ASSERT_EQ(device.calls.size(), 1u);
  const DeviceCallArgs& a = device.calls[0];
  EXPECT_EQ(a.p1, 0x0001ABCDu);
  EXPECT_EQ(a.p2, 0xFFFF0000u);
  EXPECT_EQ(a.p3, 0x4F56u);
  EXPECT_EQ(a.p4, 4u);
  EXPECT_EQ(a.p5, 5u);
  EXPECT_EQ(a.port, 3u);
  EXPECT_EQ(a.value_in, 0x1234u);
  EXPECT_EQ(r.result, 0u);
  EXPECT_EQ(r.value, 0xCAFEu);
  EXPECT_EQ(r.param1, 0x0001ABCDu);
  EXPECT_EQ(r.param2, 0xFFFF0000u);
  EXPECT_EQ(r.param3, 0x4F56u);
  const ClientRecord* c = table.Client(0);
  EXPECT_EQ(c->failure_count, 0);
  const std::uint16_t first_access = c->last_access_time.second;
  EXPECT_GT(first_access, c->login_time.second + 1);  // set by the call, after the login's reads
  EXPECT_EQ(monitor.lines.size(), lines);             // device calls log nothing

  // A failing status passes through with the out value and counts a failure.
  device.status = 0x1001;
  device.out_value = 0xBAD;
  r = Device(0, "PC01", "alice");
  EXPECT_EQ(r.result, 0x1001u);
  EXPECT_EQ(r.value, 0xBADu);
  EXPECT_EQ(c->failure_count, 1);
  EXPECT_NE(c->last_access_time.second, first_access);
  Device(0, "PC01", "alice");
  EXPECT_EQ(c->failure_count, 2);
  EXPECT_EQ(monitor.lines.size(), lines);
}

TEST_F(ClientTableTest, RequestsForAnEmptySlotAnswerNoClient) {
  Login("PC01", "alice");  // slot 0
  const std::size_t lines = monitor.lines.size();
  for (std::uint16_t kind : {CMD_LOGOUT, CMD_DEVICE}) {
    RequestRecord r = Request(kind, 1, "PC01", "alice");
    r.value = 42;
    r = Send(r);
    EXPECT_EQ(r.result, RESULT_NO_CLIENT);
    EXPECT_EQ(r.value, 42u);
  }
  EXPECT_EQ(table.ClientClear(1), RESULT_NO_CLIENT);
  EXPECT_EQ(table.ClientClear(-1), RESULT_NO_CLIENT);
  EXPECT_EQ(table.ClientClear(static_cast<std::int32_t>(kTableSlots)), RESULT_NO_CLIENT);
  EXPECT_TRUE(device.calls.empty());
  EXPECT_EQ(monitor.lines.size(), lines);
  EXPECT_EQ(table.TotalUserCount(), 1);
}

TEST_F(ClientTableTest, LogoutAndDeviceCallOfAnotherWorkstationAreRefused) {
  Login("PC01", "alice");
  const std::size_t lines = monitor.lines.size();
  struct Case {
    const char* computer;
    const char* user;
  };
  const Case others[] = {{"PC02", "alice"},  {"pc01", "alice"}, {"PC01", "Alice"},
                         {"PC01 ", "alice"}, {"PC01", "alic"},  {"", ""}};
  for (const Case& o : others) {
    RequestRecord r = Logout(0, o.computer, o.user);
    EXPECT_EQ(r.result, RESULT_NOT_OWNER) << o.computer << "\\" << o.user;
    RequestRecord d = Request(CMD_DEVICE, 0, o.computer, o.user);
    d.value = 17;
    d = Send(d);
    EXPECT_EQ(d.result, RESULT_NOT_OWNER) << o.computer << "\\" << o.user;
    EXPECT_EQ(d.value, 17u);
  }
  EXPECT_TRUE(device.calls.empty());
  EXPECT_EQ(monitor.lines.size(), lines);
  EXPECT_EQ(table.TotalUserCount(), 1);
  EXPECT_EQ(users.rows.size(), 1u);
  EXPECT_EQ(table.Client(0)->last_access_time.second, 7);

  EXPECT_EQ(Logout(0, "PC01", "alice").result, RESULT_OK);
  EXPECT_EQ(table.Client(0), nullptr);
  EXPECT_EQ(table.TotalUserCount(), 0);
  EXPECT_TRUE(users.rows.empty());
  EXPECT_EQ(Messages().back(), "\\\\PC01\\alice logged out successfully");
}

TEST_F(ClientTableTest, FreedSlotIsReusedAndItsRowAppendedLast) {
  Login("PC00", "u0");
  Login("PC01", "u1");
  ASSERT_EQ(Logout(0, "PC00", "u0").result, RESULT_OK);
  RequestRecord r = Login("PC09", "u9");
  EXPECT_EQ(r.value, 0u);
  EXPECT_EQ(table.UserListRow(0), 1);
  EXPECT_EQ(table.UserListRow(1), 0);
  ASSERT_EQ(users.rows.size(), 2u);
  EXPECT_EQ(users.rows[0].data, 1u);
  EXPECT_EQ(users.rows[1].data, 0u);
}

TEST_F(ClientTableTest, RowsBelowADeletedRowMoveUp) {
  Login("PC00", "u0");
  Login("PC01", "u1");
  Login("PC02", "u2");
  ASSERT_EQ(Logout(1, "PC01", "u1").result, RESULT_OK);
  EXPECT_EQ(table.UserListRow(0), 0);
  EXPECT_EQ(table.UserListRow(2), 1);
  ASSERT_EQ(users.rows.size(), 2u);
  EXPECT_NE(users.rows[0].text.find("PC00"), std::string::npos);
  EXPECT_NE(users.rows[1].text.find("PC02"), std::string::npos);
  EXPECT_EQ(users.rows[1].data, 2u);
  // The rows still name their clients: clearing through the item data removes the right one.
  EXPECT_EQ(table.ClientClear(static_cast<std::int32_t>(users.rows[1].data)), RESULT_OK);
  EXPECT_EQ(table.UserListRow(0), 0);
  EXPECT_EQ(Messages().back(), "\\\\PC02\\u2 is cleared by the Administrator");
}

TEST_F(ClientTableTest, RefusedRowsStayRowlessAndRealRowsStayInStep) {
  for (int refusal : {kListError, kListNoRoom}) {
    SCOPED_TRACE(refusal);
    users.refuse_with = refusal;
    RequestRecord a = Login("PCA", "a");  // slot 0, no row
    users.refuse_with = 0;
    EXPECT_EQ(a.result, RESULT_OK);
    EXPECT_EQ(table.UserListRow(0), refusal);
    const std::vector<std::string> m = Messages();
    ASSERT_GE(m.size(), 2u);
    EXPECT_EQ(m[m.size() - 2], "A error ocured when building the new client table");
    EXPECT_EQ(m[m.size() - 1], "\\\\PCA\\a logged in successfully");

    Login("PCB", "b");  // slot 1, row 0
    Login("PCC", "c");  // slot 2, row 1
    ASSERT_EQ(Logout(1, "PCB", "b").result, RESULT_OK);
    // The rowless record stands before the others in the table; the renumbering must still
    // reach the record after it, and must not turn the rowless one into a real row.
    EXPECT_EQ(table.UserListRow(2), 0);
    EXPECT_EQ(table.UserListRow(0), refusal);
    ASSERT_EQ(users.rows.size(), 1u);
    EXPECT_EQ(users.rows[0].data, 2u);

    // The logout of the rowless client deletes no row and renumbers nothing.
    const int deletes = users.deletes;
    ASSERT_EQ(Logout(0, "PCA", "a").result, RESULT_OK);
    EXPECT_EQ(users.deletes, deletes);
    EXPECT_EQ(users.rows.size(), 1u);
    EXPECT_EQ(table.UserListRow(2), 0);
    ASSERT_EQ(table.ClientClear(2), RESULT_OK);
    EXPECT_EQ(table.TotalUserCount(), 0);
    EXPECT_TRUE(users.rows.empty());
  }
}

TEST_F(ClientTableTest, NoUserListYetMeansNoRow) {
  table.SetUserList(nullptr);
  EXPECT_EQ(Login("PC01", "alice").result, RESULT_OK);
  EXPECT_LT(table.UserListRow(0), 0);
  EXPECT_EQ(Messages().front(), "A error ocured when building the new client table");
}

TEST_F(ClientTableTest, ClearChecksTheLoginSerial) {
  Login("PC01", "alice");
  const std::uint64_t old_serial = table.Client(0)->login_serial;
  ASSERT_EQ(Logout(0, "PC01", "alice").result, RESULT_OK);
  Login("PC02", "bob");  // takes index 0 again
  const std::uint64_t new_serial = table.Client(0)->login_serial;
  ASSERT_NE(old_serial, new_serial);
  const std::size_t lines = monitor.lines.size();

  EXPECT_EQ(table.ClientClear(0, old_serial), RESULT_NO_CLIENT);
  EXPECT_NE(table.Client(0), nullptr);
  EXPECT_EQ(monitor.lines.size(), lines);
  EXPECT_EQ(table.TotalUserCount(), 1);
  EXPECT_EQ(table.ClientClear(5, new_serial), RESULT_NO_CLIENT);

  EXPECT_EQ(table.ClientClear(0, new_serial), RESULT_OK);
  EXPECT_EQ(table.Client(0), nullptr);
  EXPECT_EQ(table.TotalUserCount(), 0);
  EXPECT_EQ(Messages().back(), "\\\\PC02\\bob is cleared by the Administrator");
}

TEST_F(ClientTableTest, FullNameFieldsAndFieldsWithoutNul) {
  const std::string computer15 = "ABCDEFGHIJKLMNO";   // 15: NUL in the last byte
  const std::string user20 = "abcdefghijklmnopqrst";  // 20: NUL in the last byte
  RequestRecord r = Login(computer15, user20);
  const ClientRecord* c = table.Client(r.value);
  EXPECT_EQ(Name(c->computer_name, kComputerNameSize), computer15);
  EXPECT_EQ(Name(c->user_name, kUserNameSize), user20);
  const std::string line = "\\\\" + computer15 + "\\" + user20 + " logged in successfully";
  EXPECT_EQ(Messages().back(), line);

  // Fields filled to the last byte: read as ending at the last byte of the field.
  RequestRecord full = Request(CMD_LOGIN, 2, computer15 + "P", user20 + "u");
  ASSERT_EQ(full.computer_name[15], 'P');
  ASSERT_EQ(full.user_name[20], 'u');
  full = Send(full);
  const ClientRecord* f = table.Client(full.value);
  EXPECT_EQ(Name(f->computer_name, kComputerNameSize), computer15);
  EXPECT_EQ(Name(f->user_name, kUserNameSize), user20);
  EXPECT_EQ(Messages().back(), line);
  // Its logout with the same unterminated fields matches.
  EXPECT_EQ(Logout(static_cast<std::uint16_t>(full.value), computer15 + "P", user20 + "u").result,
            RESULT_OK);

  // The clear line of a 15- and 20-character name is 70 characters, written whole.
  ASSERT_EQ(table.ClientClear(static_cast<std::int32_t>(r.value)), RESULT_OK);
  EXPECT_EQ(Messages().back().size(), 70u);
  EXPECT_EQ(file.contents.substr(file.contents.size() - 72), Messages().back() + "\r\n");
}

TEST_F(ClientTableTest, ControlCharactersShowAsQuestionMarks) {
  const std::string computer =
      "PC\x01\x1F"
      "X";
  const std::string user = "bob\x7F\t";
  RequestRecord r = Login(computer, user, 7);
  const ClientRecord* c = table.Client(r.value);
  EXPECT_EQ(Name(c->computer_name, kComputerNameSize), computer);  // kept as received
  EXPECT_EQ(Name(c->user_name, kUserNameSize), user);
  EXPECT_EQ(Messages().back(), "\\\\PC??X\\bob?? logged in successfully");
  EXPECT_EQ(users.rows.back().text, "  7   \t PC??X          \t bob??               \t  9:05:07");
  // High bytes (a double-byte code page's names) pass unchanged.
  EXPECT_EQ(DisplayName("\x93\xfa\x96\x7b", 16), "\x93\xfa\x96\x7b");

  // The logout compares the raw names.
  EXPECT_EQ(Logout(0, "PC??X", "bob??").result, RESULT_NOT_OWNER);
  EXPECT_EQ(Logout(0, computer, user).result, RESULT_OK);
  EXPECT_EQ(Messages().back(), "\\\\PC??X\\bob?? logged out successfully");
}

TEST_F(ClientTableTest, FailedAllocationAnswersNoMemory) {
  g_fail_nothrow_new = true;
  RequestRecord r = Request(CMD_LOGIN, 1, "PC01", "alice");
  r.value = 55;
  r = Send(r);
  g_fail_nothrow_new = false;
  EXPECT_EQ(r.result, RESULT_NO_MEMORY);
  EXPECT_EQ(r.value, 55u);
  EXPECT_EQ(table.Client(0), nullptr);
  EXPECT_EQ(table.TotalUserCount(), 0);
  EXPECT_TRUE(users.rows.empty());
  EXPECT_TRUE(monitor.lines.empty());
  EXPECT_EQ(Login("PC01", "alice").value, 0u);  // the slot stayed free
}

// The command word carries the index in 16 bits: once 0 to 65535 are taken the table answers
// as full, although its slots above stay empty, so no index a request cannot name is handed out.
TEST_F(ClientTableTest, FullTableEndsAtIndex65535) {
  settings.LogInfoTo = kLogToNone;
  for (std::uint32_t i = 0; i <= kMaxClientIndex; ++i) {
    RequestRecord r = Login("PC", "u", static_cast<std::uint16_t>(i));
    ASSERT_EQ(r.result, RESULT_OK);
    ASSERT_EQ(r.value, i);
  }
  EXPECT_EQ(table.TotalUserCount(), 65536);
  settings.LogInfoTo = kLogToBoth;

  RequestRecord r = Request(CMD_LOGIN, 1, "PC", "u");
  r.value = 99;
  r = Send(r);
  EXPECT_EQ(r.result, RESULT_TABLE_FULL);
  EXPECT_EQ(r.value, 99u);
  EXPECT_EQ(Messages(), std::vector<std::string>{"Users overflow"});
  EXPECT_EQ(table.TotalUserCount(), 65536);
  EXPECT_EQ(users.rows.size(), 65536u);
  for (std::uint32_t i = kMaxClientIndex + 1; i < kTableSlots; ++i) {
    ASSERT_EQ(table.Client(i), nullptr) << i;
  }

  // The highest index travels in a command word like any other.
  Device(0xFFFF, "PC", "u");
  ASSERT_EQ(device.calls.size(), 1u);
  ASSERT_EQ(Logout(0xFFFF, "PC", "u").result, RESULT_OK);
  EXPECT_EQ(table.Client(kMaxClientIndex), nullptr);
  EXPECT_EQ(Login("PC", "u").value, kMaxClientIndex);
  ASSERT_EQ(Logout(3, "PC", "u").result, RESULT_OK);
  EXPECT_EQ(Login("PC", "u").value, 3u);
  EXPECT_EQ(Login("PC", "u").result, RESULT_TABLE_FULL);
}

TEST_F(ClientTableTest, SessionBelongsToTheAddressItLoggedInFrom) {
  Login("PC01", "alice");
  EXPECT_EQ(table.Client(0)->peer_address, kWorkstationA);
  const std::size_t lines = monitor.lines.size();

  // The right names from another workstation: refused like other names, nothing logged.
  peer = kWorkstationB;
  EXPECT_EQ(Logout(0, "PC01", "alice").result, RESULT_NOT_OWNER);
  RequestRecord d = Request(CMD_DEVICE, 0, "PC01", "alice");
  d.value = 17;
  d = Send(d);
  EXPECT_EQ(d.result, RESULT_NOT_OWNER);
  EXPECT_EQ(d.value, 17u);
  EXPECT_TRUE(device.calls.empty());
  EXPECT_EQ(monitor.lines.size(), lines);
  EXPECT_EQ(table.TotalUserCount(), 1);
  EXPECT_EQ(users.rows.size(), 1u);

  // The same workstation may log in again from its new address: a second session.
  EXPECT_EQ(Login("PC01", "alice").value, 1u);
  EXPECT_EQ(table.Client(1)->peer_address, kWorkstationB);
  EXPECT_EQ(Logout(1, "PC01", "alice").result, RESULT_OK);

  // With the binding off, the names alone decide, as for a network whose addresses change.
  settings.BindSessionToAddress = 0;
  EXPECT_EQ(Device(0, "PC01", "alice").result, 0u);
  EXPECT_EQ(device.calls.size(), 1u);
  EXPECT_EQ(Logout(0, "PC01", "other").result, RESULT_NOT_OWNER);
  EXPECT_EQ(Logout(0, "PC01", "alice").result, RESULT_OK);
  EXPECT_EQ(table.TotalUserCount(), 0);
}

SystemTime Plus(SystemTime t, int seconds) {
  // Enough calendar for the tests: seconds, minutes, hours, days within April 2006.
  int total = ((t.day * 24 + t.hour) * 60 + t.minute) * 60 + t.second + seconds;
  t.second = static_cast<std::uint16_t>(total % 60);
  total /= 60;
  t.minute = static_cast<std::uint16_t>(total % 60);
  total /= 60;
  t.hour = static_cast<std::uint16_t>(total % 24);
  t.day = static_cast<std::uint16_t>(total / 24);
  return t;
}

TEST_F(ClientTableTest, IdleSessionsAreClearedAfterSessionTimeout) {
  settings.SessionTimeout = 90;  // an hour and a half: the limit crosses the hour
  const SystemTime start = clock.now;
  Login("PC00", "u0");
  Login("PC01", "u1");
  Login("PC02", "u2");
  // u1 calls 30 s after the login, u2 one second before the check: their clocks start later.
  clock.now = Plus(start, 30);
  Device(1, "PC01", "u1");
  clock.now = Plus(start, 90 * 60 - 1);
  Device(2, "PC02", "u2");

  struct Step {
    int at;  // seconds after the logins
    std::vector<std::string> left;
  };
  const Step steps[] = {
      {90 * 60 - 1, {"u0", "u1", "u2"}},  // just before the limit: nobody goes
      {90 * 60, {"u1", "u2"}},            // u0 reaches it
      {90 * 60 + 29, {"u1", "u2"}},      {90 * 60 + 31, {"u2"}},  // u1 is past it
      {2 * 90 * 60 - 2, {"u2"}},         {2 * 90 * 60 + 5, {}},
  };
  std::vector<std::string> cleared;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.at);
    clock.now = Plus(start, step.at);
    const std::size_t before = monitor.lines.size();
    const std::uint32_t n = table.ExpireSessions();
    std::vector<std::string> left;
    for (std::uint32_t i = 0; i < 3; ++i) {
      if (table.Client(i) != nullptr)
        left.push_back(Name(table.Client(i)->user_name, kUserNameSize));
    }
    EXPECT_EQ(left, step.left);
    EXPECT_EQ(table.TotalUserCount(), static_cast<std::int32_t>(step.left.size()));
    EXPECT_EQ(users.rows.size(), step.left.size());
    EXPECT_EQ(monitor.lines.size() - before, n);
    for (std::size_t k = 0; k < n; ++k) cleared.push_back(monitor.lines[n - 1 - k]);
  }
  ASSERT_EQ(cleared.size(), 3u);
  EXPECT_EQ(cleared[0], FormatLogLine(Plus(start, 90 * 60), "\\\\PC00\\u0 is cleared by timeout"));
  EXPECT_EQ(cleared[1].substr(20), "\\\\PC01\\u1 is cleared by timeout");
  EXPECT_EQ(cleared[2].substr(20), "\\\\PC02\\u2 is cleared by timeout");
  // A cleared session's index is free and its requests are answered as for an empty slot.
  EXPECT_EQ(Device(0, "PC00", "u0").result, RESULT_NO_CLIENT);
}

TEST_F(ClientTableTest, NoSessionTimeoutOrAClockSetBackKeepsSessions) {
  const SystemTime start = clock.now;
  Login("PC00", "u0");
  settings.SessionTimeout = 0;  // the default: never
  clock.now = Plus(start, 20 * 86400);
  EXPECT_EQ(table.ExpireSessions(), 0u);
  settings.SessionTimeout = 1;
  clock.now = Plus(start, -3600);  // the clock set back an hour
  EXPECT_EQ(table.ExpireSessions(), 0u);
  EXPECT_EQ(table.TotalUserCount(), 1);
  // The check itself leaves the session's time alone.
  clock.now = Plus(start, 60);
  EXPECT_EQ(table.ExpireSessions(), 1u);
  EXPECT_EQ(table.TotalUserCount(), 0);
}

// A host that fills the table and goes on logging in: the first refusal writes "Users
// overflow", the rest are counted, and the count is written at most once a minute, by the
// timer's check or by the next refusal, so that a flood cannot grow the log.
TEST_F(ClientTableTest, OverflowFloodIsLoggedOnceAndThenCountedAtMostEachMinute) {
  settings.LogInfoTo = kLogToNone;
  for (std::uint32_t i = 0; i <= kMaxClientIndex; ++i) {
    ASSERT_EQ(Login("PC", "u").result, RESULT_OK);
  }
  settings.LogInfoTo = kLogToBoth;
  const SystemTime start = clock.now;  // 9:05:07

  struct Step {
    int at;      // seconds after the table filled
    int logins;  // refused logins at that time, before the timer's check
    std::vector<std::string> lines;
  };
  const Step steps[] = {
      {0, 500, {"Users overflow"}},
      {59, 1, {}},  // within the minute: counted
      {60, 0, {"Users overflow: 500 more logins refused since 9:05:07"}},
      {61, 0, {}},  // nothing waits
      {90, 3, {}},
      // The first refusal after the minute writes the count, itself included.
      {150, 1, {"Users overflow: 4 more logins refused since 9:06:07"}},
      {200, 0, {}},
      {211, 1, {"Users overflow"}},  // a quiet minute: a refusal alone has its own line
      {212, 2, {}},
      {100, 0, {"Users overflow: 2 more logins refused since 9:08:38"}},  // clock set back
      {101, 1, {}},
      // The next day at nearly the same time of day: a minute has passed.
      {86400 + 101, 0, {"Users overflow: 1 more login refused since 9:06:47"}},
  };
  std::uint32_t refused = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.at);
    clock.now = Plus(start, step.at);
    const std::size_t before = monitor.lines.size();
    for (int i = 0; i < step.logins; ++i) {
      RequestRecord r = Request(CMD_LOGIN, 1, "PC", "u");
      r.value = 99;
      r = Send(r);
      ASSERT_EQ(r.result, RESULT_TABLE_FULL);
      ASSERT_EQ(r.value, 99u);
      ++refused;
    }
    table.LogRefusalCounts();
    const std::vector<std::string> all = Messages();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()),
              step.lines);
  }
  EXPECT_EQ(refused, 509u);
  EXPECT_EQ(table.TotalUserCount(), 65536);
  EXPECT_EQ(users.rows.size(), 65536u);

  // The per-address limit has its own line: a host at its limit is named even while the
  // overflow lines are held back. The whole table is A's.
  settings.MaxSessionsPerAddress = kMaxMaxSessionsPerAddress;
  const std::size_t before = monitor.lines.size();
  peer = kWorkstationB;
  EXPECT_EQ(Login("PC", "u").result, RESULT_TABLE_FULL);  // overflow, counted
  peer = kWorkstationA;
  EXPECT_EQ(Login("PC", "u").result, RESULT_TABLE_FULL);
  ASSERT_EQ(monitor.lines.size(), before + 1);
  EXPECT_EQ(Messages().back(),
            "Too many sessions per address: \\\\PC\\u from 192.168.10.1 refused "
            "(MaxSessionsPerAddress=65536)");
}

TEST_F(ClientTableTest, MaxSessionsPerAddressRefusesTheLoginBeyondIt) {
  settings.MaxSessionsPerAddress = 10;
  for (char digit = '0'; digit <= '9'; ++digit) {
    ASSERT_EQ(Login("PC01", std::string{'u', digit}).result, RESULT_OK) << digit;
  }
  RequestRecord r = Request(CMD_LOGIN, 1, "PC01", "eleventh");
  r.value = 99;
  r = Send(r);
  EXPECT_EQ(r.result, RESULT_TABLE_FULL);
  EXPECT_EQ(r.value, 99u);
  EXPECT_EQ(table.TotalUserCount(), 10);
  EXPECT_EQ(users.rows.size(), 10u);
  EXPECT_EQ(table.Client(10), nullptr);
  EXPECT_EQ(Messages().back(),
            "Too many sessions per address: \\\\PC01\\eleventh from 192.168.10.1 refused "
            "(MaxSessionsPerAddress=10)");
  const std::size_t lines = monitor.lines.size();

  // Another workstation is served; further refusals of the first are only counted.
  peer = kWorkstationB;
  EXPECT_EQ(Login("PC02", "bob").value, 10u);
  peer = kWorkstationA;
  EXPECT_EQ(Login("PC01", "again").result, RESULT_TABLE_FULL);
  EXPECT_EQ(monitor.lines.size(), lines + 1);  // bob's login line only

  // Every way a session ends gives its address room again: the logout, the operator's
  // clear, the time-out.
  ASSERT_EQ(Logout(0, "PC01", "u0").result, RESULT_OK);
  EXPECT_EQ(Login("PC01", "again").value, 0u);
  EXPECT_EQ(Login("PC01", "again").result, RESULT_TABLE_FULL);
  ASSERT_EQ(table.ClientClear(1), RESULT_OK);
  EXPECT_EQ(Login("PC01", "again").value, 1u);
  EXPECT_EQ(Login("PC01", "again").result, RESULT_TABLE_FULL);

  clock.now = Plus(clock.now, 60);
  table.LogRefusalCounts();
  EXPECT_EQ(Messages().back(),
            "Too many sessions per address: 3 more logins refused since 9:05:07, the last from "
            "192.168.10.1");
  settings.SessionTimeout = 1;
  EXPECT_EQ(table.ExpireSessions(), 11u);
  EXPECT_EQ(Login("PC01", "later").value, 0u);
}

// A limit set while sessions are in counts them; the count goes on with the limit off.
TEST_F(ClientTableTest, ALimitSetLaterCountsTheSessionsAlreadyIn) {
  settings.BindSessionToAddress = 0;
  EXPECT_FALSE(table.NeedsPeerAddress());
  for (int i = 0; i < 3; ++i) Login("PC01", "a");
  peer = kWorkstationB;
  Login("PC02", "b");

  settings.MaxSessionsPerAddress = 3;
  EXPECT_TRUE(table.NeedsPeerAddress());  // the listener must pass the address
  EXPECT_EQ(Login("PC02", "b").value, 4u);
  peer = kWorkstationA;
  EXPECT_EQ(Login("PC01", "a").result, RESULT_TABLE_FULL);

  settings.MaxSessionsPerAddress = 0;
  EXPECT_EQ(Login("PC01", "a").value, 5u);
  ASSERT_EQ(Logout(0, "PC01", "a").result, RESULT_OK);
  settings.MaxSessionsPerAddress = 4;  // A holds 1, 2 and 5
  EXPECT_EQ(Login("PC01", "a").value, 0u);
  EXPECT_EQ(Login("PC01", "a").result, RESULT_TABLE_FULL);
}

TEST_F(ClientTableTest, FreeClientTableReleasesEveryRecord) {
  Login("PC00", "u0");
  Login("PC01", "u1");
  table.FreeClientTable();
  EXPECT_EQ(table.Client(0), nullptr);
  EXPECT_EQ(table.Client(1), nullptr);
  // The window is closing: its rows and the count are left alone.
  EXPECT_EQ(table.TotalUserCount(), 2);
  EXPECT_EQ(users.rows.size(), 2u);
}

// The service's stop: every session cleared with its own line, in slot order, rows removed,
// slots free for the next run's logins; a second call finds nobody.
TEST_F(ClientTableTest, ClearEverySessionLogsOneLineEach) {
  Login("PC00", "u0");
  Login("PC01", "u1");
  Login("PC02", "u2");
  Logout(1, "PC01", "u1");
  const std::size_t before = monitor.lines.size();
  EXPECT_EQ(table.ClearEverySession("is cleared: the service stops"), 2u);
  const std::vector<std::string> all = Messages();
  ASSERT_EQ(monitor.lines.size() - before, 2u);
  EXPECT_EQ(all[all.size() - 2], "\\\\PC00\\u0 is cleared: the service stops");
  EXPECT_EQ(all[all.size() - 1], "\\\\PC02\\u2 is cleared: the service stops");
  EXPECT_EQ(table.TotalUserCount(), 0);
  EXPECT_TRUE(users.rows.empty());
  EXPECT_EQ(table.Client(0), nullptr);
  EXPECT_EQ(table.Client(2), nullptr);
  EXPECT_EQ(table.ClearEverySession("again"), 0u);
  EXPECT_EQ(monitor.lines.size() - before, 2u);
}

}  // namespace

// A table built over memory that held something else: its free-slot bits past the last slot
// must not read as free, or the free-slot search looks past its bit arrays (which the
// sanitizer build reports); logins fill 0 to 65535 in order and the next one finds the table
// full. The dirty memory alternates zero and all-ones words, in both
// phases, so that one of them leaves the last free-slot word clear and its summary word set.
TEST(ClientTableMemory, FullTableOverDirtyMemoryAnswersTableFull) {
  for (std::size_t phase : {0u, 8u}) {
    SCOPED_TRACE(phase);
    Settings settings;
    settings.LogInfoTo = kLogToNone;
    FakeClock clock;
    FakeLogFile file;
    FakeDevice device;
    EventLog log{settings, clock, file};
    alignas(ClientTable) static unsigned char storage[sizeof(ClientTable)];
    for (std::size_t o = 0; o < sizeof storage; ++o) storage[o] = ((o + phase) / 8) % 2 ? 0xFF : 0;
    ClientTable* table = new (storage) ClientTable(settings, log, device, clock);

    std::uint32_t last = RESULT_OK;
    for (std::uint32_t i = 0; i <= kTableSlots && last == RESULT_OK; ++i) {
      RequestRecord r = Request(CMD_LOGIN, 1, "PC", "u");
      table->ProcessRequest(r, kWorkstationA);
      last = r.result;
      if (last == RESULT_OK) {
        ASSERT_EQ(r.value, i);
      }
    }
    EXPECT_EQ(last, RESULT_TABLE_FULL);
    EXPECT_EQ(table->TotalUserCount(), static_cast<std::int32_t>(kMaxClientIndex + 1));
    table->~ClientTable();
  }
}

// ---- device calls handed over: PrepareRequest, FinishDeviceCall, UndoLogin ----------------

class HandOverTest : public ClientTableTest {
 protected:
  // A device call as the listener passes it on: prepared, not carried out.
  bool Prepare(RequestRecord& r, DeviceCallTicket& ticket) {
    ScrambleParams(r);
    return table.PrepareRequest(r, peer, ticket);
  }
};

TEST_F(HandOverTest, DeviceCallOfALoginIsPreparedNotCarriedOut) {
  Login("PC01", "alice");
  RequestRecord r = Request(CMD_DEVICE, 0, "PC01", "alice");
  r.param1 = 0x0001ABCD;
  r.param2 = 0xFFFF0000;
  DeviceCallTicket ticket;
  ASSERT_TRUE(Prepare(r, ticket));
  EXPECT_TRUE(device.calls.empty());
  EXPECT_EQ(r.param1, 0x0001ABCDu);  // unscrambled, ready for the box
  EXPECT_EQ(r.param2, 0xFFFF0000u);
  EXPECT_EQ(r.port, 3u);
  EXPECT_EQ(ticket.index, 0u);
  EXPECT_EQ(ticket.login_serial, table.Client(0)->login_serial);

  // Everything else, and a call that is refused, is answered in place.
  RequestRecord refused = Request(CMD_DEVICE, 0, "PC01", "mallory");
  EXPECT_FALSE(Prepare(refused, ticket));
  EXPECT_EQ(refused.result, RESULT_NOT_OWNER);
  RequestRecord empty = Request(CMD_DEVICE, 7, "PC01", "alice");
  EXPECT_FALSE(Prepare(empty, ticket));
  EXPECT_EQ(empty.result, RESULT_NO_CLIENT);
  RequestRecord login = Request(CMD_LOGIN, 1, "PC02", "bob");
  EXPECT_FALSE(Prepare(login, ticket));
  EXPECT_EQ(login.result, RESULT_OK);
  EXPECT_TRUE(device.calls.empty());
}

TEST_F(HandOverTest, FinishCountsOnlyAgainstTheSameLogin) {
  clock.tick = true;
  Login("PC01", "alice");
  RequestRecord r = Request(CMD_DEVICE, 0, "PC01", "alice");
  DeviceCallTicket ticket;
  ASSERT_TRUE(Prepare(r, ticket));
  const SystemTime before = table.Client(0)->last_access_time;
  table.FinishDeviceCall(ticket, 5);
  EXPECT_EQ(table.Client(0)->failure_count, 1);
  EXPECT_NE(table.Client(0)->last_access_time.second, before.second);
  table.FinishDeviceCall(ticket, 0);
  EXPECT_EQ(table.Client(0)->failure_count, 1);

  // The slot went to another login while the call was out: that login is left alone.
  Logout(0, "PC01", "alice");
  Login("PC02", "bob");
  const SystemTime bobs = table.Client(0)->last_access_time;
  table.FinishDeviceCall(ticket, 5);
  EXPECT_EQ(table.Client(0)->failure_count, 0);
  EXPECT_EQ(table.Client(0)->last_access_time.second, bobs.second);
}

TEST_F(HandOverTest, UndoneLoginEmptiesItsSlotWithALine) {
  Login("PC01", "alice");
  const std::uint64_t serial = table.Client(0)->login_serial;
  EXPECT_TRUE(table.UndoLogin(0, serial));
  EXPECT_EQ(table.Client(0), nullptr);
  EXPECT_EQ(table.TotalUserCount(), 0);
  EXPECT_EQ(users.rows.size(), 0u);
  EXPECT_EQ(Messages().back(),
            "\\\\PC01\\alice is logged out again: the answer to its login could not be sent");
  // Only that login: another one in the slot stays.
  Login("PC02", "bob");
  EXPECT_FALSE(table.UndoLogin(0, serial));
  EXPECT_NE(table.Client(0), nullptr);
}
