#include "server_search.h"

#include <iphlpapi.h>

#include <algorithm>

#include "search_datagram.h"

namespace search = orvane::search;

namespace {

bool IsLoopback(std::uint32_t address) { return (address >> 24) == 127; }

}  // namespace

std::vector<std::uint32_t> SearchTargets() {
  std::vector<std::uint32_t> targets;
  ULONG size = 0;
  std::vector<unsigned char> buffer;
  // The list may grow between the two calls: asked again with the size it says.
  DWORD rc = GetAdaptersInfo(nullptr, &size);
  for (int tries = 0; rc == ERROR_BUFFER_OVERFLOW && tries < 3; ++tries) {
    buffer.resize(size);
    rc = GetAdaptersInfo(reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data()), &size);
  }
  if (rc == NO_ERROR && !buffer.empty()) {
    for (auto* a = reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data()); a; a = a->Next) {
      for (IP_ADDR_STRING* ip = &a->IpAddressList; ip; ip = ip->Next) {
        const unsigned long address = inet_addr(ip->IpAddress.String);
        const unsigned long mask = inet_addr(ip->IpMask.String);
        if (address == INADDR_NONE || address == 0 || mask == 0) continue;
        targets.push_back(ntohl(address) | ~ntohl(mask));
      }
    }
  }
  targets.push_back(INADDR_BROADCAST);
  // A server on this computer, which a broadcast may not reach (a computer without a network).
  targets.push_back(INADDR_LOOPBACK);
  std::vector<std::uint32_t> unique;
  for (std::uint32_t t : targets)
    if (std::find(unique.begin(), unique.end(), t) == unique.end()) unique.push_back(t);
  return unique;
}

bool ServerSearch::Start(HWND window, UINT message) {
  Stop();
  found_.clear();
  // Tells this search's answers from late ones to an earlier search.
  nonce_ = GetTickCount() ^ (GetCurrentProcessId() << 16);
  sock_ = socket(AF_INET, SOCK_DGRAM, 0);
  if (sock_ == INVALID_SOCKET) return false;
  const BOOL on = TRUE;
  setsockopt(sock_, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on), sizeof on);
  if (WSAAsyncSelect(sock_, window, message, FD_READ) == SOCKET_ERROR) {
    const int error = WSAGetLastError();
    Stop();
    WSASetLastError(error);
    return false;
  }
  const search::Datagram d = search::EncodeSearch(nonce_);
  int sent = 0, error = 0;
  for (std::uint32_t target : SearchTargets()) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(target);
    to.sin_port = htons(search::kSearchPort);
    // An interface without a route for a broadcast refuses it; the others still go out.
    if (sendto(sock_, reinterpret_cast<const char*>(d.data()), static_cast<int>(d.size()), 0,
               reinterpret_cast<const sockaddr*>(&to), sizeof to) == SOCKET_ERROR) {
      error = WSAGetLastError();
    } else {
      ++sent;
    }
  }
  if (sent == 0) {
    Stop();
    WSASetLastError(error);
    return false;
  }
  return true;
}

void ServerSearch::OnReadable(SOCKET sock) {
  if (sock != sock_ || sock_ == INVALID_SOCKET) return;
  // Bounded, so that a flood cannot hold the dialog; a read re-enables the event for the rest.
  for (int i = 0; i < 256; ++i) {
    unsigned char data[search::kSearchDatagramSize + 1];
    sockaddr_in from{};
    int from_length = sizeof from;
    const int got = recvfrom(sock_, reinterpret_cast<char*>(data), sizeof data, 0,
                             reinterpret_cast<sockaddr*>(&from), &from_length);
    if (got == SOCKET_ERROR) {
      const int error = WSAGetLastError();
      if (error == WSAEMSGSIZE || error == WSAECONNRESET) continue;
      return;  // WSAEWOULDBLOCK: all taken
    }
    const std::optional<search::Answer> a =
        search::DecodeAnswer(data, static_cast<std::size_t>(got));
    if (!a || a->nonce != nonce_) continue;
    // The address the server says it was reached on; the sender's when it could not tell.
    const std::uint32_t address = a->address != 0 ? a->address : ntohl(from.sin_addr.s_addr);
    // One row per server: a server on this computer answers on loopback and on the LAN, and
    // its LAN address is the one other workstations know it by too.
    const FoundServer server{a->computer_name, address, a->takes_logins};
    const auto same = std::find_if(found_.begin(), found_.end(), [&](const FoundServer& f) {
      return f.address == address ||
             (f.name == server.name && (IsLoopback(f.address) || IsLoopback(address)));
    });
    if (same == found_.end()) {
      found_.push_back(server);
    } else if (IsLoopback(same->address) && !IsLoopback(address)) {
      *same = server;
    }
  }
}

void ServerSearch::Stop() {
  if (sock_ != INVALID_SOCKET) closesocket(sock_);
  sock_ = INVALID_SOCKET;
}
