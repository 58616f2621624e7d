#include "simulated_box.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "atomic_file.h"

namespace orvane {

SimulatedBox::SimulatedBox() : start_(Start::kInMemory) {}

SimulatedBox::SimulatedBox(std::filesystem::path file) : file_(std::move(file)) {
  std::ifstream in(file_, std::ios::binary);
  if (!in) {
    start_ = Start::kNoFile;
    return;
  }
  // One byte more than a good file holds, so a longer file shows as damaged.
  std::vector<char> bytes(kBoxFileSize + 1);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  const std::size_t got = static_cast<std::size_t>(in.gcount());
  if (got != kBoxFileSize || std::memcmp(bytes.data(), kBoxFileMagic, sizeof kBoxFileMagic) != 0) {
    start_ = Start::kDamaged;
    in.close();
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(file_, ec);
    if (got != kBoxFileSize)
      damage_ = "it is " + (ec ? std::string("of unknown size") : std::to_string(size) + " bytes long") +
                ", not " + std::to_string(kBoxFileSize);
    else
      damage_ = "it does not begin with " + std::string(kBoxFileMagic, sizeof kBoxFileMagic);
    KeepDamaged();
    return;
  }
  std::memcpy(memory_.data(), bytes.data() + sizeof kBoxFileMagic, kBoxWords * 4);
  start_ = Start::kLoaded;
}

std::filesystem::path SimulatedBox::DamagedCopy(const std::filesystem::path& file) {
  std::filesystem::path copy = file;
  copy += ".bad";
  return copy;
}

bool SimulatedBox::KeepDamaged() {
  // The newest damaged file is the one kept: it holds what the box had last. The older copy
  // is removed first (an overwriting copy is not supported everywhere); should the copy then
  // fail, the damaged file itself stays, since no change replaces it until it is kept.
  std::error_code ec;
  std::filesystem::remove(DamagedCopy(file_), ec);
  kept_ = std::filesystem::copy_file(file_, DamagedCopy(file_), ec) && !ec;
  return kept_;
}

std::string SimulatedBox::StartLine() const {
  if (start_ != Start::kDamaged) return {};
  const std::string name = file_.filename().string();
  return "The box file " + name + " is damaged (" + damage_ + "): the box starts empty; " +
         (kept_ ? "its bytes are kept in " + DamagedCopy(file_).filename().string()
                : "its bytes could not be copied aside, so the file is kept and no change is "
                  "saved until they are");
}

bool SimulatedBox::Save() {
  if (file_.empty()) return true;
  // The damaged file is replaced only once its bytes are kept elsewhere.
  if (start_ == Start::kDamaged && !kept_ && !KeepDamaged()) return false;
  unsigned char bytes[kBoxFileSize];
  std::memcpy(bytes, kBoxFileMagic, sizeof kBoxFileMagic);
  std::memcpy(bytes + sizeof kBoxFileMagic, memory_.data(), kBoxWords * 4);
  return ReplaceFileContents(file_, bytes, sizeof bytes);
}

std::uint32_t SimulatedBox::Call(std::uint32_t p1, std::uint32_t p2, std::uint32_t p3,
                                 std::uint32_t, std::uint32_t, std::uint32_t port,
                                 std::uint32_t& value) {
  if (port >= kBoxPortCount) return BOX_STATUS_BAD_PORT;
  switch (p1) {
    case BOX_IDENTIFY:
      value = kBoxIdentity | port;
      return 0;
    case BOX_SIZE:
      value = kBoxWords;
      return 0;
    case BOX_READ:
      if (p2 >= kBoxWords) return BOX_STATUS_BAD_ADDRESS;
      value = memory_[p2];
      return 0;
    case BOX_WRITE: {
      if (p2 >= kBoxWords) return BOX_STATUS_BAD_ADDRESS;
      const std::uint32_t previous = memory_[p2];
      memory_[p2] = value;
      if (!Save()) {
        memory_[p2] = previous;  // the memory stays as the file has it
        return BOX_STATUS_NOT_SAVED;
      }
      value = previous;
      return 0;
    }
    case BOX_FILL: {
      // Subtracting avoids the wrap of p2 + p3: with p2 = 1 and p3 = 4294967295 the sum would be 0
      // and pass. From address 1000 at most 24 words fit.
      if (p2 >= kBoxWords || p3 > kBoxWords - p2) return BOX_STATUS_BAD_ADDRESS;
      const auto before = memory_;
      std::fill_n(memory_.begin() + p2, p3, value);
      if (!Save()) {
        memory_ = before;
        return BOX_STATUS_NOT_SAVED;
      }
      value = p3;
      return 0;
    }
    default:
      return BOX_STATUS_BAD_FUNCTION;
  }
}

}  // namespace orvane
