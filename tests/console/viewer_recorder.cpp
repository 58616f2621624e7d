// Stands in for the system's HTML viewer in the help test: the test makes it the program that
// opens .html files. Writes the file it was asked to open (its one argument) to the file named
// by the environment variable ORVANE_VIEWER_LOG, as UTF-8, and ends.
#include <windows.h>
#include <shellapi.h>

#include <string>

int main() {
  wchar_t log_path[MAX_PATH] = {};
  if (GetEnvironmentVariableW(L"ORVANE_VIEWER_LOG", log_path, MAX_PATH) == 0) return 1;
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv) return 1;
  const std::wstring opened = argc > 1 ? argv[1] : L"";
  LocalFree(argv);

  int n = WideCharToMultiByte(CP_UTF8, 0, opened.c_str(), static_cast<int>(opened.size()), nullptr,
                              0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, opened.c_str(), static_cast<int>(opened.size()), bytes.data(), n,
                      nullptr, nullptr);
  HANDLE h = CreateFileW(log_path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return 1;
  DWORD put = 0;
  BOOL ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr);
  CloseHandle(h);
  return ok ? 0 : 1;
}
