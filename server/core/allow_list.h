// Which workstations the server serves: the "Allow" setting of section "Network", a
// comma-separated list of IPv4 addresses and networks in CIDR form, and the book that keeps
// the log of refused connections short. Addresses are 32-bit numbers in host byte order
// (127.0.0.1 is 0x7F000001).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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

// Refused connections are logged once per address and then not again for an hour, so that a
// flood of attempts cannot flood the log. The book is bounded: while it holds kCapacity
// addresses refused within the hour, refusals from further addresses are not logged.
class RefusalLog {
 public:
  static constexpr std::uint32_t kQuietMs = 60u * 60u * 1000u;
  static constexpr std::size_t kCapacity = 4096;

  // True when this refusal is to be logged: the address's first, or the first an hour or
  // more after the last one logged. now_ms is a millisecond tick that may wrap.
  bool ShouldLog(std::uint32_t address, std::uint32_t now_ms);
  // Forgets the addresses whose last logged refusal is an hour or more old.
  void Prune(std::uint32_t now_ms);
  std::size_t size() const { return logged_at_.size(); }

 private:
  std::unordered_map<std::uint32_t, std::uint32_t> logged_at_;
};

}  // namespace orvane
