// The search for servers on the LAN (search_datagram.h): one search datagram to the broadcast
// address of every IPv4 interface, to 255.255.255.255 and to this computer (127.0.0.1), and
// the answers that come back on the same socket, read as the socket library posts them to the
// dialog.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

struct FoundServer {
  std::string name;
  std::uint32_t address = 0;  // host byte order
  bool takes_logins = false;
};

class ServerSearch {
 public:
  ServerSearch() = default;
  ServerSearch(const ServerSearch&) = delete;
  ServerSearch& operator=(const ServerSearch&) = delete;
  ~ServerSearch() { Stop(); }

  // Sends the search; read events on its socket come to `window` as `message`. False when no
  // socket could be opened or no datagram went out; WSAGetLastError() then says why.
  bool Start(HWND window, UINT message);
  // A read event: takes every answer waiting and keeps those to this search, one per address.
  void OnReadable(SOCKET sock);
  // Closes the socket; what was found stays until the next Start.
  void Stop();
  bool Running() const { return sock_ != INVALID_SOCKET; }
  const std::vector<FoundServer>& Found() const { return found_; }

 private:
  SOCKET sock_ = INVALID_SOCKET;
  std::uint32_t nonce_ = 0;
  std::vector<FoundServer> found_;
};

// The addresses a search goes to (host byte order): each IPv4 interface's broadcast address,
// then 255.255.255.255 and 127.0.0.1, without repeats.
std::vector<std::uint32_t> SearchTargets();
