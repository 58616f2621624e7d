// orvanetcpip.dll: one call of ORVANETCPIP is one exchange with the server over a fresh TCP
// connection. Collect the workstation's names, build the request record, find the server in
// ORVANETCPIP.INI, connect, send the record, receive the answer, hand back its value word and
// return its result word.
//
// A call allocates nothing from the heap: its buffers are on the caller's stack. Two things are
// kept between calls. One is section "Options" of the file (options_cache.h), which bounds the
// wait for an answer, turns the boxes off and lets a call try a refused connection again for a
// while (a server being restarted). Everything else (the server's address above all)
// is read afresh by every call, and calls on several threads at once are otherwise
// independent. A connection or protocol failure is shown in a message box (while the
// connection is still open) and returned as a code; then the socket is closed. A process
// without a visible window station gets no box, since nobody could close it.
//
// The other is Windows Sockets: started by the first call, under a lock of its own, and kept
// for the life of the process. Ending it after each call would, whenever that was the
// process's last start-up, close the sockets of calls still running on other threads.
//
// The same source builds the 32-bit and the 64-bit library.
#include <winsock2.h>
#include <windows.h>

#include <cstring>

#include "client_config.h"
#include "client_rules.h"
#include "options_cache.h"
#include "orvane_version.h"
#include "request_record.h"

#define ORVANETCPIP_API
#include "orvanetcpip.h"

namespace {

using orvane::RequestRecord;
using orvane::client::CurrentOptions;

// The host developers' header and the wire definition must agree.
static_assert(ORVANE_RESULT_TABLE_FULL == orvane::RESULT_TABLE_FULL);
static_assert(ORVANE_RESULT_NO_MEMORY == orvane::RESULT_NO_MEMORY);
static_assert(ORVANE_RESULT_BAD_COMMAND == orvane::RESULT_BAD_COMMAND);
static_assert(ORVANE_RESULT_NO_CLIENT == orvane::RESULT_NO_CLIENT);
static_assert(ORVANE_RESULT_NOT_OWNER == orvane::RESULT_NOT_OWNER);
static_assert(ORVANE_RESULT_FREE_FAILED == orvane::RESULT_FREE_FAILED);
static_assert(ORVANE_RESULT_BOX_BUSY == orvane::RESULT_BOX_BUSY);
static_assert(ORVANE_RESULT_NO_SERVER_ADDRESS == orvane::RESULT_NO_SERVER_ADDRESS);
static_assert(ORVANE_RESULT_SERVER_CLOSED == orvane::RESULT_SERVER_CLOSED);
static_assert(ORVANE_CMD_LOGIN == orvane::CMD_LOGIN && ORVANE_CMD_LOGOUT == orvane::CMD_LOGOUT &&
              ORVANE_CMD_DEVICE == orvane::CMD_DEVICE);
static_assert(ORVANE_MAKE_COMMAND(ORVANE_CMD_LOGIN, 5) ==
              orvane::MakeCommand(orvane::CMD_LOGIN, 5));
static_assert(ORVANE_SERVER_PORT == orvane::kServerPort);
static_assert(sizeof(long) == 4, "the export takes and returns 32-bit words");
static_assert(ORVANETCPIP_VERSION == ((ORVANE_VERSION_MAJOR << 16) | (ORVANE_VERSION_MINOR << 8) |
                                      ORVANE_VERSION_PATCH),
              "the header's version is the project's");

using orvane::client_config::kFileName;
using orvane::client_config::kHostKey;
using orvane::client_config::kHostSection;
using orvane::client_config::kIpKey;
using orvane::client_config::kIpSection;
using orvane::client_config::kNotSet;

constexpr char kUnknownName[] = "Unknown";
constexpr int kMessageBufferSize = 80;
constexpr int kAddedLineSize = 512;

constexpr wchar_t kErrorCaption[] = L"Error";
constexpr wchar_t kErrorCaptionJa[] = L"エラー";
constexpr wchar_t kNoAddressText[] =
    L"Client: サーバーor IP アドレスを見つかりませんclientconf.exe でｾｯﾄｱｯﾌﾟしてください。";
constexpr wchar_t kHostCheckText[] =
    L"サーバーチェックエラー.\nサーバー名を正しくセットして下さい,"
    L"\nまた、正しく動作しているかどうかチェックして下さい.";
constexpr wchar_t kConnectText[] =
    L"Run clientconf to setup server address correctly,\nor check if the server is running.";
// The lines the boxes add below their own texts: where and what to do.
constexpr wchar_t kNoAddressAdded[] =
    L"ORVANETCPIP.INI in the Windows folder names no server: set its name or address with "
    L"clientconf.exe.";
constexpr wchar_t kHostCheckAdded[] =
    L"The server name \"%.100hs\" (ORVANETCPIP.INI) is not found on the network: correct it "
    L"with clientconf.exe.";

// False for a process whose window station no user sees (a service): a box there would block
// the caller for ever. When the station cannot be asked, boxes are shown as they always were.
bool WindowStationVisible() {
  HWINSTA station = GetProcessWindowStation();
  USEROBJECTFLAGS flags = {};
  DWORD needed = 0;
  if (station == nullptr ||
      !GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, &needed))
    return true;
  return (flags.dwFlags & WSF_VISIBLE) != 0;
}

