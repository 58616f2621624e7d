// orvanecall.exe as a user runs it: a process of its own against a server stand-in in this
// process, its output captured, its exit code checked.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "client_ini.h"
#include "client_test_support.h"
#include "kit_boxes.h"
#include "kit_main.h"
#include "request_record.h"
#include "win32_thread.h"

using namespace clienttest;
using namespace testkit;
using orvane::RequestRecord;

namespace {

// Filled from the first program argument by the function at the end of the file. The tests start,
// copy or inspect this path, and the folder part of it also tells where the library lies.
std::wstring g_program;

struct RunResult {
  // Stays -1 when the program could not be started, which matches none of the exit codes 0, 1 and
  // 2 that the tests expect.
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Reads until ReadFile fails, which happens once the last write handle of the pipe is closed. The
// caller must close its own write handle first, or this waits forever.
std::string Drain(HANDLE pipe) {
  std::string s;
  char buffer[512];
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) s.append(buffer, got);
  return s;
}

// Runs `program` with `args`; `directory` is its current folder (nullptr: this one's).
// Message boxes of the program are recorded into `boxes` (and closed) when it is given.
RunResult RunProgram(const std::wstring& program, const std::wstring& args,
                     const wchar_t* directory = nullptr, std::vector<BoxRecord>* boxes = nullptr) {
  // TRUE makes both ends of each pipe inheritable, which the child needs for its write ends.
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE out_read, out_write, err_read, err_write;
  CreatePipe(&out_read, &out_write, &inherit, 0);
  CreatePipe(&err_read, &err_write, &inherit, 0);
  // The read ends stay with this process alone; only the write ends are meant for the child.
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = out_write;
  startup.hStdError = err_write;
  PROCESS_INFORMATION process = {};
  // The quotes keep a program path with blanks in one piece. CreateProcessW may write into the
  // command line, so it gets a modifiable buffer through data().
  std::wstring command = L"\"" + program + L"\" " + args;
  RunResult run;
  if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                      directory, &startup, &process)) {
    ADD_FAILURE() << "cannot start the program, error " << GetLastError();
    return run;
  }
  // With these copies closed the child holds the write ends, so its exit ends both Drain calls.
  CloseHandle(out_write);
  CloseHandle(err_write);
  std::unique_ptr<BoxWatcher> watcher;
  if (boxes) watcher = std::make_unique<BoxWatcher>(process.dwProcessId);
  std::string err;
  // Both pipes are emptied at the same time. Were stderr read only after stdout had ended, a child
  // that filled the stderr pipe would block with stdout still open, and both sides would wait for
  // each other.
  harness::Thread err_reader([&] { err = Drain(err_read); });
  run.out = Drain(out_read);
  // The thread writes `err`, so it must be finished before the string is copied.
  err_reader.join();
  run.err = err;
  WaitForSingleObject(process.hProcess, 30000);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  run.exit_code = static_cast<int>(code);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  CloseHandle(out_read);
  CloseHandle(err_read);
  // Written only for a program that started; after a failed start the caller's vector keeps its
  // content.
  if (boxes) *boxes = watcher->Take();
  return run;
}

// Points the library at loopback, where a test's FakeServer stands in for the server, and removes
// the settings again so that no test sees those of another.
class OrvaneCall : public ::testing::Test {
 protected:
  void SetUp() override {
    RemoveClientIni();
    WriteClientIniAddress("127.0.0.1");
  }
  void TearDown() override { RemoveClientIni(); }
};

// Answers with the result and value that the test sets, recording the plain request.
struct Recorder {
  std::uint32_t result = 0;
  std::uint32_t value = 0;
  // The function keeps a pointer to this Recorder, so the tests declare the Recorder before the
  // server and it is destroyed after it. `result` and `value` are read for each request, so a test
  // can change them between two runs.
  FakeServer::Serve Serve() {
    return [this](FakeServer& server, SOCKET s) {
      RequestRecord r;
      if (!ReadRecord(s, r)) return;
      // The parameters arrive scrambled. A copy is unscrambled for the test to compare, while the
      // answer is built from the record as it came.
      RequestRecord plain = r;
      orvane::UnscrambleParams(plain);
      server.Record(plain);
      RequestRecord a = Answer(r, result, value);
      SendBytes(s, &a, sizeof a);
      WaitPeerClose(s);
    };
  }
};

