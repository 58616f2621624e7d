// orvanetcpip.dll against the real orvaneserver.exe over loopback: a host application's login,
// device calls with the client index it received, and logout; and thousands of such calls on
// several threads at once.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "client_ini.h"
#include "client_test_support.h"
#include "kit_main.h"
#include "orvanetcpip.h"
#include "server_harness.h"
#include "simulated_box.h"
#include "win32_thread.h"

namespace {

ORVANETCPIP_PROC g_call = nullptr;

using namespace orvane::client_config;
using testkit::ClearClientIni;

class AgainstServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearClientIni();
    WritePrivateProfileStringA(kHostSection, kHostKey, "localhost", kFileName);
    testkit::RemoveServerIni();
    ASSERT_TRUE(server_.StartServer(testkit::Arg(1))) << "the server did not come up";
    char name[64] = {};
    DWORD size = sizeof name;
    GetComputerNameA(name, &size);
    computer_ = name;
    size = sizeof name;
    GetUserNameA(name, &size);
    user_ = name;
  }
  void TearDown() override {
    for (const auto& box : watcher_.Take())
      ADD_FAILURE() << "unexpected box: " << testkit::Narrow(box.caption) << " / "
                    << testkit::Narrow(box.text);
    server_.Kill();
    testkit::RemoveServerIni();
    ClearClientIni();
  }

  struct Outcome {
    long result;
    long value;
  };
  Outcome Call(unsigned long command, long p1 = 0, long p2 = 0, long p3 = 0, long value = 0) {
    long v = value;
    long r = g_call(command, p1, p2, p3, 0, 0, 0, 0, &v);
    return {r, v};
  }
  Outcome Login(unsigned program) { return Call(ORVANE_MAKE_COMMAND(ORVANE_CMD_LOGIN, program)); }
  Outcome Logout(long index) { return Call(ORVANE_MAKE_COMMAND(ORVANE_CMD_LOGOUT, index)); }
  Outcome Device(long index, long function, long address, long count, long value) {
    return Call(ORVANE_MAKE_COMMAND(ORVANE_CMD_DEVICE, index), function, address, count, value);
  }
  // Rows of the server's user list that show this workstation and user.
  int OurRows() {
    int n = 0;
    for (const auto& row : server_.UserRows())
      if (row.find(testkit::Widen(computer_)) != std::wstring::npos &&
          row.find(testkit::Widen(user_)) != std::wstring::npos)
        ++n;
    return n;
  }

  testkit::BoxWatcher watcher_;
  testkit::ServerProcess server_;
  std::string computer_, user_;
};

TEST_F(AgainstServer, LoginDeviceCallsLogout) {
  Outcome login = Login(5);
  ASSERT_EQ(login.result, 0);
  const long index = login.value;
  EXPECT_EQ(index, 0) << "the first login into an empty table";
  EXPECT_TRUE(testkit::WaitUntil([&] { return OurRows() == 1; }));
  // The host name was resolved and cached on the way.
  char ip[32];
  GetPrivateProfileStringA(kIpSection, kIpKey, "", ip, sizeof ip, kFileName);
  EXPECT_STREQ(ip, "127.0.0.1");

  // The parameters travel scrambled; the box sees them plain only if both sides agree.
  Outcome identify = Device(index, orvane::BOX_IDENTIFY, 0, 0, 0);
  EXPECT_EQ(identify.result, 0);
  EXPECT_EQ(static_cast<std::uint32_t>(identify.value) & 0xFFFFFF00u, orvane::kBoxIdentity);

  Outcome write = Device(index, orvane::BOX_WRITE, 17, 0, 0x0CAFEF00);
  EXPECT_EQ(write.result, 0);
  Outcome read = Device(index, orvane::BOX_READ, 17, 0, 0);
  EXPECT_EQ(read.result, 0);
  EXPECT_EQ(read.value, 0x0CAFEF00);
  Outcome fill = Device(index, orvane::BOX_FILL, 100, 3, 0x55);
  EXPECT_EQ(fill.result, 0);
  EXPECT_EQ(fill.value, 3);
  EXPECT_EQ(Device(index, orvane::BOX_READ, 102, 0, 0).value, 0x55);

  // A device status comes back unchanged, with the value as sent.
  Outcome bad = Device(index, 99, 0, 0, 1234);
  EXPECT_EQ(bad.result, static_cast<long>(orvane::BOX_STATUS_BAD_FUNCTION));
  EXPECT_EQ(bad.value, 1234);

  EXPECT_EQ(Logout(index).result, 0);
  EXPECT_TRUE(testkit::WaitUntil([&] { return OurRows() == 0; }));
  // Once logged out the index names nobody.
  EXPECT_EQ(Device(index, orvane::BOX_IDENTIFY, 0, 0, 7).result, ORVANE_RESULT_NO_CLIENT);
  EXPECT_EQ(Logout(index).result, ORVANE_RESULT_NO_CLIENT);
}

TEST_F(AgainstServer, EachLoginHasItsOwnClientIndex) {
  Outcome first = Login(1);
  Outcome second = Login(2);
  ASSERT_EQ(first.result, 0);
  ASSERT_EQ(second.result, 0);
  EXPECT_NE(first.value, second.value);
  EXPECT_TRUE(testkit::WaitUntil([&] { return OurRows() == 2; }));

  // Each index addresses its own client; logging one out leaves the other in.
  EXPECT_EQ(Logout(first.value).result, 0);
  EXPECT_EQ(Device(second.value, orvane::BOX_SIZE, 0, 0, 0).value,
            static_cast<long>(orvane::kBoxWords));
  EXPECT_EQ(Device(first.value, orvane::BOX_SIZE, 0, 0, 0).result, ORVANE_RESULT_NO_CLIENT);
  EXPECT_EQ(Logout(second.value).result, 0);
  EXPECT_TRUE(testkit::WaitUntil([&] { return OurRows() == 0; }));
}

