#include "status_page.h"

#include <algorithm>
#include <cstdio>

#include "allow_list.h"

namespace orvane {

// JsonString, appended to `out`.
void AppendJsonString(std::string& out, std::string_view utf8);

namespace {

// The length of the UTF-8 sequence at s[i], or 0 when the bytes there are not one (overlong
// forms, surrogates and code points above U+10FFFF included).
std::size_t Utf8SequenceLength(std::string_view s, std::size_t i, std::uint32_t& code_point) {
  // Where char is signed, bytes from 0x80 up are negative and would fail the range tests below,
  // hence the cast.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  std::size_t n;
  std::uint32_t cp;
  // The lead byte fixes the length. Bytes 0x80 to 0xBF only continue a sequence, 0xC0 and 0xC1
  // could only begin overlong forms, and those above 0xF4 would exceed U+10FFFF; all of them end
  // in the last branch.
  if (b0 < 0x80) {
    code_point = b0;
    return 1;
  } else if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    cp = b0 & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  // These forms pass the bit patterns but are not valid: E0 80 80 decodes to 0 (overlong), ED A0
  // 80 to 0xD800 (a surrogate) and F4 90 80 80 to 0x110000. Two-byte forms need no check, as 0xC2
  // already starts at 0x80.
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  code_point = cp;
  return n;
}

// Bytes of multi-byte sequences fail here whether char is signed (negative) or not (above 0x7F),
// so they reach the decoder in AppendJsonString.
bool IsPlainJsonByte(char c) {
  return c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

// Four hex digits cover the code points passed in, the highest being 0x2029; anything above 0xFFFF
// would need a surrogate pair and a larger buffer.
void AppendEscape(std::string& out, std::uint32_t code_point) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(code_point));
  out += buf;
}

// ,"name": (the comma unless first)
void AppendName(std::string& out, const char* name, bool& first) {
  if (!first) out += ',';
  first = false;
  out += '"';
  // The name is not escaped, so it has to be a literal that needs no escaping.
  out += name;
  out += "\":";
}

void AppendNumber(std::string& out, const char* name, std::int64_t value, bool& first) {
  AppendName(out, name, first);
  out += std::to_string(value);
}

void AppendText(std::string& out, const char* name, std::string_view value, bool& first) {
  AppendName(out, name, first);
  AppendJsonString(out, value);
}

void AppendUser(std::string& out, const StatusUser& u) {
  out += '{';
  bool first = true;
  AppendNumber(out, "index", u.index, first);
  AppendNumber(out, "pno", u.program_number, first);
  AppendText(out, "computer", u.computer, first);
  AppendText(out, "user", u.user, first);
  AppendText(out, "login_time", FormatStatusTime(u.login_time), first);
  AppendText(out, "last_access", FormatStatusTime(u.last_access_time), first);
  AppendNumber(out, "failures", u.failures, first);
  AppendText(out, "address", FormatIpv4(u.address), first);
  AppendNumber(out, "idle_seconds", u.idle_seconds, first);
  out += '}';
}

void AppendTexts(std::string& out, const std::vector<std::string>& texts) {
  out += '[';
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i) out += ',';
    AppendJsonString(out, texts[i]);
  }
  out += ']';
}

void AppendRefusals(std::string& out, const StatusRefusals& r) {
  out += '{';
  bool first = true;
  AppendNumber(out, "table_full", static_cast<std::int64_t>(r.table_full), first);
  AppendNumber(out, "no_client", static_cast<std::int64_t>(r.no_client), first);
  AppendNumber(out, "not_owner", static_cast<std::int64_t>(r.not_owner), first);
  AppendNumber(out, "connections", static_cast<std::int64_t>(r.connections), first);
  out += '}';
}

// ---- answers ------------------------------------------------------------------------------

// Only this program's own script and style; nothing inline, nothing from elsewhere, no frames.
constexpr std::string_view kPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
    "img-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

struct Answer {
  int status = 200;
  const char* reason = "OK";
  const char* type = "text/plain; charset=utf-8";
  std::string body;
  bool allow_header = false;  // 405: names the methods there are
  bool retry_after = false;   // 429: when to come back
};

