// Dialog procedures of the console commands: access information (107), server options (103)
// and about (102). Each dialog gets what it shows through DialogBoxParam's parameter.
#pragma once

#include <windows.h>

#include <cstdint>

#include "operator_interface.h"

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

// Dialog 103: LogHistory and BoxPort of the settings in memory; on a valid OK they are written
// through the operator interface (into section "Option" of the server's settings file) and
// then set; the dialog waits for the answer disabled. A failed write shows a box, keeps the
// dialog open and the values in memory as they were. Ends with 1, after OK or Cancel.
struct OptionsRequest : OperatorAnswers {
  OptionsRequest(const orvane::Settings* shown, OperatorInterface* writer)
      : settings(shown), writer(writer) {}
  const orvane::Settings* settings;  // the values shown, which the answer has updated
  OperatorInterface* writer;
  HWND dlg = nullptr;
  bool busy = false;
  void OnOperatorAnswer(const OperatorAnswer& answer) override;
};
INT_PTR CALLBACK ServerOptionsDlgProc(HWND dlg, UINT msg, WPARAM wparam,
                                      LPARAM lparam);  // OptionsRequest*

// The box about a failed write of the settings file: the file's path and the system's text of
// the error, over the owner (the dialog or the main window).
void ShowSettingsWriteError(HWND owner, DWORD error);

// Dialog 102: centred on the screen. Ends with 1 for OK, 0 for Cancel.
INT_PTR CALLBACK AboutDlgProc(HWND dlg, UINT msg, WPARAM wparam, LPARAM lparam);
