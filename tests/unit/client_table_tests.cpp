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

  // Sends a request through ProcessRequest as a client would: parameter words scrambled.
  RequestRecord Send(RequestRecord r) {
    ScrambleParams(r);
    table.ProcessRequest(r);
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
  EXPECT_EQ(c->user_list_row, 0);
  EXPECT_EQ(table.TotalUserCount(), 1);

  ASSERT_EQ(users.rows.size(), 1u);
  EXPECT_EQ(users.rows[0].text, "  5   \t PC01           \t alice               \t  9:05:07");
  EXPECT_EQ(users.rows[0].data, 0u);
  EXPECT_EQ(Messages(), std::vector<std::string>{"\\\\PC01\\alice logged in successfully"});

  // The second login takes the next slot and row.
  r = Login("PC02", "bob", 65535);
  EXPECT_EQ(r.value, 1u);
  EXPECT_EQ(table.Client(1)->user_list_row, 1);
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
  EXPECT_EQ(table.Client(0)->user_list_row, 1);
  EXPECT_EQ(table.Client(1)->user_list_row, 0);
  ASSERT_EQ(users.rows.size(), 2u);
  EXPECT_EQ(users.rows[0].data, 1u);
  EXPECT_EQ(users.rows[1].data, 0u);
}

TEST_F(ClientTableTest, RowsBelowADeletedRowMoveUp) {
  Login("PC00", "u0");
  Login("PC01", "u1");
  Login("PC02", "u2");
  ASSERT_EQ(Logout(1, "PC01", "u1").result, RESULT_OK);
  EXPECT_EQ(table.Client(0)->user_list_row, 0);
  EXPECT_EQ(table.Client(2)->user_list_row, 1);
  ASSERT_EQ(users.rows.size(), 2u);
  EXPECT_NE(users.rows[0].text.find("PC00"), std::string::npos);
  EXPECT_NE(users.rows[1].text.find("PC02"), std::string::npos);
  EXPECT_EQ(users.rows[1].data, 2u);
  // The rows still name their clients: clearing through the item data removes the right one.
  EXPECT_EQ(table.ClientClear(static_cast<std::int32_t>(users.rows[1].data)), RESULT_OK);
  EXPECT_EQ(table.Client(0)->user_list_row, 0);
  EXPECT_EQ(Messages().back(), "\\\\PC02\\u2 is cleared by the Administrator");
}

TEST_F(ClientTableTest, RefusedRowsStayRowlessAndRealRowsStayInStep) {
  for (int refusal : {kListError, kListNoRoom}) {
    SCOPED_TRACE(refusal);
    users.refuse_with = refusal;
    RequestRecord a = Login("PCA", "a");  // slot 0, no row
    users.refuse_with = 0;
    EXPECT_EQ(a.result, RESULT_OK);
    EXPECT_EQ(table.Client(0)->user_list_row, refusal);
    const std::vector<std::string> m = Messages();
    ASSERT_GE(m.size(), 2u);
    EXPECT_EQ(m[m.size() - 2], "A error ocured when building the new client table");
    EXPECT_EQ(m[m.size() - 1], "\\\\PCA\\a logged in successfully");

    Login("PCB", "b");  // slot 1, row 0
    Login("PCC", "c");  // slot 2, row 1
    ASSERT_EQ(Logout(1, "PCB", "b").result, RESULT_OK);
    // The rowless record stands before the others in the table; the renumbering must still
    // reach the record after it, and must not turn the rowless one into a real row.
    EXPECT_EQ(table.Client(2)->user_list_row, 0);
    EXPECT_EQ(table.Client(0)->user_list_row, refusal);
    ASSERT_EQ(users.rows.size(), 1u);
    EXPECT_EQ(users.rows[0].data, 2u);

    // The logout of the rowless client deletes no row and renumbers nothing.
    const int deletes = users.deletes;
    ASSERT_EQ(Logout(0, "PCA", "a").result, RESULT_OK);
    EXPECT_EQ(users.deletes, deletes);
    EXPECT_EQ(users.rows.size(), 1u);
    EXPECT_EQ(table.Client(2)->user_list_row, 0);
    ASSERT_EQ(table.ClientClear(2), RESULT_OK);
    EXPECT_EQ(table.TotalUserCount(), 0);
    EXPECT_TRUE(users.rows.empty());
  }
}

TEST_F(ClientTableTest, NoUserListYetMeansNoRow) {
  table.SetUserList(nullptr);
  EXPECT_EQ(Login("PC01", "alice").result, RESULT_OK);
  EXPECT_LT(table.Client(0)->user_list_row, 0);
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

TEST_F(ClientTableTest, FullTable) {
  settings.LogInfoTo = kLogToNone;
  for (std::uint32_t i = 0; i < kTableSlots; ++i) {
    RequestRecord r = Login("PC", "u", static_cast<std::uint16_t>(i));
    ASSERT_EQ(r.result, RESULT_OK);
    ASSERT_EQ(r.value, i);
  }
  EXPECT_EQ(table.TotalUserCount(), static_cast<std::int32_t>(kTableSlots));
  settings.LogInfoTo = kLogToBoth;

  RequestRecord r = Login("PC", "u");
  EXPECT_EQ(r.result, RESULT_TABLE_FULL);
  EXPECT_EQ(Messages(), std::vector<std::string>{"Users overflow"});
  EXPECT_EQ(table.TotalUserCount(), static_cast<std::int32_t>(kTableSlots));
  EXPECT_EQ(users.rows.size(), kTableSlots);

  // Indexes above 65535 cannot be named in a command word: a device call for 66048 reaches
  // slot 66048 & 0xFFFF = 512; only the clear reaches the high slots.
  Device(static_cast<std::uint16_t>(66048), "PC", "u");
  ASSERT_EQ(device.calls.size(), 1u);
  EXPECT_EQ(table.ClientClear(66048), RESULT_OK);
  EXPECT_EQ(table.Client(66048), nullptr);
  EXPECT_EQ(table.ClientClear(65536), RESULT_OK);
  // The lowest free slot is given first, then the next.
  EXPECT_EQ(Login("PC", "u").value, 65536u);
  EXPECT_EQ(Login("PC", "u").value, 66048u);
  ASSERT_EQ(Logout(3, "PC", "u").result, RESULT_OK);
  EXPECT_EQ(Login("PC", "u").value, 3u);
  EXPECT_EQ(Login("PC", "u").result, RESULT_TABLE_FULL);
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

}  // namespace

// A table built over memory that held something else: its free-slot bits past the last slot
// must not read as free, or a full table looks past its bit arrays for a free slot (which the
// sanitizer build reports). The dirty memory alternates zero and all-ones words, in both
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
      table->ProcessRequest(r);
      last = r.result;
      if (last == RESULT_OK) {
        EXPECT_LT(r.value, kTableSlots);
      }
    }
    EXPECT_EQ(last, RESULT_TABLE_FULL);
    EXPECT_EQ(table->TotalUserCount(), static_cast<std::int32_t>(kTableSlots));
    table->~ClientTable();
  }
}
