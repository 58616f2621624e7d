// Fuzz target for the request core: arbitrary sequences of request records, administrator
// clears, log monitor clears and changes of settings and surroundings, run against a client
// table with in-memory panes, a log file in a string, a fixed clock and the simulated box in
// memory only. A reference model of the table, the user list, the log monitor and the log
// file predicts every answer and every line; any difference, or a broken table invariant,
// aborts with a message.
//
// Input: one header byte, then steps of one control byte and one 76-byte record (a shorter
// tail is padded with zeros).
//   header bit 0      the log file cannot be opened
//   header bits 1-2   starting log destination, 40004 + value
//   header bits 3-5   starting LogHistory (kHistories)
//   header bit 6      starting BoxPort 0 instead of 6
//   control bits 0-2  what the step does; bits 3-7 (flags) shape it:
//     0 login          flags 1: names of a logged-in client; 2: names that fill their fields
//     1 logout,        flags 1: index of a logged-in client, else small (or raw with 0x10);
//     2 device call      2: that client's names; 4: one letter's case turned; 8 (device call):
//                        a box function and an address near the box memory
//     3 raw request    the command's high half a near miss of the kinds (flags 1: raw)
//     4 admin clear    flags 1: a logged-in index, 2: raw 32-bit, else small;
//                        4: with the login serial, 8: with a stale serial
//     5 "Clear Log Window"
//     6 settings       LogInfoTo, LogHistory and BoxPort from the record; flags 0x10:
//                        BindSessionToAddress off; MaxSessionsPerAddress the record's
//                        third reserved byte modulo 8 (0: no limit)
// Requests come from 127.0.0.1, or from 127.0.0.2 when bit 0 of the record's second reserved
// byte is set.
//     7 surroundings   flags 0: pane refusals and forced device status; 1: the clock;
//                        2: a run of up to 256 logins; 3: fill the table (see Surroundings)
// After every step the window timer's checks of the table run (the counts of refused logins).
#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client_table.h"
#include "core_fakes.h"
#include "core_interfaces.h"
#include "event_log.h"
#include "request_record.h"
#include "server_settings.h"
#include "simulated_box.h"

