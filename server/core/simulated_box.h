// The simulated box: the device the server uses when no driver is configured. A small
// memory of 32-bit words that device calls identify, read, write and fill. With a file it
// keeps its memory across restarts; without one (benchmarks, tests) it lives in memory only.
//
// A device call's parameter word 1 selects the function:
//   0 identify      value := kBoxIdentity | port selector
//   1 read word     param2 = address; value := the word
//   2 write word    param2 = address; the word := value; value := the word's previous contents
//   3 fill          param2 = first address, param3 = count; those words := value; value := count
//   4 size          value := kBoxWords
// Words 4 and 5 are not used. On any nonzero status the memory and the value word are left
// unchanged.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

#include "core_interfaces.h"
#include "server_settings.h"

namespace orvane {

constexpr std::uint32_t kBoxWords = 1024;
constexpr std::uint32_t kBoxIdentity = 0x4F420100u;  // 'O' 'B', version 1, port in the low byte

constexpr std::uint32_t BOX_IDENTIFY = 0;
constexpr std::uint32_t BOX_READ = 1;
constexpr std::uint32_t BOX_WRITE = 2;
constexpr std::uint32_t BOX_FILL = 3;
constexpr std::uint32_t BOX_SIZE = 4;

// Statuses of the simulated box; clear of the server's 8194..8200, the client library's
// 20481/20482 and the socket error numbers 10000..11999.
constexpr std::uint32_t BOX_STATUS_BAD_FUNCTION = 0x3001;  // 12289: parameter word 1 unknown
constexpr std::uint32_t BOX_STATUS_BAD_ADDRESS =
    0x3002;                                            // 12290: address or range outside the memory
constexpr std::uint32_t BOX_STATUS_BAD_PORT = 0x3003;  // 12291: port selector above kMaxBoxPort
constexpr std::uint32_t BOX_STATUS_NOT_SAVED =
    0x3004;  // 12292: the memory file could not be written
static_assert(BOX_STATUS_BAD_FUNCTION > 11999 && BOX_STATUS_NOT_SAVED < 20481,
              "box statuses must not be mistaken for the system's own codes");

// The memory file: these 8 bytes, then kBoxWords little-endian words; nothing else.
constexpr char kBoxFileMagic[8] = {'O', 'R', 'V', 'B', 'O', 'X', '0', '1'};
constexpr std::size_t kBoxFileSize = sizeof kBoxFileMagic + kBoxWords * 4;

class SimulatedBox : public DeviceAccess {
 public:
  enum class Start { kInMemory, kLoaded, kNoFile, kDamaged };

  // Memory only: starts zeroed, nothing is saved.
  SimulatedBox();
  // Loads the memory from `file`; a missing file or one of the wrong size or magic starts
  // zeroed (and is replaced at the first change). A damaged file's bytes are first copied to
  // `file` + ".bad" (DamagedCopy), so that no memory is lost in silence: a change is refused
  // (BOX_STATUS_NOT_SAVED) while that copy cannot be made. Every change is saved before it
  // is answered.
  explicit SimulatedBox(std::filesystem::path file);

  std::uint32_t Call(std::uint32_t p1, std::uint32_t p2, std::uint32_t p3, std::uint32_t p4,
                     std::uint32_t p5, std::uint32_t port, std::uint32_t& value) override;

  Start start() const { return start_; }
  // With a damaged file: the log line for the start, saying what was wrong, that the box
  // starts empty and where the file's bytes are kept; empty otherwise.
  std::string StartLine() const;
  static std::filesystem::path DamagedCopy(const std::filesystem::path& file);
  std::uint32_t Word(std::uint32_t address) const { return memory_.at(address); }

 private:
  bool Save();
  // Copies the damaged file's bytes aside, once; true when they are kept.
  bool KeepDamaged();

  std::filesystem::path file_;
  Start start_;
  std::string damage_;   // what was wrong with the file
  bool kept_ = false;    // its bytes are in DamagedCopy(file_)
  std::array<std::uint32_t, kBoxWords> memory_{};
};

}  // namespace orvane
