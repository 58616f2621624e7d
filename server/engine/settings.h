// The settings file orvane::kSettingsFile, named without a directory so that it lives in the
// Windows directory, read and written through the profile functions, key by key as the table
// of settings_table.h says. Read once at start-up; written only on demand.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "server_settings.h"
#include "settings_table.h"

// Fills every key of the table (defaults and load-time corrections applied). Every value is
// read whole; one too long to read whole is refused, never cut. Answers the log lines the load
// has to say: one for each value that did not read and took its key's default, in key order,
// then one for each section or key of the file that no row of the table has.
std::vector<std::string> LoadSettings(orvane::Settings& settings);

// Writes the keys in order and stops at the first that fails. Answers 0, or the system's error
// number of the failed write.
DWORD WriteSettings(const std::vector<orvane::SettingWrite>& writes);

// The options dialog's OK: the keys of `chosen` that differ from `settings` are written, then
// taken into `settings` (only once the file holds them). 0 or the failed write's error number.
DWORD WriteOptionSettings(orvane::Settings& settings, const orvane::Settings& chosen);

// "Save Settings Now": takes the main window's outer rectangle into Left, Top, Width and
// Height and writes the window and menu state. On a failed write the values in memory stay as
// they were and the error number is answered; 0 when all was written. The console of the
// service writes its window's keys only (`scope`); the service writes its own.
DWORD SaveSettings(orvane::Settings& settings, HWND main_window,
                   orvane::SaveScope scope = orvane::SaveScope::kAll);

// The settings file's full path in the Windows directory, as a message names it.
std::wstring SettingsFilePath();
