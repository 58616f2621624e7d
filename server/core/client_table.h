// The client table: the server's memory of the logged-in workstations, and ProcessRequest,
// the one entry through which every request record is carried out.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core_interfaces.h"
#include "event_log.h"
#include "request_record.h"
#include "row_order.h"
#include "server_settings.h"
#include "session_store.h"

namespace orvane {

constexpr std::uint32_t kTableSlots = 257 * 257;  // 66049
// The command word carries a client index in 16 bits: logins are given 0 to 65535 only, so
// every index handed out can be named again; the slots above stay empty.
constexpr std::uint32_t kMaxClientIndex = 0xFFFF;
static_assert(kMaxMaxSessionsPerAddress == kMaxClientIndex + 1,
              "MaxSessionsPerAddress reaches up to every index a login can be given");

// A logged-in client: what is kept across a restart (KeptSession), and what only this run has.
struct ClientRecord : KeptSession {
  // kListError or kListNoRoom when the user list refused the row (or there was no list);
  // 0 while the list holds one (its number: ClientTable::UserListRow).
  std::int32_t user_list_refusal = 0;
  std::uint64_t login_serial = 0;  // unique per login of this run; tells a reused index apart
};

// Requests the table refused since start, by their answer (the status page shows them). Device
// calls count only where the table refused them, never for a status of the device.
struct RefusedAnswers {
  std::uint64_t table_full = 0;  // 8194: logins, the table or MaxSessionsPerAddress full
  std::uint64_t no_client = 0;   // 8197: logouts and device calls of an index nobody holds
  std::uint64_t not_owner = 0;   // 8198: ... of another workstation, user or address
};

// Seconds from `from` to `to` (negative when `to` is earlier: a clock set back).
std::int64_t SecondsBetween(const SystemTime& from, const SystemTime& to);

// The slot and login a device call was made for, so that its end counts against that login
// only (the slot may have been given to another login meanwhile).
struct DeviceCallTicket {
  std::uint32_t index = 0;
  std::uint64_t login_serial = 0;
};

class ClientTable {
 public:
  ClientTable(const Settings& settings, EventLog& log, DeviceAccess& device, Clock& clock);
  ~ClientTable();

  // The window supplies the user list once it exists; before that no rows are kept.
  void SetUserList(UserList* list) { user_list_ = list; }
  // The kept sessions' file, told of every login, access, logout, clear and expiry from now
  // on; nullptr (the default) keeps none.
  void SetSessionKeeper(SessionKeeper* keeper) { keeper_ = keeper; }
  // Puts a session of the last run back under its index, with its times, failures and address,
  // its row and "\\PC\user restored from the last run". False when the index is taken or out
  // of range (nothing is restored twice) or memory is short.
  bool RestoreSession(std::uint32_t index, const KeptSession& session);

  // The one entry for request records: unscrambles the parameters, puts in the configured box
  // port, carries out the login, logout or device call and leaves the answer in the record.
  // `peer_address` is the IPv4 address of the connection the record came on, in host byte
  // order (127.0.0.1 is 0x7F000001): a login keeps it, and with BindSessionToAddress a
  // logout or device call from any other address is refused like one with other names.
  // With MaxSessionsPerAddress, a login from an address that holds that many sessions is
  // answered RESULT_TABLE_FULL. Without either the address plays no part (the listener
  // passes 0).
  void ProcessRequest(RequestRecord& record, std::uint32_t peer_address);

  // ProcessRequest without the device: a device call of a logged-in client is not carried out
  // but answers true, with the record ready for DeviceAccess::Call (parameters unscrambled,
  // port set) and the login it is made for in `ticket`; the caller has it carried out and then
  // calls FinishDeviceCall. False when the record holds its answer already.
  bool PrepareRequest(RequestRecord& record, std::uint32_t peer_address, DeviceCallTicket& ticket);
  // The device call of `ticket` returned `status`: while the same login holds the slot, a
  // failure is counted and the last-access time set.
  void FinishDeviceCall(const DeviceCallTicket& ticket, std::uint32_t status);
  // A login whose answer could not be sent: its host never learned the index, so the session
  // is cleared with a line rather than left to block the exit. False when that login no longer
  // holds the slot.
  bool UndoLogin(std::uint32_t index, std::uint64_t login_serial);

  // BindSessionToAddress: whether a session answers only to the address it logged in from.
  bool SessionsBound() const { return settings_.BindSessionToAddress != 0; }
  // Whether requests need the address of their connection.
  bool NeedsPeerAddress() const {
    return SessionsBound() || settings_.MaxSessionsPerAddress != 0;
  }

  // The operator's clear of a logged-in client (console command).
  std::uint32_t ClientClear(std::int32_t index);
  // Clears only if the index still holds the login with that serial; otherwise RESULT_NO_CLIENT.
  std::uint32_t ClientClear(std::int32_t index, std::uint64_t login_serial);
  // Releases every record, at shutdown; the kept sessions' file is not told (they stay kept).
  void FreeClientTable();
  // Clears every session with one line each ("<workstation> <what>"), in slot order, at a
  // shutdown that users are not asked about (the service's stop); answers how many.
  std::uint32_t ClearEverySession(const char* what);

  // With a SessionTimeout set, clears every session whose last request is that many minutes
  // old or older, as the operator's clear does, logging "... is cleared by timeout". Called
  // from the window timer; answers how many were cleared.
  std::uint32_t ExpireSessions();

