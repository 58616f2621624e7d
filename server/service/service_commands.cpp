#include "service_commands.h"

#include <windows.h>
#include <shellapi.h>

#include <optional>
#include <string>

#include "password_store.h"
#include "session_store.h"
#include "service_control.h"
#include "session_count.h"
#include "win32_adapters.h"
#include "win32_util.h"

namespace {

constexpr wchar_t kCaption[] = L"Orvane Server";
// How long /install waits for the service to run and /uninstall for it to stop.
constexpr DWORD kServiceWaitMs = 30000;

// Writes the text where the one who started the program sees it: its standard output when it
// has one (a console, a file, a pipe or the null device: a script, the installer), the console
// of the program that started it, or a message box when started from Explorer.
void Say(const std::wstring& text, bool failed) {
  const std::wstring line = text + L"\r\n";
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD console_mode = 0;
  if (out != nullptr && out != INVALID_HANDLE_VALUE && GetFileType(out) != FILE_TYPE_UNKNOWN &&
      GetConsoleMode(out, &console_mode)) {
    DWORD written = 0;
    WriteConsoleW(out, line.c_str(), static_cast<DWORD>(line.size()), &written, nullptr);
    return;
  }
  // A file, a pipe or the null device.
  if (out != nullptr && out != INVALID_HANDLE_VALUE && GetFileType(out) != FILE_TYPE_UNKNOWN) {
    const std::string bytes = orvane::WideToMultiByte(line, CP_ACP);
    DWORD written = 0;
    WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    return;
  }
  if (AttachConsole(ATTACH_PARENT_PROCESS)) {
    HANDLE console = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    if (console != INVALID_HANDLE_VALUE) {
      DWORD written = 0;
      WriteConsoleW(console, line.c_str(), static_cast<DWORD>(line.size()), &written, nullptr);
      CloseHandle(console);
      FreeConsole();
      return;
    }
    FreeConsole();
  }
  MessageBoxW(nullptr, text.c_str(), kCaption, MB_OK | (failed ? MB_ICONERROR : MB_ICONINFORMATION));
}

int Refused(const std::wstring& what, DWORD code) {
  Say(what + L": " + orvane::SystemErrorText(code) + L" (error " + std::to_wstring(code) + L")",
      true);
  return static_cast<int>(code);
}

// Whether an argument after the first is `option` (in any case).
bool HasOption(const wchar_t* command_line, const wchar_t* option) {
  int count = 0;
  wchar_t** args = CommandLineToArgvW(command_line, &count);
  bool found = false;
  for (int i = 2; args != nullptr && i < count; ++i) found |= lstrcmpiW(args[i], option) == 0;
  if (args != nullptr) LocalFree(args);
  return found;
}

}  // namespace

bool HasSilentOption(const wchar_t* command_line) { return HasOption(command_line, L"/silent"); }

ProgramRole RoleOfCommandLine(const wchar_t* command_line) {
  int count = 0;
  wchar_t** args = CommandLineToArgvW(command_line, &count);
  ProgramRole role = ProgramRole::kWindow;
  if (args != nullptr && count >= 2) {
    if (lstrcmpiW(args[1], orvane::kServiceArgument) == 0) role = ProgramRole::kService;
    if (lstrcmpiW(args[1], L"/install") == 0) role = ProgramRole::kInstall;
    if (lstrcmpiW(args[1], L"/uninstall") == 0) role = ProgramRole::kUninstall;
  }
  if (args != nullptr) LocalFree(args);
  return role;
}

int InstallServiceCommand() {
  const std::wstring name = std::wstring(L"The service ") + orvane::kServiceName + L" (\"" +
                            orvane::kServiceDisplayName + L"\")";
  const DWORD installed = orvane::InstallService(orvane::ProgramPath());
  if (installed != ERROR_SUCCESS) return Refused(name + L" could not be installed", installed);
  const LONG password = orvane::password::AdoptPasswordForService();
  if (password != ERROR_SUCCESS)
    return Refused(name + L" is installed, but the key of its administrator password "
                          L"(HKEY_LOCAL_MACHINE\\Software\\ORVANE\\Security) could not be set up",
                   static_cast<DWORD>(password));
  const DWORD started = orvane::StartInstalledService(kServiceWaitMs);
  if (started != ERROR_SUCCESS && started != ERROR_SERVICE_ALREADY_RUNNING)
    return Refused(name + L" is installed but did not start (see the log file beside the "
                          L"program)",
                   started);
  Say(name + L" is installed and running; it starts with Windows.", false);
  return 0;
}

// Before a running service is stopped: when users are logged in (or how many cannot be told),
// the operator is asked in a box of its own in front; the silent uninstall goes on and says
// so. False when the operator keeps the service.
bool AllowedToClearUsers(bool silent) {
  if (!orvane::ServiceIsRunning()) return true;
  const std::optional<long> users = orvane::ReadPublishedSessionCount();
  if (users && *users <= 0) return true;
  const std::wstring who =
      users ? (*users == 1 ? std::wstring(L"1 user is") : std::to_wstring(*users) + L" users are") +
                  L" logged in to the service " + orvane::kServiceName
            : std::wstring(L"The service ") + orvane::kServiceName +
                  L" runs, and whether users are logged in to it cannot be told";
  const std::wstring consequence =
      L": removing it stops the service, and they lose their sessions (each is cleared with a "
      L"line in the server's log).";
  if (silent) {
    Say(who + consequence + L" Removed all the same (/silent).", false);
    return true;
  }
  const std::wstring question = who + consequence + L"\n\nStop and remove the service now?";
  return MessageBoxW(nullptr, question.c_str(), kCaption,
                     MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2 | MB_SETFOREGROUND | MB_TOPMOST) ==
         IDYES;
}

int UninstallServiceCommand(bool silent) {
  const std::wstring name = std::wstring(L"The service ") + orvane::kServiceName;
  // The installer's upgrade: the new program's service restores the sessions the old one kept.
  const bool keep_sessions = HasOption(GetCommandLineW(), L"/keepsessions");
  if (!keep_sessions && !AllowedToClearUsers(silent)) {
    Say(name + L" is kept running with its users: nothing was changed.", false);
    return ERROR_CANCELLED;
  }
  const DWORD removed = orvane::UninstallService(kServiceWaitMs, !keep_sessions);
  if (removed != ERROR_SUCCESS) return Refused(name + L" could not be removed", removed);
  // Cleared by the stop; a file left by a server that ended without one goes too.
  if (!keep_sessions)
    DeleteFileW((orvane::ProgramDirectory() + orvane::AnsiToWide(orvane::kSessionsFile)).c_str());
  Say(name + (keep_sessions ? L" is stopped and removed; its sessions are kept for the next "
                              L"start."
                            : L" is stopped and removed."),
      false);
  return 0;
}
