// The Windows side of the request core: the real log file, the list panes, the driver loader
// and the device set-up. Run under Wine. Arguments: the test driver DLL, the DLL without the
// function.
#include <windows.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core_fakes.h"
#include "event_log.h"
#include "simulated_box.h"
#include "kit_files.h"
#include "kit_main.h"
#include "list_adapters.h"
#include "win32_adapters.h"

using namespace orvane;
namespace fs = std::filesystem;

namespace {

// Both paths are empty until the start-up function at the end of the file fills them from the
// command line, so they are good only inside test bodies.
std::wstring g_driver;          // the test driver DLL
std::wstring g_driver_no_call;  // a DLL without OrvaneBoxCall

// A folder for one test, deleted with its contents when the object dies. Declare it before the
// objects that open files in it: locals are destroyed in reverse order, and Windows normally
// refuses to delete a file that is still open.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ =
        fs::temp_directory_path() / ("orvane-w32-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(path_);
  }
  ~TempDir() {
    // The overload with an error code does not report a failed deletion by throwing; an exception
    // leaving a destructor would end the whole test run.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  // Ends in a backslash, so a file name can be appended directly.
  std::wstring dir() const { return path_.wstring() + L"\\"; }

 private:
  fs::path path_;
};

std::string ReadAll(const std::wstring& path) {
  return testkit::ReadFileBytes(path, "<cannot open>");
}

TEST(Win32Paths, ReplaceExtension) {
  struct Case {
    const wchar_t* in;
    const wchar_t* out;
  };
  // Only the last dot after the last separator starts an extension: srv.tar.exe keeps its ".tar".
  // A name without one gets the new extension appended.
  const Case cases[] = {
      {L"C:\\Program Files\\Box\\orvaneserver.exe", L"C:\\Program Files\\Box\\orvaneserver.LOG"},
      {L"C:\\a.b\\server", L"C:\\a.b\\server.LOG"},  // a dot in a folder is no extension
      {L"C:\\x\\srv.tar.exe", L"C:\\x\\srv.tar.LOG"},
      {L"srv.EXE", L"srv.LOG"},
      {L"C:srv", L"C:srv.LOG"},
  };
  for (const Case& c : cases) EXPECT_EQ(ReplaceExtension(c.in, L".LOG"), c.out);
}

TEST(Win32LogFileTest, DefaultPathIsTheProgramWithTheLogExtension) {
  Win32LogFile file;
  const std::wstring program = ProgramPath();
  // Guards the subtraction below, which would wrap round for a shorter path. The 4 stands for an
  // extension such as ".exe", dot included.
  ASSERT_GT(program.size(), 4u);
  EXPECT_EQ(file.path(), program.substr(0, program.size() - 4) + L".LOG");
  EXPECT_EQ(ProgramDirectory(), program.substr(0, program.find_last_of(L'\\') + 1));
}

TEST(Win32LogFileTest, KeepsOldContentAndAppendsCrLfLines) {
  TempDir dir;
  const std::wstring path = dir.dir() + L"SERVER.LOG";
  // Existing content shows whether opening truncates the file: the comparison at the end expects
  // this line to come first.
  ASSERT_TRUE(testkit::WriteFileBytes(path, "earlier run\r\n"));
  Settings settings;
  settings.LogInfoTo = kLogToFile;
  fakes::FakeClock clock;
  Win32LogFile file(path);
  EventLog log(settings, clock, file);
  log.OpenLogFile();
  ASSERT_TRUE(log.FileOpen());
  log.WriteLog("ORVANE-SERVER START");
  // The text must arrive as written. Taken as a printf format, "% d" would be read as a
  // conversion.
  log.WriteLog("100% done");
  log.CloseLogFile();
  EXPECT_EQ(ReadAll(path),
            "earlier run\r\n 4/4/2006  9:05:07  ORVANE-SERVER START\r\n"
            " 4/4/2006  9:05:07  100% done\r\n");
}

TEST(Win32LogFileTest, NewFileGetsTheArchiveAttribute) {
  TempDir dir;
  const std::wstring path = dir.dir() + L"NEW.LOG";
  Win32LogFile file(path);
  ASSERT_TRUE(file.Open());
  file.Close();
  const DWORD attributes = GetFileAttributesW(path.c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, so without this check a missing file would pass the
  // archive test below.
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_ARCHIVE);
}

TEST(Win32LogFileTest, OthersCanReadAndAppendWhileOpen) {
  TempDir dir;
  const std::wstring path = dir.dir() + L"SHARED.LOG";
  Settings settings;
  settings.LogInfoTo = kLogToBoth;
  fakes::FakeClock clock;
  Win32LogFile file(path);
  EventLog log(settings, clock, file);
  log.OpenLogFile();
  ASSERT_TRUE(log.FileOpen());
  log.WriteLog("one");

  // Windows checks sharing both ways: the log's handle must allow others to read and write, and
  // this one must allow the log's own writing. If either share mode is narrower, the open fails.
  HANDLE other =
      CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE) << GetLastError();
  char buffer[64] = {};
  DWORD n = 0;
  // The log is still open here, so a line must be readable through another handle as soon as
  // WriteLog has returned.
  ASSERT_TRUE(ReadFile(other, buffer, sizeof buffer, &n, nullptr));
  EXPECT_EQ(std::string(buffer, n), " 4/4/2006  9:05:07  one\r\n");
  const std::string appended = "appended by another program\r\n";
  SetFilePointer(other, 0, nullptr, FILE_END);
  ASSERT_TRUE(WriteFile(other, appended.data(), static_cast<DWORD>(appended.size()), &n, nullptr));
  CloseHandle(other);

