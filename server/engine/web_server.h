// The status page's server: a second listening socket on the window's socket loop
// (asynchronous selection, the one serving thread), answering each connection's one request
// from http_request.h and status_page.h and then closing it. Bounded so that it never holds
// up the device calls and no one can take it: at most kMaxWebConnections at once and
// kWebConnectionsPerAddress from one address, a slow sender giving way to a newcomer when
// the slots are taken (page_limits.h), each closed kWebConnectionMs after it was opened
// whatever it has sent, a head of at most 8 KiB, a request rate per address, a Host that
// must name this server, and /status.json built at most every kStatusJsonMs.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "allow_list.h"
#include "http_request.h"
#include "page_limits.h"
#include "refusal_log.h"
#include "server_settings.h"
#include "server_sockets.h"
#include "status_page.h"

namespace orvane {
class EventLog;
}

// Private messages of the status page's sockets to the serving window (the main window, or
// the service's message-only window).
constexpr UINT WM_WEB_ACCEPT = WM_USER + 30;  // wParam: the page's listening socket
constexpr UINT WM_WEB_SOCKET = WM_USER + 31;  // wParam: a page connection; lParam: event, error
// Posted by the page's server itself to close the connections it began to close before the
// post, once every message queued for them has been seen (DeferredClose). No parameters.
constexpr UINT WM_WEB_CLOSE = WM_USER + 32;

constexpr std::uint32_t kWebConnectionMs = 5000;
// The body of /status.json is served again as built for this long.
constexpr std::uint32_t kStatusJsonMs = 250;
// A request over its address's rate gets its 429 this much later: a flood from one address,
// which holds at most kWebConnectionsPerAddress connections, then costs a few a second.
constexpr std::uint32_t kTooManyRequestsDelayMs = 1000;

struct WebConnection {
  std::uint32_t opened = 0;  // tick
  std::uint32_t peer = 0;    // IPv4, host byte order
  std::string local;         // the address it reached, "a.b.c.d": a name of this server
  orvane::http::RequestReader reader;
  std::string out;  // the answer, once built
  std::size_t sent = 0;
  bool held = false;           // a 429 waiting for its time (answer_at)
  std::uint32_t answer_at = 0;
  bool closing = false;  // its close message is posted: its events are ignored
};

// Its listening socket (ListeningSocket) closes its connections with WM_WEB_CLOSE.
struct WebServer : ListeningSocket {
  orvane::EventLog* log = nullptr;
  orvane::StatusSource* source = nullptr;
  bool this_pc_only = true;  // Allow empty: 127.0.0.1 and the PC's own addresses
  orvane::AllowList allow;
  orvane::RefusalLog refusals;
  orvane::PageHosts hosts;  // the names a request's Host may give
  orvane::PageRequestLimit requests;
  std::string json;          // the latest /status.json body
  std::uint32_t json_built = 0;
  bool json_ready = false;
  std::unordered_map<SOCKET, WebConnection> connections;
};

// With settings.WebPort set, opens the page's listening socket on every address of this PC
// for the serving window and logs "Status page on port N"; a port that cannot be opened is
// logged and the server goes on without the page. False when there is no page.
bool StartWebServer(WebServer& web, HWND main_window, const orvane::Settings& settings,
                    orvane::EventLog& log, orvane::StatusSource& source);

// WM_WEB_ACCEPT, WM_WEB_SOCKET and WM_WEB_CLOSE.
void OnWebAccept(WebServer& web, SOCKET listening);
void OnWebSocket(WebServer& web, SOCKET connection, LPARAM event);
void OnWebClose(WebServer& web);

// The housekeeping tick (GetTickCount): closes the connections open kWebConnectionMs or
// longer, posts close messages that did not go out, retries a failed accept when due, else
// accepts once (RunAcceptHousekeeping), and forgets refusals an hour old.
void RunWebHousekeeping(WebServer& web, std::uint32_t now);

// Forgets every connection; the sockets themselves go when the socket library ends.
void StopWebServer(WebServer& web);

// A text of the ANSI code page as UTF-8 (the page's encoding).
std::string AnsiToUtf8(const std::string& ansi);
