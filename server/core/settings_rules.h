// The value rules of the settings file, free of any platform call: how a stored text becomes
// a number, which loaded values are corrected, and what a save writes in which order.
//
// Two readings (setting_text.h, shared with the client library). The settings file's original
// keys (sections "Position", "Menu", "Option") keep their lenient reading (ParseSettingText),
// except that a LogInfoTo naming no destination gives the default destination. The keys this
// project added (section "Network" and every later one) are read strictly (ReadSettingNumber):
// a value that is not a number in the key's range gives the key's default and one log line
// (SettingNotice). The client's own rules are in client_rules.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server_settings.h"
#include "setting_text.h"

namespace orvane {

// ParseSettingText for a value that may be missing (nullopt), which gives the default too.
std::int32_t ParseSettingValue(const std::optional<std::string>& text, std::int32_t default_value);

// A value of a key this project added that did not read, as one log line names it: the key,
// its section, the value as read (shown: ShownSettingText) and the value used instead.
struct SettingNotice {
  std::string section;
  std::string key;
  std::string shown_text;
  std::string used;
};

// The longest part of a value a notice shows; a longer value is shown cut, followed by "...".
constexpr std::size_t kNoticeTextChars = 40;
// A stored text as a log line shows it: its first kNoticeTextChars bytes, control bytes
// (below 0x20 and 0x7F) as '?', then "..." when there was more.
std::string ShownSettingText(std::string_view text);
// "Setting ConnectionTimeout=abc in [Network] is not valid: 30 is used".
std::string SettingNoticeMessage(const SettingNotice& notice);

// The ranges of the options, as the load-time corrections (and, for LogHistory and BoxPort,
// the options dialog) take them.
constexpr bool IsLogHistoryInRange(std::uint32_t lines) {
  return lines >= kMinLogHistory && lines <= kMaxLogHistory;
}
constexpr bool IsBoxPortInRange(std::uint32_t port) { return port <= kMaxBoxPort; }
constexpr bool IsMaxConnectionsInRange(std::uint32_t cap) {
  return cap >= kMinMaxConnections && cap <= kMaxMaxConnections;
}
constexpr bool IsConnectionTimeoutInRange(std::uint32_t seconds) {
  return seconds <= kMaxConnectionTimeout;
}

// The longest device driver path the server loads: the platform's path buffer (MAX_PATH, 260)
// less its NUL. A longer "Driver" value is refused as a whole, never cut.
constexpr std::size_t kMaxDriverPathChars = 259;
inline bool DriverPathFits(const std::string& path) { return path.size() <= kMaxDriverPathChars; }

// The load-time corrections, compared as unsigned 32-bit numbers (a negative value counts as
// too large): LogHistory 0 or above 5000 becomes 100, BoxPort above 6 becomes 6, a LogInfoTo
// that is no destination becomes 40007 (both), SessionTimeout above 10080 (a week) becomes 0,
// BindSessionToAddress other than 0 becomes 1. MaxConnections outside 16 to 60000 becomes
// 4096, ConnectionTimeout above 3600 becomes 30,
// MaxSessionsPerAddress above 65536 becomes 0. (The load reads the "Network" keys in range
// already; these keep values set otherwise in range too.)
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

// One key this project added, read strictly (ReadSettingNumber): missing or empty gives the
// default silently; any other text that does not read gives the default and a notice.
template <typename Lookup>
std::uint32_t LoadStrictNumber(Lookup& lookup, const char* section, const char* key,
                               std::uint32_t min, std::uint32_t max, std::uint32_t default_value,
                               std::vector<SettingNotice>& notices) {
  const std::optional<std::string> text = lookup(section, key);
  if (!text || text->empty()) return default_value;
  if (const std::optional<std::uint32_t> value = ReadSettingNumber(*text, min, max)) return *value;
  notices.push_back({section, key, ShownSettingText(*text), std::to_string(default_value)});
  return default_value;
}

// Fills the ten values and the "Network" keys from a lookup (section, key) -> stored text or
// nullopt, then corrects them. The device driver path is not touched. Answers what the log is
// to say about the values: one notice per key this project added whose value did not read,
// and one for a LogInfoTo that names no destination (read leniently it would turn the log
// off), in the order of the keys.
template <typename Lookup>
std::vector<SettingNotice> LoadSettingsFrom(Settings& s, Lookup&& lookup) {
  const Settings d;  // defaults
  std::vector<SettingNotice> notices;
  s.Left = ParseSettingValue(lookup("Position", "Left"), d.Left);
  s.Top = ParseSettingValue(lookup("Position", "Top"), d.Top);
  s.Width = ParseSettingValue(lookup("Position", "Width"), d.Width);
  s.Height = ParseSettingValue(lookup("Position", "Height"), d.Height);
  s.Splitbar = ParseSettingValue(lookup("Position", "Splitbar"), d.Splitbar);
  {
    // A typo here would turn the log off, the start line included: the default instead.
    const std::optional<std::string> text = lookup("Menu", "LogInfoTo");
    s.LogInfoTo = ParseSettingValue(text, d.LogInfoTo);
    if (!IsLogDestination(s.LogInfoTo)) {
      notices.push_back({"Menu", "LogInfoTo", ShownSettingText(text.value_or(std::string())),
                         std::to_string(kDefaultLogInfoTo)});
      s.LogInfoTo = kDefaultLogInfoTo;
    }
  }
  s.AlwaysOnTop = ParseSettingValue(lookup("Menu", "AlwaysOnTop"), d.AlwaysOnTop);
  s.ZoomedWindow = ParseSettingValue(lookup("Menu", "ZoomedWindow"), d.ZoomedWindow);
  s.LogHistory = static_cast<std::uint32_t>(
      ParseSettingValue(lookup("Option", "LogHistory"), static_cast<std::int32_t>(d.LogHistory)));
  s.BoxPort = static_cast<std::uint32_t>(
      ParseSettingValue(lookup("Option", "BoxPort"), static_cast<std::int32_t>(d.BoxPort)));
  s.SessionTimeout = LoadStrictNumber(lookup, "Network", "SessionTimeout", 0, kMaxSessionTimeout,
                                      d.SessionTimeout, notices);
  s.BindSessionToAddress = static_cast<std::int32_t>(
      LoadStrictNumber(lookup, "Network", "BindSessionToAddress", 0, 1,
                       static_cast<std::uint32_t>(d.BindSessionToAddress), notices));
  s.MaxConnections = LoadStrictNumber(lookup, "Network", "MaxConnections", kMinMaxConnections,
                                      kMaxMaxConnections, d.MaxConnections, notices);
  s.ConnectionTimeout = LoadStrictNumber(lookup, "Network", "ConnectionTimeout", 0,
                                         kMaxConnectionTimeout, d.ConnectionTimeout, notices);
  s.MaxSessionsPerAddress =
      LoadStrictNumber(lookup, "Network", "MaxSessionsPerAddress", 0, kMaxMaxSessionsPerAddress,
                       d.MaxSessionsPerAddress, notices);
  s.Allow = lookup("Network", "Allow").value_or(std::string());
  CorrectLoadedSettings(s);
  return notices;
}

}  // namespace orvane
