#include "console_link.h"

#include <algorithm>
#include <string>
#include <vector>

#include "commands.h"
#include "console_protocol.h"
#include "dialogs.h"
#include "main_window.h"
#include "resource.h"
#include "server_app.h"
#include "service_control.h"
#include "settings.h"
#include "settings_rules.h"

namespace {

constexpr wchar_t kConsoleTitle[] = L"Orvane-Server for TCP/IP - console of the service";
constexpr wchar_t kDetachedTitle[] =
    L"Orvane-Server for TCP/IP - console of the service (not connected)";

}  // namespace

void ConsoleLink::PanesCreated() {
  view_.Attach(&app_.user_list_rows, &app_.log_monitor_lines);
  app_.held_redraw.UseTimer(app_.main_window, kRepaintTimer);
  app_.user_list_rows.Attach(app_.user_list, &app_.held_redraw);
  app_.log_monitor_lines.Attach(app_.log_monitor, &app_.held_redraw);
  HMENU users = GetSubMenu(GetMenu(app_.main_window), 0);
  const int exit_position = GetMenuItemCount(users) - 1;
  InsertMenuW(users, static_cast<UINT>(exit_position), MF_BYPOSITION | MF_STRING,
              IDM_STOP_SERVICE, L"Stop the service...");
  InsertMenuW(users, static_cast<UINT>(exit_position + 1), MF_BYPOSITION | MF_SEPARATOR, 0,
              nullptr);
  TryAttach();
  ShowTitle();
  SetTimer(app_.main_window, kConsoleTimer, kConsolePollMs, nullptr);
}

void ConsoleLink::ShowTitle() {
  SetWindowTextW(app_.main_window, pipe_ != INVALID_HANDLE_VALUE ? kConsoleTitle : kDetachedTitle);
}

// A line of the console's own in its log monitor, without a time stamp of the service.
void ConsoleLink::Note(const std::string& text) {
  if (app_.log_monitor != nullptr) app_.log_monitor_lines.InsertTop("  [console] " + text);
}

void ConsoleLink::TryAttach() {
  last_try_ = GetTickCount();
  pipe_ = CreateFileW(orvane::console::kConsolePipeName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                      0, nullptr);
  if (pipe_ == INVALID_HANDLE_VALUE) return;
  // The service sends its panes whole: the console's are emptied for them.
  SendMessageW(app_.user_list, LB_RESETCONTENT, 0, 0);
  SendMessageW(app_.log_monitor, LB_RESETCONTENT, 0, 0);
  view_.Reset();
  reader_ = orvane::console::FrameReader();
  was_attached_ = true;
  ShowTitle();
}

void ConsoleLink::Detach() {
  if (pipe_ == INVALID_HANDLE_VALUE) return;
  CloseHandle(pipe_);
  pipe_ = INVALID_HANDLE_VALUE;
}

void ConsoleLink::OnTimer() {
  if (pipe_ == INVALID_HANDLE_VALUE) {
    if (GetTickCount() - last_try_ >= kConsoleRetryMs) TryAttach();
    return;
  }
  DWORD available = 0;
  bool broken = !PeekNamedPipe(pipe_, nullptr, 0, nullptr, &available, nullptr);
  if (!broken && available > 0) {
    std::string bytes(available, '\0');
    DWORD read = 0;
    broken = !ReadFile(pipe_, bytes.data(), available, &read, nullptr);
    if (!broken) reader_.Append(bytes.data(), read);
  }
  orvane::console::Message message;
  std::string why;
  for (;;) {
    const auto result = reader_.Next(message, why);
    if (result == orvane::console::FrameReader::Result::kNeedMore) break;
    if (result == orvane::console::FrameReader::Result::kMalformed || !Apply(message)) {
      Note("the service sent what the console cannot read (" +
           (why.empty() ? std::string("a row or line it does not have") : why) + ")");
      broken = true;
      break;
    }
  }
  if (!broken) return;
  Detach();
  Note("the service has stopped or cannot be reached; the console attaches again when it is "
       "back");
  ShowTitle();
}

bool ConsoleLink::Apply(const orvane::console::Message& message) {
  using orvane::console::Type;
  if (message.type == Type::kClientInfo) {
    info_answered_ = true;
    info_found_ = orvane::console::ReadClientInfo(message, info_);
    return true;
  }
  if (message.type == Type::kAnswer && message.index == static_cast<std::uint32_t>(Type::kAccessInfo)) {
    info_answered_ = true;
    info_found_ = false;
    return true;
  }
  if (message.type == Type::kAnswer && message.index == static_cast<std::uint32_t>(asked_)) {
    answered_ = true;
    answer_ = message.value;
    return true;
  }
  if (message.type == Type::kOptions) {
    // The service's values, shown by the options dialog.
    if (message.index <= orvane::kMaxBoxPort) app_.settings.BoxPort = message.index;
    if (orvane::IsLogHistoryInRange(static_cast<std::uint32_t>(message.value)))
      app_.settings.LogHistory = static_cast<std::uint32_t>(message.value);
    return true;
  }
  if (message.type == Type::kPing) {
    // The service drops a console that has not answered for a while (it would not be reading).
    orvane::console::Message pong;
    pong.type = Type::kPong;
    Send(pong);
    return true;
  }
  if (message.type == Type::kHello) {
    // The service's log destination takes the menu's mark, as a loaded setting does.
    if (orvane::IsLogDestination(message.value) && message.value != app_.settings.LogInfoTo)
      PostMessageW(app_.main_window, WM_COMMAND, MAKEWPARAM(message.value, 0), 0);
    return true;
  }
  return view_.Apply(message);
}

