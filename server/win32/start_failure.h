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

// The line a socket start box adds below its own text: the port or the library concerned and
// what to do, e.g. "Port 7109 is used by another program: stop it or the other server."
std::wstring SocketStartAdvice(const SocketStartError& error);

// A failed socket start as one log line: the step, its error number and the advice, e.g.
// "The server cannot listen on port 7109: bind() failed, error 10048. Port 7109 is used by
// another program: stop it or the other server."
std::string SocketStartLine(const SocketStartError& error);

// A text meant for a message box, as one log line of the ANSI code page: its line breaks as
// blanks, runs of blanks as one.
std::string AsLogLine(const std::wstring& text);
