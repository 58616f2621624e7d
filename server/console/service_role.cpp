#include "service_role.h"

#include <winsock2.h>
#include <windows.h>

#include <string>
#include <vector>

#include "console_mirror.h"
#include "console_pipe.h"
#include "digest_worker.h"
#include "server_engine.h"
#include "admin_password.h"
#include "wrong_passwords.h"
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
// The service window's timer that takes up a password check held back after wrong ones
// (beside kHousekeepingTimer).
constexpr UINT_PTR kPasswordWaitTimer = 3;

// The line of a password set or removed from the console (never the password itself).
constexpr char kPasswordChanged[] = "The administrator password is changed from the console";

// The line each session still logged in gets when the service stops.
constexpr char kClearedAtStop[] = "is cleared: the service stops";

std::string WideToAnsi(const std::wstring& text) {
  return orvane::WideToMultiByte(text, CP_ACP);
}

// One run of the service: the engine, its message-only window, the panes kept for a console
// and its pipe, and what the service manager has been told. There is one per process; the
// control handler reaches it through its context.
struct ServiceRun : ConsolePipeServer::Owner {
  ServerEngine engine;
  HWND window = nullptr;
  orvane::console::ConsoleMirror panes;
  ConsolePipeServer console;
  SERVICE_STATUS_HANDLE status_handle = nullptr;
  CRITICAL_SECTION status_lock;  // the serving thread and the control handler both report
  SERVICE_STATUS status{};
  // The administrator password (HKEY_LOCAL_MACHINE's) and the console, if any, that has
  // passed a check that its next guarded command (options, password) may use.
  AdminPassword password{HKEY_LOCAL_MACHINE};
  ConsolePipeServer::ConsoleId verified = 0;
  // How many users are logged in, for /uninstall to ask before it clears them.
  orvane::PublishedSessionCount sessions;
  orvane::console::Type pending = orvane::console::Type::kCheckPassword;  // the job's command
  ConsolePipeServer::ConsoleId pending_console = 0;  // the console that asked for it
  // Wrong passwords make the next check wait; the one check held back meanwhile (its text,
  // wiped once used) and its console, taken up by kPasswordWaitTimer.
  orvane::WrongPasswords wrong;
  std::string held_check;
  ConsolePipeServer::ConsoleId held_console = 0;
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

  // The options dialog's OK on the service: the same writes as the window's, from the
  // service's settings; taken into memory once the file holds them.
  DWORD SetOptions(const orvane::console::Message& message) {
    const auto lines = static_cast<std::uint32_t>(message.value);
    if (!orvane::IsLogHistoryInRange(lines) || message.index > orvane::kMaxBoxPort)
      return ERROR_INVALID_PARAMETER;
    orvane::Settings chosen = engine.settings;
    chosen.LogHistory = lines;
    chosen.BoxPort = message.index;
    if (const DWORD error = WriteOptionSettings(engine.settings, chosen)) return error;
    console.Send(OptionsMessage());  // every console shows the service's values
    return ERROR_SUCCESS;
  }

  // "Save Settings Now" of the console: the service's own keys, as it holds them.
  DWORD SaveOwnSettings() {
    return WriteSettings(
        orvane::SaveSettingsWrites(engine.settings, orvane::SaveScope::kService));
  }

  // What a password command answered, now or once its digest is derived.
  void PasswordAnswered(ConsolePipeServer::ConsoleId asker, orvane::console::Type command,
                        DWORD answer) {
    using orvane::console::Type;
    if (command == Type::kCheckPassword) {
      verified = answer == ERROR_SUCCESS ? asker : 0;
      if (answer == ERROR_INVALID_DATA)
        engine.event_log->WriteLog(
            "The administrator password in HKEY_LOCAL_MACHINE\\Software\\ORVANE\\Security "
            "cannot be read: the guarded commands stay closed until its default value is "
            "deleted or set again");
    } else if (answer == ERROR_SUCCESS) {
      engine.event_log->WriteLog(kPasswordChanged);
    }
    orvane::console::Message reply;
    reply.type = Type::kAnswer;
    reply.index = static_cast<std::uint32_t>(command);
    reply.value = static_cast<std::int32_t>(answer);
    console.SendTo(asker, reply);
  }

  // A check of a typed text has its answer: a wrong one counts, a right one ends the run.
  void CountCheck(DWORD answer) {
    if (answer == ERROR_SUCCESS) {
      wrong.Right();
    } else if (answer == ERROR_INVALID_PASSWORD) {
      if (auto line = wrong.Wrong(GetTickCount(), engine.clock->Now()))
        engine.event_log->WriteLog(*line);
    }
  }

  // kPasswordWaitTimer: the check held back is made now, if its console is still there.
  void OnPasswordWaitOver() {
    KillTimer(window, kPasswordWaitTimer);
    orvane::console::Message check;
    check.type = orvane::console::Type::kCheckPassword;
    check.text.swap(held_check);
    const ConsolePipeServer::ConsoleId asker = held_console;
    held_console = 0;
    if (console.IsAttached(asker)) OnPasswordCommand(asker, check);
    orvane::console::WipeText(check.text);
  }

