// The settings file ORVANESRV.INI, named without a directory so that it lives in the Windows
// directory. Read once at start-up; written only on demand.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "server_settings.h"

constexpr char kSettingsFile[] = "ORVANESRV.INI";

// Fills the ten settings (defaults and load-time corrections applied), the "Network" keys, the
// "Web" keys (web_settings.h) and the device driver path of section "Device", key "Driver".
// Every value is read whole; one too
// long to read whole is refused, never cut. Answers the log lines the load has to say: one for
// each value that did not read and took its key's default (settings_rules.h), in key order.
std::vector<std::string> LoadSettings(orvane::Settings& settings);

// "Save Settings Now": takes the main window's outer rectangle into Left, Top, Width and
// Height and writes the window and menu state. LogHistory and BoxPort are not written.
void SaveSettings(orvane::Settings& settings, HWND main_window);
