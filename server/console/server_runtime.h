// The request core of one run, built on the platform: local clock, log file beside the
// program, the device (simulated box or driver DLL), event log and client table.
#pragma once

#include <string>

struct ServerApp;

// Fills app.clock, log_file, device, event_log and client_table from app.settings. False, with
// the text to show, when the configured device driver cannot be loaded.
bool CreateServerRuntime(ServerApp& app, std::wstring& error);
