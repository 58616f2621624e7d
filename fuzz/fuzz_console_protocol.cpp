// Fuzz target for the service-console messages. The input is a pipe's byte stream, cut into
// reads at the lengths its first byte chooses; the reader must refuse or give messages, never
// read past what it holds, and every message it gives must encode to a frame within the limit
// that reads back as the same message; what waits for the rest of a frame stays below the limit. Pane messages go to a console view over small panes,
// which must never hold a row or line the messages did not put there.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "console_mirror.h"
#include "console_protocol.h"

namespace {

using namespace orvane::console;

void Check(bool ok) {
  if (!ok) std::abort();
}

class Panes : public orvane::UserList, public orvane::LogMonitor {
 public:
  int AppendRow(const std::string& text) override {
    rows.push_back(text);
    return static_cast<int>(rows.size()) - 1;
  }
  void SetItemData(int row, std::uint32_t) override {
    Check(row >= 0 && static_cast<std::size_t>(row) < rows.size());
  }
  int DeleteRow(int row) override {
    Check(row >= 0 && static_cast<std::size_t>(row) < rows.size());
    rows.erase(rows.begin() + row);
    return static_cast<int>(rows.size());
  }
  int InsertTop(const std::string& line) override {
    lines.insert(lines.begin(), line);
    return 0;
  }
  void DeleteLine(int index) override {
    Check(index >= 0 && static_cast<std::size_t>(index) < lines.size());
    lines.erase(lines.begin() + index);
  }
  int Count() override { return static_cast<int>(lines.size()); }

  std::vector<std::string> rows, lines;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t chunk = 1 + data[0] % 64;
  ++data;
  --size;
  FrameReader reader;
  Panes panes;
  ConsoleView view;
  view.Attach(&panes, &panes);
  std::string why;
  for (std::size_t at = 0; at < size; at += chunk) {
    const std::size_t n = size - at < chunk ? size - at : chunk;
    reader.Append(reinterpret_cast<const char*>(data + at), n);
    Message m;
    FrameReader::Result r;
    while ((r = reader.Next(m, why)) == FrameReader::Result::kMessage) {
      const std::string frame = Encode(m);
      Check(frame.size() <= kMaxConsoleFrame);
      FrameReader again;
      again.Append(frame.data(), frame.size());
      Message back;
      std::string why_again;
      Check(again.Next(back, why_again) == FrameReader::Result::kMessage);
      Check(back.type == m.type && back.index == m.index && back.serial == m.serial &&
            back.value == m.value && back.text == m.text);
      view.Apply(m);
      Check(view.rows().size() == panes.rows.size());
    }
    if (r == FrameReader::Result::kMalformed) {
      Check(!why.empty());
      return 0;
    }
    // Waiting for the rest of a frame holds less than the largest frame: memory stays bounded.
    Check(reader.Buffered() < kMaxConsoleFrame);
  }
  return 0;
}