// Asked only when a box is due, so that a successful call pays nothing for the station.
bool BoxesWanted() {
  switch (CurrentOptions().boxes) {
    case orvane::ClientBoxes::kNever:
      return false;
    case orvane::ClientBoxes::kAlways:
      return true;
    case orvane::ClientBoxes::kWhereVisible:
      break;
  }
  return WindowStationVisible();
}

// The server a call tries: its address, and the name in "Server Name" when this call resolved
// the address from it (empty otherwise), so that a box names both.
struct ServerTarget {
  sockaddr_in address;
  char name[orvane::client_config::kHostBufferSize];
};

// Modal box with an OK button and no icon, owned by the window of the calling thread that has
// the keyboard focus (none when no window of the thread has it): the failure's own text, then
// `added`, the line that names the server, port or file concerned and what to do. The caller
// returns the same code whether the box was shown or not.
void ShowMessage(const wchar_t* text, const wchar_t* caption, const wchar_t* added) {
  if (!BoxesWanted()) return;
  wchar_t shown[kMessageBufferSize + kAddedLineSize];
  wsprintfW(shown, L"%.200s\n\n%.500s", text, added);
  MessageBoxW(GetFocus(), shown, caption, MB_OK);
}

// The added line of a box about the exchange with `target`: "Server a.b.c.d (name), TCP port
// 7109" and what happened, `what` taking one number (an error or a time).
void ShowServerMessage(const wchar_t* text, const wchar_t* caption, const ServerTarget& target,
                       const wchar_t* what, unsigned long number) {
  wchar_t happened[kAddedLineSize];
  wsprintfW(happened, what, number);
  wchar_t server[kAddedLineSize];
  if (target.name[0] != '\0')
    wsprintfW(server, L"%hs (%.100hs)", inet_ntoa(target.address.sin_addr), target.name);
  else
    wsprintfW(server, L"%hs", inet_ntoa(target.address.sin_addr));
  wchar_t added[kAddedLineSize];
  wsprintfW(added, L"Server %s, TCP port %u%.350s", server,
            static_cast<unsigned>(orvane::kServerPort), happened);
  ShowMessage(text, caption, added);
}

void ShowServerError(int error, const wchar_t* caption, const ServerTarget& target,
                     const wchar_t* what) {
  wchar_t text[kMessageBufferSize];
  wsprintfW(text, L"WSAGetLastError: %d", error);
  ShowServerMessage(text, caption, target, what, static_cast<unsigned long>(error));
}

// The box of an answer that did not come within the time-out (WSAETIMEDOUT).
void ShowAnswerTimeout(const ServerTarget& target, DWORD timeout_ms) {
  wchar_t text[kMessageBufferSize];
  wsprintfW(text, L"WSAGetLastError: %d", WSAETIMEDOUT);
  ShowServerMessage(text, L"Error on recv()", target,
                    L", did not answer within %lu s (Timeout in [Options] of ORVANETCPIP.INI): "
                    L"check the server PC and the network.",
                    timeout_ms / 1000);
}