  // The file has grown since the log's last write. This line must go to the present end; written
  // at a remembered position, it would overwrite the other program's text.
  log.WriteLog("two");
  log.CloseLogFile();
  EXPECT_EQ(ReadAll(path),
            " 4/4/2006  9:05:07  one\r\n" + appended + " 4/4/2006  9:05:07  two\r\n");
}

TEST(Win32LogFileTest, UnopenableFileIsReportedOnTheMonitor) {
  TempDir dir;
  Settings settings;
  fakes::FakeClock clock;
  fakes::FakeLogMonitor monitor;
  // The parent folder does not exist, which makes the open fail.
  Win32LogFile file(dir.dir() + L"no-such-folder\\X.LOG");
  EventLog log(settings, clock, file);
  log.OpenLogFile();
  EXPECT_FALSE(log.FileOpen());
  // Attached only after the failed open, so the failure must still reach a monitor that was not
  // there when it happened.
  log.AttachMonitor(&monitor);
  log.WriteLog("ORVANE-SERVER START");
  ASSERT_EQ(monitor.lines.size(), 2u);
  EXPECT_EQ(monitor.lines[1], " 4/4/2006  9:05:07  A error occured when open the log file");
}

// The console holds a pane's redraw on the first change: it must hear of every change to the
// rows, and before the list box makes it.
TEST(ListAdapters, TellTheObserverBeforeEveryChangeOfTheRows) {
  struct Observer : ListChangeObserver {
    void BeforeChange(HWND list) override {
      lists.push_back(list);
      // Asks the list box itself at the moment of the call. Told after the change instead, the
      // first append would record 1, not 0.
      counts.push_back(static_cast<int>(SendMessageW(list, LB_GETCOUNT, 0, 0)));
    }
    std::vector<HWND> lists;
    std::vector<int> counts;
  };
  HWND users = CreateWindowExW(0, L"LISTBOX", nullptr, WS_POPUP, 0, 0, 200, 100, nullptr, nullptr,
                               nullptr, nullptr);
  HWND log = CreateWindowExW(0, L"LISTBOX", nullptr, WS_POPUP, 0, 0, 200, 100, nullptr, nullptr,
                             nullptr, nullptr);
  ASSERT_NE(users, nullptr);
  ASSERT_NE(log, nullptr);
  // Declared before the adapters, which are given its address, so it is destroyed after them.
  Observer observer;
  ListBoxUserList rows;
  ListBoxLogMonitor lines;
  rows.Attach(users, &observer);
  lines.Attach(log, &observer);

  EXPECT_EQ(rows.AppendRow("a"), 0);
  rows.SetItemData(0, 7);  // data only: nothing to draw
  EXPECT_EQ(rows.AppendRow("b"), 1);
  // The result is the number of rows left, not the index of the deleted one.
  EXPECT_EQ(rows.DeleteRow(0), 1);
  EXPECT_EQ(lines.InsertTop("one"), 0);
  // Index 0 again: new lines go on top, so "one" has moved down to index 1, the line deleted
  // below.
  EXPECT_EQ(lines.InsertTop("two"), 0);
  EXPECT_EQ(lines.Count(), 2);
  lines.DeleteLine(1);
  // Six entries for seven changing calls, as SetItemData stays silent. Each list goes from 0 to 1
  // to 2 rows and back to 1, and the counts are those found before each step.
  EXPECT_EQ(observer.lists, (std::vector<HWND>{users, users, users, log, log, log}));
  EXPECT_EQ(observer.counts, (std::vector<int>{0, 1, 2, 0, 1, 2})) << "told before each change";

  // Detached, the adapters change nothing and tell no one.
  rows.Attach(nullptr);
  EXPECT_EQ(rows.AppendRow("c"), kListError);
  EXPECT_EQ(observer.lists.size(), 6u);
  DestroyWindow(users);
  DestroyWindow(log);
}

TEST(DeviceDriver, CallsTheExportWithEveryArgumentInPlace) {
  std::wstring error;
  auto device = LoadDeviceDriver(g_driver, L"C:\\unused\\", error);
  ASSERT_NE(device, nullptr) << fs::path(error).string();
  EXPECT_TRUE(error.empty());
  std::uint32_t value = 3;
  EXPECT_EQ(device->Call(1, 2, 3, 4, 77, 5, value), 77u);
  // Each argument has its own decimal place, so a swapped pair changes the sum: 6 + 1 + 20 + 300 +
  // 4000 + 500000 = 504327. The fifth parameter comes back as the result, 77 above.
  EXPECT_EQ(value, 3u * 2 + 1 + 20 + 300 + 4000 + 500000);
}

