#include "settings.h"

#include <optional>
#include <string>

#include "settings_rules.h"

namespace {

// A missing key and an empty value both read as "" and so both take the default.
std::optional<std::string> ReadValue(const char* section, const char* key) {
  char buf[256] = {};
  GetPrivateProfileStringA(section, key, "", buf, sizeof buf, kSettingsFile);
  if (buf[0] == '\0') return std::nullopt;
  return std::string(buf);
}

}  // namespace

void LoadSettings(orvane::Settings& settings) {
  orvane::LoadSettingsFrom(settings, ReadValue);
  char driver[MAX_PATH] = {};
  GetPrivateProfileStringA("Device", "Driver", "", driver, sizeof driver, kSettingsFile);
  settings.DeviceDriver = driver;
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
