// The status page: what it shows (StatusSnapshot, read through StatusSource from whichever
// role runs the server), the answer to each request, and the page itself. Free of any socket
// or platform call; the platform converts the snapshot's texts from its ANSI code page to
// UTF-8 before the answer is built (ConvertTexts).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core_interfaces.h"
#include "http_request.h"

namespace orvane {

struct StatusUser {
  std::uint32_t index = 0;  // the client index the login was given
  std::int32_t program_number = 0;
  std::string computer;  // as the user list shows it (DisplayName)
  std::string user;
  SystemTime login_time;
  SystemTime last_access_time;
  std::int32_t failures = 0;
  std::uint32_t address = 0;  // IPv4, host byte order
  std::int64_t idle_seconds = 0;  // since the last request (login or device call), never below 0
};

// Answers and connections refused since start.
struct StatusRefusals {
  std::uint64_t table_full = 0;   // 8194
  std::uint64_t no_client = 0;    // 8197
  std::uint64_t not_owner = 0;    // 8198
  std::uint64_t connections = 0;  // refused by [Network] Allow
};

// The server as the page shows it. Texts are in the server's ANSI code page until
// ConvertTexts has made them UTF-8.
struct StatusSnapshot {
  std::string version;
  SystemTime started;
  std::uint32_t uptime_seconds = 0;
  std::string box_port;  // "USB:", ...
  std::string box;       // the driver's path, or "simulated box"
  std::uint64_t open_connections = 0;
  std::uint32_t max_connections = 0;  // [Network] MaxConnections
  std::uint64_t connection_cap = 0;   // the cap in force: below it once the system's table was full
  std::uint32_t requests_last_minute = 0;
  // A device call that has run 5 s or longer, and since when (null in the JSON otherwise);
  // the calls waiting for the box behind it.
  bool box_busy = false;
  SystemTime box_busy_since;
  std::uint64_t box_waiting = 0;
  std::int32_t logged_in = 0;          // every logged-in user
  std::int32_t max_users = 0;          // the most the table gives an index to
  StatusRefusals refused;
  std::vector<std::string> warnings;   // the start's warnings, as the log has them
  std::vector<StatusUser> users;       // the first kStatusUsers of them, in table order
  std::vector<std::string> log_lines;  // newest first, as the log monitor shows them
};

// The most users and log lines one answer carries: the answer stays small and quick to build
// whatever the table holds (the page says how many users there are in all).
constexpr std::size_t kStatusUsers = 100;
constexpr std::size_t kStatusLogLines = 100;

// What the page reads. Each role of the server (window, service) supplies one; it is called
// on the serving thread, between requests.
class StatusSource {
 public:
  virtual ~StatusSource() = default;
  virtual void Fill(StatusSnapshot& snapshot) = 0;
};

// Applies `convert` to every text of the snapshot (the platform's ANSI to UTF-8).
void ConvertTexts(StatusSnapshot& snapshot,
                  const std::function<std::string(const std::string&)>& convert);

// A JSON string literal of a UTF-8 text: quotes, backslashes and control characters escaped,
// '<', '>' and '&' as \u escapes so that the text can never close or open markup, U+2028 and
// U+2029 escaped too; a byte that is not part of valid UTF-8 becomes U+FFFD.
std::string JsonString(std::string_view utf8);

// "M/D/YYYY H:MM:SS", as the log lines give dates and times.
std::string FormatStatusTime(const SystemTime& t);

// The body of /status.json.
std::string BuildStatusJson(const StatusSnapshot& snapshot);

// Who the page answers: the names of this PC (lower case, no port: "localhost", the
// loopback address, the computer's names, those [Web] Hosts adds) and the page's port.
struct PageHosts {
  std::vector<std::string> names;
  std::uint32_t port = 0;
};

// Whether `host`, a Host header's value, names this server: one of `hosts.names` or
// `local_address` (the address the connection reached, "a.b.c.d"), alone or followed by
// ":" and the page's port. Names are compared without regard to case and to a final dot. So a
// page of another site that a browser was made to fetch from this PC (a name rebound to one of
// its addresses) is told by its Host and gets nothing.
bool NamesThisServer(std::string_view host, const PageHosts& hosts, std::string_view local_address);

// The names of [Web] Hosts: separated by commas and blanks, each of letters, digits, '-' and
// '.' (at most 253); returned in lower case. Entries that are no such name go to `refused`.
std::vector<std::string> ParseHostList(std::string_view text, std::vector<std::string>& refused);

// What the server decided about a whole head before its route: answered as usual, or 421 for
// a Host that names another server, or 429 for an address over its request limit.
enum class Gate { kOpen, kWrongHost, kTooManyRequests };

// The whole answer (status line, headers, body) to a head in state `state` (anything but
// kNeedMore): GET and HEAD of "/", "/app.js", "/app.css" and "/status.json" (a query part
// is ignored), 404 for every other path, 405 for every other method, 400 for a head that
// does not read, 431 for one too large, and for a head that reads, 421 or 429 as `gate`
// says (no data, whatever the path). `status_json` is called only for /status.json. Every
// answer closes its connection and forbids caching; the page's policy allows no inline
// script or style and nothing from elsewhere.
std::string BuildResponse(http::ReadState state, const http::Request& request, Gate gate,
                          const std::function<std::string()>& status_json);

// The page's files, served as they are.
extern const std::string_view kStatusPageHtml;
extern const std::string_view kStatusPageScript;
extern const std::string_view kStatusPageStyle;

}  // namespace orvane