Answer Error(int status, const char* reason, const char* text) {
  Answer a;
  a.status = status;
  a.reason = reason;
  a.body = std::string(text) + "\n";
  return a;
}

// Paths match exactly once the query is cut off: "/app.js?v=2" serves the script, "/app.js/" gives
// 404. The callback runs for /status.json only, so the other paths do not cost a snapshot.
Answer Route(const http::Request& request, const std::function<std::string()>& status_json) {
  const std::string_view target = request.target;
  const std::string_view path = target.substr(0, target.find('?'));
  Answer a;
  if (path == "/") {
    a.type = "text/html; charset=utf-8";
    a.body = kStatusPageHtml;
  } else if (path == "/app.js") {
    a.type = "text/javascript; charset=utf-8";
    a.body = kStatusPageScript;
  } else if (path == "/app.css") {
    a.type = "text/css; charset=utf-8";
    a.body = kStatusPageStyle;
  } else if (path == "/status.json") {
    a.type = "application/json; charset=utf-8";
    a.body = status_json();
  } else {
    return Error(404, "Not Found", "Not found");
  }
  return a;
}

}  // namespace

// Each pass of the loop moves forward by at least one byte, and the output is valid JSON even for
// broken input.
void AppendJsonString(std::string& out, std::string_view utf8) {
  out += '"';
  for (std::size_t i = 0; i < utf8.size();) {
    // Plain ASCII that needs no escape goes over in runs.
    std::size_t run = i;
    while (run < utf8.size() && IsPlainJsonByte(utf8[run])) ++run;
    if (run > i) {
      out.append(utf8.substr(i, run - i));
      i = run;
      continue;
    }
    std::uint32_t cp = 0;
    const std::size_t n = Utf8SequenceLength(utf8, i, cp);
    if (n == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    if (cp == '"') {
      out += "\\\"";
    } else if (cp == '\\') {
      out += "\\\\";
    } else if (cp < 0x20 || cp == 0x7F || cp == '<' || cp == '>' || cp == '&' || cp == 0x2028 ||
               cp == 0x2029) {
      AppendEscape(out, cp);
    } else {
      out.append(utf8.substr(i, n));
    }
    i += n;
  }
  out += '"';
}

std::string JsonString(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() + 2);
  AppendJsonString(out, utf8);
  return out;
}

// Month comes first, and only minutes and seconds are padded: 3/7/2024 9:05:02.
std::string FormatStatusTime(const SystemTime& t) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%u/%u/%u %u:%02u:%02u", t.month, t.day, t.year, t.hour, t.minute,
                t.second);
  return buf;
}

void ConvertTexts(StatusSnapshot& s, const std::function<std::string(const std::string&)>& convert) {
  s.version = convert(s.version);
  s.box_port = convert(s.box_port);
  s.box = convert(s.box);
  for (StatusUser& u : s.users) {
    u.computer = convert(u.computer);
    u.user = convert(u.user);
  }
  for (std::string& line : s.log_lines) line = convert(line);
  for (std::string& line : s.warnings) line = convert(line);
}

