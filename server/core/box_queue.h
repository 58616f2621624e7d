// The device calls handed over to the box thread and not yet begun: in arrival order, bounded,
// each with the connection it came on, so that a call whose workstation gave up is never
// carried out. Free of any lock or platform call: the box thread's owner guards it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "client_table.h"
#include "connection_table.h"
#include "request_record.h"

namespace orvane {

// The most device calls that wait for the box at once; one more is answered
// RESULT_BOX_BUSY at once. Enough for every workstation of a large site to have one call
// waiting; more would only wait longer than any host's time-out.
constexpr std::size_t kBoxQueueLimit = 256;

// One device call on its way through the box thread and back.
struct BoxJob {
  std::uint64_t id = 0;  // unique per call of this run
  // The connection to answer, told apart from a later one on the same handle by its serial.
  ConnectionHandle handle = 0;
  std::uint64_t connection_serial = 0;
  DeviceCallTicket ticket;
  // Ready for the call: parameters unscrambled, the port set. The answer goes back in it.
  RequestRecord record{};
  std::uint32_t queued_at = 0;   // millisecond tick of the hand-over
  std::uint32_t started_at = 0;  // ... of the call's start on the box thread
  std::uint32_t ended_at = 0;    // ... of its return
  bool begun = false;            // the box thread took it: it was carried out
};

class BoxQueue {
 public:
  explicit BoxQueue(std::size_t limit = kBoxQueueLimit) : limit_(limit) {}

  // Appends a call; false when the queue holds `limit` calls already.
  bool Push(const BoxJob& job);
  // Takes the call that arrived first; false when none waits.
  bool PopFront(BoxJob& job);
  // Takes out, oldest first, the calls that have waited `timeout_ms` or more by `now` (a tick
  // that may wrap); they are never begun.
  void TakeExpired(std::uint32_t now, std::uint32_t timeout_ms, std::vector<BoxJob>& out);
  // Takes out the calls of one connection; answers how many.
  std::size_t Drop(ConnectionHandle handle, std::uint64_t connection_serial);
  // Takes out every call, at shutdown; answers how many.
  std::size_t Clear();

  std::size_t size() const { return jobs_.size(); }

 private:
  std::size_t limit_;
  std::deque<BoxJob> jobs_;
};

}  // namespace orvane