  // Refused logins are logged so that a flood cannot grow the log: the first at once, the
  // rest counted, and the count written at most once a minute. Writes the counts that wait
  // and whose last line is a minute old; called from the window timer.
  void LogRefusalCounts();

  std::int32_t TotalUserCount() const { return total_users_; }
  const RefusedAnswers& Refused() const { return refused_; }
  // The record in a slot, or nullptr when the slot is empty or out of range.
  const ClientRecord* Client(std::int64_t index) const;
  // The user list row of an occupied slot, or the refusal (negative) that left it without one
  // (kListError for an empty slot).
  std::int32_t UserListRow(std::uint32_t index) const;

 private:
  // The logins refused for one reason, and the last line written about them.
  struct RefusedLogins {
    RefusedLogins(const char* line_start, bool with_address)
        : reason(line_start), names_address(with_address) {}
    const char* reason;  // the start of every line: "Users overflow", ...
    bool names_address;  // the count line names the address of the last refusal
    bool written = false;  // a line has been written, at `last_line`
    SystemTime last_line;
    std::uint32_t unwritten = 0;  // refusals since that line, not yet in the log
    std::uint32_t last_address = 0;
  };

  std::uint32_t ClientLogin(RequestRecord& record, std::uint32_t peer_address);
  // Counts a refusal in refused_ and answers it.
  std::uint32_t CountRefused(std::uint32_t result);
  // Counts a refused login. True when the refusal is to have its own line: no line of its
  // reason was written within the minute and no count waits. When a count waits and the
  // minute has passed, the count line (this refusal included) is written here instead.
  bool CountRefusal(RefusedLogins& refusals, std::uint32_t peer_address);
  // Writes "<reason>: N more logins refused since h:mm:ss" for the refusals counted.
  void WriteRefusalCount(RefusedLogins& refusals, const SystemTime& now);
  std::uint32_t ClientLogout(RequestRecord& record, std::uint32_t peer_address);
  // The device call's checks: the client the call is for, or nullptr with the refusal.
  ClientRecord* DeviceCallClient(RequestRecord& record, std::uint32_t peer_address,
                                 std::uint32_t& refusal);
  // The client the record's index names when the record comes from the workstation, user and
  // (with BindSessionToAddress) address that logged it in; otherwise nullptr, with the answer
  // for the request in `refusal`.
  ClientRecord* OwnedClient(const RequestRecord& record, std::uint32_t peer_address,
                            std::uint32_t& refusal);
  // Removes a client and logs "<workstation> <what>" with the names of its record.
  void ClearWithLine(std::uint32_t index, const char* what);
  // Appends the client's row; answers the row number or the list's refusal.
  int AddUserListRow(std::uint32_t index);

  // A new record in the free slot `index`, counted and marked used, with its address and a
  // new login serial; null when there is no memory for it.
  ClientRecord* TakeSlot(std::uint32_t index, std::uint32_t peer_address);
  // Releases the record in a slot and marks the slot free.
  void ReleaseSlot(std::uint32_t index);
  // Tells the keeper of the client in a slot as it is now.
  void KeepClient(std::uint32_t index);
  // Takes an occupied slot's client out: lowers the count, deletes its row, releases the
  // record and frees the slot.
  void RemoveClient(std::uint32_t index);
  // The lowest free slot, or kTableSlots when every slot is taken.
  std::uint32_t LowestFreeSlot() const;
  void MarkUsed(std::uint32_t index);
  void MarkFree(std::uint32_t index);
  // Starts keeping sessions_from_, counting the sessions in the table.
  void CountAddresses();
  // The sessions logged in from an address, once CountAddresses has run.
  std::uint32_t SessionsFrom(std::uint32_t address) const;

  const Settings& settings_;
  EventLog& log_;
  DeviceAccess& device_;
  Clock& clock_;
  UserList* user_list_ = nullptr;
  SessionKeeper* keeper_ = nullptr;
  // The user list row of every client that holds one.
  RowOrder rows_;

  // The table itself: one fixed array of record pointers, allocated for the whole run.
  std::unique_ptr<ClientRecord*[]> slots_;
  // Free-slot index in two levels: one bit per slot (set = free), and one bit per word of
  // those (set = that word has a free slot), so the lowest free slot is found in a few word
  // scans whatever the fill.
  static constexpr std::uint32_t kFreeWords = (kTableSlots + 63) / 64;    // 1033
  static constexpr std::uint32_t kSummaryWords = (kFreeWords + 63) / 64;  // 17
  // Zeroed first: the bits past the last slot must read as taken, whatever the memory held.
  std::uint64_t free_bits_[kFreeWords] = {};
  std::uint64_t summary_bits_[kSummaryWords] = {};

  std::int32_t total_users_ = 0;
  RefusedAnswers refused_;
  std::uint64_t next_serial_ = 1;
  // Sessions per login address, for MaxSessionsPerAddress; addresses without one are dropped.
  // Kept from the first login that finds a limit set (counted then from the table), so that
  // a server without the limit pays nothing for it.
  bool counting_addresses_ = false;
  std::unordered_map<std::uint32_t, std::uint32_t> sessions_from_;
  RefusedLogins table_full_{"Users overflow", false};
  RefusedLogins address_full_{"Too many sessions per address", true};
};

// A name field as shown in log lines and user list rows: read up to the NUL or the end of its
// field less one byte, control bytes (below 0x20 and 0x7F) shown as '?'.
std::string DisplayName(const char* field, std::size_t field_size);

// "\\computer\user" of two name fields, as the log lines show a workstation and its user.
std::string Workstation(const char* computer, const char* user);

}  // namespace orvane
