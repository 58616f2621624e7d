#include "win32_adapters.h"

#include <filesystem>
#include <optional>
#include <vector>

#include "orvane_box_driver.h"
#include "settings_rules.h"
#include "simulated_box.h"
#include "win32_util.h"

namespace orvane {

std::wstring ProgramPath() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::wstring();
    if (n < buffer.size()) return std::wstring(buffer.data(), n);
    buffer.resize(buffer.size() * 2);  // cut short: try again with more room
  }
}

std::wstring ProgramDirectory() {
  const std::wstring path = ProgramPath();
  const std::size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

std::wstring ReplaceExtension(const std::wstring& path, const std::wstring& extension) {
  // Drive and folder end at the last separator; the extension starts at the last dot after it.
  const std::size_t name_start = path.find_last_of(L"\\/:");
  const std::size_t dot = path.find_last_of(L'.');
  const bool has_extension =
      dot != std::wstring::npos && (name_start == std::wstring::npos || dot > name_start);
  return (has_extension ? path.substr(0, dot) : path) + extension;
}

Win32LogFile::Win32LogFile() : path_(ReplaceExtension(ProgramPath(), L".LOG")) {}

Win32LogFile::Win32LogFile(std::wstring path) : path_(std::move(path)) {}

Win32LogFile::~Win32LogFile() { Close(); }

bool Win32LogFile::Open() {
  if (handle_ != INVALID_HANDLE_VALUE) return true;
  if (path_.empty()) return false;
  handle_ = CreateFileW(path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_ALWAYS, FILE_ATTRIBUTE_ARCHIVE, nullptr);
  return handle_ != INVALID_HANDLE_VALUE;
}

namespace {

// The end of the file, where the file pointer is left; nullopt when it cannot be found.
std::optional<std::uint64_t> SeekToEnd(HANDLE file) {
  LONG high = 0;
  const DWORD low = SetFilePointer(file, 0, &high, FILE_END);
  if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return std::nullopt;
  return static_cast<std::uint64_t>(static_cast<DWORD>(high)) << 32 | low;
}

}  // namespace

std::size_t Win32LogFile::Append(const std::string& bytes) {
  if (handle_ == INVALID_HANDLE_VALUE) return 0;
  // Others may append meanwhile: go to the current end before every line.
  const std::optional<std::uint64_t> end = SeekToEnd(handle_);
  if (!end) {
    last_.Unplaced();
    return 0;
  }
  last_.Began(*end);
  DWORD written = 0;
  // A failed write counts as short whatever part of the line it left: the caller cuts it back.
  const BOOL ok =
      WriteFile(handle_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  last_.Wrote(written);
  return ok ? written : 0;
}

bool Win32LogFile::CutBack() {
  if (handle_ == INVALID_HANDLE_VALUE) return false;
  const std::optional<std::uint64_t> end = SeekToEnd(handle_);
  if (!end) return false;
  const std::optional<std::uint64_t> cut = last_.CutPoint(*end);
  if (!cut) return true;  // nothing of ours is at the end
  LONG high = static_cast<LONG>(*cut >> 32);
  const DWORD low = SetFilePointer(handle_, static_cast<LONG>(*cut & 0xFFFFFFFFu), &high, FILE_BEGIN);
  if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return false;
  if (!SetEndOfFile(handle_)) return false;
  last_.Cut();
  return true;
}

void Win32LogFile::Close() {
  if (handle_ == INVALID_HANDLE_VALUE) return;
  CloseHandle(handle_);
  handle_ = INVALID_HANDLE_VALUE;
}

SystemTime LocalClock::Now() {
  SYSTEMTIME st;
  GetLocalTime(&st);
  SystemTime t;
  t.year = st.wYear;
  t.month = st.wMonth;
  t.day_of_week = st.wDayOfWeek;
  t.day = st.wDay;
  t.hour = st.wHour;
  t.minute = st.wMinute;
  t.second = st.wSecond;
  t.milliseconds = st.wMilliseconds;
  return t;
}

namespace {

class DriverDevice : public DeviceAccess {
 public:
  DriverDevice(HMODULE module, OrvaneBoxCallFunction call) : module_(module), call_(call) {}
  ~DriverDevice() override { FreeLibrary(module_); }
  DriverDevice(const DriverDevice&) = delete;
  DriverDevice& operator=(const DriverDevice&) = delete;

  std::uint32_t Call(std::uint32_t p1, std::uint32_t p2, std::uint32_t p3, std::uint32_t p4,
                     std::uint32_t p5, std::uint32_t port, std::uint32_t& value) override {
    return call_(p1, p2, p3, p4, p5, port, &value);
  }

 private:
  HMODULE module_;
  OrvaneBoxCallFunction call_;
};

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool IsFullPath(const std::wstring& p) {
  if (p.size() >= 3 && IsSeparator(p[0]) && IsSeparator(p[1])) return true;  // UNC or \\?\ form
  return p.size() >= 3 && ((p[0] >= L'A' && p[0] <= L'Z') || (p[0] >= L'a' && p[0] <= L'z')) &&
         p[1] == L':' && IsSeparator(p[2]);
}

bool IsBareName(const std::wstring& p) {
  return !p.empty() && p.find_first_of(L"\\/:") == std::wstring::npos;
}

}  // namespace

std::unique_ptr<DeviceAccess> LoadDeviceDriver(const std::wstring& path,
                                               const std::wstring& program_dir,
                                               std::wstring& error) {
  std::wstring full;
  if (IsFullPath(path)) {
    full = path;
  } else if (IsBareName(path)) {
    full = program_dir;
    if (!full.empty() && !IsSeparator(full.back())) full += L'\\';
    full += path;
  } else {
    error = L"The device driver \"" + path +
            L"\" is neither a full path nor a file name in the program's folder.";
    return nullptr;
  }

  // The program's folder and a bare name may together outgrow a path: refused, never cut.
  if (full.size() > kMaxDriverPathChars) {
    error = L"The device driver path \"" + full + L"\" (from the setting Driver) is longer than " +
            std::to_wstring(kMaxDriverPathChars) + L" characters. No device driver was loaded.";
    return nullptr;
  }
  HMODULE module = LoadLibraryExW(full.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) {
    const DWORD code = GetLastError();
    error = L"Cannot load the device driver \"" + full + L"\": " + SystemMessage(code) +
            L" (Windows error " + std::to_wstring(code) + L").";
    return nullptr;
  }
  auto call = reinterpret_cast<OrvaneBoxCallFunction>(
      reinterpret_cast<void*>(GetProcAddress(module, ORVANE_BOX_CALL_NAME)));
  if (call == nullptr) {
    FreeLibrary(module);
    error = L"The device driver \"" + full + L"\" does not export the function " +
            std::wstring(L"" ORVANE_BOX_CALL_NAME) + L".";
    return nullptr;
  }
  error.clear();
  return std::make_unique<DriverDevice>(module, call);
}

std::unique_ptr<DeviceAccess> CreateDeviceAccess(const std::string& driver_setting,
                                                 std::wstring& error, std::string* start_line) {
  error.clear();
  if (start_line != nullptr) start_line->clear();
  if (driver_setting.empty()) {
    auto box = std::make_unique<SimulatedBox>(
        std::filesystem::path(ProgramDirectory() + L"ORVANEBOX.DAT"));
    if (start_line != nullptr) *start_line = box->StartLine();
    return box;
  }
  // A path cut to fit a buffer names another file: a value too long is refused, not shortened.
  if (!DriverPathFits(driver_setting)) {
    error = L"The setting Driver (section [Device] of " + AnsiToWide(kSettingsFile) + L") is " +
            std::to_wstring(driver_setting.size()) + L" characters long, more than the " +
            std::to_wstring(kMaxDriverPathChars) +
            L" a path may have. No device driver was loaded.";
    return nullptr;
  }
  return LoadDeviceDriver(AnsiToWide(driver_setting), ProgramDirectory(), error);
}

}  // namespace orvane
