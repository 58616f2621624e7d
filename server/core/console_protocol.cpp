#include "console_protocol.h"

#include <algorithm>
#include <string_view>

namespace orvane::console {

namespace {

// The fields each type carries, in this order after the version and type bytes.
struct Fields {
  // On the wire index takes 4 bytes, serial 8, value 4, and text a 2-byte length and then its
  // bytes.
  bool index, serial, value, text;
};

bool FieldsOf(std::uint8_t type, Fields& out) {
  switch (static_cast<Type>(type)) {
    case Type::kHello:
      out = {false, false, true, true};
      return true;
    case Type::kRowAdded:
      out = {true, true, false, true};
      return true;
    case Type::kRowRemoved:
    case Type::kLineRemoved:
      out = {true, false, false, false};
      return true;
    case Type::kLineAdded:
      out = {false, false, false, true};
      return true;
    case Type::kSnapshotDone:
      out = {false, false, false, false};
      return true;
    case Type::kAnswer:
      out = {true, false, true, false};
      return true;
    case Type::kClearUser:
    case Type::kAccessInfo:
      out = {true, true, false, false};
      return true;
    case Type::kClientInfo:
      out = {true, true, true, true};
      return true;
    case Type::kSetLogDestination:
      out = {false, false, true, false};
      return true;
    case Type::kOptions:
    case Type::kSetOptions:
      out = {true, false, true, false};
      return true;
    case Type::kSaveSettings:
    case Type::kPing:
    case Type::kPong:
      out = {false, false, false, false};
      return true;
    case Type::kCheckPassword:
    case Type::kSetPassword:
      out = {false, false, false, true};
      return true;
  }
  return false;
}

// Shifting makes the result independent of the machine's byte order: 0x1234 in 2 bytes goes out as
// 34 12.
void PutWord(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The caller checks that the bytes are there. The cast to unsigned char comes first, because a
// signed byte of 0x80 or more would fill the higher bits with ones.
std::uint64_t GetWord(std::string_view in, std::size_t at, int bytes) {
  std::uint64_t value = 0;
  for (int i = 0; i < bytes; ++i)
    value |= static_cast<std::uint64_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
  return value;
}

bool IsPasswordText(Type type) {
  return type == Type::kCheckPassword || type == Type::kSetPassword;
}

}  // namespace

// clear() alone only resets the length and leaves the characters in memory, hence the zeroing
// before it.
void WipeText(std::string& text) {
  // Through a volatile pointer, so that the stores are not dropped as dead.
  volatile char* bytes = text.data();
  for (std::size_t i = 0; i < text.size(); ++i) bytes[i] = 0;
  text.clear();
}

// One buffer, sized before it is filled: the frame of a password is its only copy.
std::string Encode(const Message& message) {
  Fields fields{};
  FieldsOf(static_cast<std::uint8_t>(message.type), fields);
  // A longer text is cut at kMaxText without notice to the caller.
  const std::size_t length = std::min(message.text.size(), kMaxText);
  std::string frame;
  // The sum is the largest frame, with every field present: 24 bytes and the text. Growing on the
  // way would leave part of a password behind in the released buffer.
  frame.reserve(4 + 2 + 4 + 8 + 4 + 2 + length);
  PutWord(frame, 0, 4);  // the length, set below
  frame.push_back(static_cast<char>(kProtocolVersion));
  frame.push_back(static_cast<char>(message.type));
  if (fields.index) PutWord(frame, message.index, 4);
  if (fields.serial) PutWord(frame, message.serial, 8);
  // A negative value travels as its 32-bit pattern, -1 as four FF bytes, and Next casts it back
  // the same way.
  if (fields.value) PutWord(frame, static_cast<std::uint32_t>(message.value), 4);
  if (fields.text) {
    PutWord(frame, length, 2);
    frame.append(message.text, 0, length);
  }
  // The length does not count its own four bytes: a removed row has a body of 1 + 1 + 4 = 6 in a
  // frame of 10.
  const std::size_t body = frame.size() - 4;
  for (int i = 0; i < 4; ++i) frame[i] = static_cast<char>((body >> (8 * i)) & 0xFF);
  return frame;
}

namespace {

// Takes the first `count` bytes off the buffer, zeroing every byte they leave behind.
void Consume(std::string& buffer, std::size_t count) {
  // With 10 bytes and a count of 4, the last 6 move to the front and the 4 at the end are zeroed
  // before the string shrinks, as resize would leave them in memory. The count must not exceed the
  // size.
  std::copy(buffer.begin() + static_cast<std::ptrdiff_t>(count), buffer.end(), buffer.begin());
  std::fill(buffer.end() - static_cast<std::ptrdiff_t>(count), buffer.end(), '\0');
  buffer.resize(buffer.size() - count);
}

}  // namespace

// kNeedMore leaves the buffer as it is, to be tried again when more bytes have come. `out` holds a
// whole message only after kMessage; a failure part way may leave it half filled.
FrameReader::Result FrameReader::Next(Message& out, std::string& why) {
  // After a malformed frame the start of the next one cannot be relied on, so no later bytes are
  // tried.
  if (broken_) {
    why = "the stream was broken before";
    return Result::kMalformed;
  }
  if (buffer_.size() < 4) return Result::kNeedMore;
  const std::uint64_t length = GetWord(buffer_, 0, 4);
  auto fail = [&](const std::string& reason) {
    broken_ = true;
    why = reason;
    return Result::kMalformed;
  };
  // Tested before the body is waited for, so an oversized length fails at once instead of letting
  // the buffer grow. The sum is made in 64 bits; in 32 bits 0xFFFFFFFF + 4 would wrap to 3.
  if (length + 4 > kMaxConsoleFrame)
    return fail("a message of " + std::to_string(length + 4) + " bytes, more than " +
                std::to_string(kMaxConsoleFrame));
  if (length < 2) return fail("a message without version and type");
  if (buffer_.size() < length + 4) return Result::kNeedMore;

  // The body is read in place and its bytes wiped once taken, whatever the outcome.
  const std::string_view body(buffer_.data() + 4, static_cast<std::size_t>(length));
  // The destructor takes the frame off on each return from here on. `body` points into the same
  // buffer, so the buffer must not change before then.
  struct Wiped {
    std::string& buffer;
    std::size_t count;
    ~Wiped() { Consume(buffer, count); }
  } wiped{buffer_, static_cast<std::size_t>(length) + 4};
  const auto version = static_cast<std::uint8_t>(body[0]);
  if (version != kProtocolVersion)
    return fail("a message of protocol version " + std::to_string(version));
  Fields fields{};
  const auto type = static_cast<std::uint8_t>(body[1]);
  if (!FieldsOf(type, fields)) return fail("a message of unknown type " + std::to_string(type));

  // Read straight into `out`: a text is never copied on its way (a password's would stay).
  Message& message = out;
  // Wiped before the reset, since the assignment may drop the old text without clearing it.
  WipeText(message.text);
  message = Message{};
  message.type = static_cast<Type>(type);
  std::size_t at = 2;
  auto take = [&](int bytes, std::uint64_t& value) {
    // `at` never passes the end of the body, so the subtraction cannot wrap.
    if (body.size() - at < static_cast<std::size_t>(bytes)) return false;
    value = GetWord(body, at, bytes);
    at += static_cast<std::size_t>(bytes);
    return true;
  };
  std::uint64_t word = 0;
  if (fields.index) {
    if (!take(4, word)) return fail("a message cut short");
    message.index = static_cast<std::uint32_t>(word);
  }
  if (fields.serial && !take(8, message.serial)) return fail("a message cut short");
  if (fields.value) {
    if (!take(4, word)) return fail("a message cut short");
    message.value = static_cast<std::int32_t>(static_cast<std::uint32_t>(word));
  }
  if (fields.text) {
    // The text's own length is checked against what is left of the body, so it cannot reach into
    // the next frame.
    if (!take(2, word) || body.size() - at < word) return fail("a message cut short");
    if (IsPasswordText(message.type) && word > kMaxPasswordBytes)
      return fail("a password longer than " + std::to_string(kMaxPasswordBytes) + " bytes");
    message.text.assign(body.data() + at, static_cast<std::size_t>(word));
    at += static_cast<std::size_t>(word);
  }
  // Leftover bytes are refused as well: a snapshot-done message, having no fields, must have a
  // body of exactly 2 bytes.
  if (at != body.size()) return fail("a message longer than its fields");
  return Result::kMessage;
}

}  // namespace orvane::console
