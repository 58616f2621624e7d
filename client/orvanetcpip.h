/*
 * orvanetcpip.h - developer kit of orvanetcpip.dll, for host applications in C and C++.
 *
 * The library has one function, ORVANETCPIP. Each call is one complete exchange with the
 * server: it sends one request and returns the server's result code (or a code of the
 * library itself), and hands back the answered value through the last argument.
 *
 * The library comes for 32-bit and for 64-bit host applications: the same function, the
 * same record on the wire and the same ORVANETCPIP.INI. Link with orvanetcpip.lib (Microsoft
 * linker, /SAFESEH included) or liborvanetcpip.dll.a (MinGW) of the host's architecture, or
 * load the library with LoadLibraryExW and GetProcAddress(module, "ORVANETCPIP") and call it
 * through ORVANETCPIP_PROC. The arguments are 32-bit longs on both; the value pointer is as
 * wide as any pointer of the host.
 *
 * Calls on several threads at once are independent. The first call starts Windows Sockets for
 * the process and the library keeps it started until the process ends; a host that uses
 * Windows Sockets itself pairs its own start-ups and clean-ups as usual.
 *
 * Settings in ORVANETCPIP.INI (Windows folder), section [Options]:
 *   Timeout=60       seconds a call waits for the server's answer, 1 to 3600; 0 waits for ever.
 *                    They count from the sending of the request and bound the whole answer,
 *                    however it comes in pieces. A call that waits longer returns 10060
 *                    (WSAETIMEDOUT).
 *   MessageBoxes=0   no message boxes, only the returned codes. Without the setting, boxes
 *                    are shown unless the host runs without a visible desktop (a service).
 *   RetrySeconds=0   seconds a call tries again a connection that is refused (or reset before
 *                    the request went out), so that a call made while the server restarts is
 *                    answered; 0 to 3600, never past Timeout. 0 fails at once. A request that
 *                    went out is never sent again.
 *
 * Every macro here starts with ORVANE_ (commands, results) or ORVANETCPIP_ (declaration
 * helpers), so that the header can be included together with other code that defines the
 * plain names (RESULT_TABLE_FULL, CMD_LOGIN, ...).
 */
#ifndef ORVANETCPIP_H
#define ORVANETCPIP_H

/* Version of this developer kit and of the library it describes: major << 16 | minor << 8 |
 * patch. */
#define ORVANETCPIP_VERSION 0x010000L

/* The calling convention of the export, the same as WINAPI: on 32-bit Windows arguments pushed
 * last to first and the callee removes its 36 bytes of arguments; on 64-bit Windows the one
 * x64 convention (the keyword is ignored there). */
#define ORVANETCPIP_CALL __stdcall

/* Declaration of the import. The library's own source defines ORVANETCPIP_API as empty. */
#ifndef ORVANETCPIP_API
#define ORVANETCPIP_API __declspec(dllimport)
#endif

/* Request kinds: the high 16 bits of the command word. */
#define ORVANE_CMD_LOGIN 0xF000u  /* low half: the program number (0 to 65535) */
#define ORVANE_CMD_LOGOUT 0x8000u /* low half: the client index received at login */
#define ORVANE_CMD_DEVICE 0x0000u /* low half: the client index received at login */

/* The command word: request kind in the high half, program number or client index in the
 * low half. */
#define ORVANE_MAKE_COMMAND(kind, low) \
  ((unsigned long)((((unsigned long)(kind)&0xFFFFu) << 16) | ((unsigned long)(low)&0xFFFFu)))

/* Results of ORVANETCPIP. Besides these, a call returns a Windows Sockets error number
 * (10000 and up, e.g. 10061 when no server listens at the configured address) or, for a
 * device call, the nonzero status of the device operation unchanged. */
#define ORVANE_RESULT_OK 0L
#define ORVANE_RESULT_TABLE_FULL 8194L /* 0x2002 login: the server's client table is full */
#define ORVANE_RESULT_NO_MEMORY 8195L  /* 0x2003 login: the server had no memory for the client */
#define ORVANE_RESULT_BAD_COMMAND                                                               \
  8196L                               /* 0x2004 the command word's high half is no request kind \
                                       */
#define ORVANE_RESULT_NO_CLIENT 8197L /* 0x2005 the client index names no logged-in client */
#define ORVANE_RESULT_NOT_OWNER                                                           \
  8198L /* 0x2006 logout or device call: the client index belongs to another workstation, \
           user or network address */
#define ORVANE_RESULT_FREE_FAILED \
  8199L /* 0x2007 logout: the entry was removed, but releasing it failed */
#define ORVANE_RESULT_BOX_BUSY                                                              \
  8200L /* 0x2008 device call: the box is busy: the call was not carried out (and will not \
           be later); the call may be made again */
#define ORVANE_RESULT_NO_SERVER_ADDRESS \
  20481L /* 0x5001 ORVANETCPIP.INI names no server, or its host name does not resolve */
#define ORVANE_RESULT_SERVER_CLOSED \
  20482L /* 0x5002 the server closed the connection before the whole answer arrived */

/* The server's TCP port. */
#define ORVANE_SERVER_PORT 7109

#ifdef __cplusplus
extern "C" {
#endif

/*
 * One exchange with the server.
 *   command        ORVANE_MAKE_COMMAND(kind, program number or client index)
 *   param1..param5 the five parameters of a device call (ignored by login and logout)
 *   port           port selector; the server uses its own configured port
 *   unused         never read
 *   value          in: the in-value; out: after a complete answer, the answered value
 *                  (the client index after a login, the out value after a device call).
 *                  Left unchanged when the call fails. May be NULL when the caller needs
 *                  no value: the in-value is then 0 and nothing is stored.
 * Returns 0 on success, else a code as listed above. Every failure is also shown in a
 * message box (unless turned off, see [Options] above), and the call returns only after the
 * user has closed it.
 */
ORVANETCPIP_API long ORVANETCPIP_CALL ORVANETCPIP(unsigned long command, long param1, long param2,
                                                  long param3, long param4, long param5, long port,
                                                  long unused, long *value);

/* The function's type, for callers that load the library themselves. */
typedef long(ORVANETCPIP_CALL *ORVANETCPIP_PROC)(unsigned long command, long param1, long param2,
                                                 long param3, long param4, long param5, long port,
                                                 long unused, long *value);

#ifdef __cplusplus
}
#endif

#endif /* ORVANETCPIP_H */
