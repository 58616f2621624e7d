#include "client_table.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <new>

namespace orvane {

namespace {

// Length of a name in a field of `size` bytes: up to the NUL, at most size - 1 bytes, so a
// field without a NUL ends at its last byte and nothing past the field is read.
std::size_t NameLength(const char* field, std::size_t size) { return strnlen(field, size - 1); }

bool SameName(const char* a, const char* b, std::size_t size) {
  const std::size_t la = NameLength(a, size);
  const std::size_t lb = NameLength(b, size);
  return la == lb && std::memcmp(a, b, la) == 0;
}

// Days since 1 March of year 0 of the proleptic Gregorian calendar, for differences only.
std::int64_t DayNumber(int year, int month, int day) {
  if (month <= 2) {
    --year;
    month += 12;
  }
  return 365LL * year + year / 4 - year / 100 + year / 400 + (153 * (month - 3) + 2) / 5 + day;
}

std::int64_t SecondsOf(const SystemTime& t) {
  return DayNumber(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

// Whether a minute has passed since `then`: on the same day, 60 s or more of the day later. A
// time of day before it (the clock set back) or another date counts as passed too, so that no
// clock change keeps a line back for long; past midnight that costs at most one early line.
bool MinutePassed(const SystemTime& then, const SystemTime& now) {
  if (then.year != now.year || then.month != now.month || then.day != now.day) return true;
  const std::int32_t elapsed = (now.hour - then.hour) * 3600 + (now.minute - then.minute) * 60 +
                               (now.second - then.second);
  return elapsed < 0 || elapsed >= 60;
}

// "a.b.c.d" of an address in host byte order.
std::string Dotted(std::uint32_t address) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xFF,
                (address >> 8) & 0xFF, address & 0xFF);
  return text;
}

}  // namespace

std::int64_t SecondsBetween(const SystemTime& from, const SystemTime& to) {
  return SecondsOf(to) - SecondsOf(from);
}

std::uint32_t ClientTable::CountRefused(std::uint32_t result) {
  if (result == RESULT_TABLE_FULL) ++refused_.table_full;
  if (result == RESULT_NO_CLIENT) ++refused_.no_client;
  if (result == RESULT_NOT_OWNER) ++refused_.not_owner;
  return result;
}

std::string DisplayName(const char* field, std::size_t field_size) {
  std::string name(field, NameLength(field, field_size));
  for (char& c : name) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) c = '?';
  }
  return name;
}

std::string Workstation(const char* computer, const char* user) {
  return "\\\\" + DisplayName(computer, kComputerNameSize) + "\\" +
         DisplayName(user, kUserNameSize);
}

ClientTable::ClientTable(const Settings& settings, EventLog& log, DeviceAccess& device,
                         Clock& clock)
    : settings_(settings),
      log_(log),
      device_(device),
      clock_(clock),
      slots_(new ClientRecord*[kTableSlots]()) {
  for (std::uint32_t i = 0; i < kTableSlots; ++i) MarkFree(i);
}

ClientTable::~ClientTable() { FreeClientTable(); }

void ClientTable::MarkFree(std::uint32_t index) {
  free_bits_[index / 64] |= std::uint64_t{1} << (index % 64);
  summary_bits_[index / 4096] |= std::uint64_t{1} << ((index / 64) % 64);
}

void ClientTable::MarkUsed(std::uint32_t index) {
  const std::uint32_t word = index / 64;
  free_bits_[word] &= ~(std::uint64_t{1} << (index % 64));
  if (free_bits_[word] == 0) summary_bits_[word / 64] &= ~(std::uint64_t{1} << (word % 64));
}

std::uint32_t ClientTable::LowestFreeSlot() const {
  for (std::uint32_t s = 0; s < kSummaryWords; ++s) {
    if (summary_bits_[s] == 0) continue;
    const std::uint32_t word = s * 64 + std::countr_zero(summary_bits_[s]);
    return word * 64 + std::countr_zero(free_bits_[word]);
  }
  return kTableSlots;
}

void ClientTable::ProcessRequest(RequestRecord& record, std::uint32_t peer_address) {
  DeviceCallTicket ticket;
  if (!PrepareRequest(record, peer_address, ticket)) return;
  std::uint32_t value = record.value;
  const std::uint32_t status = device_.Call(record.param1, record.param2, record.param3,
                                            record.param4, record.param5, record.port, value);
  record.value = value;
  record.result = status;
  FinishDeviceCall(ticket, status);
}

