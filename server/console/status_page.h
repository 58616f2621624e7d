// The window role's status page: the web server on the main window's socket loop, reading
// the run's state through a StatusSource of this role (users, log monitor lines, listener
// figures). Each hook below is one call from the main window.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <memory>

#include "core_interfaces.h"
#include "core_status.h"
#include "web_server.h"

struct ServerApp;

struct StatusPage {
  orvane::RecentLogLines recent_lines;  // between the event log and the monitor pane
  std::unique_ptr<orvane::StatusSource> source;
  WebServer web;
  orvane::SystemTime started;
  DWORD started_tick = 0;
};

// The log monitor the event log is to write to: the pane itself without a page, otherwise
// the page's copy of its lines in front of it.
orvane::LogMonitor* StatusPageMonitor(ServerApp& app, orvane::LogMonitor* pane);

// Once the server has started (after its start line): opens the page when [Web] Port is set.
void StartStatusPage(ServerApp& app);

// WM_WEB_ACCEPT, WM_WEB_SOCKET, WM_WEB_CLOSE.
void OnStatusPageMessage(ServerApp& app, UINT message, WPARAM wparam, LPARAM lparam);

// From the housekeeping tick.
void RunStatusPageHousekeeping(ServerApp& app, DWORD now);

// At shutdown, before the socket library ends.
void StopStatusPage(ServerApp& app);
