#include "console_link.h"

#include <string>

#include "console_protocol.h"
#include "local_operator.h"
#include "main_window.h"
#include "resource.h"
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
  pipe_ = CreateFileW(orvane::console::kConsolePipeName, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                      OPEN_EXISTING, 0, nullptr);
  if (pipe_ == INVALID_HANDLE_VALUE) return;
  // The service sends its panes whole: the console's are emptied for them.
  SendMessageW(app_.user_list, LB_RESETCONTENT, 0, 0);
  SendMessageW(app_.log_monitor, LB_RESETCONTENT, 0, 0);
  view_.Reset();
  reader_ = orvane::console::FrameReader();
  ShowTitle();
}

void ConsoleLink::Detach() {
  if (pipe_ == INVALID_HANDLE_VALUE) return;
  CloseHandle(pipe_);
  pipe_ = INVALID_HANDLE_VALUE;
}

void ConsoleLink::OnTimer(UINT_PTR id) {
  if (id != kConsoleTimer) return;
  ReadPipe();
  // The answer is delivered last, once the frames read are applied: the asker may open a
  // dialog, whose loop reads the pipe again on this timer.
  if (!waiting_) return;
  if (answered_) {
    Finish(static_cast<DWORD>(answer_));
  } else if (pipe_ == INVALID_HANDLE_VALUE) {
    Finish(ERROR_PIPE_NOT_CONNECTED);
  } else if (GetTickCount() - asked_at_ >= limit_ms_) {
    Finish(ERROR_TIMEOUT);
  }
}

void ConsoleLink::ReadPipe() {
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
    // The record asked for; one that does not read is as good as none.
    if (waiting_ && asked_ == Type::kAccessInfo) {
      answered_ = true;
      info_found_ = orvane::console::ReadClientInfo(message, info_);
      answer_ = info_found_ ? 0 : static_cast<std::int32_t>(ERROR_NOT_FOUND);
    }
    return true;
  }
  if (message.type == Type::kAnswer) {
    // An answer to a command no longer out (it timed out) is dropped.
    if (waiting_ && message.index == static_cast<std::uint32_t>(asked_)) {
      answered_ = true;
      info_found_ = false;
      answer_ = asked_ == Type::kAccessInfo ? static_cast<std::int32_t>(ERROR_NOT_FOUND)
                                            : message.value;
    }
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

void ConsoleLink::Ask(orvane::console::Message& command, OperatorCommand what, AnswerTo to,
                      DWORD limit_ms) {
  const DWORD refused = waiting_ ? ERROR_BUSY
                        : pipe_ == INVALID_HANDLE_VALUE ? ERROR_PIPE_NOT_CONNECTED
                                                        : ERROR_SUCCESS;
  if (refused == ERROR_SUCCESS) Send(command);
  orvane::console::WipeText(command.text);
  if (refused != ERROR_SUCCESS) return DeliverAnswer(to, what, refused);
  waiting_ = true;
  asked_ = command.type;
  command_ = what;
  to_ = to;
  asked_at_ = GetTickCount();
  limit_ms_ = limit_ms;
  answered_ = false;
  SetTimer(app_.main_window, kConsoleTimer, kAnswerPollMs, nullptr);  // read sooner meanwhile
}

void ConsoleLink::Finish(DWORD error) {
  waiting_ = false;
  asked_ = orvane::console::Type::kAnswer;
  const AnswerTo to = to_;
  to_ = AnswerTo{};
  if (IsWindow(app_.main_window))
    SetTimer(app_.main_window, kConsoleTimer, kConsolePollMs, nullptr);
  if (command_ == OperatorCommand::kSaveSettings && error == ERROR_SUCCESS)
    error = ::SaveSettings(app_.settings, app_.main_window, orvane::SaveScope::kConsoleWindow);
  // A copy: the asker may open a dialog over it, during which the pipe is read again.
  const orvane::ClientRecord login = info_;
  const bool found =
      command_ == OperatorCommand::kReadLogin && error == ERROR_SUCCESS && info_found_;
  DeliverAnswer(to, command_, error, info_index_, found ? &login : nullptr);
}

void ConsoleLink::Forget(OperatorAnswers* sink) {
  if (to_.sink == sink) to_.sink = nullptr;  // the command stays out until it is answered
}

void ConsoleLink::SendPassword(orvane::console::Type type, OperatorCommand what,
                               std::u16string_view text, AnswerTo to) {
  orvane::console::Message command;
  command.type = type;
  command.text.reserve(orvane::console::kMaxPasswordBytes);  // one buffer, wiped by Ask
  for (char16_t c : text.substr(0, orvane::console::kMaxPasswordBytes / 2)) {
    command.text.push_back(static_cast<char>(c & 0xFF));
    command.text.push_back(static_cast<char>(c >> 8));
  }
  Ask(command, what, to, kAnswerWaitMs);
}

void ConsoleLink::CheckPassword(std::u16string_view typed, AnswerTo to) {
  SendPassword(orvane::console::Type::kCheckPassword, OperatorCommand::kCheckPassword, typed, to);
}

void ConsoleLink::SetPassword(std::u16string_view typed, AnswerTo to) {
  SendPassword(orvane::console::Type::kSetPassword, OperatorCommand::kSetPassword, typed, to);
}

void ConsoleLink::WriteOptions(const orvane::Settings& chosen, AnswerTo to) {
  orvane::console::Message set;
  set.type = orvane::console::Type::kSetOptions;
  set.index = chosen.BoxPort;
  set.value = static_cast<std::int32_t>(chosen.LogHistory);
  Ask(set, OperatorCommand::kWriteOptions, to, kAnswerWaitMs);
}

void ConsoleLink::SaveSettings(AnswerTo to) {
  orvane::console::Message save;
  save.type = orvane::console::Type::kSaveSettings;
  Ask(save, OperatorCommand::kSaveSettings, to, kAnswerWaitMs);
}

bool ConsoleLink::LoginOfRow(std::int32_t item, std::uint32_t& index,
                             std::uint64_t& serial) const {
  const orvane::console::Row* shown = view_.RowOfIndex(static_cast<std::uint32_t>(item));
  if (shown == nullptr) return false;
  index = shown->index;
  serial = shown->serial;
  return true;
}

void ConsoleLink::ReadLogin(std::uint32_t index, std::uint64_t serial, AnswerTo to) {
  orvane::console::Message ask;
  ask.type = orvane::console::Type::kAccessInfo;
  ask.index = index;
  ask.serial = serial;
  info_found_ = false;
  info_index_ = index;
  Ask(ask, OperatorCommand::kReadLogin, to, kInfoWaitMs);
}

// The service clears only the login of `serial`, even if the client left while the question
// was open and another took its index.
void ConsoleLink::ClearLogin(std::uint32_t index, std::uint64_t serial, AnswerTo to) {
  orvane::console::Message clear;
  clear.type = orvane::console::Type::kClearUser;
  clear.index = index;
  clear.serial = serial;
  Ask(clear, OperatorCommand::kClearLogin, to, kAnswerWaitMs);
}

void ConsoleLink::SetLogDestination(std::int32_t destination) {
  orvane::console::Message set;
  set.type = orvane::console::Type::kSetLogDestination;
  set.value = destination;
  Send(set);
}

void ConsoleLink::Stop(AnswerTo to) {
  DeliverAnswer(to, OperatorCommand::kStop, orvane::StopInstalledService());
}

void ConsoleLink::OnDestroy() {
  if (waiting_) Finish(ERROR_CANCELLED);
  KillTimer(app_.main_window, kConsoleTimer);
  Detach();
  view_.Attach(nullptr, nullptr);
}
