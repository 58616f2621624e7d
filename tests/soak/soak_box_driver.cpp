// A device driver for the soak tests: it fails on request and keeps count of what it was
// asked, so that a test can check that the server passes every status and out value through
// and calls the driver exactly once per device call of a logged-in client.
//
// Functions, chosen by parameter word 1:
//   kSoakReport     value := a counter picked by parameter word 2 (kReport...); status 0.
//                   Not counted as a call.
//   kSoakSleep      sleeps parameter word 3 milliseconds (at most kSoakLongestSleepMs), then as
//                   an ordinary call.
//   kSoakHang       never returns, as a box that hangs.
//   kSoakMark       an ordinary call, counted among the marks (what was carried out).
//   anything else   value := SoakMix(p1, p3, p4, p5, port, value); status := parameter word 2.
#include <windows.h>

#include "orvane_box_driver.h"
#include "soak_driver_protocol.h"

namespace {

// The server calls the driver on its one box thread; the counters need no lock. The overlap
// counter would show a second call entering while one is still running, the thread counter
// a call made on another thread than the first.
std::uint32_t g_calls = 0;
std::uint32_t g_failed = 0;
std::uint32_t g_overlaps = 0;
std::uint32_t g_marks = 0;
std::uint32_t g_other_threads = 0;
DWORD g_thread = 0;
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
      case soak::kReportMarks:
        *value = g_marks;
        break;
      case soak::kReportThreads:
        *value = g_other_threads;
        break;
      default:
        return soak::kSoakBadReport;
    }
    return 0;
  }

  if (g_in_call) ++g_overlaps;
  g_in_call = true;
  if (g_thread == 0) g_thread = GetCurrentThreadId();
  if (GetCurrentThreadId() != g_thread) ++g_other_threads;
  ++g_calls;
  if (p1 == soak::kSoakSleep) Sleep(p3 < soak::kSoakLongestSleepMs ? p3 : soak::kSoakLongestSleepMs);
  if (p1 == soak::kSoakHang) Sleep(INFINITE);
  if (p1 == soak::kSoakMark) ++g_marks;
  *value = soak::SoakMix(p1, p3, p4, p5, port, *value);
  if (p2 != 0) ++g_failed;
  g_in_call = false;
  return p2;
}
