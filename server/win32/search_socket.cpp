#include "search_socket.h"

#include <cstdio>

#include "client_table.h"
#include "event_log.h"
#include "orvane_version.h"
#include "search_datagram.h"

namespace {

namespace search = orvane::search;

// Datagrams taken per notification: enough that a burst costs few messages, few enough that
// requests queued behind it wait little.
constexpr int kMostPerEvent = 16;

// The address of this computer that answers `peer`: the one the system would send from, found
// by connecting a scratch UDP socket (nothing is sent). A search that came as a broadcast has
// reached no single address of ours; this is the one the workstation should store.
std::uint32_t AddressFacing(const sockaddr_in& peer) {
  std::uint32_t address = 0;
  SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
  if (s == INVALID_SOCKET) return 0;
  sockaddr_in local{};
  int length = sizeof local;
  if (connect(s, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&local), &length) == 0)
    address = ntohl(local.sin_addr.s_addr);
  closesocket(s);
  return address;
}

void Answer(SearchSocket& search, const orvane::ClientTable& table, const sockaddr_in& peer,
            std::uint32_t nonce) {
  search::Answer a;
  a.nonce = nonce;
  a.address = AddressFacing(peer);
  a.version[0] = ORVANE_VERSION_MAJOR;
  a.version[1] = ORVANE_VERSION_MINOR;
  a.version[2] = ORVANE_VERSION_PATCH;
  // A login is taken while the table has an index left to give.
  a.takes_logins = static_cast<std::uint32_t>(table.TotalUserCount()) <= orvane::kMaxClientIndex;
  a.computer_name = search.computer_name;
  const search::Datagram d = search::EncodeAnswer(a);
  // A send that fails (a full buffer) is an answer lost, as on any datagram network.
  sendto(search.sock, reinterpret_cast<const char*>(d.data()), static_cast<int>(d.size()), 0,
         reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
}

}  // namespace

void StartSearchSocket(SearchSocket& search, HWND main_window, const orvane::Settings& settings,
                       const orvane::AllowList& allow, orvane::EventLog& log) {
  search.window = main_window;
  search.log = &log;
  search.allow = &allow;
  if (settings.Discovery == 0) return;
  char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = sizeof name;
  if (GetComputerNameA(name, &size)) search.computer_name.assign(name, size);

  int error = 0;
  SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
  if (s == INVALID_SOCKET) {
    error = WSAGetLastError();
  } else {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(search::kSearchPort);
    if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == SOCKET_ERROR ||
        WSAAsyncSelect(s, main_window, WM_SOCKET_SEARCH, FD_READ) == SOCKET_ERROR) {
      error = WSAGetLastError();
      closesocket(s);
      s = INVALID_SOCKET;
    }
  }
  if (s == INVALID_SOCKET) {
    log.WriteWarning("Server search off: UDP port 7109 cannot be opened (" + std::to_string(error) +
                     ")");
    return;
  }
  search.sock = s;
}

void OnSearchDatagram(SearchSocket& search, const orvane::ClientTable& table, SOCKET sock) {
  if (sock != search.sock || search.sock == INVALID_SOCKET) return;
  for (int i = 0; i < kMostPerEvent; ++i) {
    // One byte more than a search: a longer datagram reads as too long, not as a search.
    unsigned char data[search::kSearchDatagramSize + 1];
    sockaddr_in peer{};
    int peer_length = sizeof peer;
    const int got = recvfrom(sock, reinterpret_cast<char*>(data), sizeof data, 0,
                             reinterpret_cast<sockaddr*>(&peer), &peer_length);
    if (got == SOCKET_ERROR) {
      const int error = WSAGetLastError();
      if (error == WSAEMSGSIZE) {  // larger than the buffer: no search
        ++search.unanswered.malformed;
        continue;
      }
      // WSAEWOULDBLOCK: nothing more. WSAECONNRESET: an earlier answer's port was closed;
      // another read may find more.
      if (error == WSAECONNRESET) continue;
      return;
    }
    if (peer_length < static_cast<int>(sizeof peer) || peer.sin_family != AF_INET) continue;
    const std::optional<std::uint32_t> nonce =
        orvane::JudgeSearch(data, static_cast<std::size_t>(got), ntohl(peer.sin_addr.s_addr),
                            GetTickCount(), *search.allow, search.limiter, search.unanswered);
    if (nonce) Answer(search, table, peer, *nonce);
  }
}

void RunSearchHousekeeping(SearchSocket& search, std::uint32_t now) {
  if (search.sock == INVALID_SOCKET || !search.unanswered.Any()) return;
  if (search.counts_ever_logged && now - search.counts_logged < 60'000) return;
  const orvane::SearchCounts& c = search.unanswered;
  char text[160];
  std::snprintf(text, sizeof text,
                "Search datagrams not answered: %u malformed, %u not allowed, %u over the rate "
                "limit",
                c.malformed, c.not_allowed, c.limited);
  search.log->WriteLog(text);
  search.unanswered = {};
  search.counts_logged = now;
  search.counts_ever_logged = true;
}

void StopSearchSocket(SearchSocket& search) {
  if (search.sock != INVALID_SOCKET) closesocket(search.sock);
  search.sock = INVALID_SOCKET;
}
