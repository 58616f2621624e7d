// Entry of the server test programs: the first argument is the path of orvaneserver.exe.
#include <gtest/gtest.h>

#include "server_fixture.h"

std::string g_server_exe;

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s path-of-orvaneserver.exe [gtest options]\n", argv[0]);
    return 2;
  }
  g_server_exe = argv[1];
  return RUN_ALL_TESTS();
}
