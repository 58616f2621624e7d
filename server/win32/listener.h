// The server's TCP side: Windows Sockets 1.1 with asynchronous selection, so that every
// socket event arrives as a message of the main window and is handled on its one thread.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "request_record.h"

namespace orvane {
class ClientTable;
}

// Private messages the socket library sends to the main window.
constexpr UINT WM_SOCKET_ACCEPT = WM_USER + 10;  // wParam: listening socket; lParam: event, error
constexpr UINT WM_SOCKET_READ = WM_USER + 11;    // wParam: connection; lParam: event, error

// TCP keeps no message boundaries: the bytes of a record that has not fully arrived are kept
// per connection until the rest comes, and dropped when the connection closes.
struct PartialRecord {
  std::size_t have = 0;
  unsigned char bytes[orvane::kRecordSize - 1] = {};
};

struct ConnectionBuffers {
  std::map<SOCKET, PartialRecord> partial;
};

// What went wrong in a start-up step, for the console to show in a message box with an OK
// button.
struct SocketStartError {
  enum class Owner { kFocusWindow, kMainWindow };
  std::wstring text;
  std::wstring caption;
  Owner owner = Owner::kMainWindow;
  std::wstring window_title;  // when not empty, the main window takes this title as well
};

// Starts Windows Sockets 1.1; false with "WSAStartup() failed" (owned by the focus window).
bool InitWinsock(SocketStartError& error);

// Opens the listening socket on port 7109 for the main window; false, with what to show, when
// any step fails.
bool StartListener(HWND main_window, SocketStartError& error);

// WM_SOCKET_ACCEPT: accepts one pending connection and selects it for read and close events.
void OnSocketAccept(HWND main_window, SOCKET listening);

// WM_SOCKET_READ: on a close event closes the connection; on a read event receives what is
// missing of the connection's current record and, once it is whole, has the table carry it
// out and sends the answer.
void OnSocketRead(ConnectionBuffers& buffers, orvane::ClientTable& table, SOCKET connection,
                  LPARAM event);

// Ends the use of Windows Sockets, which closes every socket still open.
void StopWinsock(ConnectionBuffers& buffers);