// What a box about a failed start of Windows Sockets or a failed socket adds.
void ShowSocketFailure(const wchar_t* text, int error) {
  wchar_t added[kAddedLineSize];
  wsprintfW(added,
            L"No connection to the server can be made on this workstation (error %d): close "
            L"programs that hold many connections, or restart Windows.",
            error);
  ShowMessage(text, kErrorCaption, added);
}

// Whether this library's start-up of Windows Sockets is held; guarded by g_winsock_lock,
// which DllMain makes at load, so that concurrent first calls start it once.
CRITICAL_SECTION g_winsock_lock;
bool g_winsock_started = false;

// Starts Windows Sockets unless the library's start-up is held, or anyway when `again` (a host's
// WSACleanup of its own took it away). Returns 0 or WSAStartup's error number: WSAGetLastError
// is not usable when the start failed and might report 0, which would look like success.
int StartWinsock(bool again) {
  EnterCriticalSection(&g_winsock_lock);
  int error = 0;
  if (!g_winsock_started || again) {
    WSADATA data;
    error = WSAStartup(MAKEWORD(1, 1), &data);
    g_winsock_started = error == 0;
  }
  LeaveCriticalSection(&g_winsock_lock);
  return error;
}

// The call's socket, Windows Sockets started first where needed; INVALID_SOCKET with `error`
// set, after its box, when either fails.
SOCKET OpenSocket(int& error) {
  error = StartWinsock(false);
  SOCKET s = error == 0 ? socket(AF_INET, SOCK_STREAM, 0) : INVALID_SOCKET;
  // A host that ended more start-ups than it made has ended the library's too: once more.
  if (error == 0 && s == INVALID_SOCKET && WSAGetLastError() == WSANOTINITIALISED) {
    error = StartWinsock(true);
    if (error == 0) s = socket(AF_INET, SOCK_STREAM, 0);
  }
  if (error != 0) {
    ShowSocketFailure(L"WSAStartup() failed", error);
  } else if (s == INVALID_SOCKET) {
    error = WSAGetLastError();
    ShowSocketFailure(L"socket() failed", error);
  }
  return s;
}

// Copies a NUL-terminated name of fewer than `size` bytes with its NUL into a zeroed field.
void CopyName(char* field, std::size_t size, const char* name) {
  std::size_t i = 0;
  for (; i + 1 < size && name[i] != '\0'; ++i) field[i] = name[i];
  field[i] = '\0';
}

void FillUserName(RequestRecord& record) {
  char name[orvane::kUserNameSize];
  DWORD size = sizeof name;
  // A failure includes a name that does not fit: it goes out as "Unknown", never shortened.
  CopyName(record.user_name, sizeof record.user_name,
           GetUserNameA(name, &size) ? name : kUnknownName);
}

void FillComputerName(RequestRecord& record) {
  char name[orvane::kComputerNameSize];
  DWORD size = sizeof name;
  CopyName(record.computer_name, sizeof record.computer_name,
           GetComputerNameA(name, &size) ? name : kUnknownName);
}

// The first IPv4 address of a host name; false when the name does not resolve.
bool Resolve(const char* host, in_addr& address) {
  const hostent* entry = gethostbyname(host);
  if (entry == nullptr || entry->h_addrtype != AF_INET || entry->h_length != 4 ||
      entry->h_addr_list[0] == nullptr)
    return false;
  std::memcpy(&address, entry->h_addr_list[0], 4);
  return true;
}

// The address that "IP" holds; false when it is not set or holds no address in the form
// clientconf stores (client_rules.h). It is read into a buffer one byte longer than the longest
// such form, so that a longer value, which the profile function would cut short, shows as
// longer and is not taken for the address its first characters make.
bool ReadStoredIp(in_addr& address) {
  char ip[orvane::client_config::kIpBufferSize + 1];
  GetPrivateProfileStringA(kIpSection, kIpKey, kNotSet, ip, sizeof ip, kFileName);
  if (std::strcmp(ip, kNotSet) == 0 || !orvane::IsStoredIpForm(ip)) return false;
  // The all-ones address is inet_addr's failure value, and no server's address either.
  address.s_addr = inet_addr(ip);
  return address.s_addr != INADDR_NONE;
}

