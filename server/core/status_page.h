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
  std::int32_t program_number = 0;
  std::string computer;  // as the user list shows it (DisplayName)
  std::string user;
  SystemTime login_time;
  SystemTime last_access_time;
  std::int32_t failures = 0;
  std::uint32_t address = 0;  // IPv4, host byte order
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
  std::uint32_t requests_last_minute = 0;
  // A device call that has run 5 s or longer, and since when (null in the JSON otherwise);
  // the calls waiting for the box behind it.
  bool box_busy = false;
  SystemTime box_busy_since;
  std::uint64_t box_waiting = 0;
  std::int32_t logged_in = 0;          // every logged-in user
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

// The whole answer (status line, headers, body) to a head in state `state` (anything but
// kNeedMore): GET and HEAD of "/", "/app.js", "/app.css" and "/status.json" (a query part
// is ignored), 404 for every other path, 405 for every other method, 400 for a head that
// does not read, 431 for one too large. `status_json` is called only for /status.json. Every
// answer closes its connection and forbids caching; the page's policy allows no inline
// script or style and nothing from elsewhere.
std::string BuildResponse(http::ReadState state, const http::Request& request,
                          const std::function<std::string()>& status_json);

// The page's files, served as they are.
extern const std::string_view kStatusPageHtml;
extern const std::string_view kStatusPageScript;
extern const std::string_view kStatusPageStyle;

}  // namespace orvane
