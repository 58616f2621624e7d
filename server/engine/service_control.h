// The Windows service OrvaneServer as the service manager knows it: installing it for this
// program, removing it, asking whether it runs. Shows nothing: every call answers the system's
// error code (0 for success) and the console says what it means.
#pragma once

#include <windows.h>

#include <string>

namespace orvane {

constexpr wchar_t kServiceName[] = L"OrvaneServer";
constexpr wchar_t kServiceDisplayName[] = L"Orvane Server";
// The argument the service manager starts the program with; it selects the service role.
constexpr wchar_t kServiceArgument[] = L"/service";

// How long the service manager waits before restarting a service that ended without being
// stopped (a crash), and for how long failures count before the counting starts over.
constexpr DWORD kRestartDelayMs = 3000;
constexpr DWORD kFailureResetSeconds = 24 * 60 * 60;

// The control /uninstall sends before its stop: that stop clears the sessions and deletes
// their file rather than keeping them for the next start.
constexpr DWORD kServiceControlClearSessions = 128;

// Creates the service for `program` (a full path): own process, automatic start, the local
// system account, started as `"program" /service`, restarted after every failure. One that is
// installed already has its settings brought up to date instead.
DWORD InstallService(const std::wstring& program);

// Starts the installed service and waits (at most `wait_ms`) until it runs or has stopped.
DWORD StartInstalledService(DWORD wait_ms);

// Asks the running service to stop, without waiting for it.
DWORD StopInstalledService();

// Stops the service when it runs, waiting for it at most `wait_ms`, then deletes it; with
// `clear_sessions` its stop clears the sessions (kServiceControlClearSessions), otherwise they
// are kept for the next start (an upgrade). ERROR_SERVICE_DOES_NOT_EXIST when it is not
// installed.
DWORD UninstallService(DWORD wait_ms, bool clear_sessions);

// Whether the service is installed and running or about to (start pending, running).
bool ServiceIsRunning();

// The system's text for an error code, without the line break at its end.
std::wstring SystemErrorText(DWORD code);

}  // namespace orvane
