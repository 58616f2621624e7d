/*
 * Keeps sessions in a byte image of fixed layout: a header, then two copies for each slot, each
 * with its own sequence number, state and CRC. Keep writes over the damaged or older copy, so a
 * write cut short leaves the other one whole. Load takes the newer valid copy of each slot and
 * empties slots that are expired or hold nothing whole beside damage. None of these looks at the
 * header, so CheckHeader and WriteHeader are the caller's to run first.
 */
#include "session_store.h"

#include <array>
#include <cstring>

#include "client_table.h"  // SecondsBetween

namespace orvane {

namespace {

constexpr unsigned char kMagic[8] = {'O', 'R', 'V', 'S', 'E', 'S', 'S', 0};

// A copy's state word: 0 only in a copy never written (all zero).
constexpr std::uint32_t kStateEmpty = 1;
constexpr std::uint32_t kStateSession = 2;

// One entry for each byte value, from the reflected CRC-32 polynomial, so that Crc32 goes forward
// a byte at a time and not a bit.
std::array<std::uint32_t, 256> MakeCrcTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

// Filled during static initialisation: a static initialiser in another source file must not count
// on Crc32, as it may run first.
const std::array<std::uint32_t, 256> kCrcTable = MakeCrcTable();

// Low byte first whatever the machine's own order, moving p past the word: 0x01020304 is stored as
// 04 03 02 01.
void Put32(unsigned char*& p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) *p++ = static_cast<unsigned char>(v >> (8 * i));
}

std::uint32_t Get32(const unsigned char*& p) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(*p++) << (8 * i);
  return v;
}

// Sixteen bytes, eight fields of two. GetTime must read them in the same order.
void PutTime(unsigned char*& p, const SystemTime& t) {
  for (std::uint16_t field : {t.year, t.month, t.day_of_week, t.day, t.hour, t.minute, t.second,
                              t.milliseconds}) {
    *p++ = static_cast<unsigned char>(field);
    *p++ = static_cast<unsigned char>(field >> 8);
  }
}

SystemTime GetTime(const unsigned char*& p) {
  SystemTime t;
  for (std::uint16_t* field : {&t.year, &t.month, &t.day_of_week, &t.day, &t.hour, &t.minute,
                               &t.second, &t.milliseconds}) {
    *field = static_cast<std::uint16_t>(p[0] | (p[1] << 8));
    p += 2;
  }
  return t;
}

std::uint32_t Read32(const unsigned char* p) { return Get32(p); }

// An all-zero copy fails CopyValid because its state is 0. Load asks this first, so that a slot
// never used does not count as damaged.
bool Unwritten(const unsigned char* copy) {
  for (std::size_t i = 0; i < SessionStore::kCopySize; ++i)
    if (copy[i] != 0) return false;
  return true;
}

// Whether a copy passes its check.
bool CopyValid(const unsigned char* copy) {
  // The last four bytes hold the CRC of everything before them, the sequence number and the zero
  // filling included.
  const std::size_t checked = SessionStore::kCopySize - 4;
  const std::uint32_t state = Read32(copy + 4);
  return (state == kStateEmpty || state == kStateSession) &&
         Crc32(copy, checked) == Read32(copy + checked);
}

// a is later than b, across the sequence number's wrap.
bool Later(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) > 0; }

}  // namespace

