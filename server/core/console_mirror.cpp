/*
 * Keeps the service's rows and log lines, sends each change to the sink as a message, and on the
 * console's side replays such messages onto the panes. Rows and lines are named by position alone
 * when removed, so both sides must go through the same changes in the same order, starting from a
 * Snapshot. A new row takes two calls: AppendRow stores it, and SetItemData completes it with
 * index and login serial and sends it.
 */
#include "console_mirror.h"

#include "client_table.h"

namespace orvane::console {

namespace {

// Stops at the field's end as well as at a NUL, so a name that fills its whole array is not read
// past it.
std::string FieldText(const char* field, std::size_t size) {
  std::size_t length = 0;
  while (length < size && field[length] != '\0') ++length;
  return std::string(field, length);
}

void PutTime(std::string& out, const SystemTime& t) {
  out.push_back(static_cast<char>(t.hour));
  out.push_back(static_cast<char>(t.minute));
  out.push_back(static_cast<char>(t.second));
}

// The caller must have made sure that three bytes stand at `at`; ReadClientInfo does so with its
// exact size check.
void GetTime(const std::string& in, std::size_t at, SystemTime& t) {
  t.hour = static_cast<unsigned char>(in[at]);
  t.minute = static_cast<unsigned char>(in[at + 1]);
  t.second = static_cast<unsigned char>(in[at + 2]);
}

}  // namespace

Message ClientInfoMessage(std::uint32_t index, const ClientRecord& client) {
  Message m;
  m.type = Type::kClientInfo;
  m.index = index;
  m.serial = client.login_serial;
  m.value = client.failure_count;
  // User "ann" on computer "ws1" gives 3 + 1 + 3 + 1 bytes of names and 6 of times, 14 in all. A
  // time byte may itself be 0, so the reader looks for two NULs only and takes the rest by
  // position.
  m.text = FieldText(client.user_name, sizeof client.user_name) + '\0' +
           FieldText(client.computer_name, sizeof client.computer_name) + '\0';
  PutTime(m.text, client.login_time);
  PutTime(m.text, client.last_access_time);
  return m;
}

bool ReadClientInfo(const Message& message, ClientRecord& client) {
  const std::string& t = message.text;
  const std::size_t user_end = t.find('\0');
  if (user_end == std::string::npos || user_end > sizeof client.user_name) return false;
  const std::size_t computer_end = t.find('\0', user_end + 1);
  // The 7 is the computer name's NUL and the six time bytes: with "ann" and "ws1" computer_end is
  // 7 and the size must be 14.
  if (computer_end == std::string::npos ||
      computer_end - user_end - 1 > sizeof client.computer_name || t.size() != computer_end + 7)
    return false;
  // Reached only when the whole shape fits, so a refused text leaves `client` as it was. The
  // zeroing also ends the names, since copy() writes no NUL.
  client = ClientRecord{};
  t.copy(client.user_name, user_end, 0);
  t.copy(client.computer_name, computer_end - user_end - 1, user_end + 1);
  GetTime(t, computer_end + 1, client.login_time);
  GetTime(t, computer_end + 4, client.last_access_time);
  client.failure_count = message.value;
  client.login_serial = message.serial;
  return true;
}

std::vector<Message> ConsoleMirror::Snapshot(std::int32_t log_destination,
                                             const std::string& computer) const {
  std::vector<Message> out;
  Message hello;
  hello.type = Type::kHello;
  hello.value = log_destination;
  hello.text = computer;
  out.push_back(hello);
  for (const Row& row : rows_) {
    Message added;
    added.type = Type::kRowAdded;
    added.index = row.index;
    added.serial = row.serial;
    added.text = row.text;
    out.push_back(added);
  }
  // The receiver puts each line on top, so sending from the oldest on leaves the newest at the top
  // there too.
  for (auto it = lines_.rbegin(); it != lines_.rend(); ++it) {
    Message line;
    line.type = Type::kLineAdded;
    line.text = *it;
    out.push_back(line);
  }
  Message done;
  done.type = Type::kSnapshotDone;
  out.push_back(done);
  return out;
}

// Nothing is sent yet, because the client index and serial are still unknown. The number returned
// is the one to give to SetItemData.
int ConsoleMirror::AppendRow(const std::string& text) {
  Row row;
  row.text = text;
  rows_.push_back(row);
  return static_cast<int>(rows_.size()) - 1;
}

void ConsoleMirror::SetItemData(int row, std::uint32_t data) {
  if (row < 0 || static_cast<std::size_t>(row) >= rows_.size()) return;
  Row& r = rows_[static_cast<std::size_t>(row)];
  r.index = data;
  // The serial is read from the table at this moment, so the client's record must already be in
  // its slot. Without a table or a record the row gets serial 0, while the table numbers its
  // logins from 1.
  const ClientRecord* client = table_ != nullptr ? table_->Client(data) : nullptr;
  r.serial = client != nullptr ? client->login_serial : 0;
  Message added;
  added.type = Type::kRowAdded;
  added.index = r.index;
  added.serial = r.serial;
  added.text = r.text;
  // Every call sends an added row, so a row's data is to be set once.
  Pass(added);
}

// Later rows move down by one: deleting row 1 of 3 turns row 2 into row 1 and answers 2, the rows
// left.
int ConsoleMirror::DeleteRow(int row) {
  if (row < 0 || static_cast<std::size_t>(row) >= rows_.size()) return kListError;
  rows_.erase(rows_.begin() + row);
  Message removed;
  removed.type = Type::kRowRemoved;
  removed.index = static_cast<std::uint32_t>(row);
  Pass(removed);
  return static_cast<int>(rows_.size());
}

int ConsoleMirror::InsertTop(const std::string& line) {
  lines_.push_front(line);
  Message added;
  added.type = Type::kLineAdded;
  added.text = line;
  Pass(added);
  return 0;
}

void ConsoleMirror::DeleteLine(int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= lines_.size()) return;
  lines_.erase(lines_.begin() + index);
  Message removed;
  removed.type = Type::kLineRemoved;
  removed.index = static_cast<std::uint32_t>(index);
  Pass(removed);
}