std::string BuildStatusJson(const StatusSnapshot& s) {
  std::string out;
  out.reserve(640 + s.users.size() * 220 + (s.log_lines.size() + s.warnings.size()) * 100);
  bool first = true;
  out += "{\"server\":{";
  AppendText(out, "version", s.version, first);
  AppendText(out, "started", FormatStatusTime(s.started), first);
  AppendNumber(out, "uptime_seconds", s.uptime_seconds, first);
  AppendText(out, "box_port", s.box_port, first);
  AppendText(out, "box", s.box, first);
  AppendNumber(out, "open_connections", static_cast<std::int64_t>(s.open_connections), first);
  AppendNumber(out, "max_connections", s.max_connections, first);
  AppendNumber(out, "connection_cap", static_cast<std::int64_t>(s.connection_cap), first);
  AppendNumber(out, "requests_last_minute", s.requests_last_minute, first);
  if (s.box_busy) {
    AppendText(out, "box_busy_since", FormatStatusTime(s.box_busy_since), first);
  } else {
    out += ",\"box_busy_since\":null";
  }
  AppendNumber(out, "box_waiting", static_cast<std::int64_t>(s.box_waiting), first);
  AppendNumber(out, "logged_in", s.logged_in, first);
  AppendNumber(out, "max_users", s.max_users, first);
  out += "},\"refused\":";
  AppendRefusals(out, s.refused);
  out += ",\"warnings\":";
  AppendTexts(out, s.warnings);
  out += ",\"users\":[";
  for (std::size_t i = 0; i < s.users.size(); ++i) {
    if (i) out += ',';
    AppendUser(out, s.users[i]);
  }
  out += "],\"log\":";
  AppendTexts(out, s.log_lines);
  out += '}';
  return out;
}

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
  if (!a.empty() && a.back() == '.') a.remove_suffix(1);
  if (!b.empty() && b.back() == '.') b.remove_suffix(1);
  return !a.empty() && a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

bool IsHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.';
}

}  // namespace

bool NamesThisServer(std::string_view host, const PageHosts& hosts, std::string_view local_address) {
  std::string_view name = host;
  const std::size_t colon = host.rfind(':');
  if (colon != std::string_view::npos) {
    // The port as digits only, the page's own.
    const std::string_view port = host.substr(colon + 1);
    if (port.empty() || port.size() > 5 || port != std::to_string(hosts.port)) return false;
    name = host.substr(0, colon);
  }
  if (name.empty() || !std::all_of(name.begin(), name.end(), IsHostChar)) return false;
  if (SameName(name, local_address)) return true;
  return std::any_of(hosts.names.begin(), hosts.names.end(),
                     [&](const std::string& ours) { return SameName(name, ours); });
}

std::vector<std::string> ParseHostList(std::string_view text, std::vector<std::string>& refused) {
  std::vector<std::string> names;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find_first_of(", \t", at), text.size());
    const std::string_view entry = text.substr(at, end - at);
    at = end + 1;
    if (entry.empty()) continue;
    if (entry.size() > 253 || !std::all_of(entry.begin(), entry.end(), IsHostChar)) {
      refused.emplace_back(entry);
      continue;
    }
    std::string lower(entry);
    for (char& c : lower) c = Lower(c);
    names.push_back(std::move(lower));
  }
  return names;
}

std::string BuildResponse(http::ReadState state, const http::Request& request, Gate gate,
                          const std::function<std::string()>& status_json) {
  Answer a;
  bool head = false;
  if (state == http::ReadState::kTooLarge) {
    a = Error(431, "Request Header Fields Too Large", "Request header fields too large");
  } else if (state != http::ReadState::kComplete) {
    a = Error(400, "Bad Request", "Bad request");
  } else if (gate == Gate::kWrongHost) {
    a = Error(421, "Misdirected Request", "This server does not serve that host");
  } else if (gate == Gate::kTooManyRequests) {
    a = Error(429, "Too Many Requests", "Too many requests: try again in a second");
    a.retry_after = true;
  } else if (request.method != "GET" && request.method != "HEAD") {
    a = Error(405, "Method Not Allowed", "Method not allowed");
    a.allow_header = true;
  } else {
    head = request.method == "HEAD";
    a = Route(request, status_json);
  }
  std::string out = "HTTP/1.1 " + std::to_string(a.status) + " " + a.reason + "\r\n";
  out += "Content-Type: ";
  out += a.type;
  out += "\r\nContent-Length: " + std::to_string(a.body.size()) + "\r\n";
  out += "Cache-Control: no-store\r\n";
  out += "Content-Security-Policy: ";
  out += kPolicy;
  out += "\r\nX-Content-Type-Options: nosniff\r\n";
  out += "Referrer-Policy: no-referrer\r\n";
  if (a.allow_header) out += "Allow: GET, HEAD\r\n";
  if (a.retry_after) out += "Retry-After: 1\r\n";
  out += "Connection: close\r\n\r\n";
  if (!head) out += a.body;
  return out;
}

}  // namespace orvane
