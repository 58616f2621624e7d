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

}  // namespace

namespace {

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
      return UninstallServiceCommand();
    case ProgramRole::kWindow:
      break;
  }
  // Released by the system when the process ends, however it ends.
  HANDLE running = CreateMutexW(nullptr, FALSE, kInstanceMutexName);
  if (running != nullptr && GetLastError() == ERROR_ALREADY_EXISTS) {
    ShowRunningServer();
    CloseHandle(running);
    return 0;
  }

  ServerApp app;
  app.instance = instance;
  ConsoleLink console_link(app);

  if (!RegisterServerClass(instance)) return 0;
  const std::vector<std::string> setting_lines = LoadSettings(app.settings);

  // While the service serves, the window is its console and does not serve itself.
  if (orvane::ServiceIsRunning()) {
    app.console_link = &console_link;
  } else {
    // The device is chosen once, before any window: a configured driver that cannot be
    // loaded ends the program rather than letting clients work on a simulated box unawares.
    std::wstring error;
    if (!app.CreateRuntime(error)) {
      MessageBoxW(nullptr, error.c_str(), L"Device driver", MB_OK | MB_ICONERROR);
      return 0;
    }
  }

  KeepWindowReachable(app.settings);
  HWND main = CreateWindowExW(0, kServerClassName, kServerTitle, WS_OVERLAPPEDWINDOW,
                              app.settings.Left, app.settings.Top, app.settings.Width,
                              app.settings.Height, nullptr, nullptr, instance, &app);
  if (!main) return 0;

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
  return static_cast<int>(msg.wParam);
}
