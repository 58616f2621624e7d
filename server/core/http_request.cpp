#include "http_request.h"

#include <algorithm>

namespace orvane::http {

namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kHeadEnd = "\r\n\r\n";

bool IsTokenChar(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsToken(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), IsTokenChar);
}

// A header value: visible characters, blanks and bytes above 0x7F; no control byte.
bool IsFieldValue(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return u == '\t' || (u >= 0x20 && u != 0x7F);
  });
}

// The target in origin form: '/' first, visible ASCII only.
bool IsTarget(std::string_view s) {
  if (s.empty() || s.size() > kMaxTargetBytes || s[0] != '/') return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

// Whether `s` can begin a request line: a token method of at most 16 letters, one blank, a
// target as IsTarget takes it, one blank and the start of "HTTP/1.0" or "HTTP/1.1".
bool BeginsRequestLine(std::string_view s) {
  const std::size_t sp1 = s.find(' ');
  const std::string_view method = s.substr(0, sp1);
  if (method.size() > 16 || !std::all_of(method.begin(), method.end(), IsTokenChar)) return false;
  if (sp1 == std::string_view::npos) return true;
  const std::string_view rest = s.substr(sp1 + 1);
  const std::size_t sp2 = rest.find(' ');
  const std::string_view target = rest.substr(0, sp2);
  if (method.empty() || (!target.empty() && !IsTarget(target))) return false;
  if (sp2 == std::string_view::npos) return true;
  const std::string_view version = rest.substr(sp2 + 1);
  if (target.empty() || version.size() > 8) return false;
  return std::string_view("HTTP/1.0").substr(0, version.size()) == version ||
         std::string_view("HTTP/1.1").substr(0, version.size()) == version;
}

bool IsHostName(std::string_view name) {
  constexpr std::string_view kHost = "host";
  return name.size() == kHost.size() &&
         std::equal(name.begin(), name.end(), kHost.begin(), [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b;
         });
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

bool RequestReader::Plausible(std::size_t from) const {
  const std::string_view b = buffer_;
  for (std::size_t i = from; i < b.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(b[i]);
    const bool after_cr = i > 0 && b[i - 1] == '\r';
    if (c == '\n' ? !after_cr : after_cr) return false;  // every CR LF, and only as a pair
    if ((c < 0x20 && c != '\r' && c != '\n' && c != '\t') || c == 0x7F) return false;
  }
  // The request line, while it is not yet whole (its end is checked by Parse).
  const std::size_t cr = b.find('\r');
  return cr != std::string_view::npos && cr < from ? true : BeginsRequestLine(b.substr(0, cr));
}

ReadState RequestReader::Feed(std::string_view bytes) {
  if (state_ != ReadState::kNeedMore) return state_;
  // Only what fits within the limit (and one byte beyond, to tell a head too large) is kept.
  const std::size_t before = buffer_.size();
  buffer_.append(bytes.substr(0, Room()));
  // The blank line may have begun in the bytes taken before: search from three bytes back.
  const std::size_t from = before < 3 ? 0 : before - 3;
  const std::size_t end = buffer_.find(kHeadEnd, from);
  // Bytes that no head can hold (a bare LF, a TLS hello, ...) are refused as they come, so
  // that such a sender waits for nothing.
  if (!Plausible(before)) {
    state_ = ReadState::kBad;
  } else if (end != std::string::npos && end + kHeadEnd.size() <= kMaxHeadBytes) {
    state_ = Parse(std::string_view(buffer_).substr(0, end + kLineEnd.size()));
  } else if (buffer_.size() > kMaxHeadBytes) {
    state_ = ReadState::kTooLarge;
  }
  if (state_ != ReadState::kNeedMore) buffer_ = std::string();
  return state_;
}

// `head`: the request line and the header lines, each with its CR LF.
ReadState RequestReader::Parse(std::string_view head) {
  std::size_t lines = 0;
  std::size_t hosts = 0;
  bool first = true;
  while (!head.empty()) {
    const std::size_t eol = head.find(kLineEnd);
    std::string_view line = head.substr(0, eol);
    head.remove_prefix(eol + kLineEnd.size());
    // A CR or LF inside a line is a bare one: never a line end here.
    if (line.find_first_of("\r\n") != std::string_view::npos) return ReadState::kBad;
    if (first) {
      first = false;
      const std::size_t sp1 = line.find(' ');
      if (sp1 == std::string_view::npos) return ReadState::kBad;
      const std::size_t sp2 = line.find(' ', sp1 + 1);
      if (sp2 == std::string_view::npos) return ReadState::kBad;
      const std::string_view method = line.substr(0, sp1);
      const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
      const std::string_view version = line.substr(sp2 + 1);
      if (!IsToken(method) || method.size() > 16 || !IsTarget(target)) return ReadState::kBad;
      if (version != "HTTP/1.0" && version != "HTTP/1.1") return ReadState::kBad;
      request_.method = method;
      request_.target = target;
      request_.version = version;
      continue;
    }
    // No folded lines, no header without a name, at most kMaxHeaderLines of them.
    if (++lines > kMaxHeaderLines) return ReadState::kBad;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !IsToken(line.substr(0, colon)) ||
        !IsFieldValue(line.substr(colon + 1)))
      return ReadState::kBad;
    if (IsHostName(line.substr(0, colon))) {
      ++hosts;
      request_.host = TrimBlanks(line.substr(colon + 1));
    }
  }
  if (first) return ReadState::kBad;
  // HTTP/1.1 requires exactly one Host; HTTP/1.0 may go without, never with two.
  if (hosts > 1 || (hosts == 0 && request_.version == "HTTP/1.1")) return ReadState::kBad;
  return ReadState::kComplete;
}

}  // namespace orvane::http
