// The server search on UDP port 7109: a workstation broadcasts a search datagram, and every
// server that takes it answers with one answer datagram naming itself. Both are exactly
// kSearchDatagramSize bytes, so an answer is never larger than the question that asked for it.
//
//   offset size  search                      answer
//   0      4     magic "ORVS"                magic "ORVS"
//   4      1     format version (1)          format version (1)
//   5      1     kind 1 (search)             kind 2 (answer)
//   6      1     0                           flags: bit 0 set when the server takes logins now
//   7      1     0                           0
//   8      4     nonce chosen by the sender  the search's nonce, echoed
//   12     4     0                           the server's address the search reached (network order)
//   16     6     0                           the server's version: major, minor, patch (16-bit LE)
//   22     2     0                           0
//   24     16    0                           computer name, NUL-padded (1 to 15 characters)
//   40     8     0                           0
// A datagram of any other size, magic, version or kind, or with a non-zero byte where zeros
// belong, is no search (or no answer) and is ignored.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

namespace orvane::search {

constexpr std::uint16_t kSearchPort = 7109;
constexpr std::size_t kSearchDatagramSize = 48;
constexpr unsigned char kMagic[4] = {'O', 'R', 'V', 'S'};
constexpr unsigned char kFormatVersion = 1;
constexpr unsigned char kKindSearch = 1;
constexpr unsigned char kKindAnswer = 2;
constexpr unsigned char kFlagTakesLogins = 0x01;
constexpr std::size_t kNameOffset = 24;
constexpr std::size_t kNameSize = 16;
constexpr std::size_t kMaxNameLength = kNameSize - 1;

using Datagram = std::array<unsigned char, kSearchDatagramSize>;

struct Answer {
  std::uint32_t nonce = 0;
  std::uint32_t address = 0;  // host byte order (127.0.0.1 is 0x7F000001)
  std::uint16_t version[3] = {};
  bool takes_logins = false;
  std::string computer_name;
};

namespace detail {
inline void Put32(unsigned char* p, std::uint32_t v) {  // little-endian
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
inline std::uint32_t Get32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline bool ZeroFrom(const unsigned char* p, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i)
    if (p[i] != 0) return false;
  return true;
}
inline Datagram Header(unsigned char kind, std::uint32_t nonce) {
  Datagram d{};
  std::memcpy(d.data(), kMagic, sizeof kMagic);
  d[4] = kFormatVersion;
  d[5] = kind;
  Put32(d.data() + 8, nonce);
  return d;
}
inline bool HeaderIs(const unsigned char* p, std::size_t size, unsigned char kind) {
  return size == kSearchDatagramSize && std::memcmp(p, kMagic, sizeof kMagic) == 0 &&
         p[4] == kFormatVersion && p[5] == kind && p[7] == 0;
}
}  // namespace detail

inline Datagram EncodeSearch(std::uint32_t nonce) {
  return detail::Header(kKindSearch, nonce);
}

// The nonce of a well-formed search; nullopt for anything else.
inline std::optional<std::uint32_t> DecodeSearch(const unsigned char* data, std::size_t size) {
  if (!detail::HeaderIs(data, size, kKindSearch) || data[6] != 0 ||
      !detail::ZeroFrom(data, 12, kSearchDatagramSize))
    return std::nullopt;
  return detail::Get32(data + 8);
}

// A name is cut to kMaxNameLength characters; the address goes out in network byte order.
inline Datagram EncodeAnswer(const Answer& a) {
  Datagram d = detail::Header(kKindAnswer, a.nonce);
  d[6] = a.takes_logins ? kFlagTakesLogins : 0;
  for (int i = 0; i < 4; ++i) d[12 + i] = static_cast<unsigned char>(a.address >> (24 - 8 * i));
  for (int i = 0; i < 3; ++i) {
    d[16 + 2 * i] = static_cast<unsigned char>(a.version[i]);
    d[17 + 2 * i] = static_cast<unsigned char>(a.version[i] >> 8);
  }
  const std::size_t n = a.computer_name.size() < kMaxNameLength ? a.computer_name.size()
                                                                 : kMaxNameLength;
  std::memcpy(d.data() + kNameOffset, a.computer_name.data(), n);
  return d;
}

// A well-formed answer: a name of 1 to 15 printable characters (no control bytes), NUL-padded.
inline std::optional<Answer> DecodeAnswer(const unsigned char* data, std::size_t size) {
  if (!detail::HeaderIs(data, size, kKindAnswer) || (data[6] & ~kFlagTakesLogins) != 0 ||
      data[22] != 0 || data[23] != 0 || !detail::ZeroFrom(data, kNameOffset + kNameSize, size))
    return std::nullopt;
  std::size_t n = 0;
  while (n < kNameSize && data[kNameOffset + n] != 0) {
    if (data[kNameOffset + n] < 0x20 || data[kNameOffset + n] == 0x7F) return std::nullopt;
    ++n;
  }
  if (n == 0 || n == kNameSize || !detail::ZeroFrom(data, kNameOffset + n, kNameOffset + kNameSize))
    return std::nullopt;
  Answer a;
  a.nonce = detail::Get32(data + 8);
  a.takes_logins = (data[6] & kFlagTakesLogins) != 0;
  a.address = (static_cast<std::uint32_t>(data[12]) << 24) | (data[13] << 16) | (data[14] << 8) |
              data[15];
  for (int i = 0; i < 3; ++i)
    a.version[i] = static_cast<std::uint16_t>(data[16 + 2 * i] | (data[17 + 2 * i] << 8));
  a.computer_name.assign(reinterpret_cast<const char*>(data + kNameOffset), n);
  return a;
}

}  // namespace orvane::search
