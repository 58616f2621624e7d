#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "atomic_file.h"
#include "simulated_box.h"

using namespace orvane;
namespace fs = std::filesystem;

namespace {

struct Answer {
  std::uint32_t status, value;
};

// The value word goes in and comes back through the same variable, so the helper returns it beside
// the status. Port 6 is accepted and port 7 is refused, as the table below shows.
Answer Call(SimulatedBox& box, std::uint32_t fn, std::uint32_t p2 = 0, std::uint32_t p3 = 0,
            std::uint32_t value = 0, std::uint32_t port = 6) {
  std::uint32_t v = value;
  const std::uint32_t status = box.Call(fn, p2, p3, 0, 0, port, v);
  return {status, v};
}

TEST(SimulatedBox, Functions) {
  SimulatedBox box;
  EXPECT_EQ(box.start(), SimulatedBox::Start::kInMemory);
  struct Case {
    std::uint32_t fn, p2, p3, value_in, port;
    std::uint32_t status, value_out;
  };
  // The rows run in order on one box, and later rows rest on earlier ones: the second write to
  // word 5 answers the 0xA5A5A5A5 of the first. The fill of 4 words from 10 covers 10 to 13, so
  // word 14 still reads zero.
  const Case cases[] = {
      {BOX_IDENTIFY, 0, 0, 77, 0, 0, kBoxIdentity | 0},
      {BOX_IDENTIFY, 0, 0, 77, 6, 0, kBoxIdentity | 6},
      {BOX_SIZE, 0, 0, 0, 3, 0, kBoxWords},
      {BOX_READ, 5, 0, 99, 0, 0, 0},           // fresh memory is zero
      {BOX_WRITE, 5, 0, 0xA5A5A5A5, 0, 0, 0},  // answers the old contents
      {BOX_WRITE, 5, 0, 0x12345678, 0, 0, 0xA5A5A5A5},
      {BOX_READ, 5, 0, 0, 1, 0, 0x12345678},
      {BOX_WRITE, kBoxWords - 1, 0, 1, 0, 0, 0},  // the last word
      {BOX_FILL, 10, 4, 0xEE, 0, 0, 4},           // answers the count
      {BOX_READ, 13, 0, 0, 0, 0, 0xEE},
      {BOX_READ, 14, 0, 0, 0, 0, 0},
      {BOX_FILL, 0, kBoxWords, 0, 0, 0, kBoxWords},  // clear everything
      {BOX_READ, 5, 0, 0, 0, 0, 0},
      // Failures leave the value word as it came.
      {BOX_READ, kBoxWords, 0, 42, 0, BOX_STATUS_BAD_ADDRESS, 42},
      {BOX_WRITE, 0xFFFFFFFF, 0, 42, 0, BOX_STATUS_BAD_ADDRESS, 42},
      {BOX_FILL, kBoxWords - 2, 3, 42, 0, BOX_STATUS_BAD_ADDRESS, 42},
      {BOX_FILL, 1, 0xFFFFFFFF, 42, 0, BOX_STATUS_BAD_ADDRESS, 42},  // no wrap-around
      {5, 0, 0, 42, 0, BOX_STATUS_BAD_FUNCTION, 42},
      {0xFFFFFFFF, 0, 0, 42, 0, BOX_STATUS_BAD_FUNCTION, 42},
      {BOX_IDENTIFY, 0, 0, 42, 7, BOX_STATUS_BAD_PORT, 42},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "fn " << c.fn << " p2 " << c.p2 << " p3 " << c.p3);
    const Answer a = Call(box, c.fn, c.p2, c.p3, c.value_in, c.port);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.value, c.value_out);
  }
  // A refused fill changed nothing.
  EXPECT_EQ(box.Word(kBoxWords - 1), 0u);
}