TEST_F(OrvaneCall, BadUsageExitsWithTwoAndMakesNoCall) {
  Recorder rec;
  FakeServer server(rec.Serve());
  ASSERT_TRUE(server.Listening());
  // The numbers lie just outside the limits: 65536 does not fit in 16 bits, 4294967296 is one more
  // than 32 bits hold, and -2147483649 is one below the lowest signed 32-bit value. The `call`
  // lines have five and eight numbers, where six or seven are accepted.
  const wchar_t* bad[] = {
      L"",
      L"hello 1",
      L"login",
      L"login 1 2",
      L"login 65536",
      L"login -1",
      L"login 12x",
      L"login 0x",
      L"logout",
      L"call 1 2 3 4 5",
      L"call 1 2 3 4 5 6 7 8",
      L"call 1 2 3 4 5 4294967296",
      L"call 1 2 3 4 5 -2147483649",
      L"raw",
      L"raw 1 2 3",
  };
  for (const wchar_t* args : bad) {
    SCOPED_TRACE(Narrow(args));
    RunResult run = RunProgram(g_program, args);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_NE(run.err.find("usage:"), std::string::npos);
    EXPECT_EQ(run.out, "");
  }
  // Bad arguments are refused before the library connects to anything.
  EXPECT_EQ(server.Accepted(), 0);
}

// A command line and the plain request it must produce. The upper half of `command` is the kind of
// request and the lower half the number given, so `login 5` becomes 0xF0000005.
struct GoodCase {
  const wchar_t* args;
  std::uint32_t command, p1, p2, p3, p4, p5, port, value;
};

// Negative numbers travel as two's complement: -1 becomes 0xFFFFFFFF and -2147483648 becomes
// 0x80000000. A seventh number of `call` is the value, here 99, while `raw` takes the port and
// then the value as its last two.
const GoodCase kGood[] = {
    {L"login 5", 0xF0000005u, 0, 0, 0, 0, 0, 0, 0},
    {L"login 0xFFFF", 0xF000FFFFu, 0, 0, 0, 0, 0, 0, 0},
    {L"logout 3", 0x80000003u, 0, 0, 0, 0, 0, 0, 0},
    {L"call 3 1 2 3 4 5", 0x00000003u, 1, 2, 3, 4, 5, 0, 0},
    {L"call 0 -1 0x7fffffff 4294967295 -2147483648 0 99", 0, 0xFFFFFFFFu, 0x7FFFFFFFu, 0xFFFFFFFFu,
     0x80000000u, 0, 0, 99},
    {L"raw 0x80010002", 0x80010002u, 0, 0, 0, 0, 0, 0, 0},
    {L"raw 0x12 1 2 3 4 5 6 7", 0x12u, 1, 2, 3, 4, 5, 6, 7},
};

TEST_F(OrvaneCall, ArgumentsBecomeTheRequest) {
  Recorder rec;
  FakeServer server(rec.Serve());
  ASSERT_TRUE(server.Listening());
  for (const auto& c : kGood) {
    SCOPED_TRACE(Narrow(c.args));
    RunResult run = RunProgram(g_program, c.args);
    EXPECT_EQ(run.exit_code, 0) << run.err;
  }
  auto requests = server.Requests();
  // Each run is over before the next begins, so request i belongs to kGood[i]. The sizes must
  // agree before the loop indexes both.
  ASSERT_EQ(requests.size(), std::size(kGood));
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const auto& c = kGood[i];
    const auto& r = requests[i];
    SCOPED_TRACE(Narrow(c.args));
    EXPECT_EQ(r.command, c.command);
    EXPECT_EQ(r.param1, c.p1);
    EXPECT_EQ(r.param2, c.p2);
    EXPECT_EQ(r.param3, c.p3);
    EXPECT_EQ(r.param4, c.p4);
    EXPECT_EQ(r.param5, c.p5);
    EXPECT_EQ(r.port, c.port);
    EXPECT_EQ(r.value, c.value);
  }
}

