// The status page's request reader: a strict reader of one HTTP/1.x request head (request
// line and header lines), free of any socket call. It keeps at most kMaxHeadBytes and never
// looks at a body: every answer ends its connection.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvane::http {

// The request line and the header lines with their line ends and the blank line that ends
// them, at most this many bytes; a longer head is answered 431 and the connection closed.
constexpr std::size_t kMaxHeadBytes = 8192;
// Within the head: the target at most this long, at most this many header lines.
constexpr std::size_t kMaxTargetBytes = 2048;
constexpr std::size_t kMaxHeaderLines = 100;

enum class ReadState {
  kNeedMore,  // no blank line yet, and room for more
  kComplete,  // a head that reads: method, target and version are set
  kTooLarge,  // no blank line within kMaxHeadBytes
  kBad,       // a head that does not read (malformed line, bare CR or LF, other version, an
              // HTTP/1.1 head without Host, two Host lines), or bytes no head can begin with:
              // told as soon as they arrive, not only at the blank line
};

struct Request {
  std::string method;  // as sent: a token of letters
  std::string target;  // as sent: starts with '/'
  std::string version;  // "HTTP/1.0" or "HTTP/1.1"
  std::string host;     // the Host header's value without blanks around it; "" without one
};

class RequestReader {
 public:
  // Takes the next bytes of the connection and answers where the head stands. Once it is no
  // longer kNeedMore, further bytes are ignored and the state stays.
  ReadState Feed(std::string_view bytes);
  ReadState state() const { return state_; }
  // The bytes more the reader can still take before the head is too large (plus one, so
  // that a head one byte too large is told).
  std::size_t Room() const { return kMaxHeadBytes + 1 - buffer_.size(); }
  const Request& request() const { return request_; }

 private:
  ReadState Parse(std::string_view head);
  // Whether the bytes from `from` on can still be part of a head: no bare CR or LF, no control
  // byte, and a request line that begins as one does.
  bool Plausible(std::size_t from) const;

  std::string buffer_;
  ReadState state_ = ReadState::kNeedMore;
  Request request_;
};

}  // namespace orvane::http
