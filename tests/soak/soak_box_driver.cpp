// A device driver for the soak tests: it fails on request and keeps count of what it was
// asked, so that a test can check that the server passes every status and out value through
// and calls the driver exactly once per device call of a logged-in client.
//
// Functions, chosen by parameter word 1:
//   kSoakReport     value := a counter picked by parameter word 2 (kReport...); status 0.
//                   Not counted as a call.
//   kSoakSleep      sleeps parameter word 3 milliseconds (at most 2000), then as an ordinary call.
//   anything else   value := SoakMix(p1, p3, p4, p5, port, value); status := parameter word 2.
#include <windows.h>

#include "orvane_box_driver.h"
#include "soak_driver_protocol.h"

namespace {

// The server calls the driver on its one thread; the counters need no lock. The overlap
// counter would show a second call entering while one is still running.
std::uint32_t g_calls = 0;
std::uint32_t g_failed = 0;
std::uint32_t g_overlaps = 0;
bool g_in_call = false;

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }

extern "C" uint32_t __stdcall OrvaneBoxCall(uint32_t p1, uint32_t p2, uint32_t p3, uint32_t p4,
                                            uint32_t p5, uint32_t port, uint32_t* value) {
  if (p1 == soak::kSoakReport) {
    switch (p2) {
      case soak::kReportCalls:
        *value = g_calls;
        break;
      case soak::kReportFailed:
        *value = g_failed;
        break;
      case soak::kReportOverlaps:
        *value = g_overlaps;
        break;
      case soak::kReportPort:
        *value = port;
        break;
      default:
        return soak::kSoakBadReport;
    }
    return 0;
  }

  if (g_in_call) ++g_overlaps;
  g_in_call = true;
  ++g_calls;
  if (p1 == soak::kSoakSleep) Sleep(p3 < 2000 ? p3 : 2000);
  *value = soak::SoakMix(p1, p3, p4, p5, port, *value);
  if (p2 != 0) ++g_failed;
  g_in_call = false;
  return p2;
}
