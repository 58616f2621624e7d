// The one entry of the Windows test programs that take paths on their command line (the
// programs under test, libraries to load): GoogleTest takes its own options first, the rest
// are the program's arguments. Each such program defines kTestProgram.
#pragma once

#include <string>
#include <vector>

namespace testkit {

struct TestProgram {
  // The arguments the program needs, for the usage line ("orvaneserver.exe orvanetcpip.dll");
  // each word is one argument that must be given.
  const char* usage;
  // Run once the arguments are stored, before the tests: loads what they name, starts what
  // every test needs. Nonzero ends the program with that code; nullptr: nothing to do.
  int (*prepare)() = nullptr;
};

extern const TestProgram kTestProgram;

// The program's arguments after GoogleTest's options, as given (build paths); Arg(i) is ""
// past the end.
const std::vector<std::string>& Args();
std::string Arg(std::size_t i);

}  // namespace testkit