class BoxFileTest : public ::testing::Test {
 protected:
  BoxFileTest() {
    std::random_device rd;
    dir = fs::temp_directory_path() / ("orvane-box-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir);
    file = dir / "ORVANEBOX.DAT";
  }
  // The error_code forms do not throw, which matters in a destructor, and the owner's rights are
  // added first so that the folder can be removed.
  ~BoxFileTest() override {
    std::error_code ec;
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir, ec);
  }
  std::string Contents(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The stream is a temporary, closed at the end of the statement, so the bytes are in the file
  // before the next line opens it.
  void Write(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
  }

  fs::path dir, file;
};

TEST_F(BoxFileTest, WrittenWordsSurviveANewInstance) {
  {
    SimulatedBox box(file);
    EXPECT_EQ(box.start(), SimulatedBox::Start::kNoFile);
    EXPECT_FALSE(fs::exists(file));  // reading creates nothing
    EXPECT_EQ(Call(box, BOX_WRITE, 7, 0, 0xDEADBEEF).status, 0u);
    EXPECT_EQ(Call(box, BOX_FILL, 100, 3, 0x55).status, 0u);
  }
  // The size is the same after two saves: a save replaces the file and does not append to it.
  EXPECT_EQ(fs::file_size(file), kBoxFileSize);
  EXPECT_EQ(Contents(file).substr(0, 8), std::string(kBoxFileMagic, 8));
  EXPECT_FALSE(fs::exists(TemporaryPathFor(file)));

  SimulatedBox again(file);
  EXPECT_EQ(again.start(), SimulatedBox::Start::kLoaded);
  EXPECT_EQ(Call(again, BOX_READ, 7).value, 0xDEADBEEFu);
  EXPECT_EQ(Call(again, BOX_READ, 102).value, 0x55u);
  // The fill of 3 words from 100 ends at 102, so 103 must still be zero.
  EXPECT_EQ(Call(again, BOX_READ, 103).value, 0u);
}

// A damaged file starts the box empty, but never in silence: its bytes are copied aside
// before the first change replaces it, and the start line says what was wrong and where they are.
TEST_F(BoxFileTest, DamagedFileStartsFromZeroedMemoryWithItsBytesKept) {
  std::string good;
  {
    SimulatedBox box(file);
    EXPECT_EQ(box.StartLine(), "");
    Call(box, BOX_WRITE, 1, 0, 0x1111);
    good = Contents(file);
  }
  std::string bad_magic = good;
  bad_magic[0] = 'X';
  const std::string size = std::to_string(kBoxFileSize);
  const std::string name = file.filename().string();
  struct Case {
    std::string bytes;
    std::string what;
  };
  const Case cases[] = {
      {"", "it is 0 bytes long, not " + size},
      {good.substr(0, good.size() - 1), "it is " + std::to_string(kBoxFileSize - 1) + " bytes long, not " + size},
      {good + "x" + std::string(10000, 'y'), "it is " + std::to_string(kBoxFileSize + 10001) + " bytes long, not " + size},
      {bad_magic, "it does not begin with ORVBOX01"},
      {std::string(kBoxFileSize, '\0'), "it does not begin with ORVBOX01"},
  };
  const fs::path kept = SimulatedBox::DamagedCopy(file);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.size());
    Write(file, c.bytes);
    SimulatedBox box(file);
    EXPECT_EQ(box.start(), SimulatedBox::Start::kDamaged);
    EXPECT_EQ(box.StartLine(), "The box file " + name + " is damaged (" + c.what +
                                   "): the box starts empty; its bytes are kept in " + name + ".bad");
    EXPECT_EQ(Contents(kept), c.bytes);
    EXPECT_EQ(Call(box, BOX_READ, 1).value, 0u);
    // The first change writes a whole good file again; the copy stays.
    EXPECT_EQ(Call(box, BOX_WRITE, 2, 0, 0x2222).status, 0u);
    EXPECT_EQ(fs::file_size(file), kBoxFileSize);
    EXPECT_EQ(Contents(kept), c.bytes);
    SimulatedBox reread(file);
    EXPECT_EQ(reread.start(), SimulatedBox::Start::kLoaded);
    EXPECT_EQ(Call(reread, BOX_READ, 2).value, 0x2222u);
  }

  // Where the copy cannot be made, the damaged file is not replaced: no change is saved.
  fs::remove(kept);
  fs::create_directory(kept);  // a folder with a file in it: neither removed nor written
  Write(kept / "x", "x");
  Write(file, bad_magic);
  SimulatedBox box(file);
  EXPECT_NE(box.StartLine().find("its bytes could not be copied aside"), std::string::npos)
      << box.StartLine();
  EXPECT_EQ(Call(box, BOX_WRITE, 2, 0, 0x3333).status, BOX_STATUS_NOT_SAVED);
  EXPECT_TRUE(Contents(file) == bad_magic) << "the damaged file was replaced";
  fs::remove_all(kept);
  // Once it can, the change goes through and the bytes are kept.
  EXPECT_EQ(Call(box, BOX_WRITE, 2, 0, 0x3333).status, 0u);
  EXPECT_EQ(Contents(kept), bad_magic);
}

