#include "settings.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "settings_rules.h"
#include "settings_table.h"
#include "win32_util.h"

namespace {

// A value read whole, however long: the buffer grows until the value fits with room to spare
// (a read that fills the buffer may have been cut, and the profile functions say no more), so
// a long value is never seen as its cut first part. Measured under Wine 8: values of 32,767,
// 65,536 and 4,000,000 characters all read whole once the buffer is large enough; a short
// buffer gives the first size - 1 characters and size - 1, with no error. A value longer than
// kMaxSettingTextChars comes back as its first kMaxSettingTextChars + 1 characters, which
// every rule refuses as too long. A missing key and an empty value both read as nullopt, and
// so both take the default.
std::optional<std::string> ReadValue(const char* section, const char* key) {
  constexpr std::size_t kLargest = orvane::kMaxSettingTextChars + 2;
  std::vector<char> buf(256);
  for (;;) {
    const DWORD got = GetPrivateProfileStringA(
        section, key, "", buf.data(), static_cast<DWORD>(buf.size()), orvane::kSettingsFile);
    if (got + 1 < buf.size() || buf.size() >= kLargest) {
      if (got == 0) return std::nullopt;
      return std::string(buf.data(), got);
    }
    buf.resize(std::min(buf.size() * 2, kLargest));
  }
}

// A list of names as the profile functions give it (each NUL-terminated, one more NUL at the
// end), read whole: a list cut to fit is answered as size - 2, so the buffer grows until it is
// not. `read` fills a buffer of that size; a file so large that the list outgrows kLargest
// gives what fitted.
template <typename Read>
std::vector<std::string> ReadNameList(Read&& read) {
  constexpr std::size_t kLargest = 1 << 20;
  std::vector<char> buf(1024);
  DWORD got = 0;
  for (;;) {
    got = read(buf.data(), static_cast<DWORD>(buf.size()));
    if (got + 2 < buf.size() || buf.size() >= kLargest) break;
    buf.resize(std::min(buf.size() * 2, kLargest));
  }
  std::vector<std::string> names;
  for (std::size_t at = 0; at < got && buf[at] != '\0';) {
    const std::string name(buf.data() + at);
    at += name.size() + 1;
    names.push_back(name);
  }
  return names;
}

// The settings file's sections and their keys, as the profile functions see them.
std::vector<orvane::SettingsFileSection> ReadFileLayout() {
  std::vector<std::string> sections = ReadNameList([](char* buf, DWORD size) {
    return GetPrivateProfileSectionNamesA(buf, size, orvane::kSettingsFile);
  });
  std::vector<orvane::SettingsFileSection> file;
  for (std::string& section : sections) {
    std::vector<std::string> keys = ReadNameList([&](char* buf, DWORD size) {
      return GetPrivateProfileStringA(section.c_str(), nullptr, "", buf, size,
                                      orvane::kSettingsFile);
    });
    file.push_back({std::move(section), std::move(keys)});
  }
  return file;
}

}  // namespace

std::vector<std::string> LoadSettings(orvane::Settings& settings) {
  std::vector<std::string> lines;
  std::vector<orvane::SettingNotice> notices = orvane::LoadSettingsFrom(settings, ReadValue);
  for (const orvane::SettingNotice& notice : notices)
    lines.push_back(orvane::SettingNoticeMessage(notice));
  for (std::string& line : orvane::UnknownSettingLines(ReadFileLayout()))
    lines.push_back(std::move(line));
  return lines;
}

DWORD WriteSettings(const std::vector<orvane::SettingWrite>& writes) {
  for (const orvane::SettingWrite& w : writes) {
    if (!WritePrivateProfileStringA(w.section.c_str(), w.key.c_str(), w.value.c_str(),
                                    orvane::kSettingsFile)) {
      const DWORD error = GetLastError();
      return error != 0 ? error : ERROR_WRITE_FAULT;
    }
  }
  return 0;
}

DWORD WriteOptionSettings(orvane::Settings& settings, const orvane::Settings& chosen) {
  const std::vector<orvane::SettingWrite> writes = orvane::OptionsDialogWrites(settings, chosen);
  const DWORD error = WriteSettings(writes);
  if (error == 0) {
    for (const orvane::SettingWrite& w : writes) orvane::CopySetting(chosen, settings, *w.row);
  }
  return error;
}

DWORD SaveSettings(orvane::Settings& settings, HWND main_window, orvane::SaveScope scope) {
  RECT rc{};
  GetWindowRect(main_window, &rc);
  orvane::Settings saved = settings;
  saved.Left = rc.left;
  saved.Top = rc.top;
  saved.Width = rc.right - rc.left;
  saved.Height = rc.bottom - rc.top;
  const std::vector<orvane::SettingWrite> writes = orvane::SaveSettingsWrites(saved, scope);
  const DWORD error = WriteSettings(writes);
  // Taken into memory only once the file holds them.
  if (error == 0) {
    for (const orvane::SettingWrite& w : writes) orvane::CopySetting(saved, settings, *w.row);
  }
  return error;
}

std::wstring SettingsFilePath() {
  wchar_t dir[MAX_PATH] = {};
  const UINT n = GetWindowsDirectoryW(dir, MAX_PATH);
  std::wstring path = n > 0 && n < MAX_PATH ? std::wstring(dir, n) : std::wstring();
  if (!path.empty() && path.back() != L'\\') path += L'\\';
  return path + orvane::AnsiToWide(orvane::kSettingsFile);
}
