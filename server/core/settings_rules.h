// The value rules of the settings file, free of any platform call: how a stored text becomes
// a number, which loaded values are corrected, and what a save writes in which order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server_settings.h"

namespace orvane {

// A stored value: empty gives the default; otherwise a signed decimal number, leading blanks
// skipped, reading stopping at the first character that is not a digit, so that a text without
// digits reads as 0. Digits beyond the 32-bit range wrap. Inline and free of the heap, so that
// the client library, which allocates nothing in a call, uses the same reading.
constexpr std::int32_t ParseSettingText(std::string_view s, std::int32_t default_value) {
  if (s.empty()) return default_value;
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

// The same for a value that may be missing (nullopt), which gives the default too.
std::int32_t ParseSettingValue(const std::optional<std::string>& text, std::int32_t default_value);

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
// too large): LogHistory 0 or above 5000 becomes 100, BoxPort above 6 becomes 6,
// SessionTimeout above 10080 (a week) becomes 0, BindSessionToAddress other than 0 becomes 1.
// MaxConnections outside 16 to 60000 becomes 4096, ConnectionTimeout above 3600 becomes 30,
// MaxSessionsPerAddress above 65536 becomes 0.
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

// Fills the ten values and the "Network" keys from a lookup (section, key) -> stored text or
// nullopt, then corrects them. The device driver path is not touched.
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
  s.SessionTimeout = static_cast<std::uint32_t>(ParseSettingValue(
      lookup("Network", "SessionTimeout"), static_cast<std::int32_t>(d.SessionTimeout)));
  s.BindSessionToAddress =
      ParseSettingValue(lookup("Network", "BindSessionToAddress"), d.BindSessionToAddress);
  s.MaxConnections = static_cast<std::uint32_t>(ParseSettingValue(
      lookup("Network", "MaxConnections"), static_cast<std::int32_t>(d.MaxConnections)));
  s.ConnectionTimeout = static_cast<std::uint32_t>(ParseSettingValue(
      lookup("Network", "ConnectionTimeout"), static_cast<std::int32_t>(d.ConnectionTimeout)));
  s.MaxSessionsPerAddress = static_cast<std::uint32_t>(
      ParseSettingValue(lookup("Network", "MaxSessionsPerAddress"),
                        static_cast<std::int32_t>(d.MaxSessionsPerAddress)));
  s.Allow = lookup("Network", "Allow").value_or(std::string());
  CorrectLoadedSettings(s);
}

// ---- client options: section "Options" of ORVANETCPIP.INI, read by the client library --------

// Timeout: seconds that a call waits for the answer and for each further part of it. 0 waits
// for ever; 1 to 3600 as stored; missing, empty or any other value gives 60.
constexpr std::uint32_t kClientTimeoutDefault = 60;
constexpr std::uint32_t kClientTimeoutMax = 3600;
constexpr std::uint32_t ClientTimeoutSeconds(std::string_view stored) {
  const auto value = static_cast<std::uint32_t>(
      ParseSettingText(stored, static_cast<std::int32_t>(kClientTimeoutDefault)));
  return value <= kClientTimeoutMax ? value : kClientTimeoutDefault;
}

// MessageBoxes: 0 shows no box, 1 shows every box; missing, empty or any other value shows
// them only where a user can see them (the process has a visible window station).
enum class ClientBoxes { kWhereVisible, kNever, kAlways };
constexpr ClientBoxes ClientMessageBoxes(std::string_view stored) {
  if (stored.empty()) return ClientBoxes::kWhereVisible;
  switch (ParseSettingText(stored, 1)) {
    case 0:
      return ClientBoxes::kNever;
    case 1:
      return ClientBoxes::kAlways;
    default:
      return ClientBoxes::kWhereVisible;
  }
}

}  // namespace orvane
