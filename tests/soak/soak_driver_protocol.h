// What the soak tests and their device driver agree on: the function numbers in parameter
// word 1 and the out value the driver computes, so that the test can predict every answer.
#pragma once

#include <cstdint>
#include <initializer_list>

namespace soak {

constexpr std::uint32_t kSoakReport = 0x50AC0001u;  // value := a counter (parameter word 2)
constexpr std::uint32_t kSoakSleep = 0x50AC0002u;   // hold the box for parameter word 3 ms
constexpr std::uint32_t kSoakHang = 0x50AC0003u;    // never return (a box that hangs)
constexpr std::uint32_t kSoakMark = 0x50AC0004u;    // an ordinary call, counted as a mark too
constexpr std::uint32_t kSoakLongestSleepMs = 10000;

constexpr std::uint32_t kReportCalls = 1;     // device calls seen, reports not counted
constexpr std::uint32_t kReportFailed = 2;    // of them, answered with a nonzero status
constexpr std::uint32_t kReportOverlaps = 3;  // calls that began while another was running
constexpr std::uint32_t kReportPort = 4;      // the port index the server passes
constexpr std::uint32_t kReportMarks = 5;     // kSoakMark calls carried out
constexpr std::uint32_t kReportThreads = 6;   // calls made on another thread than the first

constexpr std::uint32_t kSoakBadReport = 0x50AC0BADu;  // an unknown report number

// The out value of an ordinary call: every input matters, so a word passed wrongly, or an
// answer given to the wrong caller, shows as a wrong value.
constexpr std::uint32_t SoakMix(std::uint32_t p1, std::uint32_t p3, std::uint32_t p4,
                                std::uint32_t p5, std::uint32_t port, std::uint32_t in) {
  std::uint32_t h = 0x811C9DC5u;
  for (std::uint32_t w : {p1, p3, p4, p5, port, in}) {
    h ^= w;
    h *= 0x01000193u;
    h ^= h >> 15;
  }
  return h;
}

}  // namespace soak
