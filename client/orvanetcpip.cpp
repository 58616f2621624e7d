// orvanetcpip.dll: one call of ORVANETCPIP is one exchange with the server over a fresh TCP
// connection. Collect the workstation's names, build the request record, find the server in
// ORVANETCPIP.INI, connect, send the record, receive the answer, hand back its value word and
// return its result word.
//
// A call keeps nothing between calls and allocates nothing from the heap: every buffer is on
// the caller's stack, so calls on several threads at once are independent. Every failure is
// shown in a message box (while the connection is still open) and returned as a code; then the
// socket is closed and the use of Windows Sockets ended.
#include <winsock2.h>
#include <windows.h>

#include <cstring>

#include "client_config.h"
#include "request_record.h"

#define ORVANETCPIP_API
#include "orvanetcpip.h"

namespace {

using orvane::RequestRecord;

// The host developers' header and the wire definition must agree.
static_assert(ORVANE_RESULT_TABLE_FULL == orvane::RESULT_TABLE_FULL);
static_assert(ORVANE_RESULT_NO_MEMORY == orvane::RESULT_NO_MEMORY);
static_assert(ORVANE_RESULT_BAD_COMMAND == orvane::RESULT_BAD_COMMAND);
static_assert(ORVANE_RESULT_NO_CLIENT == orvane::RESULT_NO_CLIENT);
static_assert(ORVANE_RESULT_NOT_OWNER == orvane::RESULT_NOT_OWNER);
static_assert(ORVANE_RESULT_FREE_FAILED == orvane::RESULT_FREE_FAILED);
static_assert(ORVANE_RESULT_NO_SERVER_ADDRESS == orvane::RESULT_NO_SERVER_ADDRESS);
static_assert(ORVANE_RESULT_SERVER_CLOSED == orvane::RESULT_SERVER_CLOSED);
static_assert(ORVANE_CMD_LOGIN == orvane::CMD_LOGIN && ORVANE_CMD_LOGOUT == orvane::CMD_LOGOUT &&
              ORVANE_CMD_DEVICE == orvane::CMD_DEVICE);
static_assert(ORVANE_MAKE_COMMAND(ORVANE_CMD_LOGIN, 5) ==
              orvane::MakeCommand(orvane::CMD_LOGIN, 5));
static_assert(ORVANE_SERVER_PORT == orvane::kServerPort);
static_assert(sizeof(long) == 4, "the export takes and returns 32-bit words");

using orvane::client_config::kFileName;
using orvane::client_config::kHostKey;
using orvane::client_config::kHostSection;
using orvane::client_config::kIpKey;
using orvane::client_config::kIpSection;
using orvane::client_config::kNotSet;

constexpr char kUnknownName[] = "Unknown";
constexpr int kMessageBufferSize = 80;

constexpr wchar_t kErrorCaption[] = L"Error";
constexpr wchar_t kErrorCaptionJa[] = L"エラー";
constexpr wchar_t kNoAddressText[] =
    L"Client: サーバーor IP アドレスを見つかりませんclientconf.exe でｾｯﾄｱｯﾌﾟしてください。";
constexpr wchar_t kHostCheckText[] =
    L"サーバーチェックエラー.\nサーバー名を正しくセットして下さい,"
    L"\nまた、正しく動作しているかどうかチェックして下さい.";
constexpr wchar_t kConnectText[] =
    L"Run clientconf to setup server address correctly,\nor check if the server is running.";

// Modal box with an OK button and no icon, owned by the window of the calling thread that has
// the keyboard focus (none when no window of the thread has it).
void ShowMessage(const wchar_t* text, const wchar_t* caption) {
  MessageBoxW(GetFocus(), text, caption, MB_OK);
}

void ShowErrorNumber(int error, const wchar_t* caption) {
  wchar_t text[kMessageBufferSize];
  wsprintfW(text, L"WSAGetLastError: %d", error);
  ShowMessage(text, caption);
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

// Fills `address` from ORVANETCPIP.INI: "IP" when set, else "Host" resolved now and written
// back as "IP" (before any connection is tried, so later calls need no lookup). Returns 0, or
// RESULT_NO_SERVER_ADDRESS after having shown why.
long GetServerAddress(sockaddr_in& address) {
  address.sin_family = AF_INET;

  char ip[orvane::client_config::kIpBufferSize];
  GetPrivateProfileStringA(kIpSection, kIpKey, kNotSet, ip, sizeof ip, kFileName);
  if (std::strcmp(ip, kNotSet) != 0) {
    // Taken without further test: a text that does not convert gives 255.255.255.255, and the
    // connection then fails with its own message.
    address.sin_addr.s_addr = inet_addr(ip);
  } else {
    char host[orvane::client_config::kHostBufferSize];
    GetPrivateProfileStringA(kHostSection, kHostKey, kNotSet, host, sizeof host, kFileName);
    if (std::strcmp(host, kNotSet) == 0) {
      ShowMessage(kNoAddressText, kErrorCaptionJa);
      return orvane::RESULT_NO_SERVER_ADDRESS;
    }
    const hostent* entry = gethostbyname(host);
    if (entry == nullptr || entry->h_addrtype != AF_INET || entry->h_length != 4 ||
        entry->h_addr_list[0] == nullptr) {
      ShowMessage(kHostCheckText, kErrorCaptionJa);
      return orvane::RESULT_NO_SERVER_ADDRESS;
    }
    std::memcpy(&address.sin_addr, entry->h_addr_list[0], 4);
    // "Server Name" stays; from now on "IP" takes precedence. The write is not checked: a
    // file that cannot be written only costs a lookup on the next call.
    WritePrivateProfileStringA(kIpSection, kIpKey, inet_ntoa(address.sin_addr), kFileName);
  }
  address.sin_port = htons(orvane::kServerPort);
  return 0;
}

// Everything between a created socket and its closing. Shows the box of a failure before
// returning, so that it appears while the connection is still open. Stores the value word only
// from a complete answer.
long Exchange(SOCKET s, RequestRecord& record, long* value) {
  sockaddr_in address = {};
  if (long failed = GetServerAddress(address)) return failed;

  if (connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == SOCKET_ERROR) {
    int error = WSAGetLastError();
    ShowMessage(kConnectText, kErrorCaption);
    return error;
  }

  // One send: on a blocking socket a call without error has taken the whole record.
  if (send(s, reinterpret_cast<const char*>(&record), sizeof record, 0) == SOCKET_ERROR) {
    int error = WSAGetLastError();
    ShowErrorNumber(error, L"Error on send()");
    return error;
  }

  // The answer may arrive in pieces: it counts only once all 76 bytes are in. A server that
  // closes before that has not answered.
  char* answer = reinterpret_cast<char*>(&record);
  int received = 0;
  while (received < static_cast<int>(sizeof record)) {
    int got = recv(s, answer + received, static_cast<int>(sizeof record) - received, 0);
    if (got == 0) {
      ShowMessage(L"Server closed socket", L"Error on recv()");
      return orvane::RESULT_SERVER_CLOSED;
    }
    if (got == SOCKET_ERROR) {
      int error = WSAGetLastError();
      ShowErrorNumber(error, L"Error on recv()");
      return error;
    }
    received += got;
  }

  if (value != nullptr) *value = static_cast<long>(record.value);
  return static_cast<long>(record.result);
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
  // Nothing happens at load or unload: Windows Sockets and the configuration file are used
  // only within a call.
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

  WSADATA data;
  // WSAStartup returns its error number itself; WSAGetLastError is not usable when the start
  // failed and might report 0, which would look like success.
  if (int error = WSAStartup(MAKEWORD(1, 1), &data)) {
    ShowMessage(L"WSAStartup() failed", kErrorCaption);
    return error;
  }

  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  if (s == INVALID_SOCKET) {
    int error = WSAGetLastError();
    ShowMessage(L"socket() failed", kErrorCaption);
    WSACleanup();
    return error;
  }

  long result = Exchange(s, record, value);
  closesocket(s);
  WSACleanup();
  return result;
}