bool ConsoleView::Apply(const Message& message) {
  switch (message.type) {
    case Type::kRowAdded: {
      // Kept even while there is no pane, since later removals count positions in this list.
      rows_.push_back(Row{message.index, message.serial, message.text});
      if (users_ != nullptr) {
        const int row = users_->AppendRow(message.text);
        if (row >= 0) users_->SetItemData(row, message.index);
      }
      return true;
    }
    case Type::kRowRemoved:
      // The index is unsigned, so one comparison covers the range: with 3 rows, 3 is refused
      // before anything is erased.
      if (message.index >= rows_.size()) return false;
      rows_.erase(rows_.begin() + message.index);
      if (users_ != nullptr) users_->DeleteRow(static_cast<int>(message.index));
      return true;
    case Type::kLineAdded:
      if (monitor_ != nullptr) monitor_->InsertTop(message.text);
      return true;
    case Type::kLineRemoved:
      if (monitor_ != nullptr) {
        // The operator may have emptied the console's monitor ("Clear Log Window"): a line
        // it no longer shows is simply gone already.
        const int count = monitor_->Count();
        // The sign is tested first, because a negative count would turn into a huge unsigned
        // number and let any index through.
        if (count > 0 && message.index < static_cast<std::uint32_t>(count))
          monitor_->DeleteLine(static_cast<int>(message.index));
      }
      return true;
    default:
      return true;
  }
}

// The pointer leads into the row list and holds only until the next Apply or Reset changes it.
const Row* ConsoleView::RowOfIndex(std::uint32_t index) const {
  for (const Row& row : rows_)
    if (row.index == index) return &row;
  return nullptr;
}

}  // namespace orvane::console
