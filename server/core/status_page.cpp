#include "status_page.h"

#include <cstdio>

#include "allow_list.h"

namespace orvane {

// JsonString, appended to `out`.
void AppendJsonString(std::string& out, std::string_view utf8);

namespace {

// The length of the UTF-8 sequence at s[i], or 0 when the bytes there are not one (overlong
// forms, surrogates and code points above U+10FFFF included).
std::size_t Utf8SequenceLength(std::string_view s, std::size_t i, std::uint32_t& code_point) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  std::size_t n;
  std::uint32_t cp;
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
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  code_point = cp;
  return n;
}

bool IsPlainJsonByte(char c) {
  return c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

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
  AppendNumber(out, "pno", u.program_number, first);
  AppendText(out, "computer", u.computer, first);
  AppendText(out, "user", u.user, first);
  AppendText(out, "login_time", FormatStatusTime(u.login_time), first);
  AppendText(out, "last_access", FormatStatusTime(u.last_access_time), first);
  AppendNumber(out, "failures", u.failures, first);
  AppendText(out, "address", FormatIpv4(u.address), first);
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
};

Answer Error(int status, const char* reason, const char* text) {
  Answer a;
  a.status = status;
  a.reason = reason;
  a.body = std::string(text) + "\n";
  return a;
}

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
}

std::string BuildStatusJson(const StatusSnapshot& s) {
  std::string out;
  out.reserve(512 + s.users.size() * 200 + s.log_lines.size() * 100);
  bool first = true;
  out += "{\"server\":{";
  AppendText(out, "version", s.version, first);
  AppendText(out, "started", FormatStatusTime(s.started), first);
  AppendNumber(out, "uptime_seconds", s.uptime_seconds, first);
  AppendText(out, "box_port", s.box_port, first);
  AppendText(out, "box", s.box, first);
  AppendNumber(out, "open_connections", static_cast<std::int64_t>(s.open_connections), first);
  AppendNumber(out, "requests_last_minute", s.requests_last_minute, first);
  if (s.box_busy) {
    AppendText(out, "box_busy_since", FormatStatusTime(s.box_busy_since), first);
  } else {
    out += ",\"box_busy_since\":null";
  }
  AppendNumber(out, "box_waiting", static_cast<std::int64_t>(s.box_waiting), first);
  AppendNumber(out, "logged_in", s.logged_in, first);
  out += "},\"users\":[";
  for (std::size_t i = 0; i < s.users.size(); ++i) {
    if (i) out += ',';
    AppendUser(out, s.users[i]);
  }
  out += "],\"log\":[";
  for (std::size_t i = 0; i < s.log_lines.size(); ++i) {
    if (i) out += ',';
    AppendJsonString(out, s.log_lines[i]);
  }
  out += "]}";
  return out;
}

std::string BuildResponse(http::ReadState state, const http::Request& request,
                          const std::function<std::string()>& status_json) {
  Answer a;
  bool head = false;
  if (state == http::ReadState::kTooLarge) {
    a = Error(431, "Request Header Fields Too Large", "Request header fields too large");
  } else if (state != http::ReadState::kComplete) {
    a = Error(400, "Bad Request", "Bad request");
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
  out += "Connection: close\r\n\r\n";
  if (!head) out += a.body;
  return out;
}

}  // namespace orvane
