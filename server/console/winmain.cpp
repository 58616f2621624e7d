// Program entry of orvaneserver: class, settings, device, main window, message loop.
#include <winsock2.h>
#include <windows.h>

#include <string>

#include "main_window.h"
#include "resource.h"
#include "server_app.h"
#include "server_runtime.h"
#include "settings.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE /*previous*/, LPSTR /*command_line*/, int show) {
  ServerApp app;
  app.instance = instance;

  if (!RegisterServerClass(instance)) return 0;
  LoadSettings(app.settings);

  // The device is chosen once, before any window: a configured driver that cannot be loaded
  // ends the program rather than letting clients work on a simulated box unawares.
  std::wstring error;
  if (!CreateServerRuntime(app, error)) {
    MessageBoxW(nullptr, error.c_str(), L"Device driver", MB_OK | MB_ICONERROR);
    return 0;
  }

  HWND main = CreateWindowExW(0, kServerClassName, kServerTitle, WS_OVERLAPPEDWINDOW,
                              app.settings.Left, app.settings.Top, app.settings.Width,
                              app.settings.Height, nullptr, nullptr, instance, &app);
  if (!main) return 0;

  ShowWindow(main, show);
  UpdateWindow(main);

  HACCEL accelerators = LoadAcceleratorsW(instance, MAKEINTRESOURCEW(IDR_ACCELERATORS));
  MSG msg{};
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (!TranslateAcceleratorW(main, accelerators, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  return static_cast<int>(msg.wParam);
}
