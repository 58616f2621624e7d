// All state of one run of orvaneserver, created by the program entry and handed to the window
// procedure (through the window's user data) and to the console commands.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <memory>

#include "client_table.h"
#include "core_interfaces.h"
#include "event_log.h"
#include "held_redraw.h"
#include "list_adapters.h"
#include "listener.h"
#include "search_socket.h"
#include "server_settings.h"

constexpr int kHeaderPaneCount = 5;

struct ServerApp {
  HINSTANCE instance = nullptr;
  HWND main_window = nullptr;

  // Panes of the main window; null until the first size message has created them.
  HWND header_panes[kHeaderPaneCount] = {};
  HWND user_list = nullptr;
  HWND splitter_bar = nullptr;
  HWND log_monitor = nullptr;

  // Set on the first size message, before the listener start is tried; never cleared.
  bool listener_started = false;

  // Two-step splitter drag: in progress from command 40013 to the next left-button press.
  bool splitter_drag = false;
  HCURSOR cursor_before_drag = nullptr;

  // The ten settings of ORVANESRV.INI plus the device driver path. ZoomedWindow, Splitbar and
  // AlwaysOnTop are the window's zoom mode, splitter position and topmost flag themselves.
  orvane::Settings settings;

  // The request core and what it runs on; created in the entry after LoadSettings.
  std::unique_ptr<orvane::Clock> clock;
  std::unique_ptr<orvane::LogFile> log_file;
  std::unique_ptr<orvane::DeviceAccess> device;
  std::unique_ptr<orvane::EventLog> event_log;
  std::unique_ptr<orvane::ClientTable> client_table;

  // The list panes as the core sees them (attached once the panes exist), and the held
  // redraw that puts off their drawing while they change.
  ListBoxUserList user_list_rows;
  ListBoxLogMonitor log_monitor_lines;
  HeldRedraw held_redraw;

  // Tick count of the latest housekeeping run (RunHousekeeping in the main window).
  DWORD housekeeping_ran = 0;

  // The listening socket and the open connections.
  Listener listener;
  // The UDP socket that answers the workstations' search; opened and closed with the listener.
  SearchSocket search;
};