TEST_F(OrvaneCall, PrintsResultAndValue) {
  struct Case {
    std::uint32_t result, value;
    const char* out;
    int exit_code;
  };
  // The exit code is 0 only for result 0. A result without a known name, such as 0x1234, is
  // printed with its numbers alone, and the value appears as signed decimal and as hex, so
  // 0xFFFFFFFF reads -1.
  const Case cases[] = {
      {0, 4, "result: 0 (0x0000) success\nvalue: 4 (0x00000004)\n", 0},
      {8197, 0, "result: 8197 (0x2005) RESULT_NO_CLIENT\nvalue: 0 (0x00000000)\n", 1},
      {8194, 0, "result: 8194 (0x2002) RESULT_TABLE_FULL\nvalue: 0 (0x00000000)\n", 1},
      {0x1234, 0xFFFFFFFFu, "result: 4660 (0x1234)\nvalue: -1 (0xFFFFFFFF)\n", 1},
  };
  Recorder rec;
  FakeServer server(rec.Serve());
  ASSERT_TRUE(server.Listening());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    rec.result = c.result;
    rec.value = c.value;
    RunResult run = RunProgram(g_program, L"login 1");
    std::string out = run.out;
    // Erases just the carriage return of each pair, so the expected texts can use plain line
    // feeds.
    for (std::size_t p; (p = out.find("\r\n")) != std::string::npos;) out.erase(p, 1);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(run.exit_code, c.exit_code);
  }
}

TEST_F(OrvaneCall, LibraryFailureIsShownAndReturned) {
  // Takes away the address that SetUp wrote, so the result 20481 comes from the library itself and
  // no server is needed.
  RemoveClientIni();
  std::vector<BoxRecord> boxes;
  RunResult run = RunProgram(g_program, L"logout 1", nullptr, &boxes);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.out.find("result: 20481 (0x5001) RESULT_NO_SERVER_ADDRESS"), std::string::npos)
      << run.out;
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(Narrow(boxes[0].caption), "エラー");
}

TEST_F(OrvaneCall, LibraryIsLoadedOnlyFromTheProgramsFolder) {
  // A copy of the program in a folder without the library, run with the library's folder as
  // its current folder: the library there must not be used.
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  std::wstring folder = std::wstring(temp) + L"orvanecall-alone";
  // A folder left from an earlier run makes this call fail without harm, and FALSE below lets
  // CopyFileW replace an old copy.
  CreateDirectoryW(folder.c_str(), nullptr);
  std::wstring copy = folder + L"\\orvanecall.exe";
  ASSERT_TRUE(CopyFileW(g_program.c_str(), copy.c_str(), FALSE));
  std::wstring library_folder = g_program.substr(0, g_program.find_last_of(L'\\'));
  Recorder rec;
  FakeServer server(rec.Serve());
  RunResult run = RunProgram(copy, L"login 1", library_folder.c_str());
  // Exit code 1, not the 2 of bad usage: the arguments were good, but the library could not be
  // loaded.
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("cannot load orvanetcpip.dll"), std::string::npos) << run.err;
  EXPECT_EQ(server.Accepted(), 0);
  // RemoveDirectoryW removes only an empty folder, so the copy goes first.
  DeleteFileW(copy.c_str());
  RemoveDirectoryW(folder.c_str());
}

TEST(OrvaneCallProgram, CarriesTheProjectVersion) { ExpectProjectVersion(g_program); }

}  // namespace

const testkit::TestProgram testkit::kTestProgram{
    "<orvanecall.exe>", [] {
      g_program = testkit::Widen(testkit::ToWinePath(testkit::Arg(0)));
      return 0;
    }};
