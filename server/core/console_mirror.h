// The two panes as the service keeps them for a console, and as the console rebuilds them.
// The service's client table and event log write into a ConsoleMirror as into the window's
// panes; it keeps the rows and lines and passes each change on as a message. The console
// applies the messages to its own panes with a ConsoleView, which remembers the login of each
// row for the clear command.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "console_protocol.h"
#include "core_interfaces.h"

namespace orvane {

class ClientTable;
struct ClientRecord;

namespace console {

// Where the mirror's changes go: the attached console, if any.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void Send(const Message& message) = 0;
};

struct Row {
  std::uint32_t index = 0;   // the client index (the row's item data)
  std::uint64_t serial = 0;  // the login it shows
  std::string text;
};

// The access information of a login as one message (kClientInfo), and back: the user and
// computer names each ended by a NUL, then the login and last access times as hour, minute
// and second bytes. False for a text of another shape.
Message ClientInfoMessage(std::uint32_t index, const ClientRecord& client);
bool ReadClientInfo(const Message& message, ClientRecord& client);

class ConsoleMirror : public UserList, public LogMonitor {
 public:
  // The table the rows' logins are read from (set once both exist).
  void SetTable(const ClientTable* table) { table_ = table; }
  void SetSink(Sink* sink) { sink_ = sink; }

  // The panes as they stand, as the messages of an attach: hello, rows, lines oldest first,
  // snapshot done.
  std::vector<Message> Snapshot(std::int32_t log_destination, const std::string& computer) const;

  const std::vector<Row>& rows() const { return rows_; }
  const std::deque<std::string>& lines() const { return lines_; }

  // UserList: the row is passed on once its item data (the client index) is set.
  int AppendRow(const std::string& text) override;
  void SetItemData(int row, std::uint32_t data) override;
  int DeleteRow(int row) override;
  // LogMonitor
  int InsertTop(const std::string& line) override;
  void DeleteLine(int index) override;
  int Count() override { return static_cast<int>(lines_.size()); }

 private:
  void Pass(const Message& message) {
    if (sink_ != nullptr) sink_->Send(message);
  }

  const ClientTable* table_ = nullptr;
  Sink* sink_ = nullptr;
  std::vector<Row> rows_;
  std::deque<std::string> lines_;  // newest first, as in the window's log monitor
};

// The console's side: applies the service's pane messages to its panes (null until they
// exist) and keeps the rows.
class ConsoleView {
 public:
  void Attach(UserList* users, LogMonitor* monitor) {
    users_ = users;
    monitor_ = monitor;
  }
  // Applies one pane message; false for a message that does not fit the panes (a row or line
  // number beyond them), which the console treats as malformed.
  bool Apply(const Message& message);
  // A new attach: the rows are forgotten (the console empties its panes itself).
  void Reset() { rows_.clear(); }

  const std::vector<Row>& rows() const { return rows_; }
  // The row whose client index is `index`, or null.
  const Row* RowOfIndex(std::uint32_t index) const;

 private:
  UserList* users_ = nullptr;
  LogMonitor* monitor_ = nullptr;
  std::vector<Row> rows_;
};

}  // namespace console
}  // namespace orvane
