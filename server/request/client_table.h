// The client table: the server's memory of the logged-in workstations, and ProcessRequest,
// the one entry through which every request record is carried out.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core_interfaces.h"
#include "event_log.h"
#include "request_record.h"
#include "server_settings.h"

namespace orvane {

constexpr std::uint32_t kTableSlots = 257 * 257;  // 66049

struct ClientRecord {
  std::int32_t program_number = 0;
  char computer_name[kComputerNameSize] = {};
  char user_name[kUserNameSize] = {};
  SystemTime login_time;
  SystemTime last_access_time;
  std::int32_t failure_count = 0;
  std::int32_t user_list_row = 0;  // negative when the user list refused the row
  std::uint64_t login_serial = 0;  // unique per login of this run; tells a reused index apart
};

class ClientTable {
 public:
  ClientTable(const Settings& settings, EventLog& log, DeviceAccess& device, Clock& clock);
  ~ClientTable();

  // The window supplies the user list once it exists; before that no rows are kept.
  void SetUserList(UserList* list) { user_list_ = list; }

  void ProcessRequest(RequestRecord& record);

  std::uint32_t ClientLogin(RequestRecord& record);
  std::uint32_t ClientLogout(RequestRecord& record);
  std::uint32_t ClientClear(std::int32_t index);
  // Clears only if the index still holds the login with that serial; otherwise RESULT_NO_CLIENT.
  std::uint32_t ClientClear(std::int32_t index, std::uint64_t login_serial);
  std::uint32_t ClientDeviceCall(RequestRecord& record);
  int AddUserListRow(std::uint32_t index);
  int DeleteUserListRow(int row);
  void FreeClientTable();

  std::int32_t TotalUserCount() const { return total_users_; }
  // The record in a slot, or nullptr when the slot is empty or out of range.
  const ClientRecord* Client(std::int64_t index) const;

 private:
  // ... implementation state (slots, free-slot index)
};

}  // namespace orvane
