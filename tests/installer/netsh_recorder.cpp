// Stands in for netsh.exe in a test build of the server installer: appends one line per call
// to the file named by the environment variable ORVANE_NETSH_LOG, the arguments as the
// program received them (after the usual command-line splitting), separated by '|'. Does
// nothing else, and fails when the variable is not set.
#include <windows.h>
#include <shellapi.h>

#include <string>

int main() {
  wchar_t log_path[MAX_PATH] = {};
  if (GetEnvironmentVariableW(L"ORVANE_NETSH_LOG", log_path, MAX_PATH) == 0) return 1;

  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv) return 1;
  std::wstring line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += L'|';
    line += argv[i];
  }
  line += L"\r\n";
  LocalFree(argv);

  int n = WideCharToMultiByte(CP_UTF8, 0, line.c_str(), static_cast<int>(line.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, line.c_str(), static_cast<int>(line.size()), bytes.data(), n,
                      nullptr, nullptr);

  HANDLE h = CreateFileW(log_path, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 1;
  DWORD put = 0;
  BOOL ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr);
  CloseHandle(h);
  return ok && put == bytes.size() ? 0 : 1;
}
