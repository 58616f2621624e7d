#include "settings_rules.h"

namespace orvane {

std::int32_t ParseSettingValue(const std::optional<std::string>& text, std::int32_t default_value) {
  return text ? ParseSettingText(*text, default_value) : default_value;
}

void CorrectLoadedSettings(Settings& settings) {
  if (!IsLogHistoryInRange(settings.LogHistory)) settings.LogHistory = kDefaultLogHistory;
  if (!IsBoxPortInRange(settings.BoxPort)) settings.BoxPort = kDefaultBoxPort;
  if (settings.SessionTimeout > kMaxSessionTimeout)
    settings.SessionTimeout = kDefaultSessionTimeout;
  // Anything but an explicit 0 keeps sessions bound: the safe reading of a mistyped value.
  if (settings.BindSessionToAddress != 0) settings.BindSessionToAddress = 1;
  if (!IsMaxConnectionsInRange(settings.MaxConnections))
    settings.MaxConnections = kDefaultMaxConnections;
  if (!IsConnectionTimeoutInRange(settings.ConnectionTimeout))
    settings.ConnectionTimeout = kDefaultConnectionTimeout;
  if (settings.MaxSessionsPerAddress > kMaxMaxSessionsPerAddress)
    settings.MaxSessionsPerAddress = kDefaultMaxSessionsPerAddress;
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