void ConsoleLink::Send(const orvane::console::Message& message) {
  if (pipe_ == INVALID_HANDLE_VALUE) return;
  std::string frame = orvane::console::Encode(message);
  DWORD written = 0;
  WriteFile(pipe_, frame.data(), static_cast<DWORD>(frame.size()), &written, nullptr);
  orvane::console::WipeText(frame);  // it may carry a password
}

DWORD ConsoleLink::Ask(orvane::console::Message& command) {
  if (waiting_) {
    orvane::console::WipeText(command.text);
    return ERROR_BUSY;
  }
  asked_ = command.type;
  answered_ = false;
  Send(command);
  orvane::console::WipeText(command.text);
  WaitFor(answered_, kAnswerWaitMs);
  asked_ = orvane::console::Type::kAnswer;
  if (!answered_) return pipe_ == INVALID_HANDLE_VALUE ? ERROR_PIPE_NOT_CONNECTED : ERROR_TIMEOUT;
  return static_cast<DWORD>(answer_);
}

bool ConsoleLink::WaitFor(const bool& done, DWORD limit_ms) {
  // The thread's enabled windows (the main window, the dialog that asked) take no input
  // meanwhile, so that no second command starts and no dialog ends before its answer.
  std::vector<HWND> disabled;
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND window, LPARAM list) WINAPI -> BOOL {
        if (IsWindowEnabled(window)) reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&disabled));
  const HWND focus = GetFocus();
  for (HWND window : disabled) EnableWindow(window, FALSE);
  waiting_ = true;
  bool quit = false;
  WPARAM exit_code = 0;
  const DWORD start = GetTickCount();
  while (!done && !quit && pipe_ != INVALID_HANDLE_VALUE) {
    const DWORD spent = GetTickCount() - start;
    if (spent >= limit_ms) break;
    MsgWaitForMultipleObjectsEx(0, nullptr, std::min(kAnswerPollMs, limit_ms - spent),
                                QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    MSG msg;
    while (!quit && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        quit = true;
        exit_code = msg.wParam;
      } else {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
    }
    OnTimer();
  }
  waiting_ = false;
  for (HWND window : disabled)
    if (IsWindow(window)) EnableWindow(window, TRUE);
  if (focus != nullptr && IsWindow(focus)) SetFocus(focus);
  // The program's own loop ends on the quit message this loop took.
  if (quit) PostQuitMessage(static_cast<int>(exit_code));
  return done;
}

DWORD ConsoleLink::SendPassword(orvane::console::Type type, std::u16string_view text) {
  orvane::console::Message command;
  command.type = type;
  command.text.reserve(orvane::console::kMaxPasswordBytes);  // one buffer, wiped by Ask
  for (char16_t c : text.substr(0, orvane::console::kMaxPasswordBytes / 2)) {
    command.text.push_back(static_cast<char>(c & 0xFF));
    command.text.push_back(static_cast<char>(c >> 8));
  }
  return Ask(command);
}

DWORD ConsoleLink::CheckOnService(std::u16string_view typed) {
  return SendPassword(orvane::console::Type::kCheckPassword, typed);
}

DWORD ConsoleLink::StoreOnService(std::u16string_view typed) {
  return SendPassword(orvane::console::Type::kSetPassword, typed);
}

// The service's new values come to every console (kOptions) before its answer, and so are in
// `settings` when the answer is 0.
DWORD ConsoleLink::WriteOptions(orvane::Settings& /*settings*/, const orvane::Settings& chosen) {
  orvane::console::Message set;
  set.type = orvane::console::Type::kSetOptions;
  set.index = chosen.BoxPort;
  set.value = static_cast<std::int32_t>(chosen.LogHistory);
  return Ask(set);
}

// The options dialog over the service's values, after the service has checked the password.
void ConsoleLink::ShowOptions() {
  if (!VerifyAdminPassword(app_.main_window, this)) return;
  OptionsRequest request{&app_.settings, this};
  DialogBoxParamW(app_.instance, MAKEINTRESOURCEW(IDD_SERVER_OPTIONS), app_.main_window,
                  ServerOptionsDlgProc, reinterpret_cast<LPARAM>(&request));
}

