// All state of one run of orvaneserver in the window role: the request service (ServerEngine)
// and the window's panes over it. Created by the program entry and handed to the window
// procedure (through the window's user data) and to the console commands.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <memory>
#include <string>

#include "held_redraw.h"
#include "list_adapters.h"
#include "local_operator.h"
#include "password.h"
#include "server_engine.h"
#include "start_failure.h"

constexpr int kHeaderPaneCount = 5;

struct ServerApp;

// What differs between the window that serves and the window that is the service's console:
// what its creation, first layout, panes, timers and end do. ServingFrontEnd runs the engine
// here; ConsoleLink (console_link.h) fills the panes from the service's pipe.
class FrontEnd {
 public:
  virtual ~FrontEnd() = default;
  // WM_CREATE: false makes the creation fail, and the program end.
  virtual bool OnCreate() = 0;
  // The first size message, before any pane exists: false when the window is to go.
  virtual bool StartServing() = 0;
  // The panes exist: from here on rows and lines come into them.
  virtual void PanesCreated() = 0;
  virtual void OnTimer(UINT_PTR id) = 0;
  // WM_CLOSE: the window that serves asks before it stops; a console just closes.
  virtual void OnClose() = 0;
  // WM_DESTROY, before the panes are let go of.
  virtual void OnDestroy() = 0;
};

// The window that serves: it starts the engine's sockets, and the core writes into its panes
// (main_window.cpp).
class ServingFrontEnd : public FrontEnd {
 public:
  explicit ServingFrontEnd(ServerApp& app) : app_(app) {}
  bool OnCreate() override;
  bool StartServing() override;
  void PanesCreated() override;
  void OnTimer(UINT_PTR id) override;
  void OnClose() override;
  void OnDestroy() override;

 private:
  ServerApp& app_;
};

struct ServerApp : ServerEngine {
  HINSTANCE instance = nullptr;
  HWND main_window = nullptr;

  // Panes of the main window; null until the first size message has created them.
  HWND header_panes[kHeaderPaneCount] = {};
  HWND user_list = nullptr;
  HWND splitter_bar = nullptr;
  HWND log_monitor = nullptr;

  // A start that failed: the program's exit code (start_failure.h) and the reason, written
  // as the log file's last line when the program ends.
  int exit_code = kExitServed;
  std::string start_failure;

  // Set on the first size message, before the listener start is tried; never cleared.
  bool listener_started = false;

  // Two-step splitter drag: in progress from command 40013 to the next left-button press.
  bool splitter_drag = false;
  HCURSOR cursor_before_drag = nullptr;

  // Of the engine's settings, ZoomedWindow, Splitbar and AlwaysOnTop are the window's zoom
  // mode, splitter position and topmost flag themselves.

  // The list panes as the core sees them (attached once the panes exist), and the held
  // redraw that puts off their drawing while they change.
  ListBoxUserList user_list_rows;
  ListBoxLogMonitor log_monitor_lines;
  HeldRedraw held_redraw;

  // The wrong passwords typed in this window's dialogs, their lines in its log.
  struct Tries : PasswordTries {
    explicit Tries(ServerApp& app) : app(app) {}
    void WriteLine(const std::string& line) override { app.event_log->WriteLog(line); }
    orvane::SystemTime Now() override { return app.clock->Now(); }
    ServerApp& app;
  } password_tries{*this};

  // The window's start and end, and where its menus, dialogs and commands send what the
  // operator does: this window serves, unless the program entry makes it the service's
  // console (console_link.h), which starts no engine and shows the service's panes.
  ServingFrontEnd serving{*this};
  LocalOperator local{*this, HKEY_CURRENT_USER, orvane::SaveScope::kAll, &password_tries,
                      main_window};
  FrontEnd* front_end = &serving;
  OperatorInterface* operator_interface = &local;
};
