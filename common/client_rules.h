// The value rules of ORVANETCPIP.INI (client_config.h) as the client library and clientconf
// apply them, free of any platform call and of the heap (the library allocates nothing in a
// call). The server's tests and fuzz targets check them beside its own rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "client_config.h"
#include "setting_text.h"

namespace orvane {

// ---- section "Options" ------------------------------------------------------------------------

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

// RetrySeconds: for how long a call tries a refused connection again (a server being
// restarted), 1 to 3600 as stored. Missing, empty, 0 or any other value gives 0: a refused
// connection fails at once, as without the option.
constexpr std::uint32_t kClientRetryMax = 3600;
constexpr std::uint32_t ClientRetrySeconds(std::string_view stored) {
  if (stored.size() > kMaxClientOptionChars) return 0;
  return ReadSettingNumber(stored, 0, kClientRetryMax).value_or(0);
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

// ---- "IP" of section "Server IP Address" ------------------------------------------------------

// The form in which "IP" is stored and taken: one to kMaxIpLength characters, decimal digits
// and dots only (a dotted address, or one of its short forms such as 10.1). The library treats
// any other text as no "IP" at all: a longer one would have come back cut to another address,
// and a name or a hexadecimal form is not what clientconf stores. Whether the digits make an
// address is the platform's inet_addr to say.
constexpr bool IsStoredIpForm(std::string_view text) {
  if (text.empty() || text.size() > client_config::kMaxIpLength) return false;
  for (const char c : text)
    if (c != '.' && (c < '0' || c > '9')) return false;
  return true;
}

}  // namespace orvane
