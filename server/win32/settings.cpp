#include "settings.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "settings_rules.h"
#include "web_settings.h"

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
    const DWORD got = GetPrivateProfileStringA(section, key, "", buf.data(),
                                               static_cast<DWORD>(buf.size()), kSettingsFile);
    if (got + 1 < buf.size() || buf.size() >= kLargest) {
      if (got == 0) return std::nullopt;
      return std::string(buf.data(), got);
    }
    buf.resize(std::min(buf.size() * 2, kLargest));
  }
}

}  // namespace

std::vector<std::string> LoadSettings(orvane::Settings& settings) {
  std::vector<std::string> lines;
  std::vector<orvane::SettingNotice> notices = orvane::LoadSettingsFrom(settings, ReadValue);
  orvane::LoadWebSettingsFrom(settings, ReadValue, notices);
  for (const orvane::SettingNotice& notice : notices)
    lines.push_back(orvane::SettingNoticeMessage(notice));
  settings.DeviceDriver = ReadValue("Device", "Driver").value_or(std::string());
  return lines;
}

void SaveSettings(orvane::Settings& settings, HWND main_window) {
  RECT rc{};
  GetWindowRect(main_window, &rc);
  settings.Left = rc.left;
  settings.Top = rc.top;
  settings.Width = rc.right - rc.left;
  settings.Height = rc.bottom - rc.top;
  // The results of the writes are not examined: an unwritable file leaves the values in memory.
  for (const orvane::SettingWrite& w : orvane::SaveSettingsWrites(settings)) {
    WritePrivateProfileStringA(w.section.c_str(), w.key.c_str(), w.value.c_str(), kSettingsFile);
  }
}
