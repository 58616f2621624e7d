// The check after OK: whether a server answers at the address just stored. One harmless
// exchange on TCP port 7109, a logout of a client index nobody holds (every server answers it
// with 8197 and changes nothing), driven by socket events posted to the dialog; the dialog's
// timer bounds it.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstddef>
#include <optional>
#include <string>

#include "request_record.h"

// How long the check waits for the answer, the name lookup and the connection included.
constexpr UINT kAddressCheckMs = 3000;

struct CheckOutcome {
  bool answered = false;
  // When not answered: a Windows Sockets error number, or RESULT_SERVER_CLOSED (20482, as the
  // client library says) for a connection closed without a whole answer.
  int error = 0;
};

class AddressCheck {
 public:
  AddressCheck() = default;
  AddressCheck(const AddressCheck&) = delete;
  AddressCheck& operator=(const AddressCheck&) = delete;
  ~AddressCheck() { Cancel(); }

  // Starts the check of `text`, a dotted address or a host name (looked up first, without
  // blocking). The lookup's end comes to `window` as `lookup_message`, the socket's events as
  // `socket_message`. An outcome at once when the check cannot start.
  std::optional<CheckOutcome> Start(HWND window, UINT lookup_message, UINT socket_message,
                                    const char* text);
  // The lookup ended (wParam: its handle, lParam: its error and size).
  std::optional<CheckOutcome> OnLookup(WPARAM wparam, LPARAM lparam);
  // A socket event (wParam: the socket, lParam: event and error).
  std::optional<CheckOutcome> OnSocket(WPARAM wparam, LPARAM lparam);
  // Ends the lookup or closes the socket.
  void Cancel();
  bool Running() const { return lookup_ != nullptr || sock_ != INVALID_SOCKET; }

 private:
  std::optional<CheckOutcome> Connect(std::uint32_t address_network_order);
  std::optional<CheckOutcome> Finish(CheckOutcome outcome);

  HWND window_ = nullptr;
  UINT socket_message_ = 0;
  HANDLE lookup_ = nullptr;
  char host_[MAXGETHOSTSTRUCT] = {};
  SOCKET sock_ = INVALID_SOCKET;
  unsigned char answer_[orvane::kRecordSize] = {};
  std::size_t have_ = 0;
};

// The confirmation's second line for an outcome: "The server answered." or the failure in
// words with its code. A timed-out check is error WSAETIMEDOUT.
std::wstring CheckOutcomeLine(const CheckOutcome& outcome);
