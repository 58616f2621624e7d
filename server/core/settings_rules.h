// The value rules of the settings file, free of any platform call: how a stored text becomes
// a number, which loaded values are corrected, and what a save writes in which order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "server_settings.h"

namespace orvane {

// A stored value: missing (nullopt) or empty gives the default; otherwise a signed decimal
// number, leading blanks skipped, reading stopping at the first character that is not a
// digit, so that a text without digits reads as 0. Digits beyond the 32-bit range wrap.
std::int32_t ParseSettingValue(const std::optional<std::string>& text, std::int32_t default_value);

// The ranges of the two options, as the load-time corrections and the options dialog take them.
constexpr bool IsLogHistoryInRange(std::uint32_t lines) {
  return lines >= kMinLogHistory && lines <= kMaxLogHistory;
}
constexpr bool IsBoxPortInRange(std::uint32_t port) { return port <= kMaxBoxPort; }

// The load-time corrections, compared as unsigned 32-bit numbers (a negative value counts as
// too large): LogHistory 0 or above 5000 becomes 100, BoxPort above 6 becomes 6.
void CorrectLoadedSettings(Settings& settings);

// The text ZoomedWindow is saved as: "1" for 1, "2" for 2, "0" for every other value.
std::string ZoomedWindowSaveText(std::int32_t zoomed_window);

struct SettingWrite {
  std::string section;
  std::string key;
  std::string value;
};

// The writes of "Save Settings Now", in order, after the window rectangle has been taken into
// Left, Top, Width and Height. LogHistory and BoxPort are not among them.
std::vector<SettingWrite> SaveSettingsWrites(const Settings& settings);

// Fills the ten values from a lookup (section, key) -> stored text or nullopt, then corrects
// them. The device driver path is not touched.
template <typename Lookup>
void LoadSettingsFrom(Settings& s, Lookup&& lookup) {
  const Settings d;  // defaults
  s.Left = ParseSettingValue(lookup("Position", "Left"), d.Left);
  s.Top = ParseSettingValue(lookup("Position", "Top"), d.Top);
  s.Width = ParseSettingValue(lookup("Position", "Width"), d.Width);
  s.Height = ParseSettingValue(lookup("Position", "Height"), d.Height);
  s.Splitbar = ParseSettingValue(lookup("Position", "Splitbar"), d.Splitbar);
  s.LogInfoTo = ParseSettingValue(lookup("Menu", "LogInfoTo"), d.LogInfoTo);
  s.AlwaysOnTop = ParseSettingValue(lookup("Menu", "AlwaysOnTop"), d.AlwaysOnTop);
  s.ZoomedWindow = ParseSettingValue(lookup("Menu", "ZoomedWindow"), d.ZoomedWindow);
  s.LogHistory = static_cast<std::uint32_t>(
      ParseSettingValue(lookup("Option", "LogHistory"), static_cast<std::int32_t>(d.LogHistory)));
  s.BoxPort = static_cast<std::uint32_t>(
      ParseSettingValue(lookup("Option", "BoxPort"), static_cast<std::int32_t>(d.BoxPort)));
  CorrectLoadedSettings(s);
}

}  // namespace orvane
