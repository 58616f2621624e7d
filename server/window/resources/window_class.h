// The class name of the server's main window: the one definition for the server, its tests and
// the screenshot helper; installer/CMakeLists.txt reads it from here and passes it to the
// server installer as SERVER_WINDOW_CLASS.
#pragma once

#define ORVANE_SERVER_WINDOW_CLASS L"SrvClass"