// The service saves its own keys (the log destination); the console the keys of its window,
// which are the next console's or window's place and look.
void ConsoleLink::SaveSettingsNow() {
  orvane::console::Message save;
  save.type = orvane::console::Type::kSaveSettings;
  DWORD error = Ask(save);
  if (error == ERROR_SUCCESS)
    error = SaveSettings(app_.settings, app_.main_window, orvane::SaveScope::kConsoleWindow);
  if (error != ERROR_SUCCESS) ShowSettingsWriteError(app_.main_window, error);
}

const orvane::console::Row* ConsoleLink::SelectedRow() const {
  std::int32_t data = 0;
  return SelectedItemData(app_.user_list, data)
             ? view_.RowOfIndex(static_cast<std::uint32_t>(data))
             : nullptr;
}

// The service answers at once; the console waits for it (at most a few seconds), painting and
// reading the pipe meanwhile, and shows nothing when the login has gone or the service does
// not answer.
void ConsoleLink::ShowAccessInfo() {
  const orvane::console::Row* shown = SelectedRow();
  if (shown == nullptr) return;
  orvane::console::Message ask;
  ask.type = orvane::console::Type::kAccessInfo;
  ask.index = shown->index;
  ask.serial = shown->serial;
  info_answered_ = false;
  Send(ask);
  if (!WaitFor(info_answered_, kInfoWaitMs) || !info_found_) return;
  AccessInfoRequest request{&info_};
  DialogBoxParamW(app_.instance, MAKEINTRESOURCEW(IDD_ACCESS_INFO), app_.main_window,
                  AccessInfoDlgProc, reinterpret_cast<LPARAM>(&request));
}

void ConsoleLink::ClearSelectedUser() {
  const orvane::console::Row* shown = SelectedRow();
  if (shown == nullptr) return;
  // The login asked about: the service clears only that one, even if the client left while
  // the question was open and another took its index.
  const orvane::console::Row asked = *shown;
  if (!ConfirmClearUser()) return;
  orvane::console::Message clear;
  clear.type = orvane::console::Type::kClearUser;
  clear.index = asked.index;
  clear.serial = asked.serial;
  Send(clear);
}

// Refused while users are logged in, with the warning the window's exit gives.
void ConsoleLink::StopService() {
  auto refuse_if_working = [&]() {
    return RefuseWhileUsersWork(app_.main_window, static_cast<int>(view_.rows().size()));
  };
  if (refuse_if_working()) return;
  if (MessageBoxW(GetFocus(), L"DO YOU WANT TO STOP THE SERVICE ORVANE SERVER ?", L"MASSAGE BOX",
                  MB_OKCANCEL | MB_ICONQUESTION) != IDOK)
    return;
  OnTimer();  // a user who logged in meanwhile keeps the service running
  if (refuse_if_working()) return;
  const DWORD stopped = orvane::StopInstalledService();
  if (stopped != ERROR_SUCCESS) {
    const std::wstring text =
        L"The service could not be stopped: " + orvane::SystemErrorText(stopped);
    MessageBoxW(app_.main_window, text.c_str(), L"MESSAGE BOX", MB_OK | MB_ICONWARNING);
  }
}

bool ConsoleLink::HandleCommand(int id) {
  // While a command waits for its answer (its windows disabled), one posted meanwhile that
  // would open a dialog, send another command or close the window is not taken.
  if (waiting_) {
    switch (id) {
      case IDM_CLEAR_CONNECTION:
      case IDM_STOP_SERVICE:
      case IDM_EXIT:
      case IDM_ACCESS_INFO:
      case IDM_SERVER_OPTIONS:
      case IDM_SET_PASSWORD:
      case IDM_SAVE_SETTINGS:
        return true;
      default:
        break;
    }
  }
  switch (id) {
    case IDM_CLEAR_CONNECTION:
      ClearSelectedUser();
      return true;
    case IDM_LOG_NONE:
    case IDM_LOG_MONITOR:
    case IDM_LOG_FILE:
    case IDM_LOG_BOTH: {
      orvane::console::Message set;
      set.type = orvane::console::Type::kSetLogDestination;
      set.value = id;
      Send(set);
      return false;  // the window marks the menu item
    }
    case IDM_STOP_SERVICE:
      StopService();
      return true;
    case IDM_EXIT:
      PostMessageW(app_.main_window, WM_CLOSE, 0, 0);
      return true;
    case IDM_ACCESS_INFO:
      ShowAccessInfo();
      return true;
    case IDM_SERVER_OPTIONS:
      ShowOptions();
      return true;
    case IDM_SET_PASSWORD:
      SetAdminPassword(app_.main_window, this);
      return true;
    case IDM_SAVE_SETTINGS:
      SaveSettingsNow();
      return true;
    default:
      return false;
  }
}

void ConsoleLink::Close() {
  KillTimer(app_.main_window, kConsoleTimer);
  Detach();
  view_.Attach(nullptr, nullptr);
}
