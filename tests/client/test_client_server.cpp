// orvanetcpip.dll against the real orvaneserver.exe over loopback: a host application's login,
// device calls with the client index it received, and logout.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "client_test_support.h"
#include "orvanetcpip.h"
#include "server_harness.h"
#include "simulated_box.h"
#include "wine_path.h"

namespace {

std::string g_server_exe;
// Stays null until main finds the export. main returns before running any test if that fails, so
// the tests call it unchecked.
ORVANETCPIP_PROC g_call = nullptr;

// A null key deletes the whole section. The address section must go too, because the library
// caches a resolved address there and would carry it into the next test.
void ClearClientIni() {
  WritePrivateProfileStringA(clienttest::kIpSection, nullptr, nullptr, clienttest::kIniName);
  WritePrivateProfileStringA(clienttest::kHostSection, nullptr, nullptr, clienttest::kIniName);
  DeleteFileA(clienttest::IniPath().c_str());
}

class AgainstServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearClientIni();
    // Only a host name is configured, so the library has to resolve it before the first call can
    // reach the server.
    WritePrivateProfileStringA(clienttest::kHostSection, "Host", "localhost", clienttest::kIniName);
    harness::RemoveServerIni();
    // A failure here ends SetUp and skips the test body, but TearDown still runs.
    ASSERT_TRUE(server_.StartServer(g_server_exe)) << "the server did not come up";
    char name[64] = {};
    DWORD size = sizeof name;
    GetComputerNameA(name, &size);
    computer_ = name;
    // GetComputerNameA has replaced `size` with the length of the name, so it is set back to the
    // full buffer before the next call.
    size = sizeof name;
    GetUserNameA(name, &size);
    user_ = name;
  }
  void TearDown() override {
    // Any message box seen during a test makes that test fail, even when its results were right.
    for (const auto& box : watcher_.Take())
      ADD_FAILURE() << "unexpected box: " << clienttest::Narrow(box.caption) << " / "
                    << clienttest::Narrow(box.text);
    server_.Kill();
    harness::RemoveServerIni();
    ClearClientIni();
  }

  struct Outcome {
    long result;
    long value;
  };
  // `v` goes both ways: it carries the value to send and holds the returned one afterwards. The
  // last two parameters and the port are always 0 here.
  Outcome Call(unsigned long command, long p1 = 0, long p2 = 0, long p3 = 0, long value = 0) {
    long v = value;
    long r = g_call(command, p1, p2, p3, 0, 0, 0, 0, &v);
    return {r, v};
  }
  // On success the outcome's value is the client index, which Device and Logout then put in the
  // lower half of their commands.
  Outcome Login(unsigned program) { return Call(ORVANE_MAKE_COMMAND(ORVANE_CMD_LOGIN, program)); }
  Outcome Logout(long index) { return Call(ORVANE_MAKE_COMMAND(ORVANE_CMD_LOGOUT, index)); }
  Outcome Device(long index, long function, long address, long count, long value) {
    return Call(ORVANE_MAKE_COMMAND(ORVANE_CMD_DEVICE, index), function, address, count, value);
  }
  // Rows of the server's user list that show this workstation and user.
  int OurRows() {
    int n = 0;
    for (const auto& row : server_.UserRows())
      if (row.find(clienttest::Widen(computer_)) != std::wstring::npos &&
          row.find(clienttest::Widen(user_)) != std::wstring::npos)
        ++n;
    return n;
  }

  clienttest::BoxWatcher watcher_;
  // Declared before server_, so it is destroyed after it.
  harness::WinsockSession winsock_;
  harness::ServerProcess server_;
  std::string computer_, user_;
};

