#include "search_socket.h"

#include <process.h>

#include <cstdio>

#include "client_table.h"
#include "event_log.h"
#include "orvane_version.h"
#include "search_datagram.h"
#include "server_sockets.h"

namespace {

namespace search = orvane::search;

// Datagrams read in one turn of the thread before it looks at its stop event again.
constexpr int kMostPerTurn = 256;
// Room for a burst of searches while the thread is busy answering.
constexpr int kReceiveBuffer = 256 * 1024;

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

void Answer(SearchSocket& search, const sockaddr_in& peer, std::uint32_t nonce) {
  search::Answer a;
  a.nonce = nonce;
  a.address = AddressFacing(peer);
  a.version[0] = ORVANE_VERSION_MAJOR;
  a.version[1] = ORVANE_VERSION_MINOR;
  a.version[2] = ORVANE_VERSION_PATCH;
  a.takes_logins = InterlockedCompareExchange(&search.takes_logins, 0, 0) != 0;
  a.computer_name = search.computer_name;
  const search::Datagram d = search::EncodeAnswer(a);
  // A send that fails (a full buffer) is an answer lost, as on any datagram network.
  sendto(search.sock, reinterpret_cast<const char*>(d.data()), static_cast<int>(d.size()), 0,
         reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
}

// One turn: the datagrams waiting, at most kMostPerTurn, each judged and perhaps answered.
void ReadWaiting(SearchSocket& search) {
  orvane::SearchCounts counts;
  for (int i = 0; i < kMostPerTurn; ++i) {
    // One byte more than a search: a longer datagram reads as too long, not as a search.
    unsigned char data[search::kSearchDatagramSize + 1];
    sockaddr_in peer{};
    int peer_length = sizeof peer;
    const int got = recvfrom(search.sock, reinterpret_cast<char*>(data), sizeof data, 0,
                             reinterpret_cast<sockaddr*>(&peer), &peer_length);
    if (got == SOCKET_ERROR) {
      const int error = WSAGetLastError();
      if (error == WSAEMSGSIZE) {  // larger than the buffer: no search
        ++counts.malformed;
        continue;
      }
      // WSAECONNRESET: an earlier answer's port was closed; another read may find more.
      if (error == WSAECONNRESET) continue;
      break;  // WSAEWOULDBLOCK: nothing more
    }
    if (peer_length < static_cast<int>(sizeof peer) || peer.sin_family != AF_INET) continue;
    const std::optional<std::uint32_t> nonce =
        orvane::JudgeSearch(data, static_cast<std::size_t>(got), ntohl(peer.sin_addr.s_addr),
                            GetTickCount(), search.allow, *search.limiter, counts);
    if (nonce) Answer(search, peer, *nonce);
  }
  InterlockedExchangeAdd(&search.malformed, static_cast<LONG>(counts.malformed));
  InterlockedExchangeAdd(&search.not_allowed, static_cast<LONG>(counts.not_allowed));
  InterlockedExchangeAdd(&search.limited, static_cast<LONG>(counts.limited));
}

unsigned __stdcall SearchThread(void* param) {
  SearchSocket& search = *static_cast<SearchSocket*>(param);
  const HANDLE waits[2] = {search.stop, search.readable};
  while (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
    // Resets the event; each read re-arms it while datagrams are left.
    WSANETWORKEVENTS events;
    WSAEnumNetworkEvents(search.sock, search.readable, &events);
    ReadWaiting(search);
  }
  return 0;
}

// The salt of the rate limit's table: different in every run.
std::uint32_t RunSalt() {
  LARGE_INTEGER counter{};
  QueryPerformanceCounter(&counter);
  return static_cast<std::uint32_t>(counter.QuadPart) ^ (GetCurrentProcessId() * 0x9E3779B1u) ^
         GetTickCount();
}

}  // namespace

void StartSearchSocket(SearchSocket& search, const orvane::Settings& settings,
                       const orvane::AllowList& allow, orvane::EventLog& log) {
  search.log = &log;
  if (settings.Discovery == 0) return;
  search.allow = allow;
  char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = sizeof name;
  if (GetComputerNameA(name, &size)) search.computer_name.assign(name, size);
  search.limiter = std::make_unique<orvane::SearchLimiter>(RunSalt());

  // Whatever is made goes into `search` at once, so that StopSearchSocket undoes a start that
  // failed half-way as it ends a whole one.
  search.readable = WSACreateEvent();
  search.stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  int error = 0;
  SocketStartError start;
  if (search.readable == WSA_INVALID_EVENT) {
    error = WSAGetLastError();
  } else {
    search.sock = StartSocket(SocketKind::kDatagram, search::kSearchPort,
                              {nullptr, 0, search.readable, FD_READ}, start);
    if (search.sock == INVALID_SOCKET) error = start.number;
  }
  if (error == 0) {
    // A buffer the system will not enlarge leaves its own: no reason to go without the search.
    const int buffer = kReceiveBuffer;
    setsockopt(search.sock, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&buffer),
               sizeof buffer);
    // _beginthreadex rather than CreateThread: the thread uses the C runtime.
    const uintptr_t thread =
        search.stop ? _beginthreadex(nullptr, 0, SearchThread, &search, 0, nullptr) : 0;
    search.thread = reinterpret_cast<HANDLE>(thread);
    if (thread == 0) error = static_cast<int>(GetLastError());
  }
  if (error == 0) return;
  StopSearchSocket(search);
  log.WriteWarning("Server search off: UDP port 7109 cannot be opened (" + std::to_string(error) +
                   ")");
}

void RunSearchHousekeeping(SearchSocket& search, const orvane::ClientTable& table,
                           std::uint32_t now) {
  if (search.sock == INVALID_SOCKET) return;
  // A login is taken while the table has an index left to give.
  const bool takes = static_cast<std::uint32_t>(table.TotalUserCount()) <= orvane::kMaxClientIndex;
  InterlockedExchange(&search.takes_logins, takes ? 1 : 0);
  if (search.counts_ever_logged && now - search.counts_logged < 60'000) return;
  orvane::SearchCounts c;
  c.malformed = static_cast<std::uint32_t>(InterlockedExchange(&search.malformed, 0));
  c.not_allowed = static_cast<std::uint32_t>(InterlockedExchange(&search.not_allowed, 0));
  c.limited = static_cast<std::uint32_t>(InterlockedExchange(&search.limited, 0));
  if (!c.Any()) return;
  char text[160];
  std::snprintf(text, sizeof text,
                "Search datagrams not answered: %u malformed, %u not allowed, %u over the rate "
                "limit",
                c.malformed, c.not_allowed, c.limited);
  search.log->WriteLog(text);
  search.counts_logged = now;
  search.counts_ever_logged = true;
}

void StopSearchSocket(SearchSocket& search) {
  // The thread's turn is short (kMostPerTurn datagrams): it sees the stop event soon.
  if (search.thread != nullptr) {
    SetEvent(search.stop);
    WaitForSingleObject(search.thread, INFINITE);
    CloseHandle(search.thread);
    search.thread = nullptr;
  }
  if (search.stop != nullptr) CloseHandle(search.stop);
  search.stop = nullptr;
  if (search.sock != INVALID_SOCKET) closesocket(search.sock);
  search.sock = INVALID_SOCKET;
  if (search.readable != WSA_INVALID_EVENT) WSACloseEvent(search.readable);
  search.readable = WSA_INVALID_EVENT;
}
