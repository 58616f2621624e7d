/* The device driver interface of the box server.
 *
 * A driver is a 32-bit Windows DLL that exports, undecorated, the function
 *
 *     uint32_t __stdcall OrvaneBoxCall(uint32_t p1, uint32_t p2, uint32_t p3, uint32_t p4,
 *                                      uint32_t p5, uint32_t port, uint32_t* value);
 *
 * The server calls it once for every device call of a logged-in client, always on the same
 * thread of its own (the box thread), one call at a time in the order the calls arrived, and
 * answers the client once it has returned. The rest of the server serves on meanwhile; calls
 * waiting behind a slow one are answered 8200 after [Device] QueueTimeout seconds without
 * being carried out, so use time-outs on the port all the same. Per-thread state (port
 * handles) may stay bound to the box thread. A call still running 2 s after the server is
 * told to end is abandoned with the process, and the DLL is then not unloaded.
 *
 *   p1..p5  the client's five parameter words, already unscrambled, passed as the client
 *           gave them.
 *   port    the box port index the server is configured with: 0 "COM1:", 1 "COM2:",
 *           2 "COM3:", 3 "COM4:", 4 "LPT1:", 5 "LPT2:", 6 "USB:".
 *   value   on entry the client's in-value; what the driver leaves there is sent back to the
 *           client as its out value, whatever the status. Never null.
 *
 * Return 0 for success and any other value for failure; the client receives the status
 * unchanged. Keep failure statuses clear of the numbers the system itself uses: 8194 to 8200
 * (server), 20481 and 20482 (client library) and 10000 to 11999 (socket errors).
 *
 * The name must be exported without the stdcall decoration ("OrvaneBoxCall", not
 * "OrvaneBoxCall@28"), for example with a module-definition file:
 *
 *     EXPORTS
 *         OrvaneBoxCall
 *
 * or, with mingw-w64, by linking with -Wl,--kill-at. Define ORVANE_BOX_DRIVER_EXPORTS while
 * building the driver so that this header marks the function for export.
 */
#ifndef ORVANE_BOX_DRIVER_H
#define ORVANE_BOX_DRIVER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ORVANE_BOX_CALL_NAME "OrvaneBoxCall"

typedef uint32_t(__stdcall* OrvaneBoxCallFunction)(uint32_t p1, uint32_t p2, uint32_t p3,
                                                   uint32_t p4, uint32_t p5, uint32_t port,
                                                   uint32_t* value);

#ifdef ORVANE_BOX_DRIVER_EXPORTS
__declspec(dllexport)
#endif
    uint32_t __stdcall OrvaneBoxCall(uint32_t p1, uint32_t p2, uint32_t p3, uint32_t p4,
                                     uint32_t p5, uint32_t port, uint32_t* value);

#ifdef __cplusplus
}
#endif

#endif /* ORVANE_BOX_DRIVER_H */
