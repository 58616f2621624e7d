// The setup dialog's network tools: the "Search" button with its list of the servers found, and
// the check of the stored address after OK. Both wait on socket events and a timer of the
// dialog, so that the dialog stays responsive; Cancel ends either wait.
#pragma once

#include <windows.h>

#include <string>

// Socket events and the name lookup's end, posted to the dialog by the socket library.
constexpr UINT WM_SEARCH_SOCKET = WM_APP + 1;
constexpr UINT WM_CHECK_LOOKUP = WM_APP + 2;
constexpr UINT WM_CHECK_SOCKET = WM_APP + 3;
constexpr UINT_PTR kSearchTimer = 1;
constexpr UINT_PTR kCheckTimer = 2;
// How long a search collects answers.
constexpr UINT kSearchMs = 2000;

// Called once the check has an outcome (or none could be made): whether the server answered,
// and the confirmation's second line, which the status line shows by then.
using CheckDone = void (*)(HWND dialog, bool answered, const std::wstring& second_line);

// "Search": sends the search and collects the answers until kSearchTimer.
void OnSearchButton(HWND dialog);
void OnSearchSocket(HWND dialog, WPARAM wparam);
// A server picked in the list: its address goes into the entry field.
void OnServerPicked(HWND dialog);

// After the store: checks `text` (Windows Sockets must be running) and calls `done`.
void BeginAddressCheck(HWND dialog, const char* text, CheckDone done);
bool AddressCheckRunning();
void OnCheckLookup(HWND dialog, WPARAM wparam, LPARAM lparam);
void OnCheckSocket(HWND dialog, WPARAM wparam, LPARAM lparam);

void OnLanTimer(HWND dialog, UINT_PTR id);
// Cancel while a search or a check waits: ends the wait and answers true; false otherwise.
bool CancelLanWait(HWND dialog);
// Closes what is open; before the use of Windows Sockets ends.
void EndLanTools();
