/*
 * Stores the command line left by GoogleTest in one process-wide list, checks its length, then
 * runs the preparation hook and the tests, which read that list through the accessors.
 */
#include "kit_main.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

namespace testkit {
namespace {
std::vector<std::string> g_args;
}

const std::vector<std::string>& Args() { return g_args; }

std::string Arg(std::size_t i) { return i < g_args.size() ? g_args[i] : std::string(); }

}  // namespace testkit

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const testkit::TestProgram& program = testkit::kTestProgram;
  std::size_t needed = 0;
  std::istringstream words(program.usage);
  for (std::string word; words >> word;) ++needed;
  // InitGoogleTest has already removed its own flags and lowered argc, so only the program name at
  // index 0 is skipped.
  for (int i = 1; i < argc; ++i) testkit::g_args.emplace_back(argv[i]);
  // A usage of "a.exe b.dll" makes needed 2; extra arguments are accepted.
  if (testkit::g_args.size() < needed) {
    std::fprintf(stderr, "usage: %s %s [gtest options]\n", argv[0], program.usage);
    return 2;
  }
  if (program.prepare != nullptr) {
    if (int code = program.prepare(); code != 0) return code;
  }
  return RUN_ALL_TESTS();
}
