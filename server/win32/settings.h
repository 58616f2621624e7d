// The settings file ORVANESRV.INI, named without a directory so that it lives in the Windows
// directory. Read once at start-up; written only on demand.
#pragma once

#include <windows.h>

#include "server_settings.h"

constexpr char kSettingsFile[] = "ORVANESRV.INI";

// Fills the ten settings (defaults and load-time corrections applied) and the device driver
// path of section "Device", key "Driver".
void LoadSettings(orvane::Settings& settings);

// "Save Settings Now": takes the main window's outer rectangle into Left, Top, Width and
// Height and writes the window and menu state. LogHistory and BoxPort are not written.
void SaveSettings(orvane::Settings& settings, HWND main_window);
