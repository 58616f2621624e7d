// How a stored settings text becomes a number, free of any platform call and of the heap, so
// that the server and the client library read their files by the same rules.
//
// Two readings. The original keys of the server's settings file keep their lenient reading
// (ParseSettingText). The keys this project added, on the server and in the client's
// "Options", are read strictly (ReadSettingNumber): a value that is not a number in the key's
// range gives the key's default, so that a typo never switches a protection off and never wraps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace orvane {

// The longest value text the settings reader reads whole, in bytes. A longer value is too long
// to read and is refused whole, never cut: every rule refuses a text longer than this (a number,
// the Allow list, the driver path), and the reader hands over the first kMaxSettingTextChars + 1
// bytes of such a value to say so. Far beyond any real value: 50,000 Allow entries fit.
constexpr std::size_t kMaxSettingTextChars = std::size_t{1} << 20;

// A stored value: empty gives the default; otherwise a signed decimal number, leading blanks
// skipped, reading stopping at the first character that is not a digit, so that a text without
// digits reads as 0. Digits beyond the 32-bit range wrap.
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

// A value of a key this project added: decimal digits and nothing else, blanks (space, tab)
// around them allowed, leading zeros too, read as a number from min to max. nullopt for every
// other text: empty or blanks only, no digits, a sign, any other character before, among or
// after the digits ("30 minutes"), a number above max (however many digits: it never wraps),
// below min, or a text longer than kMaxSettingTextChars (a value too long to read whole).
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

}  // namespace orvane
