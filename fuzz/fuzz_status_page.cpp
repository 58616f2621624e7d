// Fuzz target for the status page's request reader and answers. The input's first byte gives
// the size of the pieces the rest arrives in (as a slow or quick sender would send it); the
// rest is the connection's bytes.
//   - the reader's state is compared with a reference: complete or bad once a blank line ends
//     a head of at most 8 KiB, too large once more than 8 KiB came without one, else waiting;
//     a state once reached never changes;
//   - a complete head has a token method, a target starting with '/' and an HTTP/1.0 or 1.1
//     version;
//   - every answer has a status line, headers ending in a blank line and a Content-Length that
//     is the body's (none for HEAD), and closes its connection;
//   - the bytes as a user name in a snapshot give JSON with no '<', '>', '&' or control byte,
//     and every string literal in it is valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdio>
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
  if (reference == ReadState::kComplete) {
    CHECK(state == ReadState::kComplete || state == ReadState::kBad);
  } else {
    CHECK(state == reference);
  }
  if (state == ReadState::kComplete) {
    const orvane::http::Request& r = reader.request();
    CHECK(!r.method.empty() && r.target.size() >= 1 && r.target[0] == '/');
    CHECK(r.version == "HTTP/1.0" || r.version == "HTTP/1.1");
  }
  if (state != ReadState::kNeedMore) {
    const bool head = state == ReadState::kComplete && reader.request().method == "HEAD";
    CheckAnswer(orvane::BuildResponse(state, reader.request(), [] { return std::string("{}"); }),
                head);
  }
  CheckJson(bytes.substr(0, 256));
  return 0;
}