std::uint32_t Crc32(const unsigned char* bytes, std::size_t size) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) c = kCrcTable[(c ^ bytes[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

SessionStore::Header SessionStore::CheckHeader() const {
  bool zero = true;
  for (std::size_t i = 0; i < kSessionHeaderSize; ++i) zero &= image_[i] == 0;
  if (zero) return Header::kEmpty;
  const unsigned char* p = image_ + sizeof kMagic;
  const std::uint32_t version = Get32(p);
  const std::uint32_t copy_size = Get32(p);
  const std::uint32_t slots = Get32(p);
  const std::uint32_t crc = Get32(p);
  // The CRC covers the 8 magic bytes and the three words after them, 20 bytes in all, and is
  // itself stored at offset 20. A different version, copy size or slot count makes the image
  // foreign even when its CRC is right.
  const bool ours = std::memcmp(image_, kMagic, sizeof kMagic) == 0 &&
                    version == kSessionFileVersion && copy_size == kCopySize &&
                    slots == kKeptSlots && crc == Crc32(image_, sizeof kMagic + 12);
  return ours ? Header::kOurs : Header::kForeign;
}

void SessionStore::WriteHeader() {
  std::memset(image_, 0, kSessionHeaderSize);
  std::memcpy(image_, kMagic, sizeof kMagic);
  unsigned char* p = image_ + sizeof kMagic;
  Put32(p, kSessionFileVersion);
  Put32(p, static_cast<std::uint32_t>(kCopySize));
  Put32(p, kKeptSlots);
  Put32(p, Crc32(image_, sizeof kMagic + 12));
}

void SessionStore::WriteCopy(unsigned char* copy, std::uint32_t sequence,
                             const KeptSession* session) {
  // Built aside from zeros and copied over whole, so that unused bytes are defined for the CRC and
  // an empty copy keeps nothing of the session that stood there.
  unsigned char bytes[kCopySize] = {};
  unsigned char* p = bytes;
  Put32(p, sequence);
  Put32(p, session != nullptr ? kStateSession : kStateEmpty);
  if (session != nullptr) {
    // Load reads these fields back from offset 8 on, so a change of order or size here needs the
    // same change there.
    Put32(p, static_cast<std::uint32_t>(session->program_number));
    std::memcpy(p, session->computer_name, kComputerNameSize);
    p += kComputerNameSize;
    std::memcpy(p, session->user_name, kUserNameSize);
    p += kUserNameSize;
    PutTime(p, session->login_time);
    PutTime(p, session->last_access_time);
    Put32(p, static_cast<std::uint32_t>(session->failure_count));
    Put32(p, session->peer_address);
  }
  p = bytes + kCopySize - 4;
  Put32(p, Crc32(bytes, kCopySize - 4));
  std::memcpy(copy, bytes, kCopySize);
}

// Picks the copy to write next and the sequence number that makes it the newest. When neither copy
// is valid, copy 0 is written with number 1.
int SessionStore::OlderCopy(std::uint32_t index, std::uint32_t& next_sequence) const {
  const unsigned char* a = Copy(index, 0);
  const unsigned char* b = Copy(index, 1);
  const bool a_valid = CopyValid(a);
  const bool b_valid = CopyValid(b);
  if (!a_valid && !b_valid) {
    next_sequence = 1;
    return 0;
  }
  // The damaged copy is written over, else the older; the sequence goes on from the newer.
  const bool write_b = !b_valid || (a_valid && Later(Read32(a), Read32(b)));
  // With a at 7 and b at 6, b is written with 8. After 0xFFFFFFFF comes 0, which Later still ranks
  // as newer.
  next_sequence = Read32(write_b ? a : b) + 1;
  return write_b ? 1 : 0;
}

void SessionStore::Keep(std::uint32_t index, const KeptSession& session) {
  if (index >= kKeptSlots) return;
  std::uint32_t sequence = 0;
  const int which = OlderCopy(index, sequence);
  WriteCopy(Copy(index, which), sequence, &session);
}

void SessionStore::Forget(std::uint32_t index) {
  if (index >= kKeptSlots) return;
  // Both copies say empty: no single damaged copy can bring a logged-out session back.
  std::uint32_t sequence = 0;
  const int which = OlderCopy(index, sequence);
  WriteCopy(Copy(index, which), sequence, nullptr);
  // With copies at 7 and 6, the one at 6 becomes empty with 8, then the one at 7 becomes empty
  // with 9. If the run stops between the two writes, the empty copy is already the newest and the
  // slot reads as empty.
  WriteCopy(Copy(index, 1 - which), sequence + 1, nullptr);
}

KeptSessions SessionStore::Load(const SystemTime& now, std::uint32_t keep_minutes) {
  KeptSessions found;
  // In seconds. With keep_minutes 0 the limit is 0, so a session last used at this very second
  // already counts as expired.
  const std::int64_t limit = static_cast<std::int64_t>(keep_minutes) * 60;
  for (std::uint32_t index = 0; index < kKeptSlots; ++index) {
    const unsigned char* copies[2] = {Copy(index, 0), Copy(index, 1)};
    const unsigned char* newest = nullptr;
    bool damaged = false;
    for (const unsigned char* copy : copies) {
      if (Unwritten(copy)) continue;
      if (!CopyValid(copy)) {
        damaged = true;
        continue;
      }
      if (newest == nullptr || Later(Read32(copy), Read32(newest))) newest = copy;
    }
    // A newest copy that says empty wins over an older session copy.
    if (newest == nullptr || Read32(newest + 4) != kStateSession) {
      // Nothing whole to restore beside a damaged copy: dropped, its slot emptied.
      if (damaged) {
        found.damaged.push_back(index);
        Forget(index);
      }
      continue;
    }
    KeptSession session;
    const unsigned char* p = newest + 8;
    session.program_number = static_cast<std::int32_t>(Get32(p));
    std::memcpy(session.computer_name, p, kComputerNameSize);
    // Ends the name even if the stored bytes fill the whole field without a zero.
    session.computer_name[kComputerNameSize - 1] = '\0';
    p += kComputerNameSize;
    std::memcpy(session.user_name, p, kUserNameSize);
    session.user_name[kUserNameSize - 1] = '\0';
    p += kUserNameSize;
    session.login_time = GetTime(p);
    session.last_access_time = GetTime(p);
    session.failure_count = static_cast<std::int32_t>(Get32(p));
    session.peer_address = Get32(p);
    // A clock set back makes the age negative: such a session is kept.
    if (SecondsBetween(session.last_access_time, now) >= limit) {
      ++found.expired;
      // Emptied in the image too, so that a later Load does not find and count it again.
      Forget(index);
      continue;
    }
    // A damaged copy beside a whole session is a write cut off before its answer went out (a
    // finished logout empties both copies): the whole one is restored and written afresh.
    if (damaged) Keep(index, session);
    found.restore.push_back({index, session});
  }
  return found;
}

}  // namespace orvane
