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

}  // namespace orvane
