// Dialog procedures of the console commands: access information (107), server options (103)
// and about (102). Each dialog gets what it shows through DialogBoxParam's parameter.
#pragma once

#include <windows.h>

#include <cstdint>

namespace orvane {
struct ClientRecord;
struct Settings;
}  // namespace orvane

// Dialog 107: one client record (of the local table, or as the service sent it).
// Ends with 1 for OK, 0 for Cancel.
struct AccessInfoRequest {
  const orvane::ClientRecord* client;  // read once, when the dialog opens
};
INT_PTR CALLBACK AccessInfoDlgProc(HWND dlg, UINT msg, WPARAM wparam,
                                   LPARAM lparam);  // AccessInfoRequest*

// Where the options dialog's OK writes the values chosen: the console of the service has the
// service write them. Answers 0, once `settings` holds them, or the system's error code of the
// failed write.
class OptionsWriter {
 public:
  virtual ~OptionsWriter() = default;
  virtual DWORD WriteOptions(orvane::Settings& settings, const orvane::Settings& chosen) = 0;
};

// Dialog 103: LogHistory and BoxPort of the settings in memory; on a valid OK they are written
// into section "Option" of the settings file (by `writer` when set) and then set. A failed
// write shows a box, keeps the dialog open and the values in memory as they were. Ends with
// 1, after OK or Cancel.
struct OptionsRequest {
  orvane::Settings* settings;
  OptionsWriter* writer;  // null: the settings file here
};
INT_PTR CALLBACK ServerOptionsDlgProc(HWND dlg, UINT msg, WPARAM wparam,
                                      LPARAM lparam);  // OptionsRequest*

// The box about a failed write of the settings file: the file's path and the system's text of
// the error, over the owner (the dialog or the main window).
void ShowSettingsWriteError(HWND owner, DWORD error);

// Dialog 102: centred on the screen. Ends with 1 for OK, 0 for Cancel.
INT_PTR CALLBACK AboutDlgProc(HWND dlg, UINT msg, WPARAM wparam, LPARAM lparam);
