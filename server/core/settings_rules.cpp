#include "settings_rules.h"

namespace orvane {

std::int32_t ParseSettingValue(const std::optional<std::string>& text, std::int32_t default_value) {
  return text ? ParseSettingText(*text, default_value) : default_value;
}

std::string ShownSettingText(std::string_view text) {
  std::string shown(text.substr(0, kNoticeTextChars));
  for (char& c : shown) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) c = '?';
  }
  if (text.size() > kNoticeTextChars) shown += "...";
  return shown;
}

std::string SettingNoticeMessage(const SettingNotice& notice) {
  return "Setting " + notice.key + "=" + notice.shown_text + " in [" + notice.section +
         "] is not valid: " + notice.used + " is used";
}

void CorrectLoadedSettings(Settings& settings) {
  if (!IsLogHistoryInRange(settings.LogHistory)) settings.LogHistory = kDefaultLogHistory;
  if (!IsBoxPortInRange(settings.BoxPort)) settings.BoxPort = kDefaultBoxPort;
  if (!IsLogDestination(settings.LogInfoTo)) settings.LogInfoTo = kDefaultLogInfoTo;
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
