// The window as the service's console: started while the service OrvaneServer runs, the
// program does not serve itself; its main window shows the service's user list and log
// monitor through the console pipe and sends the operator's commands there. Reading is
// polled on a timer of the main window, which also delivers a command's answer once the
// service has sent it: nothing waits, the console paints and takes input meanwhile. It
// attaches again by itself when the service comes back. Closing it never stops the service.
#pragma once

#include <windows.h>

#include <string>

#include "client_table.h"
#include "console_mirror.h"
#include "console_protocol.h"
#include "operator_interface.h"
#include "server_app.h"

// The main window's timer that reads the pipe, and tries to attach while detached.
constexpr UINT_PTR kConsoleTimer = 3;
constexpr UINT kConsolePollMs = 50;
constexpr UINT kConsoleRetryMs = 1000;

// How long a command's answer may take: a password check takes a derivation of a second or
// so on the service, and after wrong ones it waits up to 30 s first. The service answers an
// access information request at once.
constexpr DWORD kAnswerWaitMs = 45000;
constexpr DWORD kInfoWaitMs = 3000;
// How often the pipe is read while a command's answer is due.
constexpr UINT kAnswerPollMs = 10;

class ConsoleLink : public FrontEnd, public OperatorInterface {
 public:
  explicit ConsoleLink(ServerApp& app) : app_(app) {}
  ConsoleLink(const ConsoleLink&) = delete;
  ConsoleLink& operator=(const ConsoleLink&) = delete;
  ~ConsoleLink() override { Detach(); }

  // FrontEnd: the service serves, with its own log file; the panes, once they exist, get the
  // title, the Stop command, the first attach and the timer, which reads what has come or
  // tries to attach.
  bool OnCreate() override { return true; }
  bool StartServing() override { return true; }
  void PanesCreated() override;
  void OnTimer(UINT_PTR id) override;
  // Closing the console leaves the service serving: nothing to ask.
  void OnClose() override { DestroyWindow(app_.main_window); }
  // The window closes: a command out is answered ERROR_CANCELLED, the pipe goes, the service
  // serves on.
  void OnDestroy() override;

  // OperatorInterface: each command goes to the service, which answers through the pipe.
  bool busy() const override { return waiting_; }
  bool LoginOfRow(std::int32_t item, std::uint32_t& index, std::uint64_t& serial) const override;
  void ClearLogin(std::uint32_t index, std::uint64_t serial, AnswerTo to) override;
  void ReadLogin(std::uint32_t index, std::uint64_t serial, AnswerTo to) override;
  void SetLogDestination(std::int32_t destination) override;
  // The service's new values come to every console (kOptions) before its answer, and so are
  // in the console's settings when the answer is 0.
  void WriteOptions(const orvane::Settings& chosen, AnswerTo to) override;
  // The service saves its own keys (the log destination); the console then the keys of its
  // window, which are the next console's or window's place and look.
  void SaveSettings(AnswerTo to) override;
  void CheckPassword(std::u16string_view typed, AnswerTo to) override;
  void SetPassword(std::u16string_view typed, AnswerTo to) override;
  void Forget(OperatorAnswers* sink) override;
  const wchar_t* KeyName() const override { return kServicePasswordKeyName; }
  int UsersWorking() const override { return static_cast<int>(view_.rows().size()); }
  const wchar_t* StopQuestion() const override {
    return L"DO YOU WANT TO STOP THE SERVICE ORVANE SERVER ?";
  }
  void Stop(AnswerTo to) override;

 private:
  // Sends a command whose answer the pipe's reader takes (at most `limit_ms` later); answered
  // at once ERROR_BUSY while another is out, ERROR_PIPE_NOT_CONNECTED without a service.
  void Ask(orvane::console::Message& command, OperatorCommand what, AnswerTo to,
           DWORD limit_ms);
  void SendPassword(orvane::console::Type type, OperatorCommand what, std::u16string_view text,
                    AnswerTo to);
  // The command out has its answer (or none will come): its asker is called.
  void Finish(DWORD error);
  void ReadPipe();
  void TryAttach();
  void Detach();
  // One message from the service; false for one that does not fit the panes.
  bool Apply(const orvane::console::Message& message);
  void Send(const orvane::console::Message& message);
  void ShowTitle();
  void Note(const std::string& text);

  ServerApp& app_;
  HANDLE pipe_ = INVALID_HANDLE_VALUE;
  orvane::console::FrameReader reader_;
  orvane::console::ConsoleView view_;
  DWORD last_try_ = 0;
  // The command out: what the service answers to (kAnswer's index), its asker, since when
  // and for how long; the answer once it has come (an access information's record too).
  bool waiting_ = false;
  orvane::console::Type asked_ = orvane::console::Type::kAnswer;
  OperatorCommand command_ = OperatorCommand::kStop;
  AnswerTo to_;
  DWORD asked_at_ = 0;
  DWORD limit_ms_ = 0;
  bool answered_ = false;
  std::int32_t answer_ = 0;
  std::uint32_t info_index_ = 0;
  bool info_found_ = false;
  orvane::ClientRecord info_;
};
