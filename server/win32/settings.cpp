#include "settings.h"

#include <optional>
#include <string>
#include <vector>

#include "settings_rules.h"

namespace {

// A missing key and an empty value both read as "" and so both take the default. The buffer
// holds the longest line the profile functions read, so that a long Allow list is not cut.
std::optional<std::string> ReadValue(const char* section, const char* key) {
  std::string buf(32767, '\0');
  const DWORD got = GetPrivateProfileStringA(section, key, "", buf.data(),
                                             static_cast<DWORD>(buf.size()), kSettingsFile);
  if (got == 0) return std::nullopt;
  buf.resize(got);
  return buf;
}

// A value read whole, however long: the buffer grows until the value fits, so a long value
// is seen as long and never as its cut first part. The profile functions stop at 64 KiB.
std::string ReadWholeValue(const char* section, const char* key) {
  std::vector<char> buf(MAX_PATH);
  for (;;) {
    const DWORD got = GetPrivateProfileStringA(section, key, "", buf.data(),
                                               static_cast<DWORD>(buf.size()), kSettingsFile);
    if (got + 1 < buf.size() || buf.size() >= 65536) return std::string(buf.data(), got);
    buf.resize(buf.size() * 2);
  }
}

}  // namespace

void LoadSettings(orvane::Settings& settings) {
  orvane::LoadSettingsFrom(settings, ReadValue);
  settings.DeviceDriver = ReadWholeValue("Device", "Driver");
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