// Fills `target` from ORVANETCPIP.INI: "IP" when it holds an address (`stored_ip` true), else
// "Host" resolved now (and kept as the target's name) and written back as "IP" (before any
// connection is tried, so later calls need no lookup). Returns 0, or RESULT_NO_SERVER_ADDRESS
// after having shown why.
long GetServerAddress(ServerTarget& target, bool& stored_ip) {
  sockaddr_in& address = target.address;
  address.sin_family = AF_INET;
  address.sin_port = htons(orvane::kServerPort);

  stored_ip = ReadStoredIp(address.sin_addr);
  if (stored_ip) return 0;
  char host[orvane::client_config::kHostBufferSize];
  GetPrivateProfileStringA(kHostSection, kHostKey, kNotSet, host, sizeof host, kFileName);
  if (std::strcmp(host, kNotSet) == 0) {
    ShowMessage(kNoAddressText, kErrorCaptionJa, kNoAddressAdded);
    return orvane::RESULT_NO_SERVER_ADDRESS;
  }
  if (!Resolve(host, address.sin_addr)) {
    wchar_t added[kAddedLineSize];
    wsprintfW(added, kHostCheckAdded, host);
    ShowMessage(kHostCheckText, kErrorCaptionJa, added);
    return orvane::RESULT_NO_SERVER_ADDRESS;
  }
  // "Server Name" stays; from now on "IP" takes precedence. The write is not checked: a file
  // that cannot be written only costs a lookup on the next call.
  WritePrivateProfileStringA(kIpSection, kIpKey, inet_ntoa(address.sin_addr), kFileName);
  lstrcpynA(target.name, host, sizeof target.name);
  return 0;
}

// Connect failures that a server PC with a new address (DHCP) gives at its old one.
bool MayHaveMoved(int error) {
  return error == WSAECONNREFUSED || error == WSAETIMEDOUT || error == WSAEHOSTUNREACH ||
         error == WSAENETUNREACH;
}

// What a connect failure adds after "Server a.b.c.d, TCP port 7109" (the error number
// follows).
const wchar_t* ConnectFailure(int error) {
  if (error == WSAECONNREFUSED)
    return L": nothing takes connections there (WSAGetLastError %lu); start the server, or "
           L"set its right address with clientconf.exe.";
  if (MayHaveMoved(error))
    return L": no answer (WSAGetLastError %lu); check that the server PC is on and that its "
           L"firewall lets TCP port 7109 in.";
  return L": the connection failed (WSAGetLastError %lu).";
}

// After the stored "IP" failed: the name that the library once resolved ("Server Name" is kept
// beside "IP") resolved again. True, with the new address in `target` (named by it) and stored
// as "IP", when it now names another address; false when there is no name, it does not resolve
// or it still gives the old address.
bool FindMovedServer(ServerTarget& target) {
  sockaddr_in& address = target.address;
  char host[orvane::client_config::kHostBufferSize];
  GetPrivateProfileStringA(kHostSection, kHostKey, kNotSet, host, sizeof host, kFileName);
  in_addr moved;
  if (std::strcmp(host, kNotSet) == 0 || !Resolve(host, moved) ||
      moved.s_addr == address.sin_addr.s_addr)
    return false;
  address.sin_addr = moved;
  WritePrivateProfileStringA(kIpSection, kIpKey, inet_ntoa(moved), kFileName);
  lstrcpynA(target.name, host, sizeof target.name);
  return true;
}

// Bounds the next receive by `ms` (not 0, which would mean no bound). Should setsockopt fail,
// that receive waits as the library did before there was a time-out.
void SetReceiveTimeout(SOCKET s, DWORD ms) {
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
}

