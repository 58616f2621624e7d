// Console commands: access information, clear connection, log destination and window,
// server options, help, about and the password setting.
#include "commands.h"

#include <winsock2.h>
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <string>

#include "dialogs.h"
#include "password.h"
#include "resource.h"
#include "server_app.h"
#include "win32_adapters.h"

namespace {

bool SelectedClient(const ServerApp& app, std::int32_t& index) {
  return SelectedItemData(app.user_list, index);
}

void ShowAccessInfo(ServerApp& app) {
  std::int32_t index;
  if (!SelectedClient(app, index) || app.client_table->Client(index) == nullptr) return;
  AccessInfoRequest request{app.client_table->Client(index)};
  DialogBoxParamW(app.instance, MAKEINTRESOURCEW(IDD_ACCESS_INFO), app.main_window,
                  AccessInfoDlgProc, reinterpret_cast<LPARAM>(&request));
}

void ClearConnection(ServerApp& app) {
  std::int32_t index;
  if (!SelectedClient(app, index)) return;
  const orvane::ClientRecord* client = app.client_table->Client(index);
  if (client == nullptr) return;  // a row without a client: nothing to clear
  // Requests go on being served while the question is open: the client may leave and another
  // may take its index. The serial of this login makes the clear reach only the one asked about.
  const std::uint64_t serial = client->login_serial;
  if (!ConfirmClearUser()) return;
  app.client_table->ClientClear(index, serial);  // logs the outcome and removes the row itself
}

// The log menu's commands are the stored destinations themselves: the resource script needs
// plain numbers, the core its own constants, and the two must not drift apart.
static_assert(IDM_LOG_NONE == orvane::kLogToNone && IDM_LOG_MONITOR == orvane::kLogToMonitor &&
              IDM_LOG_FILE == orvane::kLogToFile && IDM_LOG_BOTH == orvane::kLogToBoth);

void SetLogDestination(ServerApp& app, int id) {
  HMENU menu = GetMenu(app.main_window);
  // A loaded destination outside the four carries no check mark, and its identifier may be
  // another item's (always on top): leave that one alone.
  if (orvane::IsLogDestination(app.settings.LogInfoTo))
    CheckMenuItem(menu, static_cast<UINT>(app.settings.LogInfoTo), MF_BYCOMMAND | MF_UNCHECKED);
  CheckMenuItem(menu, static_cast<UINT>(id), MF_BYCOMMAND | MF_CHECKED);
  app.settings.LogInfoTo = id;
}

// What the operator reads when ShellExecute could not open the help file: in words where no
// program is set to open web pages (the usual case on a bare system), else its code.
std::wstring HelpOpenFailureText(INT_PTR code, const std::wstring& path) {
  if (code == SE_ERR_NOASSOC || code == SE_ERR_ASSOCINCOMPLETE)
    return L"No program is set to open web pages on this computer, so the help file cannot be "
           L"shown. Open it in a web browser:\n" + path;
  return L"The help file could not be opened (error " + std::to_wstring(code) + L"):\n" + path;
}

// The operator's documentation, orvanenet.html beside the program, in the system's viewer for
// HTML pages. ShellExecute starts the viewer and returns; the server goes on serving meanwhile.
void ShowHelp(ServerApp& app) {
  const std::wstring path = orvane::ProgramDirectory() + kHelpFileName;
  if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
    const std::wstring text = L"The help file was not found:\n" + path;
    MessageBoxW(app.main_window, text.c_str(), L"Help", MB_OK | MB_ICONWARNING);
    return;
  }
  // Some viewers are reached through COM, which the thread must have started for them.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  const auto started = reinterpret_cast<INT_PTR>(
      ShellExecuteW(app.main_window, L"open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (SUCCEEDED(com)) CoUninitialize();
  if (started <= 32) {  // ShellExecute's own failure codes
    const std::wstring text = HelpOpenFailureText(started, path);
    MessageBoxW(app.main_window, text.c_str(), L"Help", MB_OK | MB_ICONWARNING);
  }
}

void ShowServerOptions(ServerApp& app) {
  if (!VerifyAdminPassword(app.main_window, nullptr, &app.password_tries)) return;
  OptionsRequest request{&app.settings, nullptr};
  DialogBoxParamW(app.instance, MAKEINTRESOURCEW(IDD_SERVER_OPTIONS), app.main_window,
                  ServerOptionsDlgProc, reinterpret_cast<LPARAM>(&request));
}

}  // namespace

bool HandleConsoleCommand(ServerApp& app, int id) {
  switch (id) {
    case IDM_ACCESS_INFO:
      ShowAccessInfo(app);
      return true;
    case IDM_CLEAR_CONNECTION:
      ClearConnection(app);
      return true;
    case IDM_LOG_NONE:
    case IDM_LOG_MONITOR:
    case IDM_LOG_FILE:
    case IDM_LOG_BOTH:
      SetLogDestination(app, id);
      return true;
    case IDM_CLEAR_LOG_WINDOW:
      if (app.log_monitor != nullptr) SendMessageW(app.log_monitor, LB_RESETCONTENT, 0, 0);
      return true;
    case IDM_SERVER_OPTIONS:
      ShowServerOptions(app);
      return true;
    case IDM_HELP:
      ShowHelp(app);
      return true;
    case IDM_ABOUT:
      DialogBoxParamW(app.instance, MAKEINTRESOURCEW(IDD_ABOUT), app.main_window, AboutDlgProc, 0);
      return true;
    case IDM_SET_PASSWORD:
      SetAdminPassword(app.main_window, nullptr, &app.password_tries);
      return true;
    default:
      return false;
  }
}

bool SelectedItemData(HWND user_list, std::int32_t& data) {
  if (user_list == nullptr) return false;
  const LRESULT row = SendMessageW(user_list, LB_GETCURSEL, 0, 0);
  if (row == LB_ERR) return false;
  const LRESULT item = SendMessageW(user_list, LB_GETITEMDATA, static_cast<WPARAM>(row), 0);
  if (item == LB_ERR) return false;
  data = static_cast<std::int32_t>(item);
  return true;
}

bool ConfirmClearUser() {
  return MessageBoxW(GetFocus(), L"Are you sure to clear the select user?", L"Clear Connection",
                     MB_YESNOCANCEL | MB_ICONQUESTION) == IDYES;
}

bool RefuseWhileUsersWork(HWND owner, int users) {
  if (users <= 0) return false;
  wchar_t text[128];
  wsprintfW(text, L"WARRING : Some users are working  ... !!!\n\nWORKING USERS NUMBER = %x",
            users);
  MessageBoxW(owner, text, L"MESSAGE BOX", MB_OK);
  return true;
}
