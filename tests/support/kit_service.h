// The service OrvaneServer as the service manager reports it, for the tests of the service
// role and of the installer's /SERVICE. Header-only; link with advapi32.
#pragma once

#include <windows.h>

#include <chrono>

#include "kit_windows.h"

namespace testkit {

constexpr wchar_t kServiceName[] = L"OrvaneServer";

// The service's state and process; state 0 when the service is not installed.
inline SERVICE_STATUS_PROCESS QueryOrvaneService() {
  SERVICE_STATUS_PROCESS status{};
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service =
      manager ? OpenServiceW(manager, kServiceName, SERVICE_QUERY_STATUS) : nullptr;
  DWORD needed = 0;
  if (service)
    QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                         sizeof status, &needed);
  if (service) CloseServiceHandle(service);
  if (manager) CloseServiceHandle(manager);
  return status;
}

inline bool WaitForServiceState(DWORD state, std::chrono::milliseconds timeout = 20s) {
  return WaitUntil([&] { return QueryOrvaneService().dwCurrentState == state; }, timeout);
}

}  // namespace testkit