  void OnPasswordCommand(ConsolePipeServer::ConsoleId asker,
                         const orvane::console::Message& message) {
    using orvane::console::Type;
    const bool typed = !message.text.empty();
    if (message.type == Type::kCheckPassword && typed) {
      // After wrong ones the check waits, on a timer: the serving thread goes on serving.
      // One check waits at a time; another meanwhile is answered busy.
      if (const DWORD wait = wrong.WaitBefore(GetTickCount()); wait > 0) {
        if (held_console != 0) {
          PasswordAnswered(asker, message.type, ERROR_BUSY);
          return;
        }
        held_check = message.text;
        held_console = asker;
        SetTimer(window, kPasswordWaitTimer, wait, nullptr);
        return;
      }
    }
    DWORD answer = ERROR_ACCESS_DENIED;
    if (message.type == Type::kCheckPassword) {
      if (verified == asker) verified = 0;
      answer = password.CheckBytes(window, message.text);
    } else if (verified == asker) {  // set password: once, after a passed check
      verified = 0;
      answer = password.StoreBytes(window, message.text);
    }
    if (answer == AdminPassword::kPending) {
      pending = message.type;
      pending_console = asker;
      return;
    }
    if (message.type == Type::kCheckPassword && typed) CountCheck(answer);
    PasswordAnswered(asker, message.type, answer);
  }

  // WM_DIGEST_DONE: the answer goes to the console that asked, if it is still attached.
  void OnDigestDone(WPARAM serial) {
    DWORD answer = 0;
    if (!password.Finish(serial, answer)) return;
    // A digest is derived for a typed text only; it counts whether or not its console stayed.
    if (pending == orvane::console::Type::kCheckPassword) CountCheck(answer);
    if (console.IsAttached(pending_console)) {
      PasswordAnswered(pending_console, pending, answer);
    } else if (pending == orvane::console::Type::kSetPassword && answer == ERROR_SUCCESS) {
      engine.event_log->WriteLog(kPasswordChanged);
    }
  }

  // The console's commands, carried out as the window's menu does them.
  void OnConsoleMessage(ConsolePipeServer::ConsoleId from,
                        const orvane::console::Message& message) override {
    using orvane::console::Type;
    orvane::console::Message answer;
    answer.type = Type::kAnswer;
    answer.index = static_cast<std::uint32_t>(message.type);
    switch (message.type) {
      case Type::kClearUser:
        answer.value = static_cast<std::int32_t>(engine.client_table->ClientClear(
            static_cast<std::int32_t>(message.index), message.serial));
        break;
      case Type::kAccessInfo: {
        const orvane::ClientRecord* client = engine.client_table->Client(message.index);
        if (client != nullptr && client->login_serial == message.serial) {
          console.SendTo(from, orvane::console::ClientInfoMessage(message.index, *client));
          return;
        }
        answer.value = static_cast<std::int32_t>(orvane::RESULT_NO_CLIENT);
        break;
      }
      case Type::kSetLogDestination:
        if (orvane::IsLogDestination(message.value)) {
          engine.settings.LogInfoTo = message.value;
        } else {
          answer.value = -1;
        }
        break;
      case Type::kCheckPassword:
      case Type::kSetPassword:
        OnPasswordCommand(from, message);
        return;
      case Type::kSetOptions:
        // Guarded: once, after a passed check.
        answer.value = static_cast<std::int32_t>(verified == from ? SetOptions(message)
                                                                  : ERROR_ACCESS_DENIED);
        verified = 0;
        break;
      case Type::kSaveSettings:
        answer.value = static_cast<std::int32_t>(SaveOwnSettings());
        break;
      default:
        answer.value = -1;  // not a command
        break;
    }
    console.SendTo(from, answer);
  }

  void LogConsoleProblem(const std::string& line) override { engine.event_log->WriteLog(line); }
};

ServiceRun* g_run = nullptr;

ServiceRun& Run(HWND hwnd) {
  return *reinterpret_cast<ServiceRun*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

// Stop or shutdown: the sessions still open are cleared, each with its line, then the end of
// a run as the window role has it ("Box closed").
void OnServiceStop(HWND hwnd) {
  ServiceRun& run = Run(hwnd);
  KillTimer(hwnd, kHousekeepingTimer);
  run.password.Cancel();
  orvane::console::WipeText(run.held_check);
  run.engine.EndSessionsAtStop(kClearedAtStop, run.clear_sessions_at_stop != 0);
  run.engine.Shutdown();
  run.console.Stop();
  DestroyWindow(hwnd);
  PostQuitMessage(0);
}

LRESULT CALLBACK ServiceWndProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    case WM_NCCREATE: {
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
      return DefWindowProcW(hwnd, msg, wparam, lparam);
    }
    case WM_TIMER:
      if (wparam == kHousekeepingTimer) Run(hwnd).engine.RunHousekeeping(GetTickCount());
      if (wparam == kPasswordWaitTimer) Run(hwnd).OnPasswordWaitOver();
      return 0;
    case WM_SERVICE_STOP:
      OnServiceStop(hwnd);
      return 0;
    case WM_DIGEST_DONE:
      Run(hwnd).OnDigestDone(wparam);
      return 0;
    default:
      if (IsEngineSocketMessage(msg)) {
        Run(hwnd).engine.OnSocketMessage(msg, wparam, lparam);
        return 0;
      }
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

  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSW wc{};
  wc.lpfnWndProc = ServiceWndProc;
  wc.hInstance = instance;
  wc.lpszClassName = kServiceWindowClass;
  RegisterClassW(&wc);
  run.window = CreateWindowExW(0, kServiceWindowClass, nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE,
                               nullptr, instance, &run);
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
