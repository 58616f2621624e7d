#include "listener.h"

#include <cstring>
#include <utility>

#include "box_thread.h"
#include "client_table.h"
#include "event_log.h"

namespace {

std::uint32_t Now() { return GetTickCount(); }

void Log(Listener& listener, const std::string& line) {
  if (listener.log) listener.log->WriteLog(line);
}

// One line of the close trace: tick, handle, the connection's serial, what closed it.
void TraceClose(Listener& listener, SOCKET s, std::uint64_t serial, const char* why) {
  if (listener.close_trace == INVALID_HANDLE_VALUE) return;
  char line[160];
  const int n = wsprintfA(line, "%lu %lu #%lu %s\r\n", GetTickCount(),
                          static_cast<unsigned long>(s), static_cast<unsigned long>(serial), why);
  DWORD written = 0;
  WriteFile(listener.close_trace, line, static_cast<DWORD>(n), &written, nullptr);
}

void OpenCloseTrace(Listener& listener) {
  wchar_t path[MAX_PATH];
  const DWORD n = GetEnvironmentVariableW(L"ORVANESRV_CLOSE_TRACE", path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return;
  listener.close_trace = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
  if (listener.close_trace != INVALID_HANDLE_VALUE)
    SetFilePointer(listener.close_trace, 0, nullptr, FILE_END);
}

// Closes a connection without looking into the message queue. Its notifications are
// cancelled and it is marked closing, so that the events already queued for it are ignored;
// the socket itself is closed when WM_SOCKET_CLOSE comes round (DeferredClose), after every
// message queued before it. Until then its handle value cannot be given to a new connection,
// so no stale event can reach one. Once the system's socket table has been full, the socket is
// closed at once instead, for its room: its handle may then come back with a new connection
// before WM_SOCKET_CLOSE comes round, and that one waits for it (Admit).
// A device call of the connection that still waits for the box is taken out unbegun: its
// workstation gave up waiting, and the count of such calls goes to the log.
// `at_once`: the socket is closed here even with the room to spare, saving the cancel of its
// notifications (the close ends them); a new connection that gets its handle meanwhile waits
// as above.
void BeginClose(Listener& listener, orvane::Connection& connection, const char* why,
                bool at_once = false) {
  const SOCKET s = static_cast<SOCKET>(connection.handle);
  TraceClose(listener, s, connection.serial, why);
  if (connection.in_box && listener.box != nullptr)
    listener.box_notes.not_started += static_cast<std::uint32_t>(
        listener.box->Drop(connection.handle, connection.serial));
  const bool closed = at_once || listener.cap.Lowered();
  if (closed) {
    closesocket(s);  // which ends its notifications too
    listener.connections.MarkClosed(connection);
  } else {
    listener.connections.MarkClosing(connection);
  }
  listener.closes.Defer(s, closed);
}

std::optional<std::uint32_t> LookUpPeer(SOCKET connection) {
  sockaddr_in peer{};
  int length = sizeof peer;
  if (getpeername(connection, reinterpret_cast<sockaddr*>(&peer), &length) == SOCKET_ERROR)
    return std::nullopt;
  return ntohl(peer.sin_addr.s_addr);
}

// Closes the connections that have waited longest for a record while the open ones, and
// `newcomers` about to be, are more than the cap. Once the system's socket table has been full
// every socket held counts: those still closing and those parked too.
void CloseOverCap(Listener& listener, std::size_t newcomers) {
  orvane::ConnectionTable& book = listener.connections;
  auto held = [&] { return listener.cap.Lowered() ? book.HeldCount() : book.OpenCount(); };
  while (held() + newcomers > listener.cap.value()) {
    orvane::Connection* longest = book.LongestWaiting();
    if (longest == nullptr) return;  // none open: what is held is closing or parked
    BeginClose(listener, *longest, "over the cap");
  }
}

// A new connection: refused at once when its address is not allowed, otherwise selected for
// read and close events, making room under the cap by closing the one that has waited
// longest for a record. Its address is looked up only when the Allow list restricts. One that
// got the handle of a connection closed at once waits, unselected, until that one's
// WM_SOCKET_CLOSE has come round (OnSocketClose).
void Admit(Listener& listener, SOCKET connection) {
  if (listener.connections.Park(connection)) {
    CloseOverCap(listener, 0);
    return;
  }
  const std::uint32_t now = Now();
  std::optional<std::uint32_t> peer;
  if (!listener.allow.PermitsEveryone()) {
    peer = LookUpPeer(connection);
    // Never selected, so nothing is queued for it: it can be closed right away. Without a
    // peer it was reset while it waited in the queue.
    if (!peer || !listener.allow.Permits(*peer)) {
      closesocket(connection);
      if (peer) ++listener.refused_connections;
      if (peer && listener.refusals.ShouldLog(*peer, now))
        Log(listener, "Connection refused from " + orvane::FormatIpv4(*peer));
      return;
    }
  }
  if (WSAAsyncSelect(connection, listener.window, WM_SOCKET_READ, FD_READ | FD_CLOSE) ==
      SOCKET_ERROR) {
    closesocket(connection);
    return;
  }
  CloseOverCap(listener, 1);
  orvane::Connection& c = listener.connections.Open(connection, now);
  if (peer) {
    c.peer_known = true;
    c.peer = *peer;
  }
}

// The one end of a connection in the book: its socket closed, unless that was done already,
// and its entry forgotten. A new connection parked behind the entry with the same handle is
// taken up then, every event of the old socket having been seen.
void EndConnection(Listener& listener, orvane::Connection& connection) {
  const SOCKET s = static_cast<SOCKET>(connection.handle);
  TraceClose(listener, s, connection.serial, "ended");
  if (!connection.socket_closed) closesocket(s);
  if (listener.connections.Forget(connection.handle)) Admit(listener, s);
}

// The errors of an accept that found no room for another socket. Under Wine it is WSAEINVAL
// when wineserver has run out of descriptors (the listening socket itself is never invalid).
bool SocketTableFull(int error) {
  return error == WSAEMFILE || error == WSAENOBUFS || error == WSAEINVAL;
}

// The system's socket table is full: the cap goes below what the listener held, and the
// connections that have waited longest (the idle ones first) are closed down to it, which
// frees their room at once. False when nothing was closed (nothing learnt, see ConnectionCap).
bool MakeRoom(Listener& listener) {
  orvane::ConnectionTable& book = listener.connections;
  const std::size_t open = book.OpenCount();
  listener.cap.SystemFull(book.HeldCount());
  CloseOverCap(listener, 0);
  return book.OpenCount() < open;
}

// One accept, without asking for the peer (under Wine that costs a round trip to wineserver,
// about a fifth of a whole call). A connection reset while it waited in the queue is gone,
// not a fault of the listener. When the system's socket table is full, room is made and the
// accept tried again; any other failure, or one that no room made cures, starts (or goes on
// with) the retries of the housekeeping tick, and the first failure of a run is logged.
AcceptResult AcceptOne(Listener& listener) {
  bool failed = false;
  for (;;) {
    SOCKET connection = INVALID_SOCKET;
    int error = 0;
    const AcceptResult r = AcceptNext(listener.listening, nullptr, connection, error);
    if (r == AcceptResult::kTaken && connection != INVALID_SOCKET) Admit(listener, connection);
    if (r != AcceptResult::kFailed) return r;
    if (!failed && listener.accept_retry.Failed(Now()))
      Log(listener, "Accept failed: " + std::to_string(error));
    failed = true;
    if (!SocketTableFull(error) || !MakeRoom(listener)) return AcceptResult::kFailed;
  }
}

// Sends a connection its answer; one that does not go out whole is no answer, and closes the
// connection. The idle time restarts after it, so that a long device call does not count
// against the client's wait.
bool SendAnswer(Listener& listener, orvane::Connection& c, const orvane::RequestRecord& answer) {
  const SOCKET s = static_cast<SOCKET>(c.handle);
  const int sent = send(s, reinterpret_cast<const char*>(&answer), static_cast<int>(sizeof answer), 0);
  if (sent != static_cast<int>(sizeof answer)) {
    BeginClose(listener, c, "send failed");
    return false;
  }
  const std::uint32_t answered = Now();
  listener.connections.Answered(c, answered);
  listener.requests.Add(answered);
  return true;
}

void AnswerFromBox(Listener& listener, orvane::ClientTable& table, const orvane::BoxJob& job);

// A device call goes to the box thread; while it is there the connection reads nothing more.
// A full queue (or no box thread) answers RESULT_BOX_BUSY at once. A free box that answers
// within kQuickAnswerUs is answered here, without the round trip of WM_BOX_DONE.
void HandOver(Listener& listener, orvane::ClientTable& table, orvane::Connection& c,
              const orvane::RequestRecord& request,
              const orvane::DeviceCallTicket& ticket) {
  orvane::BoxJob job;
  job.id = listener.box_notes.next_id++;
  job.handle = c.handle;
  job.connection_serial = c.serial;
  job.ticket = ticket;
  job.record = request;
  job.queued_at = Now();
  bool box_free = false;
  if (listener.box != nullptr && listener.box->Submit(job, box_free)) {
    c.in_box = true;
    orvane::BoxJob answered;
    if (box_free && listener.box->AwaitQuick(job.id, answered)) {
      table.FinishDeviceCall(answered.ticket, answered.record.result);
      AnswerFromBox(listener, table, answered);
    }
    return;
  }
  job.record.result = orvane::RESULT_BOX_BUSY;
  SendAnswer(listener, c, job.record);
}

// Receives what is missing of the connection's current record and, once it is whole, has the
// table carry it out: answered at once, or handed to the box thread.
void ReadRecord(Listener& listener, orvane::ClientTable& table, orvane::Connection& c) {
  const SOCKET connection = static_cast<SOCKET>(c.handle);
  unsigned char record[orvane::kRecordSize];
  std::size_t have = c.have;
  std::memcpy(record, c.part, have);

  // Only what this record still lacks, so that one read event answers at most one record;
  // bytes of a following record stay queued and raise the next read event.
  int got = recv(connection, reinterpret_cast<char*>(record + have),
                 static_cast<int>(orvane::kRecordSize - have), 0);
  if (got == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) {
    return;  // a notification whose data was already taken: nothing is lost by waiting
  }
  if (got <= 0) {
    BeginClose(listener, c, got == 0 ? "closed by the client" : "receive failed");
    return;
  }
  have += static_cast<std::size_t>(got);

  if (have < orvane::kRecordSize) {
    c.have = have;
    std::memcpy(c.part, record, have);
    return;
  }
  c.have = 0;

  // The session check and the per-address limit need the address this connection comes from
  // (looked up once per connection, and only when one of them is on); a connection that has
  // none to tell is closed like any other failed one.
  std::uint32_t peer = 0;
  if (table.NeedsPeerAddress()) {
    const std::optional<std::uint32_t> known = PeerAddress(c);
    if (!known) {
      BeginClose(listener, c, "no peer address");
      return;
    }
    peer = *known;
  }

  orvane::RequestRecord request;
  std::memcpy(&request, record, sizeof request);
  const bool login = orvane::CommandKind(request.command) == orvane::CMD_LOGIN;
  orvane::DeviceCallTicket ticket;
  if (table.PrepareRequest(request, peer, ticket)) {
    HandOver(listener, table, c, request, ticket);
    return;
  }
  if (SendAnswer(listener, c, request) || !login || request.result != orvane::RESULT_OK) return;
  // A login whose host never learns its index would stay an orphan session: undone.
  if (const orvane::ClientRecord* client = table.Client(request.value))
    table.UndoLogin(request.value, client->login_serial);
}

// A call back from the box (or answered busy unbegun) goes to its own connection only: the
// handle may belong to a later connection by now, which the serial tells apart. Answered, the
// connection reads its next record if a read event came while the call was out.
void AnswerFromBox(Listener& listener, orvane::ClientTable& table, const orvane::BoxJob& job) {
  orvane::Connection* c = listener.connections.Find(static_cast<SOCKET>(job.handle));
  const bool same = c != nullptr && c->serial == job.connection_serial && !c->closing;
  if (same) c->in_box = false;
  if (same && SendAnswer(listener, *c, job.record)) {
    if (c->read_held) {
      c->read_held = false;
      ReadRecord(listener, table, *c);
    }
    return;
  }
  if (!job.begun) return;  // answered busy unbegun: nothing was done
  const orvane::RequestRecord& r = job.record;
  Log(listener, "A device call was carried out, but its answer could not be sent: function " +
                    std::to_string(r.param1) + " for " +
                    orvane::Workstation(r.computer_name, r.user_name) +
                    ", which had closed its connection (a repeat of the call is possible)");
}

}  // namespace

bool StartListener(Listener& listener, HWND main_window, const orvane::Settings& settings,
                   orvane::EventLog& log, SocketStartError& error) {
  listener.log = &log;
  listener.cap = orvane::ConnectionCap(settings.MaxConnections);
  listener.timeout_ms = settings.ConnectionTimeout * 1000u;
  std::optional<orvane::AllowList> allow = orvane::ParseAllowList(settings.Allow);
  listener.allow_unreadable = !allow;
  listener.allow = allow ? std::move(*allow) : orvane::AllowList::LoopbackOnly();
  OpenCloseTrace(listener);

  return OpenListening(listener, main_window, orvane::kServerPort, WM_SOCKET_ACCEPT,
                       WM_SOCKET_CLOSE, error);
}

void OnSocketAccept(Listener& listener, SOCKET listening) {
  OnAcceptEvent(listener, listening, [&] { return AcceptOne(listener); });
}

void OnSocketRead(Listener& listener, orvane::ClientTable& table, SOCKET connection, LPARAM event) {
  orvane::Connection* c = listener.connections.Find(connection);
  if (!c || c->closing) return;  // queued before its close began
  if (WSAGETSELECTEVENT(event) == FD_CLOSE) {
    // Closed at once, but forgotten only when the posted WM_SOCKET_CLOSE comes round: a new
    // connection that gets the handle meanwhile waits unselected (Admit), so that a message of
    // the old socket still queued (the system may post a close event twice, for the peer's
    // close and its reset) finds the entry closing and is ignored, never the new connection.
    BeginClose(listener, *c, "close event", true);
    return;
  }
  if (c->in_box) {
    c->read_held = true;  // read once the box's answer is sent (AnswerFromBox)
    return;
  }
  ReadRecord(listener, table, *c);
}

void OnBoxDone(Listener& listener, orvane::ClientTable& table) {
  if (listener.box == nullptr) return;
  std::vector<orvane::BoxJob> done;
  listener.box->TakeDone(done);
  for (const orvane::BoxJob& job : done) {
    table.FinishDeviceCall(job.ticket, job.record.result);
    if (job.id == listener.box_notes.slow_id)
      Log(listener, "The box answered after " +
                        std::to_string((job.ended_at - job.started_at + 500) / 1000) + " s");
    AnswerFromBox(listener, table, job);
  }
}

void RunBoxHousekeeping(Listener& listener, orvane::ClientTable& table, std::uint32_t now,
                        std::uint32_t queue_timeout_s) {
  if (listener.box == nullptr) return;
  OnBoxDone(listener, table);  // answers whose message could not be posted
  BoxNotes& notes = listener.box_notes;
  if (queue_timeout_s != 0) {
    std::vector<orvane::BoxJob> expired;
    listener.box->TakeExpired(now, queue_timeout_s * 1000u, expired);
    for (orvane::BoxJob& job : expired) {
      job.record.result = orvane::RESULT_BOX_BUSY;
      AnswerFromBox(listener, table, job);
    }
  }
  orvane::BoxJob running;
  orvane::SystemTime started;
  if (listener.box->Running(running, started) && running.id != notes.slow_id &&
      static_cast<std::int32_t>(now - running.started_at) >= static_cast<std::int32_t>(kBoxSlowCallMs)) {
    notes.slow_id = running.id;
    const orvane::RequestRecord& r = running.record;
    Log(listener, "The box has not answered for 5 s: function " + std::to_string(r.param1) +
                      " from " + orvane::Workstation(r.computer_name, r.user_name));
  }
  constexpr std::uint32_t kCountLineMs = 60000;
  if (notes.not_started != 0 &&
      (!notes.count_written || now - notes.count_written_at >= kCountLineMs)) {
    Log(listener, std::to_string(notes.not_started) +
                      " device calls not carried out: their workstations gave up waiting");
    notes.not_started = 0;
    notes.count_written = true;
    notes.count_written_at = now;
  }
}

std::optional<std::uint32_t> PeerAddress(orvane::Connection& connection) {
  if (!connection.peer_known) {
    const std::optional<std::uint32_t> peer = LookUpPeer(static_cast<SOCKET>(connection.handle));
    if (!peer) return std::nullopt;
    connection.peer_known = true;
    connection.peer = *peer;
  }
  return connection.peer;
}

void OnSocketClose(Listener& listener) {
  listener.closes.Arrived([&](SOCKET s) {
    orvane::Connection* c = listener.connections.Find(s);
    if (c && c->closing) EndConnection(listener, *c);
  });
}

void RunListenerHousekeeping(Listener& listener, std::uint32_t now) {
  if (listener.listening == INVALID_SOCKET) return;
  RunAcceptHousekeeping(listener, now, [&] { return AcceptOne(listener); });
  if (listener.timeout_ms != 0) {
    // A connection whose call is with the box is not idle: it waits afresh.
    while (orvane::Connection* c = listener.connections.FirstTimedOut(now, listener.timeout_ms)) {
      if (c->in_box)
        listener.connections.Answered(*c, now);
      else
        BeginClose(listener, *c, "timed out");
    }
  }
  listener.refusals.Prune(now);
}

void StopWinsock(Listener& listener) {
  listener.connections.Clear();
  if (listener.close_trace != INVALID_HANDLE_VALUE) CloseHandle(listener.close_trace);
  listener.close_trace = INVALID_HANDLE_VALUE;
  listener.closes.Clear();
  listener.listening = INVALID_SOCKET;
  WSACleanup();
}
