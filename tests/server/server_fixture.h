// The fixture of the server tests: a server started from a fresh temp folder with the
// settings file the test chose, and ended after the test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "server_harness.h"

extern std::string g_server_exe;

class ServerTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(winsock_.ok());
    harness::RemoveServerIni();
  }
  void TearDown() override {
    server_.Kill();
    harness::RemoveServerIni();
  }

  // Starts the server with the settings file as it stands; fails the test when the server
  // shows no main window with its panes.
  void Start() { ASSERT_TRUE(server_.StartServer(g_server_exe)) << "server did not come up"; }

  void StartWithIni(const std::string& ini) {
    harness::WriteServerIni(ini);
    Start();
  }

  harness::WinsockSession winsock_;
  harness::ServerProcess server_;
};
