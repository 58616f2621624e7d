#include "local_operator.h"

#include <algorithm>
#include <cstring>

#include "digest_worker.h"
#include "password_store.h"
#include "server_engine.h"
#include "settings.h"
#include "settings_rules.h"
#include "win32_util.h"

namespace {

constexpr wchar_t kKeeperWindowClass[] = L"OrvanePasswordKeeper";
// The keeper window's timer that takes up a check held back after wrong passwords.
constexpr UINT_PTR kHeldCheckTimer = 1;

class OneAnswer : public OperatorAnswers {
 public:
  explicit OneAnswer(std::function<void(const OperatorAnswer&)> then) : then_(std::move(then)) {}
  void OnOperatorAnswer(const OperatorAnswer& answer) override {
    const std::function<void(const OperatorAnswer&)> then = std::move(then_);
    delete this;
    then(answer);
  }

 private:
  std::function<void(const OperatorAnswer&)> then_;
};

}  // namespace

AnswerTo CallBack(std::function<void(const OperatorAnswer&)> then) {
  return AnswerTo{new OneAnswer(std::move(then))};
}

void DeliverAnswer(AnswerTo to, OperatorCommand command, DWORD error, std::uint32_t index,
                   const orvane::ClientRecord* login) {
  if (to.sink == nullptr) return;
  OperatorAnswer answer;
  answer.command = command;
  answer.error = error;
  answer.index = index;
  answer.login = login;
  answer.asker = to.asker;
  to.sink->OnOperatorAnswer(answer);
}

// ---- the password --------------------------------------------------------------------------

LocalPasswordKeeper::LocalPasswordKeeper(HKEY root, PasswordTries* tries)
    : root_(root), password_(root), tries_(tries) {}

// Made on first use, on the thread that uses the keeper (the service's is not the one that
// constructs its run).
bool LocalPasswordKeeper::EnsureWindow() {
  if (window_ != nullptr) return true;
  window_ = orvane::CreateMessageWindow(kKeeperWindowClass, WndProc, this);
  return window_ != nullptr;
}

LocalPasswordKeeper::~LocalPasswordKeeper() { Close(); }

void LocalPasswordKeeper::Close() {
  // The worker, if one runs, frees its job itself; nothing posted to the window is taken.
  password_.Cancel();
  orvane::password::Wipe(held_, sizeof held_);
  held_len_ = 0;
  pending_ = held_to_ = AnswerTo{};
  if (window_ != nullptr) DestroyWindow(window_);
  window_ = nullptr;
}

