#include "service_control.h"

namespace orvane {

namespace {

// A handle of the service manager or of a service, closed once on every path.
class ScHandle {
 public:
  explicit ScHandle(SC_HANDLE handle) : handle_(handle) {}
  ~ScHandle() {
    if (handle_ != nullptr) CloseServiceHandle(handle_);
  }
  ScHandle(const ScHandle&) = delete;
  ScHandle& operator=(const ScHandle&) = delete;
  SC_HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  SC_HANDLE handle_;
};

DWORD ErrorOr(bool ok) { return ok ? ERROR_SUCCESS : GetLastError(); }

// Restart after each failure; what the service manager does from the third failure on is the
// last action again.
DWORD SetFailureActions(SC_HANDLE service) {
  SC_ACTION actions[3];
  for (SC_ACTION& action : actions) {
    action.Type = SC_ACTION_RESTART;
    action.Delay = kRestartDelayMs;
  }
  SERVICE_FAILURE_ACTIONSW failure{};
  failure.dwResetPeriod = kFailureResetSeconds;
  failure.cActions = 3;
  failure.lpsaActions = actions;
  return ErrorOr(ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, &failure));
}

DWORD SetDescription(SC_HANDLE service) {
  wchar_t text[] = L"Shares the box with the workstations over TCP/IP (port 7109).";
  SERVICE_DESCRIPTIONW description{text};
  return ErrorOr(ChangeServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, &description));
}

// What CreateService does not set: the description and the failure actions.
DWORD ConfigureExtras(SC_HANDLE service) {
  const DWORD described = SetDescription(service);
  return described != ERROR_SUCCESS ? described : SetFailureActions(service);
}

// Polls the service's state until it leaves `pending` or `wait_ms` have passed; answers the
// last state seen (0 when it could not be asked).
DWORD WaitWhilePending(SC_HANDLE service, DWORD pending, DWORD wait_ms) {
  SERVICE_STATUS status{};
  const DWORD start = GetTickCount();
  while (QueryServiceStatus(service, &status) && status.dwCurrentState == pending &&
         GetTickCount() - start < wait_ms)
    Sleep(100);
  return status.dwCurrentState;
}

}  // namespace

DWORD InstallService(const std::wstring& program) {
  ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
  if (!manager) return GetLastError();
  const std::wstring command = L"\"" + program + L"\" " + kServiceArgument;
  ScHandle service(CreateServiceW(manager.get(), kServiceName, kServiceDisplayName,
                                  SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                  SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, command.c_str(),
                                  nullptr, nullptr, nullptr, nullptr, nullptr));
  if (!service && GetLastError() == ERROR_SERVICE_EXISTS) {
    // An upgrade or a second /install: the same service, pointed at this program.
    ScHandle existing(OpenServiceW(manager.get(), kServiceName, SERVICE_ALL_ACCESS));
    if (!existing) return GetLastError();
    if (!ChangeServiceConfigW(existing.get(), SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                              SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr, nullptr,
                              nullptr, nullptr, kServiceDisplayName))
      return GetLastError();
    return ConfigureExtras(existing.get());
  }
  if (!service) return GetLastError();
  return ConfigureExtras(service.get());
}

DWORD StartInstalledService(DWORD wait_ms) {
  ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return GetLastError();
  ScHandle service(
      OpenServiceW(manager.get(), kServiceName, SERVICE_START | SERVICE_QUERY_STATUS));
  if (!service) return GetLastError();
  if (!StartServiceW(service.get(), 0, nullptr)) return GetLastError();
  const DWORD state = WaitWhilePending(service.get(), SERVICE_START_PENDING, wait_ms);
  return state == SERVICE_RUNNING ? ERROR_SUCCESS : ERROR_SERVICE_NOT_ACTIVE;
}

DWORD StopInstalledService() {
  ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return GetLastError();
  ScHandle service(OpenServiceW(manager.get(), kServiceName, SERVICE_STOP));
  if (!service) return GetLastError();
  SERVICE_STATUS status{};
  return ErrorOr(ControlService(service.get(), SERVICE_CONTROL_STOP, &status));
}

DWORD UninstallService(DWORD wait_ms, bool clear_sessions) {
  ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return GetLastError();
  ScHandle service(OpenServiceW(manager.get(), kServiceName,
                                SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE |
                                    SERVICE_USER_DEFINED_CONTROL));
  if (!service) return GetLastError();
  // The process holds the program file open a moment after it reported the stop: waited for
  // too, so that the caller may replace or delete the file.
  SERVICE_STATUS_PROCESS running{};
  DWORD needed = 0;
  HANDLE process = nullptr;
  if (QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO,
                           reinterpret_cast<BYTE*>(&running), sizeof running, &needed) &&
      running.dwProcessId != 0)
    process = OpenProcess(SYNCHRONIZE, FALSE, running.dwProcessId);
  SERVICE_STATUS status{};
  // Not running: nothing to tell, the stop below fails the same way.
  if (clear_sessions) ControlService(service.get(), kServiceControlClearSessions, &status);
  const DWORD start = GetTickCount();
  if (ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) {
    WaitWhilePending(service.get(), SERVICE_STOP_PENDING, wait_ms);
    if (process != nullptr) {
      const DWORD spent = GetTickCount() - start;
      WaitForSingleObject(process, spent < wait_ms ? wait_ms - spent : 0);
    }
  }
  if (process != nullptr) CloseHandle(process);
  // Not running (ERROR_SERVICE_NOT_ACTIVE) or stopped now: either way it goes.
  return ErrorOr(DeleteService(service.get()));
}

bool ServiceIsRunning() {
  ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return false;
  ScHandle service(OpenServiceW(manager.get(), kServiceName, SERVICE_QUERY_STATUS));
  if (!service) return false;
  SERVICE_STATUS status{};
  if (!QueryServiceStatus(service.get(), &status)) return false;
  return status.dwCurrentState == SERVICE_RUNNING ||
         status.dwCurrentState == SERVICE_START_PENDING;
}

std::wstring SystemErrorText(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring out = length > 0 ? std::wstring(text, length) : L"error " + std::to_wstring(code);
  if (text != nullptr) LocalFree(text);
  while (!out.empty() && (out.back() == L'\n' || out.back() == L'\r' || out.back() == L' '))
    out.pop_back();
  return out;
}

}  // namespace orvane
