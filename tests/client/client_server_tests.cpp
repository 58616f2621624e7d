// orvanetcpip.dll against the real orvaneserver.exe over loopback: a host application's login,
// device calls with the client index it received, and logout.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "client_ini.h"
#include "client_test_support.h"
#include "kit_main.h"
#include "orvanetcpip.h"
#include "server_harness.h"
#include "simulated_box.h"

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
  testkit::WinsockSession winsock_;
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
