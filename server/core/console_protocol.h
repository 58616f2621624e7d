// The messages between the service and its console over the local pipe. Every message is one
// frame: a 4-byte little-endian length of what follows, then the protocol version (1 byte),
// the type (1 byte) and the type's fields (little-endian words, strings as a 2-byte length and
// their bytes). No frame may exceed kMaxConsoleFrame bytes; the reader refuses anything longer,
// shorter than its fields or of another version, and the side that reads it logs that and
// closes the pipe. Version 2 added the options, settings and password commands (23-26) and the
// service's options (9), version 3 the ping and its answer (10, 27) by which the service tells
// a console that reads from one that does not; a console of another version is refused at its
// first command.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace orvane::console {

// The pipe both ends open: the service creates it, a console window connects to it.
constexpr wchar_t kConsolePipeName[] = L"\\\\.\\pipe\\OrvaneServer.Console";

constexpr std::uint8_t kProtocolVersion = 3;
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
  kOptions = 9,       // index: BoxPort; value: LogHistory (at attach and after a change)
  kPing = 10,         // every 2 seconds: the console answers kPong
  // console -> service
  kClearUser = 20,       // index: the client index; serial: the login shown in the row
  kSetLogDestination = 21,  // value: the log destination's menu identifier
  kAccessInfo = 22,         // index, serial: the login whose record is asked for
  // The commands below are answered by kAnswer with 0 or a system error code. The password
  // texts are UTF-16LE, at most kMaxPasswordBytes; they are never logged and every buffer
  // that held one is wiped after use.
  kCheckPassword = 23,  // text: the typed password; empty asks whether one is needed at all
  kSetOptions = 24,     // index: BoxPort; value: LogHistory (after a passed check)
  kSaveSettings = 25,   // the service's own keys of "Save Settings Now"
  kSetPassword = 26,    // text: the new password, empty to remove it (after a passed check)
  kPong = 27,           // the answer to kPing; a console silent for 10 s is dropped
};

// A password text: the dialog's counted characters, 31 UTF-16 units.
constexpr std::size_t kMaxPasswordBytes = 31 * 2;

// Overwrites every byte of a text that held a secret, then empties it.
void WipeText(std::string& text);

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

  // Room for a frame and a read that follows it, so that appending never moves the bytes
  // (a moved copy of a password could not be wiped).
  FrameReader() { buffer_.reserve(3 * kMaxConsoleFrame); }
  ~FrameReader() { WipeText(buffer_); }
  FrameReader(const FrameReader&) = delete;
  FrameReader& operator=(const FrameReader&) = delete;
  FrameReader(FrameReader&&) = default;
  FrameReader& operator=(FrameReader&& other) {
    WipeText(buffer_);
    buffer_.swap(other.buffer_);
    broken_ = other.broken_;
    return *this;
  }

  void Append(const char* bytes, std::size_t count) { buffer_.append(bytes, count); }

  // The next whole message, kNeedMore when it has not all come, or kMalformed with the reason
  // in `why` (the stream cannot be read on after that). The bytes of a message are wiped
  // from the buffer once it is taken; a password text that is too long is malformed.
  // What `out` holds after kMalformed is unspecified.
  Result Next(Message& out, std::string& why);

  std::size_t Buffered() const { return buffer_.size(); }

 private:
  std::string buffer_;
  bool broken_ = false;
};

}  // namespace orvane::console
