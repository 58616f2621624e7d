// The fixture of the server tests: a server started from a fresh temp folder with the
// settings file the test chose, and ended after the test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "kit_main.h"
#include "server_harness.h"

class ServerTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(winsock_.ok());
    testkit::RemoveServerIni();
  }
  void TearDown() override {
    server_.Kill();
    testkit::RemoveServerIni();
  }

  // Starts the server with the settings file as it stands; fails the test when the server
  // shows no main window with its panes.
  void Start() { ASSERT_TRUE(server_.StartServer(testkit::Arg(0))) << "server did not come up"; }

  void StartWithIni(const std::string& ini) {
    testkit::WriteServerIni(ini);
    Start();
  }

  testkit::WinsockSession winsock_;
  testkit::ServerProcess server_;
};
