// The status page of a run: the web server on the engine's socket loop, reading the run's
// state through a StatusSource (users, log monitor lines, listener figures). Both roles get
// it through their ServerEngine.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <memory>

#include "core_interfaces.h"
#include "core_status.h"
#include "web_server.h"

struct StatusPage {
  orvane::RecentLogLines recent_lines;  // between the event log and the monitor (or none)
  std::unique_ptr<orvane::StatusSource> source;
  WebServer web;
  orvane::SystemTime started;
  DWORD started_tick = 0;
};
