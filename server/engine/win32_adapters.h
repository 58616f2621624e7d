// The request core's surroundings on Windows: the log file beside the program, the local
// clock, and the device (a driver DLL or the simulated box).
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "core_interfaces.h"
#include "last_append.h"

namespace orvane {

// The full path of the running program's executable.
std::wstring ProgramPath();
// The folder of the running program, with its trailing backslash.
std::wstring ProgramDirectory();
// `path` with its extension (if any) replaced by `extension`, e.g. "C:\\x\\srv.exe" ->
// "C:\\x\\srv.LOG".
std::wstring ReplaceExtension(const std::wstring& path, const std::wstring& extension);

class Win32LogFile : public LogFile {
 public:
  // The program's own path with the extension ".LOG".
  Win32LogFile();
  explicit Win32LogFile(std::wstring path);
  ~Win32LogFile() override;
  Win32LogFile(const Win32LogFile&) = delete;
  Win32LogFile& operator=(const Win32LogFile&) = delete;

  bool Open() override;
  std::size_t Append(const std::string& bytes) override;
  bool CutBack() override;
  void Close() override;

  const std::wstring& path() const { return path_; }

 private:
  std::wstring path_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  LastAppend last_;  // where the last Append began and ended
};

class LocalClock : public Clock {
 public:
  SystemTime Now() override;
};

// Loads a device driver DLL (see orvane_box_driver.h). `path` is either a full path ("C:\\...",
// "\\\\server\\share\\...") or a bare file name, which is looked for in `program_dir` only;
// any other form (a relative path with folders, "C:name", "\\name") is refused, so the
// current folder and the DLL search path never decide which file is loaded. On failure
// answers null and sets `error` to an English text naming the file and the cause.
std::unique_ptr<DeviceAccess> LoadDeviceDriver(const std::wstring& path,
                                               const std::wstring& program_dir,
                                               std::wstring& error);

// The server's device from its "Driver" setting (ANSI bytes): empty means the simulated box
// with its memory in ORVANEBOX.DAT beside the program; otherwise LoadDeviceDriver with the
// program's folder. Null with `error` set when the driver cannot be loaded. `start_line`, if
// given, gets the line the start is to log about the device (a damaged box file), or "".
std::unique_ptr<DeviceAccess> CreateDeviceAccess(const std::string& driver_setting,
                                                 std::wstring& error,
                                                 std::string* start_line = nullptr);

}  // namespace orvane