TEST_F(BoxFileTest, SaveGoesThroughATemporaryFileThatReplacesTheOld) {
  {
    SimulatedBox box(file);
    Call(box, BOX_WRITE, 3, 0, 0x3333);
  }
  // A temporary file left by a crash mid-save is ignored when loading and overwritten by
  // the next save.
  Write(TemporaryPathFor(file), "torn");
  SimulatedBox box(file);
  EXPECT_EQ(box.start(), SimulatedBox::Start::kLoaded);
  EXPECT_EQ(Call(box, BOX_READ, 3).value, 0x3333u);
  EXPECT_EQ(Call(box, BOX_WRITE, 4, 0, 0x4444).status, 0u);
  EXPECT_FALSE(fs::exists(TemporaryPathFor(file)));
  SimulatedBox reread(file);
  // Word 3 came from the first save and was only loaded by the second box, so each save must write
  // the whole memory and not just the changed word.
  EXPECT_EQ(Call(reread, BOX_READ, 3).value, 0x3333u);
  EXPECT_EQ(Call(reread, BOX_READ, 4).value, 0x4444u);
}

TEST_F(BoxFileTest, FailedSaveKeepsTheOldFileAndTheMemory) {
  SimulatedBox box(file);
  Call(box, BOX_WRITE, 3, 0, 0x3333);
  const std::string before = Contents(file);
  // A folder where the temporary file must go makes every save fail.
  fs::create_directory(TemporaryPathFor(file));

  const Answer w = Call(box, BOX_WRITE, 3, 0, 0x9999);
  EXPECT_EQ(w.status, BOX_STATUS_NOT_SAVED);
  // A failed write leaves the value word as it came in. The old contents, 0x3333, are not
  // answered.
  EXPECT_EQ(w.value, 0x9999u);
  // This fill would cover words 0 to 9, word 3 among them, so the reads below show that the whole
  // range is put back.
  EXPECT_EQ(Call(box, BOX_FILL, 0, 10, 0x7777).status, BOX_STATUS_NOT_SAVED);
  EXPECT_EQ(Call(box, BOX_READ, 3).value, 0x3333u);  // memory matches the file
  EXPECT_EQ(Call(box, BOX_READ, 0).value, 0u);
  EXPECT_EQ(Contents(file), before);
  // Reads do not need the file.
  EXPECT_EQ(Call(box, BOX_IDENTIFY).status, 0u);
}

TEST_F(BoxFileTest, ReplaceFileContentsReplacesWholeFiles) {
  const fs::path target = dir / "plain.bin";
  ASSERT_TRUE(ReplaceFileContents(target, "first contents", 14));
  EXPECT_EQ(Contents(target), "first contents");
  ASSERT_TRUE(ReplaceFileContents(target, "2nd", 3));
  EXPECT_EQ(Contents(target), "2nd");  // shorter contents leave no tail of the old
  EXPECT_FALSE(fs::exists(TemporaryPathFor(target)));
  // A missing parent folder makes the call return false; it is not created.
  EXPECT_FALSE(ReplaceFileContents(dir / "no-such-folder" / "x.bin", "x", 1));
}

}  // namespace
