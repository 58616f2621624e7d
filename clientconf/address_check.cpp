/*
 * Finds out without blocking whether a server answers at an address, as a chain of steps driven by
 * window messages. Start goes straight to Connect for a dotted address, or through a name lookup
 * whose end OnLookup turns into Connect; OnSocket then sends the request and gathers the answer.
 * An empty optional means the check goes on or the message was not its own, while an outcome means
 * it has ended and Finish has released the lookup and the socket. CheckOutcomeLine puts that
 * outcome into words.
 */
#include "address_check.h"

#include <cstring>

using orvane::RequestRecord;

namespace {

// A logout of the highest client index, which is held only when the table is full, under
// names no workstation has: answered 8197 (or 8198), and nothing changes.
RequestRecord CheckRecord() {
  RequestRecord r{};
  r.command = orvane::MakeCommand(orvane::CMD_LOGOUT, 0xFFFF);
  // The lengths count the terminating zero: 10 letters and 1 here, 13 characters and 1 below.
  std::memcpy(r.computer_name, "CLIENTCONF", 11);
  std::memcpy(r.user_name, "address check", 14);
  orvane::ScrambleParams(r);
  return r;
}

}  // namespace

std::optional<CheckOutcome> AddressCheck::Start(HWND window, UINT lookup_message,
                                                UINT socket_message, const char* text) {
  // Ends an earlier check first, so that its handle and socket are not lost when the members are
  // overwritten.
  Cancel();
  window_ = window;
  socket_message_ = socket_message;
  have_ = 0;
  const unsigned long address = inet_addr(text);
  if (address != INADDR_NONE) return Connect(address);
  // The lookup fills host_ after this call has returned, so the buffer has to be a member and not
  // a local.
  lookup_ = WSAAsyncGetHostByName(window, lookup_message, text, host_, sizeof host_);
  if (lookup_ == nullptr) return Finish({false, WSAGetLastError()});
  return std::nullopt;
}

std::optional<CheckOutcome> AddressCheck::OnLookup(WPARAM wparam, LPARAM lparam) {
  // A message already queued when its lookup was cancelled can still arrive; its handle no longer
  // matches and it is dropped.
  if (lookup_ == nullptr || reinterpret_cast<HANDLE>(wparam) != lookup_) return std::nullopt;
  // The request is over, so the handle is cleared before Finish or a later Cancel could try to
  // cancel it.
  lookup_ = nullptr;
  if (WSAGETASYNCERROR(lparam) != 0) return Finish({false, WSAGETASYNCERROR(lparam)});
  const auto* entry = reinterpret_cast<const hostent*>(host_);
  if (entry->h_addrtype != AF_INET || entry->h_length != 4 || entry->h_addr_list[0] == nullptr)
    return Finish({false, WSANO_DATA});
  std::uint32_t address;
  std::memcpy(&address, entry->h_addr_list[0], sizeof address);
  return Connect(address);
}

std::optional<CheckOutcome> AddressCheck::Connect(std::uint32_t address_network_order) {
  sock_ = socket(AF_INET, SOCK_STREAM, 0);
  if (sock_ == INVALID_SOCKET) return Finish({false, WSAGetLastError()});
  // This also makes the socket non-blocking, so it comes before connect, which then normally
  // reports WSAEWOULDBLOCK instead of waiting.
  if (WSAAsyncSelect(sock_, window_, socket_message_, FD_CONNECT | FD_READ | FD_CLOSE) ==
      SOCKET_ERROR)
    return Finish({false, WSAGetLastError()});
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = address_network_order;
  to.sin_port = htons(orvane::kServerPort);
  if (connect(sock_, reinterpret_cast<const sockaddr*>(&to), sizeof to) == SOCKET_ERROR &&
      WSAGetLastError() != WSAEWOULDBLOCK)
    return Finish({false, WSAGetLastError()});
  return std::nullopt;  // FD_CONNECT follows
}

std::optional<CheckOutcome> AddressCheck::OnSocket(WPARAM wparam, LPARAM lparam) {
  if (sock_ == INVALID_SOCKET || static_cast<SOCKET>(wparam) != sock_) return std::nullopt;
  const int error = WSAGETSELECTERROR(lparam);
  switch (WSAGETSELECTEVENT(lparam)) {
    case FD_CONNECT: {
      if (error != 0) return Finish({false, error});
      const RequestRecord r = CheckRecord();
      // 76 bytes on a fresh connection fit its send buffer: sent whole or not at all.
      if (send(sock_, reinterpret_cast<const char*>(&r), sizeof r, 0) != sizeof r)
        return Finish({false, WSAGetLastError()});
      return std::nullopt;
    }
    case FD_READ: {
      // TCP may deliver the answer in pieces: with 30 bytes held, this asks for the remaining
      // sizeof answer_ - 30 and stores them behind those.
      const int got = recv(sock_, reinterpret_cast<char*>(answer_ + have_),
                           static_cast<int>(sizeof answer_ - have_), 0);
      if (got == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) return std::nullopt;
      if (got <= 0)
        return Finish({false, got == 0 ? static_cast<int>(orvane::RESULT_SERVER_CLOSED)
                                       : WSAGetLastError()});
      have_ += static_cast<std::size_t>(got);
      // Only the length counts: a whole record proves that a server is there, whatever result code
      // it carries.
      if (have_ == sizeof answer_) return Finish({true, 0});
      return std::nullopt;
    }
    case FD_CLOSE:
      return Finish({false, error != 0 ? error : static_cast<int>(orvane::RESULT_SERVER_CLOSED)});
  }
  return std::nullopt;
}

// The caller's WSAGetLastError() is evaluated before this body runs, so the clean-up cannot
// overwrite the error reported.
std::optional<CheckOutcome> AddressCheck::Finish(CheckOutcome outcome) {
  Cancel();
  return outcome;
}

void AddressCheck::Cancel() {
  if (lookup_ != nullptr) WSACancelAsyncRequest(lookup_);
  lookup_ = nullptr;
  if (sock_ != INVALID_SOCKET) closesocket(sock_);
  sock_ = INVALID_SOCKET;
}

std::wstring CheckOutcomeLine(const CheckOutcome& outcome) {
  if (outcome.answered) return L"The server answered.";
  const wchar_t* words;
  switch (outcome.error) {
    case orvane::RESULT_SERVER_CLOSED:
      words = L"the connection was closed without an answer (is this workstation allowed?)";
      break;
    case WSAECONNREFUSED:
      words = L"the connection was refused; nothing listens on port 7109 there";
      break;
    case WSAETIMEDOUT:
      words = L"timed out after 3 seconds";
      break;
    case WSAENETUNREACH:
    case WSAEHOSTUNREACH:
    case WSAENETDOWN:
    case WSAEHOSTDOWN:
      words = L"no route to that address";
      break;
    case WSAHOST_NOT_FOUND:
    case WSATRY_AGAIN:
    case WSANO_RECOVERY:
    case WSANO_DATA:
      words = L"the name was not found";
      break;
    case WSAECONNRESET:
    case WSAECONNABORTED:
      words = L"the connection was reset";
      break;
    default:
      words = L"the server could not be reached";
      break;
  }
  wchar_t line[160];
  // The longest text fits: 27 characters before the words, 74 for the closed connection and 9 for
  // " (20482)." make 110 of the 160.
  wsprintfW(line, L"The server did not answer: %s (%d).", words, outcome.error);
  return line;
}
