// The request service of one run, whichever front end drives it: settings, clock, log file,
// device, event log, client table, box thread, listener, search socket and status page, and
// what is due by time. The window role and the service role each own one and hand it their
// window's socket and timer messages; both run it on that window's thread.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client_table.h"
#include "core_interfaces.h"
#include "event_log.h"
#include "box_thread.h"
#include "listener.h"
#include "search_socket.h"
#include "server_settings.h"
#include "session_file.h"
#include "web_status.h"

// What is due by time rather than by a message (time-outs of connections and sessions, accept
// and log-file retries) is checked every kHousekeepingMs: after any socket event once that long
// has passed since the last check, and on this timer's tick when no socket event comes.
constexpr UINT_PTR kHousekeepingTimer = 1;
constexpr UINT kHousekeepingMs = 250;

// Whether a message is one of the socket messages the engine takes (OnSocketMessage): every
// window that runs an engine passes these on, and only these.
constexpr bool IsEngineSocketMessage(UINT message) {
  return message == WM_SOCKET_ACCEPT || message == WM_SOCKET_READ ||
         message == WM_SOCKET_CLOSE || message == WM_BOX_DONE || message == WM_WEB_ACCEPT ||
         message == WM_WEB_SOCKET || message == WM_WEB_CLOSE;
}

// What an unreadable [Network] Allow costs until the next start, as the start's log line and
// the window's box both say it.
constexpr char kUnreadableAllowEffect[] =
    "only connections from this computer (127.0.0.0/8) are served; all others are refused and "
    "logged.";

struct ServerEngine {
  // Every key of ORVANESRV.INI (a row each of SettingKeys, settings_table.cpp), as loaded
  // (LoadSettings) and as the operator changes them.
  orvane::Settings settings;

  // The request core and what it runs on; created by CreateRuntime after the settings load.
  std::unique_ptr<orvane::Clock> clock;
  std::unique_ptr<orvane::LogFile> log_file;
  std::unique_ptr<orvane::DeviceAccess> device;
  std::unique_ptr<orvane::EventLog> event_log;
  std::unique_ptr<orvane::ClientTable> client_table;
  // The thread that carries out the device calls; started with the listener.
  std::unique_ptr<BoxThread> box;

  // What the start logs about the device below its start line (a damaged box file), or "".
  std::string device_start_line;

  // Tick count of the latest housekeeping run.
  DWORD housekeeping_ran = 0;

  // The listening socket and the open connections.
  Listener listener;

  // The UDP socket that answers the workstations' search ([Network] Discovery), on a thread of
  // its own; opened and closed with the listener.
  SearchSocket search;

  // The status page ([Web] Port), off unless set.
  StatusPage status_page;

  // The kept sessions' file ([Network] KeepSessions above 0), open from RestoreKeptSessions to
  // Shutdown, and whether Shutdown deletes it (the sessions were cleared for good).
  SessionFile kept_sessions;
  bool delete_kept_sessions = false;

  // Fills clock, log_file, event_log, device and client_table from the settings. False, with
  // the text to show, when the configured device driver cannot be loaded; the event log
  // exists then all the same, so that a front end without a screen can write the text to it.
  bool CreateRuntime(std::wstring& error);

  // Opens the listening socket for `window`, which gets the socket messages, and the search
  // socket beside it (which serves on without it), and starts the box thread, which posts its
  // answers to `window`; false with what to show when a step of the listener fails.
  bool StartListening(HWND window, SocketStartError& error);

  // The log monitor the event log is to write to: `pane` itself (or none) without a status
  // page, otherwise the page's copy of its lines in front of it.
  orvane::LogMonitor* StatusPageMonitor(orvane::LogMonitor* pane);

  // Once the server has started (after its start line): opens the status page when
  // [Web] Port is set, its socket messages going to `window`.
  void StartStatusPage(HWND window);

  // Below the start line: the settings load's lines (LoadSettings) and an unreadable
  // [Network] Allow, each as a warning of the start.
  void LogStartWarnings(const std::vector<std::string>& setting_lines);

  // The start's warnings as the log has them, without time stamps, in order: every setting
  // that did not read or is not known, an unreadable Allow, the search off, a status page
  // port that failed. For the status page's banner.
  const std::vector<std::string>& start_warnings() const { return event_log->Warnings(); }

  // After the start line, before the first request is served: with KeepSessions above 0 the
  // sessions of the last run still young enough come back (each with its line, then
  // "N sessions restored") and every change is kept from now on; with 0 a file left from
  // before is deleted.
  void RestoreKeptSessions();

  // The service's stop or shutdown: with sessions kept and no `clear`, nobody is cleared
  // ("N sessions kept for the next start"); otherwise every session is cleared with a line
  // "<workstation> <what>" and the file goes with them.
  void EndSessionsAtStop(const char* what, bool clear);

  // Runs what is due by time (now: GetTickCount).
  void RunHousekeeping(DWORD now);

  // WM_SOCKET_ACCEPT, WM_SOCKET_READ and WM_SOCKET_CLOSE, the box thread's WM_BOX_DONE, the
  // status page's WM_WEB_ACCEPT, WM_WEB_SOCKET and WM_WEB_CLOSE, and what is due by time after them
  // (under a steady stream of socket events WM_TIMER, the lowest of messages, would not come).
  // False for any other message.
  bool OnSocketMessage(UINT message, WPARAM wparam, LPARAM lparam);

  // The end of a run: the box thread ended (or, hung in the box, left to the process's end),
  // "Box closed", the table released, the log file closed, every socket closed.
  void Shutdown();
};
