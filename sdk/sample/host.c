/*
 * host.c - a small host application of orvanetcpip.dll: logs in, makes device calls on the
 * box, logs out. Every call is checked; a failure prints its code and ends the program with
 * exit code 1 (the library has also shown a message box, unless that is turned off).
 *
 *   host [program-no]          (default 1)
 *
 * Build it for 32-bit or 64-bit hosts with the import library of that architecture:
 *   MinGW:     gcc host.c -I<sdk>\include <sdk>\lib\liborvanetcpip.dll.a -o host.exe
 *   Microsoft: cl host.c /I<sdk>\include <sdk>\lib\orvanetcpip.lib
 * (the 64-bit import libraries are in <sdk>\lib\x64). The server is the one that clientconf
 * stored in ORVANETCPIP.INI.
 *
 * The device calls below are those of the server's simulated box (param 1 selects the
 * function: 0 identify, 1 read word, 2 write word, 4 size); a real box has its own.
 */
#include <stdio.h>
#include <stdlib.h>

#include "orvanetcpip.h"

/* The name of a result code, for the messages. */
static const char *ResultName(long result) {
  switch (result) {
    case ORVANE_RESULT_OK:
      return "success";
    case ORVANE_RESULT_TABLE_FULL:
      return "the server's client table is full";
    case ORVANE_RESULT_NO_MEMORY:
      return "the server has no memory for another client";
    case ORVANE_RESULT_BAD_COMMAND:
      return "no such request kind";
    case ORVANE_RESULT_NO_CLIENT:
      return "not logged in (cleared by the operator?)";
    case ORVANE_RESULT_NOT_OWNER:
      return "the client index belongs to another workstation";
    case ORVANE_RESULT_FREE_FAILED:
      return "logged out, but the server could not release it";
    case ORVANE_RESULT_BOX_BUSY:
      return "the box is busy: the call was not carried out";
    case ORVANE_RESULT_NO_SERVER_ADDRESS:
      return "no server configured: run clientconf";
    case ORVANE_RESULT_SERVER_CLOSED:
      return "the server closed the connection";
    case 10060:
      return "the server did not answer in time";
    case 10061:
      return "no server listens at the configured address";
    default:
      return result >= 10000 && result < 12000 ? "Windows Sockets error" : "device status";
  }
}

/* Reports a failed call; true when the call succeeded. */
static int Succeeded(const char *what, long result) {
  if (result == ORVANE_RESULT_OK) return 1;
  fprintf(stderr, "%s failed: %ld (%s)\n", what, result, ResultName(result));
  return 0;
}

/* One device call of the logged-in client `index`; the value goes in and comes back. */
static long Device(long index, long function, long address, long *value) {
  return ORVANETCPIP(ORVANE_MAKE_COMMAND(ORVANE_CMD_DEVICE, index), function, address, 0, 0, 0, 0,
                     0, value);
}

int main(int argc, char **argv) {
  unsigned program = argc > 1 ? (unsigned)strtoul(argv[1], NULL, 0) & 0xFFFFu : 1u;
  long index = 0, value = 0, previous, result;
  int ok = 1;

  printf("orvanetcpip developer kit %ld.%ld.%ld\n", (ORVANETCPIP_VERSION >> 16) & 0xFF,
         (ORVANETCPIP_VERSION >> 8) & 0xFF, ORVANETCPIP_VERSION & 0xFF);

  /* The login answers the client index that every later call carries. */
  result = ORVANETCPIP(ORVANE_MAKE_COMMAND(ORVANE_CMD_LOGIN, program), 0, 0, 0, 0, 0, 0, 0, &index);
  if (!Succeeded("login", result)) return 1;
  printf("logged in as program %u: client index %ld\n", program, index);

  if (ok && (ok = Succeeded("identify", Device(index, 0, 0, &value))))
    printf("box identity 0x%08lX\n", (unsigned long)value);

  /* Write a word, read it back: the write answers the word's previous contents. */
  previous = 0x5A5A0001;
  if (ok && (ok = Succeeded("write word 17", Device(index, 2, 17, &previous))))
    printf("word 17 was 0x%08lX\n", (unsigned long)previous);
  value = 0;
  if (ok && (ok = Succeeded("read word 17", Device(index, 1, 17, &value)))) {
    printf("word 17 is 0x%08lX\n", (unsigned long)value);
    if (value != 0x5A5A0001) {
      fprintf(stderr, "word 17 reads back wrong\n");
      ok = 0;
    }
  }
  /* Put the old contents back. */
  if (ok) ok = Succeeded("restore word 17", Device(index, 2, 17, &previous));

  /* Log out even after a failed device call, so that the server's table keeps no stale entry. */
  result = ORVANETCPIP(ORVANE_MAKE_COMMAND(ORVANE_CMD_LOGOUT, index), 0, 0, 0, 0, 0, 0, 0, NULL);
  if (!Succeeded("logout", result)) return 1;
  printf("logged out\n");
  return ok ? 0 : 1;
}
