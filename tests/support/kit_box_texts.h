// The texts of the programs' failure boxes as the tests expect them: each box's own text
// first, unchanged, then after a blank line the line added to say which port, server or file
// it concerns and what to do. One place, so that every test reads the same table.
//
// clang-format off
// | Program      | Caption           | Own text                      | Added line                      |
// |--------------|-------------------|-------------------------------|---------------------------------|
// | orvaneserver | bind(sock) failed | WSAGetLastError: 10048        | PortTakenAdded()                |
// | orvaneserver | ORVANESRV.INI     | The setting Allow ... logged. | "Correct it in <path>, ..."     |
// | orvaneserver | Device driver     | the driver's failure          | "Correct the setting Driver ..."|
// | orvanetcpip  | エラー            | kNoAddressText                | kNoAddressAdded                 |
// | orvanetcpip  | エラー            | kHostCheckText                | HostCheckAdded(host)            |
// | orvanetcpip  | Error             | kConnectText                  | ConnectAdded(ip, error, name)   |
// | orvanetcpip  | Error on recv()   | Server closed socket          | ClosedAdded(ip)                 |
// | orvanetcpip  | Error on recv()   | WSAGetLastError: 10054        | BrokenAnswerAdded(ip)           |
// | orvanetcpip  | Error on recv()   | WSAGetLastError: 10060        | TimeoutAdded(ip, seconds)       |
// clang-format on
#pragma once

#include <cstring>
#include <string>

namespace testkit::box_texts {

// A box's whole text: its own, a blank line, the added line.
inline std::wstring Shown(const std::wstring& own, const std::wstring& added) {
  return own + L"\n\n" + added;
}

inline std::wstring Wide(const char* ascii) {
  return std::wstring(ascii, ascii + std::strlen(ascii));
}

// ---- orvaneserver ---------------------------------------------------------------------------

inline std::wstring PortTakenAdded() {
  return L"Port 7109 is used by another program: stop it or the other server.";
}

// ---- orvanetcpip ----------------------------------------------------------------------------

inline const wchar_t kNoAddressText[] =
    L"Client: サーバーor IP アドレスを見つかりませんclientconf.exe でｾｯﾄｱｯﾌﾟしてください。";
inline const wchar_t kNoAddressAdded[] =
    L"ORVANETCPIP.INI in the Windows folder names no server: set its name or address with "
    L"clientconf.exe.";
inline const wchar_t kHostCheckText[] =
    L"サーバーチェックエラー.\nサーバー名を正しくセットして下さい,"
    L"\nまた、正しく動作しているかどうかチェックして下さい.";
inline std::wstring HostCheckAdded(const char* host) {
  return L"The server name \"" + Wide(host) +
         L"\" (ORVANETCPIP.INI) is not found on the network: correct it with clientconf.exe.";
}
inline const wchar_t kConnectText[] =
    L"Run clientconf to setup server address correctly,\nor check if the server is running.";
// "Server a.b.c.d", and the name in brackets when the call resolved the address from it.
inline std::wstring Server(const char* ip, const char* name = nullptr) {
  return L"Server " + Wide(ip) + (name ? L" (" + Wide(name) + L")" : std::wstring());
}
// A refused connection (10061); a time-out or an unreachable address says "no answer".
inline std::wstring ConnectAdded(const char* ip, long error = 10061, const char* name = nullptr) {
  const std::wstring number = L"(WSAGetLastError " + std::to_wstring(error) + L"); ";
  if (error == 10061)
    return Server(ip, name) + L", TCP port 7109: nothing takes connections there " + number +
           L"start the server, or set its right address with clientconf.exe.";
  return Server(ip, name) + L", TCP port 7109: no answer " + number +
         L"check that the server PC is on and that its firewall lets TCP port 7109 in.";
}
inline std::wstring ClosedAdded(const char* ip) {
  return L"Server " + Wide(ip) +
         L", TCP port 7109, closed the connection before its whole answer: see the server's "
         L"log.";
}
inline std::wstring BrokenAnswerAdded(const char* ip) {
  return L"Server " + Wide(ip) +
         L", TCP port 7109: the connection broke while the answer was awaited; check the "
         L"network and the server.";
}
inline std::wstring TimeoutAdded(const char* ip, int seconds) {
  return L"Server " + Wide(ip) + L", TCP port 7109, did not answer within " +
         std::to_wstring(seconds) +
         L" s (Timeout in [Options] of ORVANETCPIP.INI): check the server PC and the network.";
}

}  // namespace testkit::box_texts