TEST_F(AgainstServer, UnknownRequestKindIsAnsweredBadCommand) {
  Outcome out = Call(ORVANE_MAKE_COMMAND(0x8001, 0), 0, 0, 0, 42);
  EXPECT_EQ(out.result, ORVANE_RESULT_BAD_COMMAND);
  EXPECT_EQ(out.value, 42);
}

// Thousands of calls on each of several threads, none of which may fail because of another: a
// library that started and ended Windows Sockets in every call had the sockets of running calls
// closed under them by another thread's clean-up (10038), also in a host that held a start-up
// of its own. Each thread reads a word of the box that only it wrote, under its own client
// index, so an answer that went to the wrong thread shows as a wrong value.
// 8 threads make fewer calls each: under Wine they make no more calls a second than 2 do, and
// 32,000 calls would take a minute or more.
struct ThreadsCase {
  const char* name;
  int threads;
  int calls;          // on each thread
  bool host_startup;  // each thread holds a start-up of its own around its calls
};
const ThreadsCase kThreadsCases[] = {
    {"2 threads", 2, 4000, false},
    {"8 threads", 8, 1000, false},
    {"2 threads, each holding a start-up of its own", 2, 4000, true},
};

TEST_F(AgainstServer, ThousandsOfCallsOnSeveralThreadsAllSucceed) {
  // A failure is counted by its code instead of holding its thread in a box, and a call whose
  // socket was closed under it ends within seconds.
  WritePrivateProfileStringA(kOptionsSection, kMessageBoxesKey, "0", kFileName);
  WritePrivateProfileStringA(kOptionsSection, kTimeoutKey, "5", kFileName);
  for (const auto& c : kThreadsCases) {
    SCOPED_TRACE(c.name);
    harness::Mutex mutex;
    std::map<std::string, int> failures;  // by call and outcome
    auto fail = [&](const char* call, const char* what, long number) {
      std::lock_guard<harness::Mutex> lock(mutex);
      ++failures[std::string(call) + " " + what + " " + std::to_string(number)];
    };
    std::vector<harness::Thread> threads;
    for (int t = 0; t < c.threads; ++t) {
      threads.emplace_back([&, t] {
        WSADATA data;
        if (c.host_startup) WSAStartup(MAKEWORD(2, 2), &data);
        const long word = 0x5A000000 + t;
        const Outcome login = Login(t + 1);
        const long index = login.value;
        if (login.result != 0) {
          fail("login", "returned", login.result);
        } else if (Outcome w = Device(index, orvane::BOX_WRITE, t, 0, word); w.result != 0) {
          fail("write", "returned", w.result);
        } else {
          for (int i = 0; i < c.calls; ++i) {
            const Outcome read = Device(index, orvane::BOX_READ, t, 0, 0);
            if (read.result != 0)
              fail("read", "returned", read.result);
            else if (read.value != word)
              fail("read", "gave the value", read.value);
          }
        }
        if (login.result == 0)
          if (Outcome out = Logout(index); out.result != 0) fail("logout", "returned", out.result);
        if (c.host_startup) WSACleanup();
      });
    }
    for (auto& thread : threads) thread.join();
    for (const auto& [what, count] : failures) ADD_FAILURE() << count << " times: " << what;
    EXPECT_TRUE(testkit::WaitUntil([&] { return OurRows() == 0; }));
  }
}

// The developer kit's sample, as a host developer builds it: it logs in, makes its device calls
// and logs out, checking each, and ends with 0 only when every step worked. The sample hosts
// (linked with each import library) follow the server on the command line.
TEST_F(AgainstServer, SampleHostRunsItsSession) {
  const std::string dll = testkit::ToWinePath(testkit::Arg(0));
  for (std::size_t i = 2; i < testkit::Args().size(); ++i) {
    SCOPED_TRACE(testkit::Arg(i));
    testkit::ProgramProcess sample;
    ASSERT_TRUE(sample.Prepare(testkit::Arg(i)));
    ASSERT_TRUE(CopyFileA(dll.c_str(), sample.FileBeside("orvanetcpip.dll").c_str(), FALSE));
    ASSERT_TRUE(sample.Launch("7"));
    EXPECT_EQ(sample.WaitExit(std::chrono::seconds(30)).value_or(99), 0u);
    EXPECT_TRUE(testkit::WaitUntil([&] { return OurRows() == 0; }));
  }
}

}  // namespace

// Loads the library named on the command line; the tests call it through its export.
int PrepareLibrary() {
  std::string dll = testkit::ToWinePath(testkit::Arg(0));
  HMODULE module = LoadLibraryExA(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module != nullptr)
    g_call = reinterpret_cast<ORVANETCPIP_PROC>(
        reinterpret_cast<void*>(GetProcAddress(module, "ORVANETCPIP")));
  if (g_call == nullptr) {
    std::fprintf(stderr, "cannot load ORVANETCPIP from %s\n", dll.c_str());
    return 1;
  }
  return 0;
}

const testkit::TestProgram testkit::kTestProgram{
    "<orvanetcpip.dll> <orvaneserver.exe> <sample_host_mingw.exe> <sample_host_msvclib.exe>",
    PrepareLibrary};