bool Connect(SOCKET s, const sockaddr_in& address, int& error) {
  if (connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
  error = WSAGetLastError();
  return false;
}

// Failures after which no byte of the request can have reached a server program: the
// connection was refused, or reset (or aborted) before the record was taken whole. Only these
// are tried again; once send has taken the record, the server may have carried it out.
bool RequestNotSent(int error) {
  return error == WSAECONNREFUSED || error == WSAECONNRESET || error == WSAECONNABORTED;
}

// How long after the call's start a request that did not go out is tried again: RetrySeconds,
// and never past Timeout (0 there: no bound from it).
DWORD RetryWindowMs() {
  const orvane::client::Options options = CurrentOptions();
  DWORD seconds = options.retry_seconds;
  if (options.timeout_seconds != 0 && options.timeout_seconds < seconds)
    seconds = options.timeout_seconds;
  return seconds * 1000;
}

// The pause between two tries: a server that restarts listens again within seconds, and a
// refused try costs the server nothing.
constexpr DWORD kRetryPauseMs = 250;

// A fresh socket in place of one whose connect failed (never used for another); false, after
// its box, when none can be made.
bool ReplaceSocket(SOCKET& s, int& error) {
  closesocket(s);
  s = socket(AF_INET, SOCK_STREAM, 0);
  if (s != INVALID_SOCKET) return true;
  error = WSAGetLastError();
  ShowSocketFailure(L"socket() failed", error);
  return false;
}

// One send: on a blocking socket a call without error has taken the whole record.
bool SendRecord(SOCKET s, const RequestRecord& record, int& error) {
  if (send(s, reinterpret_cast<const char*>(&record), sizeof record, 0) != SOCKET_ERROR)
    return true;
  error = WSAGetLastError();
  return false;
}

// Connects to `target` and sends the record: true once send has taken it whole. With
// RetrySeconds, a try whose request did not go out is made again after a pause, until the
// window that began at `started_at` ends; the option is read only after such a failure. A
// failed call's `error` and `connected` are those of its last try.
bool ConnectAndSend(SOCKET& s, const ServerTarget& target, const RequestRecord& record,
                    DWORD started_at, bool& connected, int& error) {
  bool sent = connected && SendRecord(s, record, error);
  if (sent || !RequestNotSent(error)) return sent;
  const DWORD window_ms = RetryWindowMs();
  for (DWORD elapsed = GetTickCount() - started_at; !sent && RequestNotSent(error) &&
                                                    elapsed < window_ms;
       elapsed = GetTickCount() - started_at) {
    Sleep(window_ms - elapsed < kRetryPauseMs ? window_ms - elapsed : kRetryPauseMs);
    if (!ReplaceSocket(s, error)) return false;
    connected = Connect(s, target.address, error);
    sent = connected && SendRecord(s, record, error);
  }
  return sent;
}

// Everything between a created socket and its closing; `s` may be replaced by a new socket
// (or INVALID_SOCKET) for a later connect. Shows the box of a failure before returning, so
// that it appears while the connection is still open. Stores the value word only from a
// complete answer.
long Exchange(SOCKET& s, RequestRecord& record, long* value) {
  ServerTarget target = {};
  bool stored_ip = false;
  if (long failed = GetServerAddress(target, stored_ip)) return failed;

  const DWORD started_at = GetTickCount();
  int error = 0;
  bool connected = Connect(s, target.address, error);
  // A stored "IP" that no longer reaches the server: one more try at the address its name
  // gives now. A failed one's box and code are those of that second try.
  if (!connected && stored_ip && MayHaveMoved(error) && FindMovedServer(target)) {
    if (!ReplaceSocket(s, error)) return error;
    connected = Connect(s, target.address, error);
  }
  const bool sent = ConnectAndSend(s, target, record, started_at, connected, error);
  if (s == INVALID_SOCKET) return error;
  if (!connected) {
    ShowServerMessage(kConnectText, kErrorCaption, target, ConnectFailure(error),
                      static_cast<unsigned long>(error));
    return error;
  }
  if (!sent) {
    ShowServerError(error, L"Error on send()", target,
                    L": the connection broke while the request was sent; try again, and check "
                    L"the network if it happens again.");
    return error;
  }

  // The time-out (none with Timeout=0) counts from here and bounds the whole answer; the
  // connect keeps the system's own. The option is read once the request is out, so that
  // reading it overlaps the server's work instead of adding to the call.
  const DWORD sent_at = GetTickCount();
  const DWORD timeout_ms = CurrentOptions().timeout_seconds * 1000;

  // The answer may arrive in pieces: it counts only once all 76 bytes are in. A server that
  // closes before that has not answered; one that has not sent it all within the time-out (a
  // dead PC, a half-open connection, a trickle) ends the wait with WSAETIMEDOUT.
  char* answer = reinterpret_cast<char*>(&record);
  int received = 0;
  while (received < static_cast<int>(sizeof record)) {
    if (timeout_ms != 0) {
      const DWORD waited = GetTickCount() - sent_at;
      if (waited >= timeout_ms) {
        ShowAnswerTimeout(target, timeout_ms);
        return WSAETIMEDOUT;
      }
      SetReceiveTimeout(s, timeout_ms - waited);
    }
    int got = recv(s, answer + received, static_cast<int>(sizeof record) - received, 0);
    if (got == 0) {
      // A reset that came before this receive may read as an orderly end on some socket
      // layers; a send of nothing tells the two apart without putting a byte on the wire.
      if (send(s, answer, 0, 0) == SOCKET_ERROR && WSAGetLastError() == WSAECONNRESET) {
        ShowServerError(WSAECONNRESET, L"Error on recv()", target,
                        L": the connection broke while the answer was awaited; check the network "
                        L"and the server.");
        return WSAECONNRESET;
      }
      ShowServerMessage(L"Server closed socket", L"Error on recv()", target,
                        L", closed the connection before its whole answer: see the server's "
                        L"log.",
                        0);
      return orvane::RESULT_SERVER_CLOSED;
    }
    if (got == SOCKET_ERROR) {
      error = WSAGetLastError();
      if (error == WSAETIMEDOUT && timeout_ms != 0) {
        ShowAnswerTimeout(target, timeout_ms);
        return error;
      }
      ShowServerError(error, L"Error on recv()", target,
                      L": the connection broke while the answer was awaited; check the network "
                      L"and the server.");
      return error;
    }
    received += got;
  }

  if (value != nullptr) *value = static_cast<long>(record.value);
  return static_cast<long>(record.result);
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  // Only the two locks are made at load: Windows Sockets may not be started or ended here, and
  // the configuration file is read only within a call. So a library unloaded before the
  // process ends leaves its start-up held. At process exit the locks are left alone, since
  // threads ended on the way out may have held them.
  if (reason == DLL_PROCESS_ATTACH) {
    orvane::client::StartOptionsCache();
    InitializeCriticalSection(&g_winsock_lock);
  }
  if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
    orvane::client::EndOptionsCache();
    DeleteCriticalSection(&g_winsock_lock);
  }
  return TRUE;
}

extern "C" long ORVANETCPIP_CALL ORVANETCPIP(unsigned long command, long param1, long param2,
                                             long param3, long param4, long param5, long port,
                                             long /*unused*/, long* value) {
  RequestRecord record = {};
  FillUserName(record);
  FillComputerName(record);
  record.command = static_cast<std::uint32_t>(command);
  record.param1 = static_cast<std::uint32_t>(param1);
  record.param2 = static_cast<std::uint32_t>(param2);
  record.param3 = static_cast<std::uint32_t>(param3);
  orvane::ScrambleParams(record);
  record.param4 = static_cast<std::uint32_t>(param4);
  record.param5 = static_cast<std::uint32_t>(param5);
  record.port = static_cast<std::uint32_t>(port);
  record.value = value != nullptr ? static_cast<std::uint32_t>(*value) : 0;
  record.result = 0;

  int error = 0;
  SOCKET s = OpenSocket(error);
  if (s == INVALID_SOCKET) return error;

  long result = Exchange(s, record, value);
  if (s != INVALID_SOCKET) closesocket(s);
  return result;
}
