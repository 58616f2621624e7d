#include "settings_rules.h"

namespace orvane {

std::int32_t ParseSettingValue(const std::optional<std::string>& text, std::int32_t default_value) {
  if (!text || text->empty()) return default_value;
  const std::string& s = *text;
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
    negative = s[i] == '-';
    ++i;
  }
  // Unsigned arithmetic wraps, so -2147483648 and out-of-range texts need no special case.
  std::uint32_t value = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    value = value * 10u + static_cast<std::uint32_t>(s[i] - '0');
    ++i;
  }
  if (negative) value = 0u - value;
  return static_cast<std::int32_t>(value);
}

void CorrectLoadedSettings(Settings& settings) {
  if (!IsLogHistoryInRange(settings.LogHistory)) settings.LogHistory = kDefaultLogHistory;
  if (!IsBoxPortInRange(settings.BoxPort)) settings.BoxPort = kDefaultBoxPort;
  if (settings.SessionTimeout > kMaxSessionTimeout)
    settings.SessionTimeout = kDefaultSessionTimeout;
  // Anything but an explicit 0 keeps sessions bound: the safe reading of a mistyped value.
  if (settings.BindSessionToAddress != 0) settings.BindSessionToAddress = 1;
}

std::string ZoomedWindowSaveText(std::int32_t zoomed_window) {
  if (zoomed_window == kZoomUserList || zoomed_window == kZoomLogMonitor)
    return std::to_string(zoomed_window);
  return std::to_string(kZoomNone);
}

std::vector<SettingWrite> SaveSettingsWrites(const Settings& s) {
  return {
      {"Position", "Left", std::to_string(s.Left)},
      {"Position", "Top", std::to_string(s.Top)},
      {"Position", "Width", std::to_string(s.Width)},
      {"Position", "Height", std::to_string(s.Height)},
      {"Position", "Splitbar", std::to_string(s.Splitbar)},
      {"Menu", "LogInfoTo", std::to_string(s.LogInfoTo)},
      {"Menu", "AlwaysOnTop", std::to_string(s.AlwaysOnTop)},
      {"Menu", "ZoomedWindow", ZoomedWindowSaveText(s.ZoomedWindow)},
  };
}

}  // namespace orvane
