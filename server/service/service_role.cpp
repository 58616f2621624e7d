#include "service_role.h"

#include <winsock2.h>
#include <windows.h>

#include <string>
#include <vector>

#include "admin_password.h"
#include "console_mirror.h"
#include "console_pipe.h"
#include "local_operator.h"
#include "server_engine.h"
#include "service_control.h"
#include "session_count.h"
#include "settings.h"
#include "settings_rules.h"
#include "settings_table.h"
#include "start_failure.h"
#include "win32_util.h"

namespace {

constexpr wchar_t kServiceWindowClass[] = L"OrvaneServiceWindow";
// Posted by the control handler: stop serving and end the loop.
constexpr UINT WM_SERVICE_STOP = WM_APP + 1;
// Window messages handled between two looks at the console pipe's events.
constexpr int kMessagesPerTurn = 32;

// The line of a password set or removed from the console (never the password itself).
constexpr char kPasswordChanged[] = "The administrator password is changed from the console";

// The line each session still logged in gets when the service stops.
constexpr char kClearedAtStop[] = "is cleared: the service stops";

std::string WideToAnsi(const std::wstring& text) {
  return orvane::WideToMultiByte(text, CP_ACP);
}

// The console's command each answer is to (the index of its kAnswer).
orvane::console::Type CommandType(OperatorCommand command) {
  using orvane::console::Type;
  switch (command) {
    case OperatorCommand::kClearLogin:
      return Type::kClearUser;
    case OperatorCommand::kReadLogin:
      return Type::kAccessInfo;
    case OperatorCommand::kWriteOptions:
      return Type::kSetOptions;
    case OperatorCommand::kSaveSettings:
      return Type::kSaveSettings;
    case OperatorCommand::kCheckPassword:
      return Type::kCheckPassword;
    case OperatorCommand::kSetPassword:
    case OperatorCommand::kStop:
      break;
  }
  return Type::kSetPassword;
}

// One run of the service: the engine and the operator's commands on it, its message-only
// window, the panes kept for a console and its pipe, and what the service manager has been
// told. There is one per process; the control handler reaches it through its context.
struct ServiceRun : ConsolePipeServer::Owner, OperatorAnswers, PasswordTries {
  ServerEngine engine;
  HWND window = nullptr;
  orvane::console::ConsoleMirror panes;
  ConsolePipeServer console;
  SERVICE_STATUS_HANDLE status_handle = nullptr;
  CRITICAL_SECTION status_lock;  // the serving thread and the control handler both report
  SERVICE_STATUS status{};
  // The consoles' commands, with the administrator password of HKEY_LOCAL_MACHINE; the
  // console, if any, that has passed a check that its next guarded command (options,
  // password) may use.
  LocalOperator commands{engine, HKEY_LOCAL_MACHINE, orvane::SaveScope::kService, this, window};
  ConsolePipeServer::ConsoleId verified = 0;
  // How many users are logged in, for /uninstall to ask before it clears them.
  orvane::PublishedSessionCount sessions;
  // Set by the control handler (kServiceControlClearSessions): the stop clears the sessions.
  volatile LONG clear_sessions_at_stop = 0;

  void Report(DWORD state, DWORD exit_code, DWORD wait_hint) {
    EnterCriticalSection(&status_lock);
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted =
        state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    status.dwWin32ExitCode = exit_code == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
    status.dwServiceSpecificExitCode = exit_code;
    status.dwCheckPoint = wait_hint == 0 ? 0 : status.dwCheckPoint + 1;
    status.dwWaitHint = wait_hint;
    SetServiceStatus(status_handle, &status);
    LeaveCriticalSection(&status_lock);
  }

  // PasswordTries: the wrong passwords of every console, their lines in the service's log.
  void WriteLine(const std::string& line) override { engine.event_log->WriteLog(line); }
  orvane::SystemTime Now() override { return engine.clock->Now(); }

