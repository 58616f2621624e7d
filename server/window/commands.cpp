// Console commands: access information, clear connection, log destination and window,
// server options, Save Settings Now, help, about, the password setting and the stop. What acts
// on the server goes through the window's OperatorInterface, its answers coming as calls.
#include "commands.h"

#include <winsock2.h>
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <string>

#include "dialogs.h"
#include "local_operator.h"
#include "password.h"
#include "resource.h"
#include "server_app.h"
#include "service_control.h"
#include "win32_adapters.h"

namespace {

// The login of the user list's selected row.
bool SelectedLogin(const ServerApp& app, std::uint32_t& index, std::uint64_t& serial) {
  std::int32_t item;
  return SelectedItemData(app.user_list, item) &&
         app.operator_interface->LoginOfRow(item, index, serial);
}

// Shows nothing when the login has gone (or the service did not answer).
void ShowAccessInfo(ServerApp& app) {
  std::uint32_t index;
  std::uint64_t serial;
  if (!SelectedLogin(app, index, serial)) return;
  app.operator_interface->ReadLogin(index, serial, CallBack([&app](const OperatorAnswer& read) {
    if (read.login == nullptr || !IsWindow(app.main_window)) return;
    AccessInfoRequest request{read.login};
    DialogBoxParamW(app.instance, MAKEINTRESOURCEW(IDD_ACCESS_INFO), app.main_window,
                    AccessInfoDlgProc, reinterpret_cast<LPARAM>(&request));
  }));
}

void ClearConnection(ServerApp& app) {
  std::uint32_t index;
  std::uint64_t serial;
  if (!SelectedLogin(app, index, serial)) return;  // a row without a client: nothing to clear
  // Requests go on being served while the question is open: the client may leave and another
  // may take its index. The serial of this login makes the clear reach only the one asked about.
  if (!ConfirmClearUser()) return;
  app.operator_interface->ClearLogin(index, serial, AnswerTo{});  // its line says how it went
}

void SaveSettingsNow(ServerApp& app) {
  app.operator_interface->SaveSettings(CallBack([&app](const OperatorAnswer& saved) {
    if (saved.error != ERROR_SUCCESS && saved.error != ERROR_CANCELLED)
      ShowSettingsWriteError(app.main_window, saved.error);
  }));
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
  app.operator_interface->SetLogDestination(id);
  app.settings.LogInfoTo = id;  // the console's own copy; the engine's already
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

// The options dialog over the server's values, after the password check.
void ShowServerOptions(ServerApp& app) {
  BeginVerify(app.main_window, *app.operator_interface, [&app](bool verified) {
    if (!verified) return;
    OptionsRequest request(&app.settings, app.operator_interface);
    DialogBoxParamW(app.instance, MAKEINTRESOURCEW(IDD_SERVER_OPTIONS), app.main_window,
                    ServerOptionsDlgProc, reinterpret_cast<LPARAM>(&request));
  });
}

// The commands that go to the server: while one is out, another is not taken.
bool IsServerCommand(int id) {
  switch (id) {
    case IDM_ACCESS_INFO:
    case IDM_CLEAR_CONNECTION:
    case IDM_SERVER_OPTIONS:
    case IDM_SET_PASSWORD:
    case IDM_SAVE_SETTINGS:
    case IDM_STOP_SERVICE:
    case IDM_EXIT:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Refused again if a user logged in while the question was open (requests are served
// meanwhile, and the console reads its pipe).
void ConfirmStop(ServerApp& app) {
  OperatorInterface& server = *app.operator_interface;
  app.held_redraw.Flush();  // the operator decides on the panes as they are
  auto refuse_if_working = [&]() {
    return RefuseWhileUsersWork(app.main_window, server.UsersWorking());
  };
  if (refuse_if_working()) return;
  if (MessageBoxW(GetFocus(), server.StopQuestion(), L"MASSAGE BOX",
                  MB_OKCANCEL | MB_ICONQUESTION) != IDOK)
    return;
  if (refuse_if_working()) return;
  server.Stop(CallBack([&app](const OperatorAnswer& stopped) {
    if (stopped.error == ERROR_SUCCESS || !IsWindow(app.main_window)) return;
    const std::wstring text =
        L"The service could not be stopped: " + orvane::SystemErrorText(stopped.error);
    MessageBoxW(app.main_window, text.c_str(), L"MESSAGE BOX", MB_OK | MB_ICONWARNING);
  }));
}

bool HandleConsoleCommand(ServerApp& app, int id) {
  if (IsServerCommand(id) && app.operator_interface->busy()) return true;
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
      BeginSetPassword(app.main_window, *app.operator_interface);
      return true;
    case IDM_SAVE_SETTINGS:
      SaveSettingsNow(app);
      return true;
    case IDM_STOP_SERVICE:
      ConfirmStop(app);
      return true;
    case IDM_EXIT:
      PostMessageW(app.main_window, WM_CLOSE, 0, 0);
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
