// The messages between the service and its console over the local pipe. Every message is one
// frame: a 4-byte little-endian length of what follows, then the protocol version (1 byte),
// the type (1 byte) and the type's fields (little-endian words, strings as a 2-byte length and
// their bytes). No frame may exceed kMaxConsoleFrame bytes; the reader refuses anything longer,
// shorter than its fields or of another version, and the side that reads it logs that and
// closes the pipe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace orvane::console {

constexpr std::uint8_t kProtocolVersion = 1;
// Length word included. Rows and log lines are some 300 bytes at most.
constexpr std::size_t kMaxConsoleFrame = 4096;
constexpr std::size_t kMaxText = kMaxConsoleFrame - 32;

enum class Type : std::uint8_t {
  // service -> console
  kHello = 1,         // value: the log destination; text: the computer's name
  kRowAdded = 2,      // index: the client index; serial: its login; text: the row
  kRowRemoved = 3,    // index: the row number
  kLineAdded = 4,     // text: the stamped line, put on top
  kLineRemoved = 5,   // index: the line number
  kSnapshotDone = 6,  // every row and line of the attach has been sent
  kAnswer = 7,        // index: the command's type; value: its result
  kClientInfo = 8,    // index, serial; value: failures; text: the record's names and times
  // console -> service
  kClearUser = 20,       // index: the client index; serial: the login shown in the row
  kSetLogDestination = 21,  // value: the log destination's menu identifier
  kAccessInfo = 22,         // index, serial: the login whose record is asked for
};

struct Message {
  Type type = Type::kHello;
  std::uint32_t index = 0;
  std::uint64_t serial = 0;
  std::int32_t value = 0;
  std::string text;  // at most kMaxText bytes; longer texts are cut when encoded
};

// The whole frame of a message.
std::string Encode(const Message& message);

// Takes the bytes of a stream as they come and gives back whole messages.
class FrameReader {
 public:
  enum class Result { kMessage, kNeedMore, kMalformed };

  void Append(const char* bytes, std::size_t count) { buffer_.append(bytes, count); }

  // The next whole message, kNeedMore when it has not all come, or kMalformed with the reason
  // in `why` (the stream cannot be read on after that).
  Result Next(Message& out, std::string& why);

  std::size_t Buffered() const { return buffer_.size(); }

 private:
  std::string buffer_;
  bool broken_ = false;
};

}  // namespace orvane::console
