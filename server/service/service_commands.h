// The command line of orvaneserver.exe: "/service" (the service manager's start), "/install"
// and "/uninstall" (the administrator's). The two latter say what happened on the standard
// output of the console they were started from, or in a message box when there is none.
#pragma once

#include <string>

// The role a command line asks for.
enum class ProgramRole { kWindow, kService, kInstall, kUninstall };

// The first argument decides, case-insensitively; anything else is the window role.
ProgramRole RoleOfCommandLine(const wchar_t* command_line);

// "/install": installs the service for this program and starts it. The exit code: 0, or the
// system's error code of the step that failed.
int InstallServiceCommand();

// "/uninstall": stops the service and removes it; exit code as above. While users are logged
// in to the service it first asks in a box, and ERROR_CANCELLED (1223) is the exit code of a
// "No"; with `silent` ("/uninstall /silent", the uninstaller's) it goes on and says so. The
// sessions are cleared and their file deleted, except with "/keepsessions" (the installer's
// upgrade): then nothing is asked and the service's stop keeps them for the new program.
int UninstallServiceCommand(bool silent);

// Whether an argument after the first is "/silent" (in any case).
bool HasSilentOption(const wchar_t* command_line);