namespace {

using namespace orvane;

[[noreturn]] void Broken(int line, const char* condition, const char* format, ...) {
  std::fprintf(stderr, "\nfuzz_request_core: invariant broken (line %d): %s\n  ", line, condition);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fprintf(stderr, "\n");
  std::abort();
}

#define CHECK(condition, ...)                                    \
  do {                                                           \
    if (!(condition)) Broken(__LINE__, #condition, __VA_ARGS__); \
  } while (0)

// ORVANE_FUZZ_TRACE=1 prints every request and clear with its answer, to follow a finding.
bool Tracing() {
  static const bool on = std::getenv("ORVANE_FUZZ_TRACE") != nullptr;
  return on;
}

// ORVANE_FUZZ_FULL_TABLE=1 lets inputs fill all 65536 indexes (see Surroundings).
bool FullTableAllowed() {
  static const bool on = std::getenv("ORVANE_FUZZ_FULL_TABLE") != nullptr;
  return on;
}

// ---------------------------------------------------------------------------------------
// Surroundings

enum Refusal : std::uint32_t { kAccept, kRefuseError, kRefuseNoRoom, kRefuseEveryOther };

// What a pane answers to its attempt-th insertion: 0 to accept, or the refusal value.
int RefusalFor(Refusal mode, std::uint64_t attempt) {
  switch (mode) {
    case kAccept:
      return 0;
    case kRefuseError:
      return kListError;
    case kRefuseNoRoom:
      return kListNoRoom;
    case kRefuseEveryOther:
      return attempt % 2 == 1 ? kListNoRoom : 0;
  }
  return 0;
}

// The panes' refusal fields for a mode.
void SetRefusal(Refusal mode, int& refuse_with, bool& odd_only) {
  refuse_with = mode == kAccept ? 0 : mode == kRefuseError ? kListError : kListNoRoom;
  odd_only = mode == kRefuseEveryOther;
}

// ---------------------------------------------------------------------------------------
// Reference model

// A name as stored and shown: at most size - 1 bytes up to the NUL, control bytes as '?'.
std::string Shown(const char* field, std::size_t size) {
  std::string s;
  for (std::size_t i = 0; i + 1 < size && field[i] != '\0'; ++i) {
    const unsigned char b = static_cast<unsigned char>(field[i]);
    s += (b < 0x20 || b == 0x7F) ? '?' : field[i];
  }
  return s;
}

bool SameField(const char* a, const char* b, std::size_t size) {
  for (std::size_t i = 0; i + 1 < size; ++i) {
    if (a[i] != b[i]) return false;
    if (a[i] == '\0') return true;
  }
  return true;
}

std::string Stamp(const SystemTime& t) {
  char s[80];
  std::snprintf(s, sizeof s, " %d/%d/%d %2d:%02d:%02d  ", t.month, t.day, t.year, t.hour, t.minute,
                t.second);
  return s;
}

struct ModelClient {
  bool used = false;
  char computer[kComputerNameSize] = {};
  char user[kUserNameSize] = {};
  std::int32_t program = 0;
  std::int32_t failures = 0;
  std::int32_t row = -1;
  std::uint32_t address = 0;
  SystemTime login{};
  SystemTime last_access{};
};

bool SameTime(const SystemTime& a, const SystemTime& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

class Harness {
 public:
  explicit Harness(std::uint8_t header) : clients_(Clients()), position_(Positions()) {
    file_.can_open = (header & 1) == 0;
    settings_.LogInfoTo = kLogToNone + ((header >> 1) & 3);
    static constexpr std::uint32_t kHistories[8] = {100, 1, 2, 3, 5, 10, 5000, 4};
    settings_.LogHistory = kHistories[(header >> 3) & 7];
    settings_.BoxPort = (header & 0x40) ? 0 : 6;

    log_ = std::make_unique<EventLog>(settings_, clock_, file_);
    table_ = std::make_unique<ClientTable>(settings_, *log_, device_, clock_);

    // Start-up as the window does it: the file, then the panes, then the start line.
    log_->OpenLogFile();
    CHECK(log_->FileOpen() == file_.can_open, "log file open state %d, expected %d",
          log_->FileOpen(), file_.can_open);
    const SystemTime opened_at = clock_.now;
    clock_.now.second = 8;  // the held-back line must keep the time of the failed opening
    table_->SetUserList(&list_);
    log_->AttachMonitor(&monitor_);
    if (!file_.can_open && ToMonitor())
      MonitorLine(Stamp(opened_at) + "A error occured when open the log file");
    Log("ORVANE-SERVER START");
    log_->WriteLog("ORVANE-SERVER START");
    VerifyLog();
  }

  void Run(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kStep = 1 + kRecordSize;
    for (std::size_t at = 0; at < size; at += kStep) {
      std::uint8_t bytes[kStep] = {};
      std::memcpy(bytes, data + at, std::min(kStep, size - at));
      RequestRecord record;
      std::memcpy(&record, bytes + 1, kRecordSize);
      DoStep(bytes[0], record);
      // The timer's check between two messages.
      table_->LogRefusalCounts();
      ModelRefusalCounts(table_full_);
      ModelRefusalCounts(address_full_);
      VerifyLog();
      VerifyTable(ScanLimit());
    }
  }

  void Finish() {
    VerifyTable(kTableSlots);
    CHECK(table_->Client(-1) == nullptr && table_->Client(kTableSlots) == nullptr,
          "a client outside the table");
    const std::int32_t count = table_->TotalUserCount();
    const std::size_t rows = list_.rows.size();
    // Shutdown: "Box closed", then the records are released and the file closed.
    Log("Box closed");
    log_->WriteLog("Box closed");
    VerifyLog();
    table_->FreeClientTable();
    // The full scan above found every slot from next_fresh_ on empty.
    for (std::uint32_t i = 0; i < next_fresh_; ++i) {
      CHECK(table_->Client(i) == nullptr, "slot %u occupied after FreeClientTable", i);
    }
    CHECK(table_->TotalUserCount() == count && list_.rows.size() == rows,
          "FreeClientTable changed the count or the rows");
    log_->CloseLogFile();
    CHECK(!file_.open && !log_->FileOpen(), "log file still open after CloseLogFile");
    table_.reset();
    log_.reset();
    for (std::uint32_t i = 0; i < next_fresh_; ++i) {
      clients_[i] = ModelClient{};
      position_[i] = -1;
    }
  }

 private:
  static constexpr std::uint32_t kFillMarker = 0x4C4C5546;  // "FULL"
  enum Step {
    kLogin,
    kLogout,
    kDeviceCall,
    kRawRequest,
    kClear,
    kClearMonitor,
    kSettings,
    kSurroundings
  };

  Settings settings_;
  fakes::FakeClock clock_;
  fakes::FakeLogFile file_;
  fakes::FakeLogMonitor monitor_;
  fakes::FakeUserList list_;
  SimulatedBox box_;  // memory only: what the device calls reach unless a status is forced
  fakes::FakeDevice device_;
  Refusal list_refusal_ = kAccept;
  Refusal monitor_refusal_ = kAccept;
  std::unique_ptr<EventLog> log_;
  std::unique_ptr<ClientTable> table_;

  // Model of the table: the clients, the occupied indexes (for picking one), the lowest free
  // slot (every index below next_fresh_ that is not in holes_ is occupied), the user list rows.
  // The per-slot arrays are allocated once for the whole run and given back clean by Finish,
  // which resets every slot below next_fresh_ (no other slot is ever touched).
  static std::vector<ModelClient>& Clients() {
    static std::vector<ModelClient> clients(kTableSlots);
    return clients;
  }
  static std::vector<std::int32_t>& Positions() {
    static std::vector<std::int32_t> positions(kTableSlots, -1);
    return positions;
  }
  std::vector<ModelClient>& clients_;
  std::vector<std::uint32_t> occupied_;
  std::vector<std::int32_t>& position_;  // index -> place in occupied_
  std::uint32_t next_fresh_ = 0;
  std::set<std::uint32_t> holes_;
  std::vector<std::uint32_t> rows_;  // row -> client index
  std::uint64_t list_attempts_ = 0;
  std::uint64_t expected_deletes_ = 0;
  bool filled_ = false;
  std::uint32_t sessions_from_[2] = {};  // per peer, 127.0.0.1 and 127.0.0.2

  // Refused logins of one reason: the first gets its line, later ones are counted while the
  // last line is less than a minute old (same date, 0 to 59 s of the day later), and the count
  // is written by the first refusal or timer check after that.
  struct ModelRefusals {
    const char* reason;
    bool names_address;
    bool written = false;
    SystemTime last{};
    std::uint32_t unwritten = 0;
    std::uint32_t last_address = 0;
  };
  ModelRefusals table_full_{"Users overflow", false};
  ModelRefusals address_full_{"Too many sessions per address", true};

  // Model of the log: lines not yet checked in the file, the monitor's lines.
  std::string file_expected_;
  std::size_t file_checked_ = 0;
  std::vector<std::string> monitor_expected_;
  std::uint64_t monitor_attempts_ = 0;

  bool ToMonitor() const {
    return settings_.LogInfoTo == kLogToMonitor || settings_.LogInfoTo == kLogToBoth;
  }
  bool ToFile() const {
    return (settings_.LogInfoTo == kLogToFile || settings_.LogInfoTo == kLogToBoth) &&
           file_.can_open;
  }

  void MonitorLine(const std::string& line) {
    if (RefusalFor(monitor_refusal_, monitor_attempts_++) != 0) return;
    monitor_expected_.insert(monitor_expected_.begin(), line);
    while (monitor_expected_.size() > settings_.LogHistory) monitor_expected_.pop_back();
  }

  // One WriteLog the core is expected to make. A line the monitor refuses still goes to the
  // file: the file is the lasting record.
  void Log(const std::string& message) {
    const std::string line = Stamp(clock_.now) + message;
    if (ToMonitor()) MonitorLine(line);
    if (ToFile()) file_expected_ += line + "\r\n";
  }

  void VerifyLog() {
    const std::string written = file_.contents.substr(file_checked_);
    CHECK(written == file_expected_, "log file got\n[%s]\n  expected\n[%s]", written.c_str(),
          file_expected_.c_str());
    file_checked_ = file_.contents.size();
    file_expected_.clear();
    CHECK(monitor_.attempts == monitor_attempts_, "%llu monitor insertions, expected %llu",
          static_cast<unsigned long long>(monitor_.attempts),
          static_cast<unsigned long long>(monitor_attempts_));
    // The file is written whole and only while open; the event log trims the oldest lines,
    // which lie at the bottom.
    CHECK(file_.cuts == 0 && file_.closed_appends == 0, "%d cut-backs, %d writes while closed",
          file_.cuts, file_.closed_appends);
    CHECK(monitor_.stray_deletes == 0, "%d monitor lines deleted above the bottom",
          monitor_.stray_deletes);
    CHECK(monitor_.lines == monitor_expected_, "monitor holds %zu lines, expected %zu; top [%s]",
          monitor_.lines.size(), monitor_expected_.size(),
          monitor_.lines.empty() ? "" : monitor_.lines.front().c_str());
  }

  std::uint32_t LowestFree() const { return holes_.empty() ? next_fresh_ : *holes_.begin(); }

  // Slots at and above next_fresh_ have never been handed out; the per-step scan stops there
  // and the full scan at the end covers the rest.
  std::uint32_t ScanLimit() const { return std::min(kTableSlots, next_fresh_ + 64); }

  void ModelAdd(std::uint32_t index, const RequestRecord& request, std::int32_t row) {
    ModelClient& c = clients_[index];
    c = ModelClient{};
    c.used = true;
    std::memcpy(c.computer, request.computer_name, kComputerNameSize);
    c.computer[kComputerNameSize - 1] = '\0';
    std::memcpy(c.user, request.user_name, kUserNameSize);
    c.user[kUserNameSize - 1] = '\0';
    c.program = CommandLow(request.command);
    c.login = c.last_access = clock_.now;
    c.row = row;
    position_[index] = static_cast<std::int32_t>(occupied_.size());
    occupied_.push_back(index);
    if (index == next_fresh_) {
      ++next_fresh_;
    } else {
      holes_.erase(index);
    }
  }

  void ModelRemove(std::uint32_t index) {
    ModelClient& c = clients_[index];
    --sessions_from_[c.address - 0x7F000001u];
    if (c.row >= 0) {
      ++expected_deletes_;
      rows_.erase(rows_.begin() + c.row);
      for (std::size_t r = static_cast<std::size_t>(c.row); r < rows_.size(); ++r) {
        clients_[rows_[r]].row = static_cast<std::int32_t>(r);
      }
    }
    c.used = false;
    const std::int32_t at = position_[index];
    occupied_[static_cast<std::size_t>(at)] = occupied_.back();
    position_[occupied_.back()] = at;
    occupied_.pop_back();
    position_[index] = -1;
    holes_.insert(index);
  }

  std::string ExpectedRowText(const ModelClient& c) const {
    char text[160];
    std::snprintf(text, sizeof text, "  %-4d\t %-15s\t %-20s\t %2d:%02d:%02d", c.program,
                  Shown(c.computer, kComputerNameSize).c_str(),
                  Shown(c.user, kUserNameSize).c_str(), c.login.hour, c.login.minute,
                  c.login.second);
    return text;
  }

  static std::string Workstation(const char* computer, const char* user) {
    return "\\\\" + Shown(computer, kComputerNameSize) + "\\" + Shown(user, kUserNameSize);
  }

  // ---- shaping of the records ----

  // A client index for a logout or device call: an occupied one, a small one, or raw.
  std::uint16_t PickIndex(std::uint8_t flags, std::uint16_t raw) const {
    if ((flags & 1) && !occupied_.empty()) {
      const std::uint32_t index = occupied_[raw % occupied_.size()];
      if (index <= 0xFFFF) return static_cast<std::uint16_t>(index);
    }
    if (flags & 0x10) return raw;
    return static_cast<std::uint16_t>(raw % 8);
  }

  // Names of the client at `index`, so that the ownership check passes; optionally with the
  // letter case of one character turned.
  void CopyNames(RequestRecord& r, std::uint32_t index, bool turn_case, std::uint8_t where) const {
    if (index >= kTableSlots || !clients_[index].used) return;
    std::memcpy(r.computer_name, clients_[index].computer, kComputerNameSize);
    std::memcpy(r.user_name, clients_[index].user, kUserNameSize);
    if (turn_case) {
      char* field = (where & 0x80) ? r.user_name : r.computer_name;
      const std::size_t size = (where & 0x80) ? kUserNameSize : kComputerNameSize;
      char& c = field[(where & 0x7F) % (size - 1)];
      if (c >= 'a' && c <= 'z')
        c = static_cast<char>(c - 'a' + 'A');
      else if (c >= 'A' && c <= 'Z')
        c = static_cast<char>(c - 'A' + 'a');
    }
  }

  // Device calls mostly name a function of the box with an address near its memory; the
  // parameters are then scrambled as the client library does.
  static void ShapeDeviceParams(RequestRecord& r) {
    std::uint32_t p1 = r.param1 % 6;
    std::uint32_t p2 = r.param2 % (kBoxWords + 4);
    std::uint32_t p3 = r.param3 % (kBoxWords + 4);
    r.param1 = p1;
    r.param2 = p2;
    r.param3 = p3;
    ScrambleParams(r);
  }

  // ---- the steps ----

  void DoStep(std::uint8_t control, RequestRecord& record) {
    const std::uint8_t flags = control >> 3;
    switch (static_cast<Step>(control & 7)) {
      case kLogin:
        if (flags & 1) {
          if (!occupied_.empty())
            CopyNames(record, occupied_[record.value % occupied_.size()], false, 0);
        } else if (flags & 2) {
          // Names that fill their fields without a NUL: read up to the last byte only.
          for (char& c : record.computer_name)
            c = static_cast<char>('A' + (static_cast<unsigned char>(c) % 26));
          for (char& c : record.user_name)
            c = static_cast<char>('a' + (static_cast<unsigned char>(c) % 26));
        }
        record.command = MakeCommand(CMD_LOGIN, CommandLow(record.command));
        Request(record);
        break;
      case kLogout:
      case kDeviceCall: {
        const std::uint16_t index = PickIndex(flags, CommandLow(record.command));
        if (flags & 2) CopyNames(record, index, flags & 4, record.reserved[0]);
        const bool device = (control & 7) == kDeviceCall;
        if (device && (flags & 8)) ShapeDeviceParams(record);
        record.command = MakeCommand(device ? CMD_DEVICE : CMD_LOGOUT, index);
        Request(record);
        break;
      }
      case kRawRequest: {
        // Near misses of the three kinds, the kinds themselves without any shaping, or
        // whatever the input holds.
        static constexpr std::uint16_t kNearMisses[16] = {
            0x8001, 0x0001, 0xF001, 0xEFFF, 0x7FFF, 0xFFFF, 0x0F00, 0x00F0,
            0x8000, 0xF000, 0x0000, 0x0080, 0xF0F0, 0x7000, 0x1000, 0xF800};
        if ((flags & 1) == 0) {
          record.command = MakeCommand(kNearMisses[(flags >> 1) & 15], CommandLow(record.command));
        }
        Request(record);
        break;
      }
      case kClear:
        Clear(flags, record);
        break;
      case kClearMonitor:
        // "Clear Log Window" empties the pane and nothing else.
        monitor_.lines.clear();
        monitor_expected_.clear();
        break;
      case kSettings:
        settings_.LogInfoTo =
            (flags & 4) ? static_cast<std::int32_t>(record.param4) : kLogToNone + (flags & 3);
        settings_.LogHistory = (flags & 8) ? record.param5 % 5000 + 1 : (record.param5 & 7) + 1;
        settings_.BoxPort = record.port % kBoxPortCount;
        settings_.BindSessionToAddress = (flags & 0x10) ? 0 : 1;
        settings_.MaxSessionsPerAddress = record.reserved[2] % 8;
        break;
      case kSurroundings:
        Surroundings(flags & 3, record);
        break;
    }
  }

  void Surroundings(std::uint8_t what, const RequestRecord& record) {
    switch (what) {
      case 0: {
        list_refusal_ = static_cast<Refusal>(record.param4 & 3);
        SetRefusal(list_refusal_, list_.refuse_with, list_.refuse_odd_only);
        monitor_refusal_ = static_cast<Refusal>((record.param4 >> 2) & 3);
        SetRefusal(monitor_refusal_, monitor_.refuse_with, monitor_.refuse_odd_only);
        // A forced status and value, or the simulated box.
        device_.behind = (record.param4 >> 4) & 1 ? nullptr : &box_;
        // Statuses next to 0 and the server's own codes, or whatever the record holds.
        static constexpr std::uint32_t kStatuses[8] = {
            0, 1, 2, RESULT_NO_CLIENT, 0x80000000u, 0xFFFFFFFFu, BOX_STATUS_BAD_ADDRESS, 0};
        device_.status =
            (record.param4 >> 5) & 7 ? kStatuses[(record.param4 >> 5) & 7] : record.result;
        device_.out_value = record.value;
        break;
      }
      case 1: {
        std::uint16_t f[8];
        std::memcpy(f, record.computer_name, sizeof f);
        clock_.now = SystemTime{f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]};
        break;
      }
      case 2: {
        // A run of logins from numbered workstations.
        const std::uint32_t count = record.param4 % 256 + 1;
        for (std::uint32_t i = 0; i < count; ++i) BulkLogin(record, i);
        break;
      }
      case 3:
        // Logins until the table is full, and one more. This costs about a second, which
        // would take over a short run, so it is done only when ORVANE_FUZZ_FULL_TABLE is set,
        // behind a marker word and once per input.
        if (!FullTableAllowed() || filled_ || record.param4 != kFillMarker) break;
        filled_ = true;
        for (std::uint32_t i = 0; LowestFree() <= kMaxClientIndex; ++i) BulkLogin(record, i);
        BulkLogin(record, 0);
        break;
    }
  }

  void BulkLogin(const RequestRecord& pattern, std::uint32_t i) {
    RequestRecord r = pattern;
    std::snprintf(r.computer_name, kComputerNameSize, "PC%u", i);
    r.command = MakeCommand(CMD_LOGIN, static_cast<std::uint16_t>(i));
    Request(r);
  }

  static bool WithinMinute(const SystemTime& then, const SystemTime& now) {
    if (then.year != now.year || then.month != now.month || then.day != now.day) return false;
    const long of_day_then = then.hour * 3600L + then.minute * 60L + then.second;
    const long of_day_now = now.hour * 3600L + now.minute * 60L + now.second;
    return of_day_now >= of_day_then && of_day_now - of_day_then < 60;
  }

  void ModelCountLine(ModelRefusals& m) {
    char text[160];
    std::snprintf(text, sizeof text, "%s: %u more login%s refused since %d:%02d:%02d", m.reason,
                  m.unwritten, m.unwritten == 1 ? "" : "s", m.last.hour, m.last.minute,
                  m.last.second);
    std::string line = text;
    if (m.names_address) line += ", the last from 127.0.0." + std::to_string(m.last_address & 0xFF);
    Log(line);
    m.last = clock_.now;
    m.unwritten = 0;
  }

  // A refused login: true when it has its own line.
  bool ModelRefuse(ModelRefusals& m, std::uint32_t peer) {
    m.last_address = peer;
    ++m.unwritten;
    if (m.written && WithinMinute(m.last, clock_.now)) return false;
    if (m.unwritten > 1) {
      ModelCountLine(m);
      return false;
    }
    m.written = true;
    m.last = clock_.now;
    m.unwritten = 0;
    return true;
  }

  void ModelRefusalCounts(ModelRefusals& m) {
    if (m.unwritten != 0 && !WithinMinute(m.last, clock_.now)) ModelCountLine(m);
  }

  // Sends one record through ProcessRequest and checks the answer against the model.
  void Request(RequestRecord& record) {
    const RequestRecord sent = record;
    const std::uint16_t kind = CommandKind(sent.command);
    const std::uint16_t low = CommandLow(sent.command);
    const std::uint32_t plain1 = sent.param1 ^ kScrambleConstant;
    const std::uint32_t plain2 = sent.param2 ^ sent.param1;
    const std::uint32_t plain3 = sent.param3 ^ sent.param1;
    const std::uint64_t deletes_before = list_.deletes;
    device_.calls.clear();
    // Two peers on loopback, so that sessions are used from their own address and another.
    const std::uint32_t peer = (sent.reserved[1] & 1) ? 0x7F000002u : 0x7F000001u;

    table_->ProcessRequest(record, peer);

    // What every answer carries.
    CHECK(record.command == low, "command word %08x answered as %08x", sent.command,
          record.command);
    CHECK(record.port == settings_.BoxPort, "port selector %u, BoxPort %u", record.port,
          settings_.BoxPort);
    CHECK(record.param1 == plain1 && record.param2 == plain2 && record.param3 == plain3,
          "parameters %08x %08x %08x, expected %08x %08x %08x", record.param1, record.param2,
          record.param3, plain1, plain2, plain3);
    CHECK(record.param4 == sent.param4 && record.param5 == sent.param5,
          "parameter words 4, 5 changed");
    CHECK(std::memcmp(record.computer_name, sent.computer_name, 40) == 0,
          "names or reserved bytes changed in the answer");

    std::uint32_t result = RESULT_BAD_COMMAND;
    std::uint32_t value = sent.value;
    bool device_expected = false;
    if (kind == CMD_LOGIN) {
      const std::uint32_t limit = settings_.MaxSessionsPerAddress;
      if (limit != 0 && sessions_from_[peer - 0x7F000001u] >= limit) {
        result = RESULT_TABLE_FULL;
        if (ModelRefuse(address_full_, peer)) {
          Log("Too many sessions per address: " +
              Workstation(sent.computer_name, sent.user_name) + " from 127.0.0." +
              std::to_string(peer & 0xFF) + " refused (MaxSessionsPerAddress=" +
              std::to_string(limit) + ")");
        }
      } else if (LowestFree() > kMaxClientIndex) {
        // Indexes above 65535 cannot travel in a command word and are never handed out.
        result = RESULT_TABLE_FULL;
        if (ModelRefuse(table_full_, peer)) Log("Users overflow");
      } else {
        const std::uint32_t index = LowestFree();
        std::int32_t row = RefusalFor(list_refusal_, list_attempts_++);
        if (row == 0) {
          row = static_cast<std::int32_t>(rows_.size());
          rows_.push_back(index);
        }
        RequestRecord stored = sent;
        stored.command = low;
        ModelAdd(index, stored, row);
        clients_[index].address = peer;
        ++sessions_from_[peer - 0x7F000001u];
        if (row < 0) {
          Log("A error ocured when building the new client table");
        } else {
          // The row is written once, at login; it moves up but never changes.
          const std::string text = ExpectedRowText(clients_[index]);
          CHECK(static_cast<std::size_t>(row) < list_.rows.size() &&
                    list_.rows[static_cast<std::size_t>(row)].text == text,
                "login row %d reads [%s], expected [%s]", row,
                static_cast<std::size_t>(row) < list_.rows.size()
                    ? list_.rows[static_cast<std::size_t>(row)].text.c_str()
                    : "(none)",
                text.c_str());
        }
        Log(Workstation(sent.computer_name, sent.user_name) + " logged in successfully");
        result = RESULT_OK;
        value = index;
      }
    } else if (kind == CMD_LOGOUT || kind == CMD_DEVICE) {
      ModelClient& c = clients_[low];
      if (!c.used) {
        result = RESULT_NO_CLIENT;
      } else if (!SameField(c.computer, sent.computer_name, kComputerNameSize) ||
                 !SameField(c.user, sent.user_name, kUserNameSize)) {
        // Only the workstation and user that logged in may use the index.
        result = RESULT_NOT_OWNER;
      } else if (settings_.BindSessionToAddress != 0 && c.address != peer) {
        // ... and, with the binding on, only from the address of the login.
        result = RESULT_NOT_OWNER;
      } else if (kind == CMD_LOGOUT) {
        ModelRemove(low);
        Log(Workstation(sent.computer_name, sent.user_name) + " logged out successfully");
        result = RESULT_OK;
      } else {
        device_expected = true;
        CHECK(device_.calls.size() == 1, "device called %zu times for client %u",
              device_.calls.size(), low);
        const fakes::DeviceCallArgs& got = device_.calls[0];
        const std::uint32_t want[6] = {plain1,      plain2,      plain3,
                                       sent.param4, sent.param5, settings_.BoxPort};
        const std::uint32_t args[6] = {got.p1, got.p2, got.p3, got.p4, got.p5, got.port};
        CHECK(std::memcmp(args, want, sizeof want) == 0 && got.value_in == sent.value,
              "device got %08x %08x %08x %08x %08x port %u value %08x", got.p1, got.p2, got.p3,
              got.p4, got.p5, got.port, got.value_in);
        result = got.status;
        value = got.value_out;
        if (got.status != 0) ++c.failures;
        c.last_access = clock_.now;
      }
    }
    if (Tracing()) {
      std::fprintf(stderr, "request %08x -> result %u value %08x (users %d, rows %zu)\n",
                   sent.command, record.result, record.value, table_->TotalUserCount(),
                   list_.rows.size());
    }
    CHECK(device_.calls.size() == (device_expected ? 1u : 0u), "device called %zu times for command %08x",
          device_.calls.size(), sent.command);
    CHECK(record.result == result, "command %08x answered %u, expected %u", sent.command,
          record.result, result);
    CHECK(record.value == value, "command %08x value %08x, expected %08x", sent.command,
          record.value, value);
    CHECK(list_.deletes - deletes_before == expected_deletes_, "%llu row deletions, expected %llu",
          static_cast<unsigned long long>(list_.deletes - deletes_before),
          static_cast<unsigned long long>(expected_deletes_));
    expected_deletes_ = 0;
  }

  void Clear(std::uint8_t flags, const RequestRecord& record) {
    std::int32_t index;
    if ((flags & 1) && !occupied_.empty()) {
      index = static_cast<std::int32_t>(occupied_[record.command % occupied_.size()]);
    } else if (flags & 2) {
      index = static_cast<std::int32_t>(record.command);
    } else {
      index = static_cast<std::int32_t>(record.command % 8);
    }
    const bool known = index >= 0 && index < static_cast<std::int32_t>(kTableSlots) &&
                       clients_[static_cast<std::uint32_t>(index)].used;
    const std::uint64_t deletes_before = list_.deletes;
    std::uint32_t result;
    bool removes = known;
    if (flags & 0xC) {
      // The console's form: the login serial it read before asking the operator. A wrong
      // serial stands for an index that went to another client meanwhile.
      const ClientRecord* seen = table_->Client(index);
      std::uint64_t serial = seen ? seen->login_serial : record.value;
      if (flags & 8) {
        serial += 1;
        removes = false;
      }
      result = table_->ClientClear(index, serial);
    } else {
      result = table_->ClientClear(index);
    }
    if (removes) {
      const ModelClient& c = clients_[static_cast<std::uint32_t>(index)];
      const std::string line = Workstation(c.computer, c.user) + " is cleared by the Administrator";
      ModelRemove(static_cast<std::uint32_t>(index));
      Log(line);
    }
    if (Tracing()) std::fprintf(stderr, "clear %d -> result %u\n", index, result);
    CHECK(result == (removes ? RESULT_OK : RESULT_NO_CLIENT), "clear of %d answered %u", index,
          result);
    CHECK(list_.deletes - deletes_before == expected_deletes_, "clear of %d: %llu row deletions",
          index, static_cast<unsigned long long>(list_.deletes - deletes_before));
    expected_deletes_ = 0;
  }

  // The table's invariants, from the table and the list alone, then against the model.
  // A walk over the slots after every step: left out of the coverage feedback, which would
  // otherwise cost more than the step itself and tell the fuzzer nothing about the core.
  __attribute__((no_sanitize("coverage"))) void VerifyTable(std::uint32_t limit) {
    std::vector<std::int64_t> owner(list_.rows.size(), -1);
    std::uint32_t occupied = 0;
    std::size_t with_row = 0;
    for (std::uint32_t i = 0; i < limit; ++i) {
      const ClientRecord* c = table_->Client(i);
      const ModelClient& m = clients_[i];
      CHECK((c != nullptr) == m.used, "slot %u is %s", i,
            c ? "occupied, expected empty" : "empty, expected occupied");
      if (c == nullptr) continue;
      ++occupied;
      const std::int32_t row = table_->UserListRow(i);
      if (row >= 0) {
        CHECK(static_cast<std::size_t>(row) < list_.rows.size(), "client %u names row %d of %zu", i,
              row, list_.rows.size());
        CHECK(owner[static_cast<std::size_t>(row)] < 0, "row %d named by clients %lld and %u", row,
              static_cast<long long>(owner[static_cast<std::size_t>(row)]), i);
        owner[static_cast<std::size_t>(row)] = i;
        // Item data starts as 0xFFFFFFFF, which no index is.
        const fakes::UserRow& r = list_.rows[static_cast<std::size_t>(row)];
        CHECK(r.data == i, "row %d holds item data %u for client %u", row, r.data, i);
        ++with_row;
      } else {
        CHECK(row == kListError || row == kListNoRoom, "client %u has row %d", i, row);
      }
      CHECK(row == m.row, "client %u has row %d, expected %d", i, row, m.row);
      CHECK(c->program_number == m.program && c->failure_count == m.failures,
            "client %u program %d failures %d, expected %d %d", i, c->program_number,
            c->failure_count, m.program, m.failures);
      CHECK(std::memcmp(c->computer_name, m.computer, kComputerNameSize) == 0 &&
                std::memcmp(c->user_name, m.user, kUserNameSize) == 0,
            "client %u names differ", i);
      CHECK(SameTime(c->login_time, m.login) && SameTime(c->last_access_time, m.last_access),
            "client %u times differ", i);
      CHECK(c->peer_address == m.address, "client %u address %08x, expected %08x", i,
            c->peer_address, m.address);
    }
    // Rows are dense: every row 0..rows-1 is named by exactly one client.
    CHECK(with_row == list_.rows.size(), "%zu clients hold rows, the list has %zu", with_row,
          list_.rows.size());
    CHECK(static_cast<std::int64_t>(occupied) == table_->TotalUserCount(),
          "%u occupied slots, total user count %d", occupied, table_->TotalUserCount());
    CHECK(occupied == occupied_.size(), "%u occupied slots, expected %zu", occupied,
          occupied_.size());
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Harness harness(data[0]);
  harness.Run(data + 1, size - 1);
  harness.Finish();
  return 0;
}
