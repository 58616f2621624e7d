// The value rules of the settings file, free of any platform call: how a stored text becomes
// a number and how a value that did not read is logged. Which key is read how, corrected and
// written: settings_table.h.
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

// The range of LogHistory, as the options dialog takes it.
constexpr bool IsLogHistoryInRange(std::uint32_t lines) {
  return lines >= kMinLogHistory && lines <= kMaxLogHistory;
}

// The longest device driver path the server loads: the platform's path buffer (MAX_PATH, 260)
// less its NUL. A longer "Driver" value is refused as a whole, never cut.
constexpr std::size_t kMaxDriverPathChars = 259;
inline bool DriverPathFits(const std::string& path) { return path.size() <= kMaxDriverPathChars; }

}  // namespace orvane
