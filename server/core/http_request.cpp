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

}  // namespace

ReadState RequestReader::Feed(std::string_view bytes) {
  if (state_ != ReadState::kNeedMore) return state_;
  // Only what fits within the limit (and one byte beyond, to tell a head too large) is kept.
  const std::size_t before = buffer_.size();
  buffer_.append(bytes.substr(0, Room()));
  // The blank line may have begun in the bytes taken before: search from three bytes back.
  const std::size_t from = before < 3 ? 0 : before - 3;
  const std::size_t end = buffer_.find(kHeadEnd, from);
  if (end != std::string::npos && end + kHeadEnd.size() <= kMaxHeadBytes) {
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
  }
  return first ? ReadState::kBad : ReadState::kComplete;
}

}  // namespace orvane::http
