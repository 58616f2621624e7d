#include "web_server.h"

#include <cstring>

#include "event_log.h"
#include "start_failure.h"
#include "win32_util.h"

namespace {

constexpr std::uint32_t kLoopback = 0x7F000001;  // 127.0.0.1

void Log(WebServer& web, const std::string& line) {
  if (web.log) web.log->WriteLog(line);
}

// Notifications are cancelled and the entry marked, so that events already queued for it
// are ignored; the socket is closed when WM_WEB_CLOSE comes round, after every message queued
// before it, so that its handle cannot come back meanwhile with a new socket.
void BeginClose(WebServer& web, SOCKET s, WebConnection& c) {
  c.closing = true;
  web.closes.Defer(s);
}

bool Permitted(WebServer& web, std::uint32_t peer, std::uint32_t local) {
  if (!web.this_pc_only) return web.allow.Permits(peer);
  // A connection from this PC to one of its own addresses comes from that address.
  return peer == kLoopback || peer == local;
}

// Sends what is left of the answer; once it is all out, ends the sending side and closes. A
// full send buffer waits for FD_WRITE.
void SendAnswer(WebServer& web, SOCKET s, WebConnection& c) {
  while (c.sent < c.out.size()) {
    const int n = send(s, c.out.data() + c.sent, static_cast<int>(c.out.size() - c.sent), 0);
    if (n == SOCKET_ERROR) {
      if (WSAGetLastError() == WSAEWOULDBLOCK) return;
      BeginClose(web, s, c);
      return;
    }
    c.sent += static_cast<std::size_t>(n);
  }
  shutdown(s, SD_SEND);
  BeginClose(web, s, c);
}

// The same body for every /status.json within kStatusJsonMs of its building: however many ask,
// the state is read and the JSON built at most four times a second.
std::string StatusJson(WebServer& web) {
  const std::uint32_t now = GetTickCount();
  if (web.json_ready && now - web.json_built < kStatusJsonMs) return web.json;
  orvane::StatusSnapshot snapshot;
  web.source->Fill(snapshot);
  orvane::ConvertTexts(snapshot, AnsiToUtf8);
  web.json = orvane::BuildStatusJson(snapshot);
  web.json_built = now;
  web.json_ready = true;
  return web.json;
}

// What the server decides about a head that reads: its Host first, then its address's rate.
orvane::Gate GateOf(WebServer& web, const WebConnection& c) {
  if (!orvane::NamesThisServer(c.reader.request().host, web.hosts, c.local) &&
      !(c.reader.request().host.empty() && c.reader.request().version == "HTTP/1.0"))
    return orvane::Gate::kWrongHost;
  if (!web.requests.Admit(c.peer, GetTickCount())) return orvane::Gate::kTooManyRequests;
  return orvane::Gate::kOpen;
}

void ReadRequest(WebServer& web, SOCKET s, WebConnection& c) {
  // What the head can still take, and one byte more to tell one too large; once the head is
  // read, further bytes are taken and dropped.
  char buf[4096];
  const std::size_t room = c.reader.state() == orvane::http::ReadState::kNeedMore
                               ? std::min(sizeof buf, c.reader.Room())
                               : sizeof buf;
  const int got = recv(s, buf, static_cast<int>(room), 0);
  if (got == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) return;
  if (got <= 0) {
    BeginClose(web, s, c);  // closed by the peer before its answer, or failed
    return;
  }
  if (!c.out.empty()) return;
  const orvane::http::ReadState state = c.reader.Feed(std::string_view(buf, got));
  if (state == orvane::http::ReadState::kNeedMore) return;
  const orvane::Gate gate =
      state == orvane::http::ReadState::kComplete ? GateOf(web, c) : orvane::Gate::kOpen;
  c.out = orvane::BuildResponse(state, c.reader.request(), gate, [&] { return StatusJson(web); });
  if (gate == orvane::Gate::kTooManyRequests) {  // sent by the housekeeping, later
    c.held = true;
    c.answer_at = GetTickCount() + kTooManyRequestsDelayMs;
    return;
  }
  SendAnswer(web, s, c);
}

// One accept. A failed one may end the notifications: the housekeeping tick tries again.
AcceptResult AcceptOne(WebServer& web) {
  sockaddr_in peer{};
  SOCKET s = INVALID_SOCKET;
  int error = 0;
  const AcceptResult r = AcceptNext(web.listening, &peer, s, error);
  if (r == AcceptResult::kFailed) web.accept_retry.Failed(GetTickCount());
  if (r != AcceptResult::kTaken || s == INVALID_SOCKET) return r;
  const std::uint32_t address = ntohl(peer.sin_addr.s_addr);
  const std::uint32_t now = GetTickCount();
  sockaddr_in local{};
  int local_length = sizeof local;
  if (getsockname(s, reinterpret_cast<sockaddr*>(&local), &local_length) == SOCKET_ERROR) {
    closesocket(s);
    return AcceptResult::kTaken;
  }
  // Never selected, so nothing is queued for it: closed at once.
  if (!Permitted(web, address, ntohl(local.sin_addr.s_addr))) {
    closesocket(s);
    if (web.refusals.ShouldLog(address, now))
      Log(web, "Status page connection refused from " + orvane::FormatIpv4(address));
    return AcceptResult::kTaken;
  }
  // The open connections, and which of them would give way to this one.
  std::vector<orvane::PageSlot> slots;
  std::vector<SOCKET> sockets;
  for (const auto& [other, c] : web.connections) {
    if (c.closing) continue;
    // Being answered: a head read and not held back; a held 429 gives way like a slow sender.
    slots.push_back(
        {c.peer, c.opened, c.reader.state() != orvane::http::ReadState::kNeedMore && !c.held});
    sockets.push_back(other);
  }
  const orvane::SlotDecision place = orvane::PlaceNewcomer(slots, address, now);
  if (place.kind == orvane::SlotDecision::kRefuse ||
      WSAAsyncSelect(s, web.window, WM_WEB_SOCKET, FD_READ | FD_WRITE | FD_CLOSE) == SOCKET_ERROR) {
    closesocket(s);
    return AcceptResult::kTaken;
  }
  if (place.kind == orvane::SlotDecision::kAdmitAfterClosing)
    BeginClose(web, sockets[place.victim], web.connections[sockets[place.victim]]);
  WebConnection& c = web.connections[s];
  c.opened = now;
  c.peer = address;
  c.local = orvane::FormatIpv4(ntohl(local.sin_addr.s_addr));
  return AcceptResult::kTaken;
}

// The names of this PC a Host may give: localhost, the loopback address, the computer's
// NetBIOS, DNS and full DNS names, and those of [Web] Hosts.
void GatherHostNames(WebServer& web, const orvane::Settings& settings) {
  web.hosts.port = settings.WebPort;
  web.hosts.names = {"localhost", "127.0.0.1"};
  const COMPUTER_NAME_FORMAT formats[] = {ComputerNameNetBIOS, ComputerNameDnsHostname,
                                          ComputerNameDnsFullyQualified};
  for (COMPUTER_NAME_FORMAT format : formats) {
    char name[256] = {};
    DWORD size = sizeof name;
    if (GetComputerNameExA(format, name, &size) && size > 0) web.hosts.names.emplace_back(name, size);
  }
  std::vector<std::string> refused;
  for (std::string& name : orvane::ParseHostList(settings.WebHosts, refused))
    web.hosts.names.push_back(std::move(name));
  for (std::string entry : refused) {
    entry = entry.substr(0, 40);
    for (char& c : entry)
      if (static_cast<unsigned char>(c) < 0x20) c = '?';  // the log line stays one line
    Log(web, "Setting Hosts in [Web]: \"" + entry + "\" is not a host name and is ignored");
  }
}

}  // namespace