bool ClientTable::PrepareRequest(RequestRecord& record, std::uint32_t peer_address,
                                 DeviceCallTicket& ticket) {
  UnscrambleParams(record);
  record.port = settings_.BoxPort;
  const std::uint16_t kind = CommandKind(record.command);
  record.command = CommandLow(record.command);
  std::uint32_t result;
  switch (kind) {
    case CMD_LOGIN:
      result = ClientLogin(record, peer_address);
      break;
    case CMD_LOGOUT:
      result = ClientLogout(record, peer_address);
      break;
    case CMD_DEVICE:
      if (const ClientRecord* client = DeviceCallClient(record, peer_address, result)) {
        ticket.index = CommandLow(record.command);
        ticket.login_serial = client->login_serial;
        return true;
      }
      break;
    default:
      result = RESULT_BAD_COMMAND;
      break;
  }
  record.result = result;
  return false;
}

std::uint32_t ClientTable::SessionsFrom(std::uint32_t address) const {
  const auto it = sessions_from_.find(address);
  return it == sessions_from_.end() ? 0 : it->second;
}

void ClientTable::CountAddresses() {
  std::int32_t met = 0;
  for (std::uint32_t i = 0; i <= kMaxClientIndex && met < total_users_; ++i) {
    if (slots_[i] == nullptr) continue;
    ++met;
    ++sessions_from_[slots_[i]->peer_address];
  }
  counting_addresses_ = true;
}

ClientRecord* ClientTable::TakeSlot(std::uint32_t index, std::uint32_t peer_address) {
  ClientRecord* client = new (std::nothrow) ClientRecord();
  if (client == nullptr) return nullptr;
  slots_[index] = client;
  MarkUsed(index);
  ++total_users_;
  if (counting_addresses_) ++sessions_from_[peer_address];
  client->peer_address = peer_address;
  client->login_serial = next_serial_++;
  return client;
}

std::uint32_t ClientTable::ClientLogin(RequestRecord& record, std::uint32_t peer_address) {
  // One host must not take the whole table from everyone else.
  const std::uint32_t per_address = settings_.MaxSessionsPerAddress;
  if (per_address != 0) {
    if (!counting_addresses_) CountAddresses();
    if (SessionsFrom(peer_address) >= per_address) {
      if (CountRefusal(address_full_, peer_address)) {
        log_.WriteLog(std::string(address_full_.reason) + ": " +
                      Workstation(record.computer_name, record.user_name) + " from " +
                      Dotted(peer_address) +
                      " refused (MaxSessionsPerAddress=" + std::to_string(per_address) + ")");
      }
      return CountRefused(RESULT_TABLE_FULL);
    }
  }
  const std::uint32_t index = LowestFreeSlot();
  // An index above 65535 could never be named by a later request, so it is never handed out.
  if (index > kMaxClientIndex) {
    if (CountRefusal(table_full_, peer_address)) log_.WriteLog(table_full_.reason);
    return CountRefused(RESULT_TABLE_FULL);
  }
  ClientRecord* client = TakeSlot(index, peer_address);
  if (client == nullptr) return RESULT_NO_MEMORY;

  client->program_number = static_cast<std::int32_t>(CommandLow(record.command));
  std::memcpy(client->computer_name, record.computer_name, kComputerNameSize);
  client->computer_name[kComputerNameSize - 1] = '\0';
  std::memcpy(client->user_name, record.user_name, kUserNameSize);
  client->user_name[kUserNameSize - 1] = '\0';
  client->login_time = clock_.Now();
  client->last_access_time = clock_.Now();

  const int row = AddUserListRow(index);
  client->user_list_refusal = row < 0 ? row : 0;
  if (row < 0) log_.WriteLog("A error ocured when building the new client table");

  KeepClient(index);
  record.value = index;
  log_.WriteLog(Workstation(record.computer_name, record.user_name) + " logged in successfully");
  return RESULT_OK;
}

bool ClientTable::CountRefusal(RefusedLogins& refusals, std::uint32_t peer_address) {
  const SystemTime now = clock_.Now();
  refusals.last_address = peer_address;
  ++refusals.unwritten;
  if (refusals.written && !MinutePassed(refusals.last_line, now)) return false;
  // Refusals counted since the last line are reported with this one; alone, it has its own.
  if (refusals.unwritten > 1) {
    WriteRefusalCount(refusals, now);
    return false;
  }
  refusals.written = true;
  refusals.last_line = now;
  refusals.unwritten = 0;
  return true;
}

