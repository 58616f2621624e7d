/*
 * Turns the text of the setting into address and mask pairs and tests addresses against them.
 * ParseAllowList cuts the text at commas, Entry splits a piece at its slash, and DottedAddress and
 * SmallNumber read the digits; a nullopt from any of them refuses the whole text, not just one
 * entry. Permits relies on Entry having cleared the host bits.
 */
#include "allow_list.h"

#include <utility>

#include "server_settings.h"

namespace orvane {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// A decimal number of 1 to max_digits digits without a leading zero, at most `limit`.
std::optional<std::uint32_t> SmallNumber(std::string_view s, std::size_t max_digits,
                                         std::uint32_t limit) {
  // The length check comes before the loop, so n cannot overflow: three digits reach 999 at most.
  if (s.empty() || s.size() > max_digits) return std::nullopt;
  if (s.size() > 1 && s[0] == '0') return std::nullopt;
  std::uint32_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (n > limit) return std::nullopt;
  return n;
}

std::optional<std::uint32_t> DottedAddress(std::string_view s) {
  std::uint32_t address = 0;
  for (int octet = 0; octet < 4; ++octet) {
    // The fourth octet takes all that is left, so in "1.2.3.4.5" it is "4.5", which SmallNumber
    // refuses at the dot.
    const std::size_t dot = octet < 3 ? s.find('.') : s.size();
    if (dot == std::string_view::npos) return std::nullopt;
    const auto value = SmallNumber(s.substr(0, dot), 3, 255);
    if (!value) return std::nullopt;
    address = address << 8 | *value;
    s.remove_prefix(octet < 3 ? dot + 1 : dot);
  }
  return address;
}

std::optional<Ipv4Network> Entry(std::string_view s) {
  s = Trimmed(s);
  const std::size_t slash = s.find('/');
  const auto address = DottedAddress(s.substr(0, slash));
  if (!address) return std::nullopt;
  std::uint32_t prefix = 32;
  if (slash != std::string_view::npos) {
    const auto bits = SmallNumber(s.substr(slash + 1), 2, 32);
    if (!bits) return std::nullopt;
    prefix = *bits;
  }
  // A shift by 32 is undefined; /0 is the empty mask.
  const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
  return Ipv4Network{*address & mask, mask};
}

}  // namespace

AllowList AllowList::LoopbackOnly() { return AllowList({{0x7F000000u, 0xFF000000u}}); }

bool AllowList::Permits(std::uint32_t address) const {
  if (everyone_) return true;
  for (const Ipv4Network& n : networks_) {
    if ((address & n.mask) == n.address) return true;
  }
  return false;
}

std::optional<AllowList> ParseAllowList(std::string_view text) {
  // A value too long to read whole: its cut last entry may read as another network.
  if (text.size() > kMaxSettingTextChars) return std::nullopt;
  // Tested before the loop, where a blank text would be refused as an empty entry.
  if (Trimmed(text).empty()) return AllowList();
  std::vector<Ipv4Network> networks;
  for (;;) {
    const std::size_t comma = text.find(',');
    const auto entry = Entry(text.substr(0, comma));
    if (!entry) return std::nullopt;
    networks.push_back(*entry);
    if (comma == std::string_view::npos) break;
    // After a trailing comma the text left is empty, so the next pass refuses the list.
    text.remove_prefix(comma + 1);
  }
  return AllowList(std::move(networks));
}

std::string FormatIpv4(std::uint32_t address) {
  return std::to_string(address >> 24) + "." + std::to_string(address >> 16 & 0xFF) + "." +
         std::to_string(address >> 8 & 0xFF) + "." + std::to_string(address & 0xFF);
}

}  // namespace orvane
