// Program entry of orvaneserver: class, settings, device, main window, message loop.
#include <winsock2.h>
#include <windows.h>

#include <string>
#include <vector>

#include "console_link.h"
#include "main_window.h"
#include "resource.h"
#include "server_app.h"
#include "service_commands.h"
#include "service_control.h"
#include "service_role.h"
#include "settings.h"
#include "start_failure.h"
#include "window_placement.h"

namespace {

// One server per PC: held for the life of the process. In the session's namespace, which
// every system from XP on has.
constexpr wchar_t kInstanceMutexName[] = L"Local\\OrvaneServer.Running";

// A second start: the running server's window comes to the front. The first may still be
// starting, before its window exists: it is given a few seconds.
void ShowRunningServer() {
  HWND running = nullptr;
  for (int i = 0; i < 50 && running == nullptr; ++i) {
    running = FindWindowW(kServerClassName, nullptr);
    if (running == nullptr) Sleep(100);
  }
  if (running == nullptr) return;
  if (IsIconic(running)) ShowWindowAsync(running, SW_RESTORE);
  SetForegroundWindow(running);
}

// Notes why the start failed and how the program is to end.
void FailStart(ServerApp& app, int exit_code, const std::string& reason) {
  app.exit_code = exit_code;
  app.start_failure = reason;
}

// The one end of every run: a failed start's reason as the log file's last line (the service
// writes its own when this window is its console), then the exit code (start_failure.h).
int EndRun(ServerApp& app) {
  if (!app.start_failure.empty() && app.event_log)
    app.event_log->WriteStartFailure(app.start_failure);
  return app.exit_code;
}

// Key and button presses, the operator's ways into the panes: a held pane is repainted before
// one is handled, so that what it selects or scrolls shows at once.
bool IsOperatorPress(UINT message) {
  switch (message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_NCLBUTTONDOWN:  // the scroll bars
    case WM_MOUSEWHEEL:
      return true;
    default:
      return false;
  }
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE /*previous*/, LPSTR /*command_line*/, int show) {
  switch (RoleOfCommandLine(GetCommandLineW())) {
    case ProgramRole::kService:
      return RunServiceRole();
    case ProgramRole::kInstall:
      return InstallServiceCommand();
    case ProgramRole::kUninstall:
      return UninstallServiceCommand(HasSilentOption(GetCommandLineW()));
    case ProgramRole::kWindow:
      break;
  }
  // Released by the system when the process ends, however it ends.
  HANDLE running = CreateMutexW(nullptr, FALSE, kInstanceMutexName);
  if (running != nullptr && GetLastError() == ERROR_ALREADY_EXISTS) {
    ShowRunningServer();
    CloseHandle(running);
    return kExitServed;  // no failure: the server the operator wanted runs
  }

  ServerApp app;
  app.instance = instance;
  ConsoleLink console_link(app);

  const std::vector<std::string> setting_lines = LoadSettings(app.settings);

  // While the service serves, the window is its console and does not serve itself.
  if (orvane::ServiceIsRunning()) {
    app.front_end = &console_link;
    app.operator_interface = &console_link;
  } else {
    // The device is chosen once, before any window: a configured driver that cannot be
    // loaded ends the program rather than letting clients work on a simulated box unawares.
    std::wstring error;
    if (!app.CreateRuntime(error)) {
      FailStart(app, kExitDeviceDriver, AsLogLine(error));
      const std::wstring text = error + L"\n\nCorrect the setting Driver in section [Device] of " +
                                SettingsFilePath() + L", then start the server again.";
      // No window of the program exists yet: the box comes to the front by itself.
      MessageBoxW(nullptr, text.c_str(), L"Device driver", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
      return EndRun(app);
    }
  }

  if (!RegisterServerClass(instance)) {
    FailStart(app, kExitWindow,
              "The main window's class cannot be registered: " +
                  AsLogLine(orvane::SystemErrorText(GetLastError())));
    return EndRun(app);
  }
  KeepWindowReachable(app.settings);
  HWND main = CreateWindowExW(0, kServerClassName, kServerTitle, WS_OVERLAPPEDWINDOW,
                              app.settings.Left, app.settings.Top, app.settings.Width,
                              app.settings.Height, nullptr, nullptr, instance, &app);
  if (!main) {
    // A failed socket start has said why already (OnCreate).
    if (app.exit_code == kExitServed)
      FailStart(app, kExitWindow,
                "The main window cannot be created: " +
                    AsLogLine(orvane::SystemErrorText(GetLastError())));
    return EndRun(app);
  }

  ShowWindow(main, show);
  UpdateWindow(main);
  ShowStartWarnings(app, setting_lines);

  HACCEL accelerators = LoadAcceleratorsW(instance, MAKEINTRESOURCEW(IDR_ACCELERATORS));
  MSG msg{};
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (IsOperatorPress(msg.message)) app.held_redraw.Flush();
    if (!TranslateAcceleratorW(main, accelerators, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  return EndRun(app);
}