void ClientTable::WriteRefusalCount(RefusedLogins& refusals, const SystemTime& now) {
  const SystemTime& since = refusals.last_line;
  char text[96];
  std::snprintf(text, sizeof text, ": %u more %s refused since %u:%02u:%02u", refusals.unwritten,
                refusals.unwritten == 1 ? "login" : "logins", since.hour, since.minute,
                since.second);
  std::string line = refusals.reason + std::string(text);
  if (refusals.names_address) line += ", the last from " + Dotted(refusals.last_address);
  refusals.last_line = now;
  refusals.unwritten = 0;
  log_.WriteLog(line);
}

void ClientTable::LogRefusalCounts() {
  for (RefusedLogins* refusals : {&table_full_, &address_full_}) {
    if (refusals->unwritten == 0) continue;  // the clock is read only when a count waits
    const SystemTime now = clock_.Now();
    if (MinutePassed(refusals->last_line, now)) WriteRefusalCount(*refusals, now);
  }
}

ClientRecord* ClientTable::OwnedClient(const RequestRecord& record, std::uint32_t peer_address,
                                       std::uint32_t& refusal) {
  // The command word's low half names the slot: always inside the table.
  ClientRecord* client = slots_[CommandLow(record.command)];
  if (client == nullptr) {
    refusal = RESULT_NO_CLIENT;
    return nullptr;
  }
  if (!SameName(client->computer_name, record.computer_name, kComputerNameSize) ||
      !SameName(client->user_name, record.user_name, kUserNameSize)) {
    refusal = RESULT_NOT_OWNER;
    return nullptr;
  }
  // The names are seen by every workstation on the network; the address is what the session's
  // own connection came from.
  if (SessionsBound() && client->peer_address != peer_address) {
    refusal = RESULT_NOT_OWNER;
    return nullptr;
  }
  return client;
}

std::uint32_t ClientTable::ClientLogout(RequestRecord& record, std::uint32_t peer_address) {
  std::uint32_t refusal = RESULT_OK;
  if (OwnedClient(record, peer_address, refusal) == nullptr) return CountRefused(refusal);
  RemoveClient(CommandLow(record.command));
  log_.WriteLog(Workstation(record.computer_name, record.user_name) + " logged out successfully");
  return RESULT_OK;
}

void ClientTable::ClearWithLine(std::uint32_t index, const char* what) {
  const ClientRecord* client = slots_[index];
  const std::string line = Workstation(client->computer_name, client->user_name) + " " + what;
  RemoveClient(index);
  log_.WriteLog(line);
}

std::uint32_t ClientTable::ClientClear(std::int32_t index) {
  if (Client(index) == nullptr) return RESULT_NO_CLIENT;
  ClearWithLine(static_cast<std::uint32_t>(index), "is cleared by the Administrator");
  return RESULT_OK;
}

std::uint32_t ClientTable::ExpireSessions() {
  const std::uint32_t minutes = settings_.SessionTimeout;
  if (minutes == 0 || total_users_ == 0) return 0;
  const std::int64_t now = SecondsOf(clock_.Now());
  const std::int64_t limit = static_cast<std::int64_t>(minutes) * 60;
  std::uint32_t cleared = 0;
  // Logins use 0 to 65535 only; the walk ends once every client has been met.
  std::int32_t met = 0;
  const std::int32_t users = total_users_;
  for (std::uint32_t i = 0; i < kTableSlots && met < users; ++i) {
    const ClientRecord* client = slots_[i];
    if (client == nullptr) continue;
    ++met;
    // A clock set back makes the difference negative: such a session is kept.
    if (now - SecondsOf(client->last_access_time) < limit) continue;
    ClearWithLine(i, "is cleared by timeout");
    ++cleared;
  }
  return cleared;
}

std::uint32_t ClientTable::ClearEverySession(const char* what) {
  std::uint32_t cleared = 0;
  for (std::uint32_t i = 0; i < kTableSlots && total_users_ > 0; ++i) {
    if (slots_[i] == nullptr) continue;
    ClearWithLine(i, what);
    ++cleared;
  }
  return cleared;
}

std::uint32_t ClientTable::ClientClear(std::int32_t index, std::uint64_t login_serial) {
  const ClientRecord* client = Client(index);
  if (client == nullptr || client->login_serial != login_serial) return RESULT_NO_CLIENT;
  return ClientClear(index);
}

