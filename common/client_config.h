// The client configuration file: ORVANETCPIP.INI in the Windows directory, written by
// clientconf.exe and by the client library (a resolved "Host" is stored back as "IP"), read by
// the library before every call. Its names and sizes are read and written through the profile
// functions in both programs and the tests, so they live here once.
#pragma once

#include <cstddef>

namespace orvane::client_config {

// A bare file name: the profile functions look for it in the Windows directory.
constexpr char kFileName[] = "ORVANETCPIP.INI";

// The server as a dotted address; takes precedence over the name.
constexpr char kIpSection[] = "Server IP Address";
constexpr char kIpKey[] = "IP";
// The server as a host name, resolved at the library's next call.
constexpr char kHostSection[] = "Server Name";
constexpr char kHostKey[] = "Host";

// Options of the library, read with an empty default and kept until the file changes:
// "Timeout" (seconds a call waits for the answer), "MessageBoxes" (0: no boxes) and
// "RetrySeconds" (how long a refused connection is tried again). Their value rules are in
// client_rules.h. clientconf never touches this section.
constexpr char kOptionsSection[] = "Options";
constexpr char kTimeoutKey[] = "Timeout";
constexpr char kMessageBoxesKey[] = "MessageBoxes";
constexpr char kRetrySecondsKey[] = "RetrySeconds";

// Default of every read: a missing file, section or key reads as this text, which counts as
// "not set". Never written.
constexpr char kNotSet[] = "250.250.250.250";

// "IP" holds at most 15 characters and "Host" is read into 100 bytes, each with its NUL; a
// longer "Host" comes back cut short, a longer "IP" counts as none (client_rules.h).
constexpr std::size_t kIpBufferSize = 16;
constexpr std::size_t kHostBufferSize = 100;
constexpr std::size_t kMaxIpLength = kIpBufferSize - 1;
constexpr std::size_t kMaxHostLength = kHostBufferSize - 1;
// An option is a number of a few digits; a longer value is cut to its first 15 characters.
constexpr std::size_t kOptionBufferSize = 16;

// The sentinel itself must fit, or a short read would not compare equal to it.
static_assert(sizeof kNotSet <= kIpBufferSize && sizeof kNotSet <= kHostBufferSize);

}  // namespace orvane::client_config
