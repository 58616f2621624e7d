// Fuzz target for the status page's request reader and answers. The input's first byte gives
// the size of the pieces the rest arrives in (as a slow or quick sender would send it); the
// rest is the connection's bytes.
//   - the reader's state is compared with a reference: complete or bad once a blank line ends
//     a head of at most 8 KiB, too large once more than 8 KiB came without one, else waiting;
//     bad whatever follows once a byte no head can hold came (a bare CR or LF, a control
//     byte), and bad early only so; a state once reached never changes;
//   - a complete head has a token method, a target starting with '/', an HTTP/1.0 or 1.1
//     version, and a Host when it is HTTP/1.1;
//   - a head sent to another host (421) or over the rate (429) gets an answer without the
//     status, which is never built for it;
//   - every answer has a status line, headers ending in a blank line and a Content-Length that
//     is the body's (none for HEAD), and closes its connection;
//   - the bytes as a user name in a snapshot give JSON with no '<', '>', '&' or control byte,
//     and every string literal in it is valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http_request.h"
#include "status_page.h"

namespace {

[[noreturn]] void Broken(int line, const char* condition) {
  std::fprintf(stderr, "\nfuzz_status_page: check failed (line %d): %s\n", line, condition);
  std::abort();
}

#define CHECK(condition)                            \
  do {                                              \
    if (!(condition)) Broken(__LINE__, #condition); \
  } while (0)

using orvane::http::ReadState;

ReadState Reference(std::string_view bytes) {
  const std::size_t end = bytes.find("\r\n\r\n");
  if (end != std::string_view::npos && end + 4 <= orvane::http::kMaxHeadBytes)
    return ReadState::kComplete;  // or kBad: the reader decides on the head's lines
  if (bytes.size() > orvane::http::kMaxHeadBytes) return ReadState::kTooLarge;
  return ReadState::kNeedMore;
}

// Whether the bytes the reader takes hold one no head can: a LF without its CR, a CR without
// its LF, a control byte other than CR, LF and tab.
bool HoldsImpossibleByte(std::string_view bytes) {
  const std::size_t end = bytes.find("\r\n\r\n");
  const std::size_t taken = end != std::string_view::npos && end + 4 <= orvane::http::kMaxHeadBytes
                                ? end + 4
                                : std::min(bytes.size(), orvane::http::kMaxHeadBytes + 1);
  for (std::size_t i = 0; i < taken; ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    const bool after_cr = i > 0 && bytes[i - 1] == '\r';
    if (c == '\n' && !after_cr) return true;
    if (after_cr && c != '\n') return true;
    if ((c < 0x20 && c != '\r' && c != '\n' && c != '\t') || c == 0x7F) return true;
  }
  return false;
}

// Whether the request line (up to its CR, or as far as it came) goes wrong: a character
// automaton over method (token, 1 to 16), blank, target ('/' then visible ASCII, at most
// 2048), blank, and "HTTP/1.0" or "HTTP/1.1" with nothing after it.
bool BeginsBadly(std::string_view bytes) {
  const std::string_view token_marks = "!#$%&'*+-.^_`|~";
  int part = 0;
  std::size_t length = 0;
  for (const char c : bytes.substr(0, std::min(bytes.size(), orvane::http::kMaxHeadBytes + 1))) {
    if (c == '\r') return false;
    const unsigned char u = static_cast<unsigned char>(c);
    if (part == 0) {
      if (c == ' ' && length > 0) {
        part = 1;
        length = 0;
      } else if (!std::isalnum(u) && token_marks.find(c) == std::string_view::npos) {
        return true;
      } else if (++length > 16) {
        return true;
      }
    } else if (part == 1) {
      if (c == ' ' && length > 0) {
        part = 2;
        length = 0;
      } else if ((length == 0 && c != '/') || u <= 0x20 || u >= 0x7F || ++length > 2048) {
        return true;
      }
    } else {
      const std::string_view version = "HTTP/1.";
      if (length < version.size() ? c != version[length] : length > 7 || (c != '0' && c != '1'))
        return true;
      ++length;
    }
  }
  return false;
}

// The header lines named Host (in any case) of a head's lines.
std::size_t HostLines(std::string_view head) {
  std::size_t count = 0;
  for (std::size_t at = head.find("\r\n"); at != std::string_view::npos && at + 2 < head.size();
       at = head.find("\r\n", at + 2)) {
    const std::string_view line = head.substr(at + 2, 5);
    count += line.size() == 5 && (line[0] | 0x20) == 'h' && (line[1] | 0x20) == 'o' &&
             (line[2] | 0x20) == 's' && (line[3] | 0x20) == 't' && line[4] == ':';
  }
  return count;
}

// Plain UTF-8 validity, byte by byte (a second reading, independent of the escaper's).
bool ValidUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    std::uint32_t cp = n == 1 ? b : b & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
      const unsigned char c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

void CheckAnswer(const std::string& answer, bool head) {
  CHECK(answer.rfind("HTTP/1.1 ", 0) == 0);
  const std::size_t end = answer.find("\r\n\r\n");
  CHECK(end != std::string::npos);
  const std::string headers = answer.substr(0, end + 2);
  CHECK(headers.find("\r\nConnection: close\r\n") != std::string::npos);
  CHECK(headers.find("\r\nCache-Control: no-store\r\n") != std::string::npos);
  const std::size_t at = headers.find("\r\nContent-Length: ");
  CHECK(at != std::string::npos);
  const std::size_t length = std::strtoul(headers.c_str() + at + 18, nullptr, 10);
  const std::size_t body = answer.size() - end - 4;
  CHECK(head ? body == 0 : body == length);
}

void CheckJson(std::string_view name) {
  orvane::StatusSnapshot s;
  s.users.resize(1);
  s.users[0].user = std::string(name);
  s.log_lines.push_back(std::string(name));
  s.warnings.push_back(std::string(name));  // a setting's text from the settings file
  const std::string json = orvane::BuildStatusJson(s);
  for (char c : json) {
    const unsigned char u = static_cast<unsigned char>(c);
    CHECK(c != '<' && c != '>' && c != '&' && u >= 0x20 && u != 0x7F);
  }
  CHECK(ValidUtf8(json));
  const std::string literal = orvane::JsonString(name);
  CHECK(literal.size() >= 2 && literal.front() == '"' && literal.back() == '"');
  CHECK(json.find(literal) != std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] * 64u;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  orvane::http::RequestReader reader;
  ReadState state = ReadState::kNeedMore;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    const ReadState before = state;
    state = reader.Feed(bytes.substr(at, piece));
    if (before != ReadState::kNeedMore) CHECK(state == before);
  }
  const ReadState reference = Reference(bytes);
  if (HoldsImpossibleByte(bytes)) {
    CHECK(state == ReadState::kBad);
  } else if (reference == ReadState::kComplete) {
    CHECK(state == ReadState::kComplete || state == ReadState::kBad);
  } else {
    // Waiting or too large; or bad early, for a request line no head begins with.
    CHECK(state == (BeginsBadly(bytes) ? ReadState::kBad : reference));
  }
  if (state == ReadState::kComplete) {
    const orvane::http::Request& r = reader.request();
    CHECK(!r.method.empty() && r.target.size() >= 1 && r.target[0] == '/');
    CHECK(r.version == "HTTP/1.0" || r.version == "HTTP/1.1");
    const std::size_t hosts = HostLines(bytes.substr(0, bytes.find("\r\n\r\n") + 2));
    CHECK(hosts <= 1 && (hosts == 1 || r.version == "HTTP/1.0"));
  }
  if (state != ReadState::kNeedMore) {
    const bool head = state == ReadState::kComplete && reader.request().method == "HEAD";
    CheckAnswer(orvane::BuildResponse(state, reader.request(), orvane::Gate::kOpen,
                                      [] { return std::string("{}"); }),
                head);
    for (const orvane::Gate gate : {orvane::Gate::kWrongHost, orvane::Gate::kTooManyRequests}) {
      bool built = false;
      const std::string answer = orvane::BuildResponse(state, reader.request(), gate, [&] {
        built = true;
        return std::string("{}");
      });
      CheckAnswer(answer, false);
      CHECK(!built);
      if (state == ReadState::kComplete)
        CHECK(answer.rfind(gate == orvane::Gate::kWrongHost ? "HTTP/1.1 421 " : "HTTP/1.1 429 ", 0) == 0);
    }
  }
  CheckJson(bytes.substr(0, 256));
  return 0;
}
