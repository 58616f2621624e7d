/* A host program in C: includes the developer kit's header, links with an import library and
 * checks that the import the loader resolved is the library's export ORVANETCPIP. */
#include <windows.h>
#include <stdio.h>

#include "orvanetcpip.h"

_Static_assert(ORVANE_MAKE_COMMAND(ORVANE_CMD_LOGIN, 5) == 0xF0000005UL, "login command word");
_Static_assert(ORVANE_MAKE_COMMAND(ORVANE_CMD_LOGOUT, 3) == 0x80000003UL, "logout command word");
_Static_assert(ORVANE_MAKE_COMMAND(ORVANE_CMD_DEVICE, 0x12345) == 0x00002345UL,
               "low half is 16 bits");
_Static_assert(ORVANE_RESULT_TABLE_FULL == 0x2002 && ORVANE_RESULT_FREE_FAILED == 0x2007,
               "server codes");
_Static_assert(ORVANE_RESULT_NO_SERVER_ADDRESS == 0x5001 && ORVANE_RESULT_SERVER_CLOSED == 0x5002,
               "library codes");

int main(void) {
  ORVANETCPIP_PROC imported = ORVANETCPIP; /* through the import table */
  HMODULE module = GetModuleHandleA("orvanetcpip.dll");
  FARPROC exported = module ? GetProcAddress(module, "ORVANETCPIP") : NULL;
  if (exported == NULL || (void *)exported != (void *)imported) {
    fprintf(stderr, "the import does not resolve to the export ORVANETCPIP\n");
    return 1;
  }
  printf("ORVANETCPIP imported by name\n");
  return 0;
}
