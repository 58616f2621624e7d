// The request record: the one message between the client library and the server.
// 76 bytes, little-endian 32-bit words as they lie in memory, no header or length prefix.
// The client sends one record; the server changes it in place and sends it back.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvane {

constexpr unsigned short kServerPort = 7109;
constexpr std::size_t kRecordSize = 76;
constexpr std::size_t kComputerNameSize = 16;  // 15 characters and the NUL
constexpr std::size_t kUserNameSize = 21;      // 20 characters and the NUL

struct RequestRecord {
  std::uint32_t
      command;  // request kind in the high half, program number or client index in the low half
  std::uint32_t param1;  // scrambled in a request, plain in the answer
  std::uint32_t param2;  // scrambled
  std::uint32_t param3;  // scrambled
  std::uint32_t param4;  // plain
  std::uint32_t param5;  // plain
  std::uint32_t port;    // answer: the server's configured box port index
  std::uint32_t value;  // in-value; answer: client index after login, out value after a device call
  char computer_name[kComputerNameSize];
  char user_name[kUserNameSize];
  std::uint8_t reserved[3];
  std::uint32_t result;  // answer: result code
};

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the record's words are sent as they lie in memory");

// The layout is the wire format: any change of size or offset breaks every peer.
static_assert(sizeof(RequestRecord) == kRecordSize);
static_assert(offsetof(RequestRecord, command) == 0);
static_assert(offsetof(RequestRecord, param1) == 4);
static_assert(offsetof(RequestRecord, param2) == 8);
static_assert(offsetof(RequestRecord, param3) == 12);
static_assert(offsetof(RequestRecord, param4) == 16);
static_assert(offsetof(RequestRecord, param5) == 20);
static_assert(offsetof(RequestRecord, port) == 24);
static_assert(offsetof(RequestRecord, value) == 28);
static_assert(offsetof(RequestRecord, computer_name) == 32);
static_assert(offsetof(RequestRecord, user_name) == 48);
static_assert(offsetof(RequestRecord, reserved) == 69);
static_assert(offsetof(RequestRecord, result) == 72);

// Request kinds: the high half of the command word. Only equality is tested.
constexpr std::uint16_t CMD_LOGIN = 0xF000;
constexpr std::uint16_t CMD_LOGOUT = 0x8000;
constexpr std::uint16_t CMD_DEVICE = 0x0000;

constexpr std::uint32_t MakeCommand(std::uint16_t kind, std::uint16_t low) {
  return (static_cast<std::uint32_t>(kind) << 16) | low;
}
constexpr std::uint16_t CommandKind(std::uint32_t command) {
  return static_cast<std::uint16_t>(command >> 16);
}
constexpr std::uint16_t CommandLow(std::uint32_t command) {
  return static_cast<std::uint16_t>(command & 0xFFFFu);
}

// Result codes written by the server.
constexpr std::uint32_t RESULT_OK = 0;
constexpr std::uint32_t RESULT_TABLE_FULL = 8194;   // 0x2002
constexpr std::uint32_t RESULT_NO_MEMORY = 8195;    // 0x2003
constexpr std::uint32_t RESULT_BAD_COMMAND = 8196;  // 0x2004
constexpr std::uint32_t RESULT_NO_CLIENT = 8197;    // 0x2005
constexpr std::uint32_t RESULT_NOT_OWNER = 8198;    // 0x2006
constexpr std::uint32_t RESULT_FREE_FAILED = 8199;  // 0x2007
// A device call that waited for the box too long (QueueTimeout) or found its queue full: it
// was not carried out, and never will be.
constexpr std::uint32_t RESULT_BOX_BUSY = 8200;  // 0x2008

// Result codes of the client library itself; never in an answer's result word.
constexpr std::uint32_t RESULT_NO_SERVER_ADDRESS = 20481;  // 0x5001
constexpr std::uint32_t RESULT_SERVER_CLOSED = 20482;      // 0x5002

// Parameter words 1 to 3 travel scrambled. This is obfuscation of the wire, not protection:
// the constant is in every client. Its high half is zero, so only low halves change.
constexpr std::uint32_t kScrambleConstant = 0x4F56;

// Client side. Words 2 and 3 are scrambled with the already scrambled word 1.
inline void ScrambleParams(RequestRecord& r) {
  r.param1 ^= kScrambleConstant;
  r.param2 ^= r.param1;
  r.param3 ^= r.param1;
}

// Server side. Words 2 and 3 first, with word 1 as received; word 1 last.
inline void UnscrambleParams(RequestRecord& r) {
  r.param2 ^= r.param1;
  r.param3 ^= r.param1;
  r.param1 ^= kScrambleConstant;
}

}  // namespace orvane
