// Which workstations the server serves: the "Allow" setting of section "Network", a
// comma-separated list of IPv4 addresses and networks in CIDR form. Addresses are 32-bit numbers in host byte order
// (127.0.0.1 is 0x7F000001).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

struct Ipv4Network {
  std::uint32_t address = 0;  // host bits cleared
  std::uint32_t mask = 0;     // prefix length as a mask: /24 is 0xFFFFFF00
  bool operator==(const Ipv4Network&) const = default;
};

class AllowList {
 public:
  // Every address: the setting left empty.
  AllowList() = default;
  explicit AllowList(std::vector<Ipv4Network> networks)
      : everyone_(false), networks_(std::move(networks)) {}

  // 127.0.0.0/8 only: what an unreadable list falls back to, so that a typo opens nothing.
  static AllowList LoopbackOnly();

  bool Permits(std::uint32_t address) const;
  bool PermitsEveryone() const { return everyone_; }
  const std::vector<Ipv4Network>& networks() const { return networks_; }

 private:
  bool everyone_ = true;
  std::vector<Ipv4Network> networks_;
};

// Reads the setting's text. Blanks (spaces, tabs) around entries are ignored; a text of
// blanks only permits everyone. Each entry is a dotted address of four decimal octets (0 to
// 255, no leading zeros, so that nobody's octal reading applies), optionally followed by
// "/n" with n from 0 to 32; host bits below the prefix are cleared. nullopt when any entry
// does not read so, an entry is empty included, and for a text longer than
// kMaxSettingTextChars (server_settings.h): a value too long to read whole.
std::optional<AllowList> ParseAllowList(std::string_view text);

// "a.b.c.d".
std::string FormatIpv4(std::uint32_t address);

}  // namespace orvane