std::string AnsiToUtf8(const std::string& ansi) {
  return orvane::WideToMultiByte(orvane::AnsiToWide(ansi), CP_UTF8);
}

bool StartWebServer(WebServer& web, HWND main_window, const orvane::Settings& settings,
                    orvane::EventLog& log, orvane::StatusSource& source) {
  if (settings.WebPort == 0) return false;
  web.log = &log;
  web.source = &source;
  web.this_pc_only = settings.WebAllow.empty();
  // Read at load time already: a list that did not read was emptied there.
  if (!web.this_pc_only)
    web.allow = orvane::ParseAllowList(settings.WebAllow).value_or(orvane::AllowList::LoopbackOnly());
  const std::string port = std::to_string(settings.WebPort);
  GatherHostNames(web, settings);

  SocketStartError error;
  if (!OpenListening(web, main_window, static_cast<std::uint16_t>(settings.WebPort),
                     WM_WEB_ACCEPT, WM_WEB_CLOSE, error)) {
    // A warning of the start: the page the operator expects is not there.
    web.log->WriteWarning("Status page cannot use port " + port + ": " +
                          DescribeSocketStart(error).call + " failed, WSAGetLastError " +
                          std::to_string(error.number));
    return false;
  }
  Log(web, "Status page on port " + port +
               (web.this_pc_only ? std::string(" for this PC only") : " for " + settings.WebAllow));
  return true;
}

void OnWebAccept(WebServer& web, SOCKET listening) {
  OnAcceptEvent(web, listening, [&] { return AcceptOne(web); });
}

void OnWebSocket(WebServer& web, SOCKET connection, LPARAM event) {
  auto it = web.connections.find(connection);
  if (it == web.connections.end() || it->second.closing) return;  // queued before its close
  WebConnection& c = it->second;
  switch (WSAGETSELECTEVENT(event)) {
    case FD_READ:
      ReadRequest(web, connection, c);
      break;
    case FD_WRITE:
      if (!c.out.empty() && !c.held) SendAnswer(web, connection, c);
      break;
    default:  // FD_CLOSE: the peer went before its answer was out
      BeginClose(web, connection, c);
      break;
  }
}

void OnWebClose(WebServer& web) {
  web.closes.Arrived([&](SOCKET s) {
    auto it = web.connections.find(s);
    if (it == web.connections.end() || !it->second.closing) return;
    closesocket(s);
    web.connections.erase(it);
  });
}

void RunWebHousekeeping(WebServer& web, std::uint32_t now) {
  if (web.listening == INVALID_SOCKET) return;
  RunAcceptHousekeeping(web, now, [&] { return AcceptOne(web); });
  for (auto& [s, c] : web.connections) {
    if (c.closing) continue;
    if (now - c.opened >= kWebConnectionMs) {
      BeginClose(web, s, c);
    } else if (c.held && static_cast<std::int32_t>(now - c.answer_at) >= 0) {
      c.held = false;
      SendAnswer(web, s, c);
    }
  }
  web.refusals.Prune(now);
}

void StopWebServer(WebServer& web) {
  web.connections.clear();
  web.closes.Clear();
  web.listening = INVALID_SOCKET;
}
