// The operator's commands carried out here, on the engine: by the window that serves, and by
// the service for the commands its consoles send through the pipe.
#pragma once

#include <windows.h>

#include <functional>
#include <string_view>

#include "admin_password.h"
#include "operator_interface.h"
#include "core_interfaces.h"
#include "settings_table.h"
#include "wrong_passwords.h"

struct ServerEngine;

// The wrong passwords typed in a role: counted across dialogs and consoles, each check after
// them held back as WrongPasswords says (the asking dialog stays disabled meanwhile), and the
// line of every tenth written to the role's log.
class PasswordTries {
 public:
  virtual ~PasswordTries() = default;
  virtual void WriteLine(const std::string& line) = 0;
  virtual orvane::SystemTime Now() = 0;
  orvane::WrongPasswords wrong;
};

// The administrator password under one root key (HKEY_CURRENT_USER for the window,
// HKEY_LOCAL_MACHINE for the service), checked and set on the digest worker. A message-only
// window of its own takes the worker's answers and the timer of a check held back after wrong
// ones (PasswordTries), so that no caller needs a window for it.
class LocalPasswordKeeper : public PasswordKeeper {
 public:
  LocalPasswordKeeper(HKEY root, PasswordTries* tries);
  LocalPasswordKeeper(const LocalPasswordKeeper&) = delete;
  LocalPasswordKeeper& operator=(const LocalPasswordKeeper&) = delete;
  ~LocalPasswordKeeper() override;

  void CheckPassword(std::u16string_view typed, AnswerTo to) override;
  void SetPassword(std::u16string_view typed, AnswerTo to) override;
  void Forget(OperatorAnswers* sink) override;
  // The owner stops: a job out is let go of (the worker frees it), a check held back wiped,
  // the window destroyed, on the thread that made it.
  void Close();
  const wchar_t* KeyName() const override {
    return root_ == HKEY_LOCAL_MACHINE ? kServicePasswordKeyName : kUserPasswordKeyName;
  }
  // A job is out, or a check is held back.
  bool busy() const { return password_.busy() || held_len_ > 0; }

 private:
  bool EnsureWindow();
  static LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
  void Run(OperatorCommand command, std::u16string_view typed, AnswerTo to);
  void OnDigestDone(WPARAM serial);
  void OnHeldCheck();
  // A typed check's answer counts in the tries: a wrong one, or a right one that ends the run.
  void Count(DWORD answer);
  static void Answer(OperatorCommand command, DWORD error, AnswerTo to);

  HKEY root_;
  AdminPassword password_;
  PasswordTries* tries_;
  HWND window_ = nullptr;
  OperatorCommand command_ = OperatorCommand::kCheckPassword;  // of the job out
  AnswerTo pending_;
  // The check held back, its text wiped once it is used.
  char16_t held_[orvane::password::kPasswordChars] = {};
  std::size_t held_len_ = 0;
  AnswerTo held_to_;
};

class LocalOperator : public OperatorInterface {
 public:
  // `window` names the window whose end ends serving (read when the stop comes); `scope` the
  // keys "Save Settings Now" writes.
  LocalOperator(ServerEngine& engine, HKEY password_root, orvane::SaveScope scope,
                PasswordTries* tries, const HWND& window)
      : engine_(engine), password_(password_root, tries), scope_(scope), window_(window) {}

  bool busy() const override { return password_.busy(); }
  bool LoginOfRow(std::int32_t item, std::uint32_t& index, std::uint64_t& serial) const override;
  void ClearLogin(std::uint32_t index, std::uint64_t serial, AnswerTo to) override;
  void ReadLogin(std::uint32_t index, std::uint64_t serial, AnswerTo to) override;
  void SetLogDestination(std::int32_t destination) override;
  void WriteOptions(const orvane::Settings& chosen, AnswerTo to) override;
  void SaveSettings(AnswerTo to) override;
  void CheckPassword(std::u16string_view typed, AnswerTo to) override {
    password_.CheckPassword(typed, to);
  }
  void SetPassword(std::u16string_view typed, AnswerTo to) override {
    password_.SetPassword(typed, to);
  }
  void Forget(OperatorAnswers* sink) override { password_.Forget(sink); }
  const wchar_t* KeyName() const override { return password_.KeyName(); }
  void Close() { password_.Close(); }
  int UsersWorking() const override;
  const wchar_t* StopQuestion() const override { return L"DO YOU WANT TO EXIT ORVANE-SERVER ?"; }
  void Stop(AnswerTo to) override;

 private:
  ServerEngine& engine_;
  LocalPasswordKeeper password_;
  orvane::SaveScope scope_;
  const HWND& window_;
};

// A sink of one answer that calls `then` with it and goes; every command it is given must
// answer (each implementation answers every command, at the latest when it closes).
AnswerTo CallBack(std::function<void(const OperatorAnswer&)> then);

// Calls the sink of `to`, if any, with one answer.
void DeliverAnswer(AnswerTo to, OperatorCommand command, DWORD error, std::uint32_t index = 0,
                   const orvane::ClientRecord* login = nullptr);
