#include "server_engine.h"

#include "win32_adapters.h"
#include "service_control.h"
#include "start_failure.h"
#include "win32_util.h"

bool ServerEngine::CreateRuntime(std::wstring& error) {
  clock = std::make_unique<orvane::LocalClock>();
  log_file = std::make_unique<orvane::Win32LogFile>();
  event_log = std::make_unique<orvane::EventLog>(settings, *clock, *log_file);
  // Empty "Driver": the simulated box with its memory file beside the program.
  device = orvane::CreateDeviceAccess(settings.DeviceDriver, error, &device_start_line);
  if (!device) return false;
  client_table = std::make_unique<orvane::ClientTable>(settings, *event_log, *device, *clock);
  return true;
}

bool ServerEngine::StartListening(HWND window, SocketStartError& error) {
  if (!StartListener(listener, window, settings, *event_log, error)) return false;
  box = std::make_unique<BoxThread>();
  DWORD box_error = 0;
  if (box->Start(*device, window, box_error)) {
    listener.box = box.get();
  } else {
    event_log->WriteLog("The box thread cannot be started (error " + std::to_string(box_error) +
                        "): every device call is answered 8200");
  }
  StartSearchSocket(search, settings, listener.allow, *event_log);
  return true;
}

void ServerEngine::LogStartWarnings(const std::vector<std::string>& setting_lines) {
  for (const std::string& line : setting_lines) event_log->WriteWarning(line);
  // A damaged box file, kept beside as .bad: the box starts empty.
  if (!device_start_line.empty()) event_log->WriteWarning(device_start_line);
  if (listener.allow_unreadable)
    event_log->WriteWarning(
        std::string("The setting Allow in section [Network] of ") + orvane::kSettingsFile +
        " cannot be read: until it is corrected and the server started again, " +
        kUnreadableAllowEffect);
}

void ServerEngine::RestoreKeptSessions() {
  const std::wstring path = orvane::ProgramDirectory() + orvane::AnsiToWide(orvane::kSessionsFile);
  const std::string name = orvane::kSessionsFile;
  if (settings.KeepSessions == 0) {
    DeleteFileW(path.c_str());
    return;
  }
  bool set_aside = false;
  const DWORD error = kept_sessions.Open(path, set_aside);
  if (set_aside)
    event_log->WriteLog(name + " is of another version or layout: kept beside as " + name +
                        ".old, its sessions not restored");
  if (error != 0) {
    event_log->WriteLog("The sessions cannot be kept for the next start: " + name + ": " +
                        AsLogLine(orvane::SystemErrorText(error)));
    return;
  }
  if (kept_sessions.found()) {
    const orvane::KeptSessions found =
        kept_sessions.store().Load(clock->Now(), settings.KeepSessions);
    for (const std::uint32_t index : found.damaged)
      event_log->WriteLog("The kept session of index " + std::to_string(index) +
                          " is damaged: dropped");
    if (found.expired != 0)
      event_log->WriteLog(std::to_string(found.expired) + " kept sessions older than " +
                          "KeepSessions=" + std::to_string(settings.KeepSessions) +
                          " minutes: not restored");
    std::uint32_t restored = 0;
    for (const orvane::KeptSessions::Entry& entry : found.restore)
      restored += client_table->RestoreSession(entry.index, entry.session) ? 1 : 0;
    event_log->WriteLog(std::to_string(restored) + " sessions restored");
  }
  client_table->SetSessionKeeper(&kept_sessions.store());
}

void ServerEngine::EndSessionsAtStop(const char* what, bool clear) {
  if (kept_sessions.open() && !clear) {
    event_log->WriteLog(std::to_string(client_table->TotalUserCount()) +
                        " sessions kept for the next start");
    return;
  }
  client_table->ClearEverySession(what);
  delete_kept_sessions = true;
}

// Each periodic check of the server is one call here; the checks run on the serving thread,
// between messages, and so never race a request.
void ServerEngine::RunHousekeeping(DWORD now) {
  housekeeping_ran = now;
  // Sessions of workstations that went away without a logout (SessionTimeout).
  client_table->ExpireSessions();
  // The count of logins refused since the last "Users overflow" (or per-address) line.
  client_table->LogRefusalCounts();
  // Log lines a full disk held back, as soon as the file takes them again.
  event_log->RetryQueuedLines();
  // Failed accepts, connections that waited too long for a record (ConnectionTimeout).
  RunListenerHousekeeping(listener, now);
  // Box answers a full message queue held back, calls that waited QueueTimeout, slow calls.
  RunBoxHousekeeping(listener, *client_table, now, settings.QueueTimeout);
  // The search thread's flag of whether logins are taken; the count of datagrams unanswered.
  RunSearchHousekeeping(search, *client_table, now);
  // The status page's slow and idle connections.
  RunWebHousekeeping(status_page.web, now);
}

bool ServerEngine::OnSocketMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  const auto socket = static_cast<SOCKET>(wparam);
  switch (message) {
    case WM_SOCKET_ACCEPT:
      OnSocketAccept(listener, socket);
      break;
    case WM_SOCKET_READ:
      OnSocketRead(listener, *client_table, socket, lparam);
      break;
    case WM_SOCKET_CLOSE:
      OnSocketClose(listener);
      break;
    case WM_BOX_DONE:
      OnBoxDone(listener, *client_table);
      break;
    case WM_WEB_ACCEPT:
      OnWebAccept(status_page.web, socket);
      break;
    case WM_WEB_SOCKET:
      OnWebSocket(status_page.web, socket, lparam);
      break;
    case WM_WEB_CLOSE:
      OnWebClose(status_page.web);
      break;
    default:
      return false;
  }
  const DWORD now = GetTickCount();
  // Unsigned difference: right across the tick count's wrap after 49.7 days.
  if (now - housekeeping_ran >= kHousekeepingMs) RunHousekeeping(now);
  return true;
}

void ServerEngine::Shutdown() {
  // A box that hangs must not keep the process from ending within the service manager's
  // wait: after kBoxStopWaitMs the thread is left running, and with it the device and the
  // thread's own state, which are never freed (unloading a driver that is running would crash).
  constexpr DWORD kBoxStopWaitMs = 2000;
  listener.box = nullptr;
  if (box && !box->Stop(kBoxStopWaitMs)) {
    static_cast<void>(box.release());
    static_cast<void>(device.release());
  }
  event_log->WriteLog("Box closed");
  // The sessions stay in their file: released from memory only.
  client_table->SetSessionKeeper(nullptr);
  client_table->FreeClientTable();
  kept_sessions.Close(delete_kept_sessions);
  event_log->CloseLogFile();
  StopWebServer(status_page.web);
  StopSearchSocket(search);
  StopWinsock(listener);
}
