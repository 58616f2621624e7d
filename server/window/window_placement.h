// The main window's saved placement, checked before the window is made.
#pragma once

#include "server_settings.h"

// A saved placement that would show no part of the title bar on any monitor (the window
// could not be seen or moved) is replaced, for this run, by the system's default placement.
// Any placement that shows some of the title bar is kept as it is.
void KeepWindowReachable(orvane::Settings& settings);