TEST_F(AgainstServer, LoginDeviceCallsLogout) {
  Outcome login = Login(5);
  // Fatal on failure, since everything below needs a valid index.
  ASSERT_EQ(login.result, 0);
  const long index = login.value;
  EXPECT_EQ(index, 0) << "the first login into an empty table";
  // The list may change a little after the answer has arrived, so the row count is waited for.
  EXPECT_TRUE(harness::WaitUntil([&] { return OurRows() == 1; }));
  // The host name was resolved and cached on the way.
  char ip[32];
  GetPrivateProfileStringA(clienttest::kIpSection, "IP", "", ip, sizeof ip, clienttest::kIniName);
  EXPECT_STREQ(ip, "127.0.0.1");

  // The parameters travel scrambled; the box sees them plain only if both sides agree.
  Outcome identify = Device(index, orvane::BOX_IDENTIFY, 0, 0, 0);
  EXPECT_EQ(identify.result, 0);
  // The low byte is masked out because it varies with the server's box port: 0x4F420106 for USB:,
  // 0x4F420102 for COM3:.
  EXPECT_EQ(static_cast<std::uint32_t>(identify.value) & 0xFFFFFF00u, orvane::kBoxIdentity);

  Outcome write = Device(index, orvane::BOX_WRITE, 17, 0, 0x0CAFEF00);
  EXPECT_EQ(write.result, 0);
  // Sends 0 as the value, so 0x0CAFEF00 can only come from the word written before, not from an
  // echo of the request.
  Outcome read = Device(index, orvane::BOX_READ, 17, 0, 0);
  EXPECT_EQ(read.result, 0);
  EXPECT_EQ(read.value, 0x0CAFEF00);
  // Fills three words from address 100, that is 100 to 102, and returns the count. Reading 102
  // shows that the last word of the range was reached.
  Outcome fill = Device(index, orvane::BOX_FILL, 100, 3, 0x55);
  EXPECT_EQ(fill.result, 0);
  EXPECT_EQ(fill.value, 3);
  EXPECT_EQ(Device(index, orvane::BOX_READ, 102, 0, 0).value, 0x55);

  // A device status comes back unchanged, with the value as sent.
  Outcome bad = Device(index, 99, 0, 0, 1234);
  EXPECT_EQ(bad.result, static_cast<long>(orvane::BOX_STATUS_BAD_FUNCTION));
  EXPECT_EQ(bad.value, 1234);

  EXPECT_EQ(Logout(index).result, 0);
  EXPECT_TRUE(harness::WaitUntil([&] { return OurRows() == 0; }));
  // Once logged out the index names nobody.
  EXPECT_EQ(Device(index, orvane::BOX_IDENTIFY, 0, 0, 7).result, ORVANE_RESULT_NO_CLIENT);
  // A second logout is refused like the device call, so a repeated logout is an error to the
  // caller and not a silent success.
  EXPECT_EQ(Logout(index).result, ORVANE_RESULT_NO_CLIENT);
}

TEST_F(AgainstServer, EachLoginHasItsOwnClientIndex) {
  Outcome first = Login(1);
  Outcome second = Login(2);
  ASSERT_EQ(first.result, 0);
  ASSERT_EQ(second.result, 0);
  // Both logins come from the same computer and user, so neither name can serve to tell the
  // clients apart; the index does.
  EXPECT_NE(first.value, second.value);
  EXPECT_TRUE(harness::WaitUntil([&] { return OurRows() == 2; }));

  // Each index addresses its own client; logging one out leaves the other in.
  EXPECT_EQ(Logout(first.value).result, 0);
  // Asked after the first client has left, this shows that the second index still works.
  EXPECT_EQ(Device(second.value, orvane::BOX_SIZE, 0, 0, 0).value,
            static_cast<long>(orvane::kBoxWords));
  EXPECT_EQ(Device(first.value, orvane::BOX_SIZE, 0, 0, 0).result, ORVANE_RESULT_NO_CLIENT);
  EXPECT_EQ(Logout(second.value).result, 0);
  EXPECT_TRUE(harness::WaitUntil([&] { return OurRows() == 0; }));
}

TEST_F(AgainstServer, UnknownRequestKindIsAnsweredBadCommand) {
  // The upper half 0x8001 is none of the kinds used for login (0xF000), logout (0x8000) or device
  // calls (0). The value 42 must come back as it was sent.
  Outcome out = Call(ORVANE_MAKE_COMMAND(0x8001, 0), 0, 0, 0, 42);
  EXPECT_EQ(out.result, ORVANE_RESULT_BAD_COMMAND);
  EXPECT_EQ(out.value, 42);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // InitGoogleTest has already taken its own flags out of argv, so what is left are the program
  // name and the two paths.
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <orvanetcpip.dll> <orvaneserver.exe>\n", argv[0]);
    return 2;
  }
  std::string dll = ToWinePath(argv[1]);
  g_server_exe = argv[2];
  // With this flag Windows looks for the library's own dependencies in the folder of the DLL
  // instead of the folder of this program.
  HMODULE module = LoadLibraryExA(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module != nullptr)
    g_call = reinterpret_cast<ORVANETCPIP_PROC>(
        reinterpret_cast<void*>(GetProcAddress(module, "ORVANETCPIP")));
  // Covers both failures, a DLL that does not load and one without the export, since g_call is
  // still null in either case.
  if (g_call == nullptr) {
    std::fprintf(stderr, "cannot load ORVANETCPIP from %s\n", dll.c_str());
    return 1;
  }
  return RUN_ALL_TESTS();
}
