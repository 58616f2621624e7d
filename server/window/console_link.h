// The window as the service's console: started while the service OrvaneServer runs, the
// program does not serve itself; its main window shows the service's user list and log
// monitor through the console pipe and sends the commands that act on the service there.
// Reading is polled on a timer of the main window; while a command waits for the service's
// answer the console goes on painting and reading (WaitFor). It attaches again by itself
// when the service comes back. Closing it never stops the service.
#pragma once

#include <windows.h>

#include <string>

#include "client_table.h"
#include "console_mirror.h"
#include "console_protocol.h"
#include "dialogs.h"
#include "password.h"

struct ServerApp;

// The main window's timer that reads the pipe, and tries to attach while detached.
constexpr UINT_PTR kConsoleTimer = 3;
constexpr UINT kConsolePollMs = 50;
constexpr UINT kConsoleRetryMs = 1000;

// How long the console waits for the service's answer to a command: a password check takes a
// derivation of a second or so on the service, and after wrong ones it waits up to 30 s first.
constexpr DWORD kAnswerWaitMs = 45000;
// The service answers an access information request at once.
constexpr DWORD kInfoWaitMs = 3000;
// How often the pipe is read while a command waits for its answer.
constexpr DWORD kAnswerPollMs = 10;

class ConsoleLink : public ServicePasswordLink, public OptionsWriter {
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

  // ServicePasswordLink: the service checks and stores the password.
  DWORD CheckOnService(std::u16string_view typed) override;
  DWORD StoreOnService(std::u16string_view typed) override;
  // OptionsWriter: the service writes the options into its settings file.
  DWORD WriteOptions(orvane::Settings& settings, const orvane::Settings& chosen) override;

 private:
  // Sends a command and waits (WaitFor, at most kAnswerWaitMs) for its answer: 0 or a system
  // error code; ERROR_PIPE_NOT_CONNECTED without a service, ERROR_BUSY while another command
  // waits for its own.
  DWORD Ask(orvane::console::Message& command);
  // Waits until the pipe's reader sets `done`, at most `limit_ms`, as a modal message box
  // waits: the program's windows are disabled, their messages dispatched (they paint, their
  // timers run) and the pipe read every kAnswerPollMs. False when the answer has not come.
  bool WaitFor(const bool& done, DWORD limit_ms);
  DWORD SendPassword(orvane::console::Type type, std::u16string_view text);
  void ShowOptions();
  void SaveSettingsNow();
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
  // The command whose answer Ask waits for, and the answer once it has come.
  orvane::console::Type asked_ = orvane::console::Type::kAnswer;
  bool answered_ = false;
  std::int32_t answer_ = 0;
  DWORD last_try_ = 0;
  // A command waits for its answer: no second one is sent meanwhile.
  bool waiting_ = false;
};