  void OnConsoleAttached(ConsolePipeServer::ConsoleId id) override {
    wchar_t computer[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    GetComputerNameW(computer, &size);
    for (const orvane::console::Message& m :
         panes.Snapshot(engine.settings.LogInfoTo, WideToAnsi(computer)))
      console.SendTo(id, m);
    console.SendTo(id, OptionsMessage());
  }

  orvane::console::Message OptionsMessage() const {
    orvane::console::Message options;
    options.type = orvane::console::Type::kOptions;
    options.index = engine.settings.BoxPort;
    options.value = static_cast<std::int32_t>(engine.settings.LogHistory);
    return options;
  }

  bool StillAsking(std::uint64_t asker) const override {
    return console.IsAttached(static_cast<ConsolePipeServer::ConsoleId>(asker));
  }

  // What a command answered, now or later (a derived digest): noted, then sent to the console
  // that asked if it is still attached.
  void OnOperatorAnswer(const OperatorAnswer& answer) override {
    const auto asker = static_cast<ConsolePipeServer::ConsoleId>(answer.asker);
    const bool done = answer.error == ERROR_SUCCESS;
    if (answer.command == OperatorCommand::kCheckPassword) {
      verified = done ? asker : 0;
      if (answer.error == ERROR_INVALID_DATA)
        engine.event_log->WriteLog(
            "The administrator password in HKEY_LOCAL_MACHINE\\Software\\ORVANE\\Security "
            "cannot be read: the guarded commands stay closed until its default value is "
            "deleted or set again");
    } else if (answer.command == OperatorCommand::kSetPassword && done) {
      engine.event_log->WriteLog(kPasswordChanged);
    } else if (answer.command == OperatorCommand::kWriteOptions && done) {
      console.Send(OptionsMessage());  // every console shows the service's values
    }
    if (!console.IsAttached(asker)) return;
    if (answer.command == OperatorCommand::kReadLogin && answer.login != nullptr) {
      console.SendTo(asker, orvane::console::ClientInfoMessage(answer.index, *answer.login));
      return;
    }
    Answer(asker, CommandType(answer.command),
           answer.command == OperatorCommand::kReadLogin ? orvane::RESULT_NO_CLIENT : answer.error);
  }

  // A console's message: one call of the operator's commands, whose answer goes back to it.
  // The guarded commands are taken once, after that console's passed check.
  void OnConsoleMessage(ConsolePipeServer::ConsoleId from,
                        const orvane::console::Message& message) override {
    using orvane::console::Type;
    const AnswerTo to{this, from};
    const bool passed = verified == from;
    switch (message.type) {
      case Type::kClearUser:
        return commands.ClearLogin(message.index, message.serial, to);
      case Type::kAccessInfo:
        return commands.ReadLogin(message.index, message.serial, to);
      case Type::kSetLogDestination:
        commands.SetLogDestination(message.value);
        return Answer(from, message.type, orvane::IsLogDestination(message.value) ? 0 : -1);
      case Type::kSaveSettings:
        return commands.SaveSettings(to);
      case Type::kSetOptions: {
        verified = 0;
        if (!passed) return Answer(from, message.type, ERROR_ACCESS_DENIED);
        orvane::Settings chosen = engine.settings;
        chosen.BoxPort = message.index;
        chosen.LogHistory = static_cast<std::uint32_t>(message.value);
        return commands.WriteOptions(chosen, to);
      }
      case Type::kCheckPassword:
      case Type::kSetPassword: {
        if (passed) verified = 0;
        const bool check = message.type == Type::kCheckPassword;
        if (!check && !passed) return Answer(from, message.type, ERROR_ACCESS_DENIED);
        const ConsoleTypedText typed(message.text);
        if (!typed.ok) return Answer(from, message.type, ERROR_INVALID_PARAMETER);
        if (check) return commands.CheckPassword(typed.view(), to);
        return commands.SetPassword(typed.view(), to);
      }
      default:
        return Answer(from, message.type, -1);  // not a command
    }
  }

  // The kAnswer to `command`: its result, or a system error code as the same 32 bits.
  void Answer(ConsolePipeServer::ConsoleId to, orvane::console::Type command,
              std::int64_t value) {
    orvane::console::Message reply;
    reply.type = orvane::console::Type::kAnswer;
    reply.index = static_cast<std::uint32_t>(command);
    reply.value = static_cast<std::int32_t>(value);
    console.SendTo(to, reply);
  }

  void LogConsoleProblem(const std::string& line) override { engine.event_log->WriteLog(line); }
};

ServiceRun* g_run = nullptr;

ServiceRun& Run(HWND hwnd) { return *orvane::WindowParam<ServiceRun>(hwnd); }

// Stop or shutdown: the sessions still open are cleared, each with its line, then the end of
// a run as the window role has it ("Box closed").
void OnServiceStop(HWND hwnd) {
  ServiceRun& run = Run(hwnd);
  KillTimer(hwnd, kHousekeepingTimer);
  run.commands.Close();
  run.engine.EndSessionsAtStop(kClearedAtStop, run.clear_sessions_at_stop != 0);
  run.engine.Shutdown();
  run.console.Stop();
  DestroyWindow(hwnd);
  PostQuitMessage(0);
}

LRESULT CALLBACK ServiceWndProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    case WM_TIMER:
      if (wparam == kHousekeepingTimer) Run(hwnd).engine.RunHousekeeping(GetTickCount());
      return 0;
    case WM_SERVICE_STOP:
      OnServiceStop(hwnd);
      return 0;
    default:
      if (IsEngineSocketMessage(msg) && Run(hwnd).engine.OnSocketMessage(msg, wparam, lparam))
        return 0;
      return DefWindowProcW(hwnd, msg, wparam, lparam);
  }
}

