// The server test programs take the path of orvaneserver.exe; the kit's entry stores it.
#include "kit_main.h"

const testkit::TestProgram testkit::kTestProgram{"path-of-orvaneserver.exe"};