TEST(DeviceDriver, BareNameIsLookedForInTheProgramFolderOnly) {
  const fs::path driver(g_driver);
  const std::wstring name = driver.filename().wstring();
  std::wstring error;
  // The folder the DLL lies in: found there.
  auto device = LoadDeviceDriver(name, driver.parent_path().wstring(), error);
  // The folder was passed without a closing backslash here, but has one in the calls below; the
  // loader must join the name correctly to both.
  EXPECT_NE(device, nullptr) << fs::path(error).string();

  // Another program folder: not found, although the DLL lies beside this test program and
  // in the current folder, where the general search would find it.
  TempDir other;
  // Puts the DLL within reach of a search through the current folder, so that a loader falling
  // back on one would find it and fail the next check.
  SetCurrentDirectoryW(driver.parent_path().wstring().c_str());
  auto missing = LoadDeviceDriver(name, other.dir(), error);
  EXPECT_EQ(missing, nullptr);
  // The message must name the full path that was tried, not just the bare name from the setting.
  EXPECT_NE(error.find(other.dir() + name), std::wstring::npos) << fs::path(error).string();

  // Copied into that folder, it is found there.
  fs::copy_file(driver, other.path() / name);
  auto copied = LoadDeviceDriver(name, other.dir(), error);
  ASSERT_NE(copied, nullptr) << fs::path(error).string();
  std::uint32_t value = 0;
  EXPECT_EQ(copied->Call(0, 0, 0, 0, 9, 0, value), 9u);
}

TEST(DeviceDriver, Failures) {
  TempDir dir;
  const fs::path driver(g_driver);
  struct Case {
    std::wstring path;
    std::wstring expected_in_error;
  };
  // Besides the absent file and the missing export, these are paths whose meaning depends on the
  // current folder or drive: "\driver.dll" lies on the current drive, "C:driver.dll" in the
  // current folder of drive C. They are refused even though a program folder is given.
  const Case cases[] = {
      {dir.dir() + L"absent.dll",
       L"Cannot load the device driver \"" + dir.dir() + L"absent.dll\""},
      {g_driver_no_call, L"does not export the function OrvaneBoxCall"},
      {L"sub\\driver.dll", L"neither a full path nor a file name"},
      {L"..\\driver.dll", L"neither a full path nor a file name"},
      {L"\\driver.dll", L"neither a full path nor a file name"},
      {L"C:driver.dll", L"neither a full path nor a file name"},
      {L"", L"neither a full path nor a file name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fs::path(c.path).string());
    // Fresh for each case, so text left by an earlier failure cannot satisfy the check.
    std::wstring error;
    auto device = LoadDeviceDriver(c.path, driver.parent_path().wstring(), error);
    EXPECT_EQ(device, nullptr);
    EXPECT_NE(error.find(c.expected_in_error), std::wstring::npos) << fs::path(error).string();
  }
  // The missing file's text carries the Windows error number.
  std::wstring error;
  LoadDeviceDriver(dir.dir() + L"absent.dll", L"", error);
  // 126 is ERROR_MOD_NOT_FOUND.
  EXPECT_NE(error.find(L"(Windows error 126)"), std::wstring::npos) << fs::path(error).string();
}

TEST(DeviceSetUp, EmptySettingGivesTheSimulatedBoxBesideTheProgram) {
  const fs::path data = fs::path(ProgramDirectory()) / "ORVANEBOX.DAT";
  std::error_code ec;
  // A file left by an earlier run could otherwise supply the value expected below.
  fs::remove(data, ec);
  std::wstring error;
  {
    // This device lives only in the inner block. The second one is created after it is gone, so
    // the value read back must have come through the data file.
    auto device = CreateDeviceAccess("", error);
    ASSERT_NE(device, nullptr);
    EXPECT_TRUE(error.empty());
    std::uint32_t value = 0x5150;
    ASSERT_EQ(device->Call(BOX_WRITE, 9, 0, 0, 0, 6, value), 0u);
  }
  EXPECT_TRUE(fs::exists(data));
  auto device = CreateDeviceAccess("", error);
  // Starts at zero, so 0x5150 can only come from the read.
  std::uint32_t value = 0;
  EXPECT_EQ(device->Call(BOX_READ, 9, 0, 0, 0, 6, value), 0u);
  EXPECT_EQ(value, 0x5150u);
  fs::remove(data, ec);

  // A driver that cannot be loaded gives no device, not the simulated box.
  EXPECT_EQ(CreateDeviceAccess("absent-driver.dll", error), nullptr);
  EXPECT_NE(error.find(L"absent-driver.dll"), std::wstring::npos);
}

}  // namespace

const testkit::TestProgram testkit::kTestProgram{
    "DRIVER.dll DRIVER-WITHOUT-CALL.dll", [] {
      // The first argument is the driver with the export, the second the one without; swapped, the
      // loader tests would fail.
      g_driver = testkit::Widen(testkit::ToWinePath(testkit::Arg(0)));
      g_driver_no_call = testkit::Widen(testkit::ToWinePath(testkit::Arg(1)));
      return 0;
    }};
