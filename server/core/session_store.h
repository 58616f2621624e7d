// The sessions kept across a restart: one file of fixed records, one slot per client index,
// written in place as sessions change (the Windows side maps it into memory, so that a write is
// a few bytes into the system's file cache, which outlives a killed process).
//
// Layout (little-endian): a 64-byte header (magic, version, copy size, slot count, CRC-32 of
// the bytes before it), then kKeptSlots slots of two copies each. A copy holds a sequence
// number, whether the slot holds a session, the session and a CRC-32 of all of it. A change
// writes the older (or damaged) copy of its slot, so a write cut off in the middle leaves the
// other copy whole: at start the valid copy with the higher sequence number wins.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core_interfaces.h"
#include "request_record.h"

namespace orvane {

// The file beside the program.
constexpr char kSessionsFile[] = "ORVANESESSIONS.DAT";

// One slot per index a login can be given (0 to 65535).
constexpr std::uint32_t kKeptSlots = 65536;
constexpr std::uint32_t kSessionFileVersion = 1;
constexpr std::size_t kSessionHeaderSize = 64;

// What a kept session carries: all a client record (ClientRecord, which adds what only one
// run has) needs to answer as before.
struct KeptSession {
  std::int32_t program_number = 0;
  char computer_name[kComputerNameSize] = {};
  char user_name[kUserNameSize] = {};
  SystemTime login_time;
  SystemTime last_access_time;
  std::int32_t failure_count = 0;
  std::uint32_t peer_address = 0;  // IPv4 address the login came from, in host byte order
};

// Told of every change of a session, on the serving thread, before its answer is sent.
class SessionKeeper {
 public:
  virtual ~SessionKeeper() = default;
  // A login, or an access of a session (times and failures changed).
  virtual void Keep(std::uint32_t index, const KeptSession& session) = 0;
  // A logout, clear or expiry: the slot is empty from now on.
  virtual void Forget(std::uint32_t index) = 0;
};

// CRC-32 (the IEEE polynomial, as zip and PNG use it): a check against torn and damaged
// records, not a protection against anyone.
std::uint32_t Crc32(const unsigned char* bytes, std::size_t size);

// What a start finds in the file, slot by slot.
struct KeptSessions {
  struct Entry {
    std::uint32_t index;
    KeptSession session;
  };
  std::vector<Entry> restore;          // younger than KeepSessions, in index order
  std::vector<std::uint32_t> damaged;  // slots dropped: a copy fails its check, no whole session
  std::uint32_t expired = 0;           // sessions older than KeepSessions
};

// The file's image in memory (the mapping, or a buffer in tests): kFileSize bytes.
class SessionStore : public SessionKeeper {
 public:
  static constexpr std::size_t kPayloadSize = 4 + kComputerNameSize + kUserNameSize + 16 + 16 +
                                              4 + 4;
  // Sequence, state, payload, CRC.
  static constexpr std::size_t kCopySize = 4 + 4 + kPayloadSize + 4;
  static constexpr std::size_t kSlotSize = 2 * kCopySize;
  static constexpr std::size_t kFileSize = kSessionHeaderSize + kKeptSlots * kSlotSize;

  enum class Header { kEmpty, kOurs, kForeign };

  explicit SessionStore(unsigned char* image) : image_(image) {}

  // kEmpty for a new file (all zero), kOurs for this version and layout, kForeign otherwise.
  Header CheckHeader() const;
  // Writes a new file's header; every slot is taken as empty (all zero).
  void WriteHeader();

  // Reads every slot: the sessions to restore (last access within keep_minutes of now; a
  // clock set back keeps them), the damaged and the expired ones; the slots of the damaged
  // and the expired are emptied, so that they never come back.
  KeptSessions Load(const SystemTime& now, std::uint32_t keep_minutes);

  void Keep(std::uint32_t index, const KeptSession& session) override;
  void Forget(std::uint32_t index) override;

 private:
  unsigned char* Copy(std::uint32_t index, int which) const {
    return image_ + kSessionHeaderSize + index * kSlotSize + which * kCopySize;
  }
  // Writes one copy whole, its CRC last.
  void WriteCopy(unsigned char* copy, std::uint32_t sequence, const KeptSession* session);
  // The copy of a slot that the next write goes to: a damaged or empty one, else the older.
  int OlderCopy(std::uint32_t index, std::uint32_t& next_sequence) const;

  unsigned char* image_;
};

}  // namespace orvane
