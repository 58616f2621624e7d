#include "console_protocol.h"

namespace orvane::console {

namespace {

// The fields each type carries, in this order after the version and type bytes.
struct Fields {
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
  }
  return false;
}

void PutWord(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::uint64_t GetWord(const std::string& in, std::size_t at, int bytes) {
  std::uint64_t value = 0;
  for (int i = 0; i < bytes; ++i)
    value |= static_cast<std::uint64_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
  return value;
}

}  // namespace

std::string Encode(const Message& message) {
  Fields fields{};
  FieldsOf(static_cast<std::uint8_t>(message.type), fields);
  std::string body;
  body.push_back(static_cast<char>(kProtocolVersion));
  body.push_back(static_cast<char>(message.type));
  if (fields.index) PutWord(body, message.index, 4);
  if (fields.serial) PutWord(body, message.serial, 8);
  if (fields.value) PutWord(body, static_cast<std::uint32_t>(message.value), 4);
  if (fields.text) {
    const std::size_t length = message.text.size() < kMaxText ? message.text.size() : kMaxText;
    PutWord(body, length, 2);
    body.append(message.text, 0, length);
  }
  std::string frame;
  PutWord(frame, body.size(), 4);
  return frame + body;
}

FrameReader::Result FrameReader::Next(Message& out, std::string& why) {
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
  if (length + 4 > kMaxConsoleFrame)
    return fail("a message of " + std::to_string(length + 4) + " bytes, more than " +
                std::to_string(kMaxConsoleFrame));
  if (length < 2) return fail("a message without version and type");
  if (buffer_.size() < length + 4) return Result::kNeedMore;

  const std::string body = buffer_.substr(4, static_cast<std::size_t>(length));
  buffer_.erase(0, static_cast<std::size_t>(length) + 4);
  const auto version = static_cast<std::uint8_t>(body[0]);
  if (version != kProtocolVersion)
    return fail("a message of protocol version " + std::to_string(version));
  Fields fields{};
  const auto type = static_cast<std::uint8_t>(body[1]);
  if (!FieldsOf(type, fields)) return fail("a message of unknown type " + std::to_string(type));

  Message message;
  message.type = static_cast<Type>(type);
  std::size_t at = 2;
  auto take = [&](int bytes, std::uint64_t& value) {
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
    if (!take(2, word) || body.size() - at < word) return fail("a message cut short");
    message.text = body.substr(at, static_cast<std::size_t>(word));
    at += static_cast<std::size_t>(word);
  }
  if (at != body.size()) return fail("a message longer than its fields");
  out = std::move(message);
  return Result::kMessage;
}

}  // namespace orvane::console