ClientRecord* ClientTable::DeviceCallClient(RequestRecord& record, std::uint32_t peer_address,
                                            std::uint32_t& refusal) {
  refusal = RESULT_OK;
  ClientRecord* client = OwnedClient(record, peer_address, refusal);
  if (client == nullptr) CountRefused(refusal);
  return client;
}

void ClientTable::FinishDeviceCall(const DeviceCallTicket& ticket, std::uint32_t status) {
  ClientRecord* client = slots_[ticket.index];
  if (client == nullptr || client->login_serial != ticket.login_serial) return;
  if (status != 0) ++client->failure_count;
  client->last_access_time = clock_.Now();
  KeepClient(ticket.index);
}

void ClientTable::KeepClient(std::uint32_t index) {
  if (keeper_ != nullptr) keeper_->Keep(index, *slots_[index]);
}

bool ClientTable::RestoreSession(std::uint32_t index, const KeptSession& session) {
  if (index > kMaxClientIndex || slots_[index] != nullptr) return false;
  ClientRecord* client = TakeSlot(index, session.peer_address);
  if (client == nullptr) return false;
  static_cast<KeptSession&>(*client) = session;
  client->computer_name[kComputerNameSize - 1] = '\0';
  client->user_name[kUserNameSize - 1] = '\0';
  const int row = AddUserListRow(index);
  client->user_list_refusal = row < 0 ? row : 0;
  log_.WriteLog(Workstation(client->computer_name, client->user_name) +
                " restored from the last run");
  return true;
}

bool ClientTable::UndoLogin(std::uint32_t index, std::uint64_t login_serial) {
  const ClientRecord* client = Client(index);
  if (client == nullptr || client->login_serial != login_serial) return false;
  ClearWithLine(index, "is logged out again: the answer to its login could not be sent");
  return true;
}

int ClientTable::AddUserListRow(std::uint32_t index) {
  const ClientRecord* client = Client(index);
  if (client == nullptr || user_list_ == nullptr) return kListError;
  const std::string computer = DisplayName(client->computer_name, kComputerNameSize);
  const std::string user = DisplayName(client->user_name, kUserNameSize);
  char text[128];
  std::snprintf(text, sizeof text, "  %-4d\t %-15s\t %-20s\t %2d:%02d:%02d",
                static_cast<int>(client->program_number), computer.c_str(), user.c_str(),
                client->login_time.hour, client->login_time.minute, client->login_time.second);
  const int row = user_list_->AppendRow(text);
  if (row >= 0) {
    user_list_->SetItemData(row, index);
    rows_.Append(index);
  }
  return row;
}

std::int32_t ClientTable::UserListRow(std::uint32_t index) const {
  const ClientRecord* client = Client(index);
  if (client == nullptr) return kListError;
  if (rows_.Holds(index)) return static_cast<std::int32_t>(rows_.RowOf(index));
  return client->user_list_refusal;
}

void ClientTable::RemoveClient(std::uint32_t index) {
  ClientRecord* client = slots_[index];
  if (keeper_ != nullptr) keeper_->Forget(index);
  --total_users_;
  if (counting_addresses_) {
    const auto from = sessions_from_.find(client->peer_address);
    if (--from->second == 0) sessions_from_.erase(from);
  }
  // A client whose row the list refused has no row to delete. The rows below move up by
  // one, in the list and in rows_ alike.
  if (rows_.Holds(index)) {
    if (user_list_ != nullptr) user_list_->DeleteRow(static_cast<int>(rows_.RowOf(index)));
    rows_.Remove(index);
  }
  ReleaseSlot(index);
}

void ClientTable::ReleaseSlot(std::uint32_t index) {
  delete slots_[index];
  slots_[index] = nullptr;
  MarkFree(index);
}

void ClientTable::FreeClientTable() {
  for (std::uint32_t i = 0; i < kTableSlots; ++i) {
    if (slots_[i] != nullptr) ReleaseSlot(i);
  }
  rows_.Clear();
  sessions_from_.clear();
  counting_addresses_ = false;
}

const ClientRecord* ClientTable::Client(std::int64_t index) const {
  if (index < 0 || index >= static_cast<std::int64_t>(kTableSlots)) return nullptr;
  return slots_[static_cast<std::uint32_t>(index)];
}

}  // namespace orvane
