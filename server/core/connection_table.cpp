#include "connection_table.h"

#include <algorithm>

#include "server_settings.h"

namespace orvane {

Connection& ConnectionTable::Open(ConnectionHandle handle, std::uint32_t now) {
  // The handles of open sockets are unique; an entry still under this one would be stale,
  // and is dropped so that the two lists and the index stay in step.
  Forget(handle);
  Connection& c = waiting_.emplace_back();
  c.handle = handle;
  c.serial = next_serial_++;
  c.waiting_since = now;
  index_[handle] = std::prev(waiting_.end());
  return c;
}

Connection* ConnectionTable::Find(ConnectionHandle handle) {
  auto it = index_.find(handle);
  return it == index_.end() ? nullptr : &*it->second;
}

void ConnectionTable::Answered(Connection& connection, std::uint32_t now) {
  if (connection.closing) return;
  connection.waiting_since = now;
  waiting_.splice(waiting_.end(), waiting_, index_.at(connection.handle));
}

void ConnectionTable::MarkClosing(Connection& connection) {
  if (connection.closing) return;
  connection.closing = true;
  connection.have = 0;
  ++closing_sockets_;
  closing_.splice(closing_.end(), waiting_, index_.at(connection.handle));
}

void ConnectionTable::MarkClosed(Connection& connection) {
  MarkClosing(connection);
  if (connection.socket_closed) return;
  connection.socket_closed = true;
  --closing_sockets_;
}

bool ConnectionTable::Park(ConnectionHandle handle) {
  Connection* c = Find(handle);
  if (!c || !c->socket_closed) return false;
  if (!c->parked) ++parked_;
  c->parked = true;
  return true;
}

bool ConnectionTable::Forget(ConnectionHandle handle) {
  auto it = index_.find(handle);
  if (it == index_.end()) return false;
  const Connection& c = *it->second;
  const bool parked = c.parked;
  if (parked) --parked_;
  if (c.closing && !c.socket_closed) --closing_sockets_;
  (c.closing ? closing_ : waiting_).erase(it->second);
  index_.erase(it);
  return parked;
}

void ConnectionTable::Clear() {
  closing_sockets_ = 0;
  parked_ = 0;
  index_.clear();
  waiting_.clear();
  closing_.clear();
}

Connection* ConnectionTable::LongestWaiting() {
  return waiting_.empty() ? nullptr : &waiting_.front();
}

Connection* ConnectionTable::FirstTimedOut(std::uint32_t now, std::uint32_t timeout_ms) {
  if (waiting_.empty()) return nullptr;
  Connection& oldest = waiting_.front();
  // Signed difference: right across a wrap of the tick, and a connection opened or answered
  // after `now` was read (an accept retried in the same housekeeping run) has not waited at
  // all, rather than nearly 50 days.
  const std::int32_t waited = static_cast<std::int32_t>(now - oldest.waiting_since);
  return waited >= 0 && static_cast<std::uint32_t>(waited) >= timeout_ms ? &oldest : nullptr;
}

void ConnectionCap::SystemFull(std::size_t held) {
  if (held < kMinMaxConnections) return;
  cap_ = std::min(cap_, std::max<std::size_t>(held - held / 8, kMinMaxConnections));
}

}  // namespace orvane
