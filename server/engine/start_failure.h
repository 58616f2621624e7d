// How a start that fails ends, in both roles: the program's exit code, and what the socket
// start boxes and the log add to the failed call's own text (where it failed and what to do).
// The log line is the reason a script shows: the log file's last line after a failed start.
#pragma once

#include <string>

#include "server_sockets.h"

// The exit codes of orvaneserver.exe in the window role, and the service-specific exit codes
// of the service role (docs/server.md).
enum StartExitCode : int {
  kExitServed = 0,        // served until closed, or a second start that showed the running one
  kExitDeviceDriver = 1,  // the device driver set in the settings file cannot be loaded
  kExitSockets = 2,       // Windows Sockets cannot start, or port 7109 cannot be listened on
  kExitWindow = 3,        // the program's window cannot be made
};

// What a failed socket start shows and logs, all from one table of the steps (kSteps).
struct SocketStartTexts {
  const char* call = "";     // the failed call as log lines name it: "bind"
  std::string what;          // what cannot be done: "The server cannot listen on port 7109"
  std::wstring box_text;     // the window's message box: its own text and caption
  std::wstring box_caption;
  // The line the box adds below its own text, which ends the log line too: the port or the
  // library concerned and what to do, e.g. "Port 7109 is used by another program: stop it or
  // the other server."
  std::wstring advice;
  const wchar_t* window_title = nullptr;  // the main window's title after the box, if it changes
};
SocketStartTexts DescribeSocketStart(const SocketStartError& error);

// A failed socket start as one log line: what failed, the call, its error number and the
// advice, e.g. "The server cannot listen on port 7109: bind() failed, error 10048. Port 7109
// is used by another program: stop it or the other server."
std::string SocketStartLine(const SocketStartError& error);

// A text meant for a message box, as one log line of the ANSI code page: its line breaks as
// blanks, runs of blanks as one.
std::string AsLogLine(const std::wstring& text);
