// The window as the service's console: started while the service OrvaneServer runs, the
// program does not serve itself; its main window shows the service's user list and log
// monitor through the console pipe and sends the commands that act on the service there.
// Reading is polled on a timer of the main window and never waits; the console attaches
// again by itself when the service comes back. Closing it never stops the service.
#pragma once

#include <windows.h>

#include <string>

#include "client_table.h"
#include "console_mirror.h"
#include "console_protocol.h"

struct ServerApp;

// The main window's timer that reads the pipe, and tries to attach while detached.
constexpr UINT_PTR kConsoleTimer = 3;
constexpr UINT kConsolePollMs = 50;
constexpr UINT kConsoleRetryMs = 1000;

class ConsoleLink {
 public:
  explicit ConsoleLink(ServerApp& app) : app_(app) {}
  ConsoleLink(const ConsoleLink&) = delete;
  ConsoleLink& operator=(const ConsoleLink&) = delete;
  ~ConsoleLink() { Detach(); }

  // The panes exist: the title, the Stop command, the first attach and the timer.
  void PanesCreated();
  // The timer's tick: reads what has come, or tries to attach.
  void OnTimer();
  // A menu command; true when the console has handled it in full, false when the window's own
  // handling is to follow (the log destination is sent to the service and marked here too).
  bool HandleCommand(int id);
  // The window closes: the pipe goes, the service serves on.
  void Close();

 private:
  void TryAttach();
  void Detach();
  // One message from the service; false for one that does not fit the panes.
  bool Apply(const orvane::console::Message& message);
  void Send(const orvane::console::Message& message);
  void ShowTitle();
  void Note(const std::string& text);
  // The row selected in the user list, or null.
  const orvane::console::Row* SelectedRow() const;
  void ClearSelectedUser();
  // Asks the service for the selected login's record and shows it in the access dialog.
  void ShowAccessInfo();
  void StopService();

  ServerApp& app_;
  HANDLE pipe_ = INVALID_HANDLE_VALUE;
  orvane::console::FrameReader reader_;
  orvane::console::ConsoleView view_;
  bool was_attached_ = false;
  // The answer to an access information request: the record, or that there is none.
  bool info_answered_ = false;
  bool info_found_ = false;
  orvane::ClientRecord info_;
  DWORD last_try_ = 0;
};