DWORD WINAPI ControlHandler(DWORD control, DWORD /*type*/, void* /*data*/, void* context) {
  auto* run = static_cast<ServiceRun*>(context);
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      run->Report(SERVICE_STOP_PENDING, 0, 5000);
      PostMessageW(run->window, WM_SERVICE_STOP, 0, 0);
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    case orvane::kServiceControlClearSessions:  // /uninstall: the stop to come clears them
      InterlockedExchange(&run->clear_sessions_at_stop, 1);
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

// The start as the window role makes it, with the log file where the window has boxes.
// Answers 0 once the listener serves, otherwise the service-specific exit code
// (start_failure.h), its reason the log file's last line.
DWORD StartServing(ServiceRun& run) {
  ServerEngine& engine = run.engine;
  const std::vector<std::string> setting_lines = LoadSettings(engine.settings);
  std::wstring error;
  if (!engine.CreateRuntime(error)) {
    engine.event_log->WriteStartFailure(AsLogLine(error));
    return kExitDeviceDriver;
  }
  SocketStartError socket_error;
  if (!InitWinsock(socket_error)) {
    engine.event_log->WriteStartFailure(SocketStartLine(socket_error));
    return kExitSockets;
  }
  // The panes a console is shown: the table and the log write into them from the start.
  run.panes.SetTable(engine.client_table.get());
  run.panes.SetSink(&run.console);
  engine.client_table->SetUserList(&run.panes);
  engine.event_log->AttachMonitor(engine.StatusPageMonitor(&run.panes));
  engine.event_log->OpenLogFile();

  run.window = orvane::CreateMessageWindow(kServiceWindowClass, ServiceWndProc, &run);
  if (run.window == nullptr || !engine.StartListening(run.window, socket_error)) {
    const bool no_window = run.window == nullptr;
    const std::string reason = no_window ? "The service's window cannot be created: " +
                                               AsLogLine(orvane::SystemErrorText(GetLastError()))
                                         : SocketStartLine(socket_error);
    engine.Shutdown();
    engine.event_log->WriteStartFailure(reason);  // after "Box closed": the last line
    if (run.window != nullptr) DestroyWindow(run.window);
    run.window = nullptr;
    return no_window ? kExitWindow : kExitSockets;
  }
  engine.event_log->WriteLog("ORVANE-SERVER START");
  engine.RestoreKeptSessions();
  engine.LogStartWarnings(setting_lines);
  engine.StartStatusPage(run.window);
  // Without its pipe the service serves all the same, with no console.
  if (const DWORD pipe_error = run.console.Start(&run); pipe_error != 0)
    engine.event_log->WriteLog("The console pipe cannot be made: " +
                               AsLogLine(orvane::SystemErrorText(pipe_error)));
  if (const DWORD count_error = run.sessions.Open(); count_error != 0)
    engine.event_log->WriteLog("The number of logged-in users cannot be shown to /uninstall: " +
                               AsLogLine(orvane::SystemErrorText(count_error)));
  SetTimer(run.window, kHousekeepingTimer, kHousekeepingMs, nullptr);
  return 0;
}

// The serving loop: window messages (sockets, timer, stop) and the console pipe's events.
void Serve(ServiceRun& run) {
  MSG msg{};
  for (;;) {
    const HANDLE* events = run.console.events();
    const DWORD count = events[0] != nullptr ? ConsolePipeServer::kEventCount : 0;
    // Messages already looked at count too (MWMO_INPUTAVAILABLE): a turn takes only a few.
    const DWORD woke = MsgWaitForMultipleObjectsEx(count, events, INFINITE, QS_ALLINPUT,
                                                   MWMO_INPUTAVAILABLE);
    if (woke < WAIT_OBJECT_0 + count) run.console.OnEvent(woke - WAIT_OBJECT_0);
    // The consoles' pings and silences: every turn, since under a stream of socket messages
    // the housekeeping timer's own message does not come.
    run.console.Tick(GetTickCount());
    // A bounded turn of messages, so that a stream of socket events leaves the console's
    // writes their turn.
    for (int i = 0; i < kMessagesPerTurn && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE); ++i) {
      if (msg.message == WM_QUIT) return;
      DispatchMessageW(&msg);
    }
    // Logins, logouts, clears and expiries all come through the turn just taken.
    run.sessions.Set(run.engine.client_table->TotalUserCount());
  }
}

void WINAPI ServiceMain(DWORD /*argc*/, LPWSTR* /*argv*/) {
  ServiceRun& run = *g_run;
  run.status_handle =
      RegisterServiceCtrlHandlerExW(orvane::kServiceName, ControlHandler, &run);
  if (run.status_handle == nullptr) return;
  run.Report(SERVICE_START_PENDING, 0, 10000);
  const DWORD failed = StartServing(run);
  if (failed == 0) {
    run.Report(SERVICE_RUNNING, 0, 0);
    Serve(run);
  }
  run.Report(SERVICE_STOPPED, failed, 0);
}

}  // namespace

int RunServiceRole() {
  // Kept for the life of the process: the control handler may be called up to its end.
  static ServiceRun run;
  InitializeCriticalSection(&run.status_lock);
  g_run = &run;
  wchar_t name[sizeof orvane::kServiceName / sizeof(wchar_t)];
  lstrcpyW(name, orvane::kServiceName);
  SERVICE_TABLE_ENTRYW table[] = {{name, ServiceMain}, {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherW(table)) return static_cast<int>(GetLastError());
  return 0;
}
