// The value rules of the settings file, free of any platform call: how a stored text becomes
// a number, which loaded values are corrected, and what a save writes in which order.
//
// Two readings. The settings file's original keys (sections "Position", "Menu", "Option") keep
// their lenient reading (ParseSettingText), except that a LogInfoTo naming no destination gives the default
// destination. The keys this project added (section "Network", the client's "Options", and
// every later one) are read strictly (ReadSettingNumber): a value that is not a number in the
// key's range gives the key's default, and on the server one log line (SettingNotice), so that
// a typo never switches a protection off and never wraps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client_config.h"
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

// A value of a key this project added: decimal digits and nothing else, blanks (space, tab)
// around them allowed, leading zeros too, read as a number from min to max. nullopt for every
// other text: empty or blanks only, no digits, a sign, any other character before, among or
// after the digits ("30 minutes"), a number above max (however many digits: it never wraps),
// below min, or a text longer than kMaxSettingTextChars (a value too long to read whole).
// Inline and free of the heap, for the client library too.
constexpr std::optional<std::uint32_t> ReadSettingNumber(std::string_view s, std::uint32_t min,
                                                         std::uint32_t max) {
  if (s.size() > kMaxSettingTextChars) return std::nullopt;
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  const std::size_t first = i;
  std::uint64_t value = 0;
  bool above = false;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    if (!above) value = value * 10u + static_cast<std::uint64_t>(s[i] - '0');
    above = above || value > max;  // kept from growing: max is below 2^32, value below 2^36
    ++i;
  }
  if (i == first) return std::nullopt;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  if (i != s.size() || above || value < min) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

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
  s.Discovery = static_cast<std::int32_t>(LoadStrictNumber(
      lookup, "Network", "Discovery", 0, 1, static_cast<std::uint32_t>(d.Discovery), notices));
  s.Allow = lookup("Network", "Allow").value_or(std::string());
  CorrectLoadedSettings(s);
  return notices;
}

// ---- client options: section "Options" of ORVANETCPIP.INI, read by the client library --------

// The library reads each option into kOptionBufferSize bytes: a value that fills them may have
// been cut, and a cut number is another number (leading zeros then "600" may keep only the
// zeros, 0: wait for ever), so a text of more than kMaxClientOptionChars characters is refused
// like any other text that does not read.
constexpr std::size_t kMaxClientOptionChars = client_config::kOptionBufferSize - 2;

// Timeout: seconds that a call waits for the answer and for each further part of it. 0 waits
// for ever; 1 to 3600 as stored; missing, empty or any other value (no digits, other
// characters, above 3600, a value too long for the buffer) gives 60: never "for ever" by
// accident, never a wrap.
constexpr std::uint32_t kClientTimeoutDefault = 60;
constexpr std::uint32_t kClientTimeoutMax = 3600;
constexpr std::uint32_t ClientTimeoutSeconds(std::string_view stored) {
  if (stored.size() > kMaxClientOptionChars) return kClientTimeoutDefault;
  return ReadSettingNumber(stored, 0, kClientTimeoutMax).value_or(kClientTimeoutDefault);
}

// MessageBoxes: 0 shows no box, 1 shows every box; missing, empty or any other value shows
// them only where a user can see them (the process has a visible window station).
enum class ClientBoxes { kWhereVisible, kNever, kAlways };
constexpr ClientBoxes ClientMessageBoxes(std::string_view stored) {
  if (stored.size() > kMaxClientOptionChars) return ClientBoxes::kWhereVisible;
  const std::optional<std::uint32_t> value = ReadSettingNumber(stored, 0, 1);
  if (!value) return ClientBoxes::kWhereVisible;
  return *value == 0 ? ClientBoxes::kNever : ClientBoxes::kAlways;
}

}  // namespace orvane
