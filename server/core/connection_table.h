// The listener's book of open connections, free of any socket call: the bytes of a record
// that has not fully arrived, the peer's address, and since when each connection has been
// waiting for its next record to complete. Connections are kept in the order of that wait,
// so that the one that has waited longest (the one to close for a newcomer when the cap is
// reached, or the first to time out) is always at the front.
//
// Times are millisecond ticks that may wrap (GetTickCount on Windows); waits are compared as
// unsigned differences, which stay right across a wrap for waits below 49 days.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <unordered_map>

#include "request_record.h"

namespace orvane {

using ConnectionHandle = std::uint64_t;  // the socket, as a number

struct Connection {
  ConnectionHandle handle = 0;
  // Unique per connection of this run: tells it apart from a later one that gets the same
  // handle, for an answer that comes back from the box thread after its socket closed.
  std::uint64_t serial = 0;
  // A device call of this connection is with the box thread; its next record waits unread
  // until the answer has gone out, so that answers keep the order of their requests.
  bool in_box = false;
  // A read event came while the call was out and was left: the next record is read once the
  // answer has gone out.
  bool read_held = false;
  // The peer's IPv4 address (host byte order), once asked for: the platform charges for the
  // lookup, so it is made only where an address is needed.
  bool peer_known = false;
  std::uint32_t peer = 0;
  std::uint32_t waiting_since = 0;  // tick of the opening, then of the latest answer
  bool closing = false;             // being closed: its events are ignored until it is gone
  // Closing, with its socket closed already (its handle may come back with a new socket).
  bool socket_closed = false;
  // Closed already, and a new socket that got the same handle waits for the entry to go.
  bool parked = false;
  // TCP keeps no message boundaries: the bytes of a record that has not fully arrived.
  std::size_t have = 0;
  unsigned char part[kRecordSize - 1] = {};
};

class ConnectionTable {
 public:
  // Enters a new connection, waiting from `now`, with a serial of its own.
  Connection& Open(ConnectionHandle handle, std::uint32_t now);
  // The connection of a handle, closing or not; nullptr when it is not in the book.
  Connection* Find(ConnectionHandle handle);
  // A record was answered at `now`: the connection waits afresh, behind all others.
  void Answered(Connection& connection, std::uint32_t now);
  // Takes the connection out of the waiting order; it stays findable, marked closing, until
  // Forget. Its socket is closed then, or (MarkClosed) has been closed already.
  void MarkClosing(Connection& connection);
  void MarkClosed(Connection& connection);
  // A new socket got the handle of a connection closed already, whose events may still be
  // queued: it waits until that entry is forgotten. False when no such entry has the handle.
  bool Park(ConnectionHandle handle);
  // Drops the entry; true when a new socket was parked behind it and may now be opened.
  bool Forget(ConnectionHandle handle);
  void Clear();

  // Connections open and not closing.
  std::size_t OpenCount() const { return waiting_.size(); }
  std::size_t ClosingCount() const { return closing_.size(); }
  std::size_t ParkedCount() const { return parked_; }
  // The sockets held: open connections, closing ones whose socket is still open, and the new
  // ones parked.
  std::size_t HeldCount() const { return waiting_.size() + closing_sockets_ + parked_; }
  // The open connection that has waited longest; nullptr when none is open.
  Connection* LongestWaiting();
  // The longest-waiting open connection if it has waited timeout_ms or more by `now`.
  Connection* FirstTimedOut(std::uint32_t now, std::uint32_t timeout_ms);

 private:
  using List = std::list<Connection>;
  List waiting_;  // open connections, longest waiting first
  List closing_;
  std::size_t closing_sockets_ = 0;  // closing entries whose socket is still open
  std::size_t parked_ = 0;
  std::uint64_t next_serial_ = 1;
  std::unordered_map<ConnectionHandle, List::iterator> index_;
};

// The cap on open connections: MaxConnections, until the system's socket table fills below
// it. Then it goes an eighth below what the listener held at that moment, for the rest of the
// run, so that from there on newcomers close the longest-waiting connections before the
// table is full again. It never goes up, nor below the least MaxConnections; a table that
// was full while the listener held fewer sockets than that was short for other reasons, and
// teaches nothing.
class ConnectionCap {
 public:
  explicit ConnectionCap(std::size_t configured) : configured_(configured), cap_(configured) {}
  std::size_t value() const { return cap_; }
  // Below MaxConnections: the system's table has been full.
  bool Lowered() const { return cap_ < configured_; }
  // The system had no room for another socket while the listener held `held` sockets (open
  // or being closed).
  void SystemFull(std::size_t held);

 private:
  std::size_t configured_;
  std::size_t cap_;
};

}  // namespace orvane