LRESULT CALLBACK LocalPasswordKeeper::WndProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  auto* keeper = orvane::WindowParam<LocalPasswordKeeper>(hwnd);
  if (keeper != nullptr && msg == WM_DIGEST_DONE) {
    keeper->OnDigestDone(wparam);
    return 0;
  }
  if (keeper != nullptr && msg == WM_TIMER && wparam == kHeldCheckTimer) {
    keeper->OnHeldCheck();
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

void LocalPasswordKeeper::Answer(OperatorCommand command, DWORD error, AnswerTo to) {
  DeliverAnswer(to, command, error);
}

void LocalPasswordKeeper::Count(DWORD answer) {
  if (tries_ == nullptr) return;
  if (answer == ERROR_SUCCESS) {
    tries_->wrong.Right();
  } else if (answer == ERROR_INVALID_PASSWORD) {
    if (auto line = tries_->wrong.Wrong(GetTickCount(), tries_->Now())) tries_->WriteLine(*line);
  }
}

void LocalPasswordKeeper::CheckPassword(std::u16string_view typed, AnswerTo to) {
  // Whether a password is needed is answered while a check is held back; one check waits.
  if (password_.busy() || (held_len_ > 0 && !typed.empty()))
    return Answer(OperatorCommand::kCheckPassword, ERROR_BUSY, to);
  if (!EnsureWindow()) return Answer(OperatorCommand::kCheckPassword, GetLastError(), to);
  // After wrong ones a typed check waits, on a timer: the thread goes on with its messages.
  const DWORD wait =
      tries_ != nullptr && !typed.empty() ? tries_->wrong.WaitBefore(GetTickCount()) : 0;
  if (wait > 0) {
    held_len_ = std::min(typed.size(), std::size(held_));
    std::memcpy(held_, typed.data(), held_len_ * sizeof(char16_t));
    held_to_ = to;
    SetTimer(window_, kHeldCheckTimer, wait, nullptr);
    return;
  }
  Run(OperatorCommand::kCheckPassword, typed, to);
}

void LocalPasswordKeeper::SetPassword(std::u16string_view typed, AnswerTo to) {
  if (password_.busy()) return Answer(OperatorCommand::kSetPassword, ERROR_BUSY, to);
  if (!EnsureWindow()) return Answer(OperatorCommand::kSetPassword, GetLastError(), to);
  Run(OperatorCommand::kSetPassword, typed, to);
}

void LocalPasswordKeeper::Run(OperatorCommand command, std::u16string_view typed, AnswerTo to) {
  const DWORD answer = command == OperatorCommand::kCheckPassword ? password_.Check(window_, typed)
                                                                  : password_.Store(window_, typed);
  if (answer == AdminPassword::kPending) {
    command_ = command;
    pending_ = to;
    return;
  }
  if (command == OperatorCommand::kCheckPassword && !typed.empty()) Count(answer);
  Answer(command, answer, to);
}

void LocalPasswordKeeper::OnHeldCheck() {
  KillTimer(window_, kHeldCheckTimer);
  const AnswerTo to = held_to_;
  const std::size_t len = held_len_;
  held_len_ = 0;
  held_to_ = AnswerTo{};
  if (to.sink != nullptr && to.sink->StillAsking(to.asker))
    Run(OperatorCommand::kCheckPassword, std::u16string_view(held_, len), to);
  orvane::password::Wipe(held_, sizeof held_);
}

void LocalPasswordKeeper::OnDigestDone(WPARAM serial) {
  DWORD answer = 0;
  if (!password_.Finish(serial, answer)) return;
  // A digest is derived for a typed text only; it counts whether or not its asker stayed.
  if (command_ == OperatorCommand::kCheckPassword) Count(answer);
  const AnswerTo to = pending_;
  pending_ = AnswerTo{};
  Answer(command_, answer, to);
}

void LocalPasswordKeeper::Forget(OperatorAnswers* sink) {
  if (pending_.sink == sink) pending_.sink = nullptr;
  if (held_to_.sink == sink) held_to_.sink = nullptr;
}

// ---- the engine's commands -----------------------------------------------------------------

bool LocalOperator::LoginOfRow(std::int32_t item, std::uint32_t& index,
                               std::uint64_t& serial) const {
  const orvane::ClientRecord* client = engine_.client_table->Client(item);
  if (client == nullptr) return false;  // a row without a client
  index = static_cast<std::uint32_t>(item);
  serial = client->login_serial;
  return true;
}

void LocalOperator::ClearLogin(std::uint32_t index, std::uint64_t serial, AnswerTo to) {
  // Logs the outcome and removes the row itself.
  DeliverAnswer(to, OperatorCommand::kClearLogin,
                engine_.client_table->ClientClear(static_cast<std::int32_t>(index), serial));
}

void LocalOperator::ReadLogin(std::uint32_t index, std::uint64_t serial, AnswerTo to) {
  const orvane::ClientRecord* client = engine_.client_table->Client(index);
  if (client != nullptr && client->login_serial != serial) client = nullptr;
  DeliverAnswer(to, OperatorCommand::kReadLogin,
                client != nullptr ? ERROR_SUCCESS : ERROR_NOT_FOUND, index, client);
}

void LocalOperator::SetLogDestination(std::int32_t destination) {
  if (orvane::IsLogDestination(destination)) engine_.settings.LogInfoTo = destination;
}

void LocalOperator::WriteOptions(const orvane::Settings& chosen, AnswerTo to) {
  orvane::Settings values = engine_.settings;
  values.LogHistory = chosen.LogHistory;
  values.BoxPort = chosen.BoxPort;
  const DWORD error =
      !orvane::IsLogHistoryInRange(values.LogHistory) || values.BoxPort > orvane::kMaxBoxPort
          ? ERROR_INVALID_PARAMETER
          : WriteOptionSettings(engine_.settings, values);
  DeliverAnswer(to, OperatorCommand::kWriteOptions, error);
}

void LocalOperator::SaveSettings(AnswerTo to) {
  DeliverAnswer(to, OperatorCommand::kSaveSettings,
                ::SaveSettings(engine_.settings, window_, scope_));
}

int LocalOperator::UsersWorking() const { return engine_.client_table->TotalUserCount(); }

void LocalOperator::Stop(AnswerTo to) {
  DestroyWindow(window_);  // its end shuts the engine down
  DeliverAnswer(to, OperatorCommand::kStop, ERROR_SUCCESS);
}
