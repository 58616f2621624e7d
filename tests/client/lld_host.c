/* A host in C linked as Microsoft's toolchain links it: compiled for the MSVC target, linked
 * by lld-link with orvanetcpip.lib (with /SAFESEH on 32-bit) and no C runtime. With boxes
 * turned off and no server configured, the call must return 20481 and leave the value alone:
 * the import resolved, the arguments arrived and the stack came back balanced. */
#include "orvanetcpip.h"

__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);
__declspec(dllimport) int __stdcall WritePrivateProfileStringA(const char *section, const char *key,
                                                               const char *value, const char *file);

void __cdecl HostEntry(void) {
  long value = 0x2468;
  long first, second;
  WritePrivateProfileStringA("Server IP Address", 0, 0, "ORVANETCPIP.INI");
  WritePrivateProfileStringA("Server Name", 0, 0, "ORVANETCPIP.INI");
  WritePrivateProfileStringA("Options", "MessageBoxes", "0", "ORVANETCPIP.INI");
  first = ORVANETCPIP(ORVANE_MAKE_COMMAND(ORVANE_CMD_DEVICE, 1), 1, 2, 3, 4, 5, 6, 7, &value);
  second = ORVANETCPIP(ORVANE_MAKE_COMMAND(ORVANE_CMD_LOGIN, 9), 0, 0, 0, 0, 0, 0, 0, &value);
  ExitProcess(first == ORVANE_RESULT_NO_SERVER_ADDRESS && second == first && value == 0x2468 ? 0
                                                                                             : 1);
}
