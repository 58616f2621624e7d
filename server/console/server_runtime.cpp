#include "server_runtime.h"

#include "server_app.h"
#include "win32_adapters.h"

bool CreateServerRuntime(ServerApp& app, std::wstring& error) {
  // Empty "Driver": the simulated box with its memory file beside the program.
  app.device = orvane::CreateDeviceAccess(app.settings.DeviceDriver, error);
  if (!app.device) return false;
  app.clock = std::make_unique<orvane::LocalClock>();
  app.log_file = std::make_unique<orvane::Win32LogFile>();
  app.event_log = std::make_unique<orvane::EventLog>(app.settings, *app.clock, *app.log_file);
  app.client_table =
      std::make_unique<orvane::ClientTable>(app.settings, *app.event_log, *app.device, *app.clock);
  return true;
}
