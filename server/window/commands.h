// Console commands of menu 101 that concern the users, the log and the options.
#pragma once

#include <windows.h>

#include <cstdint>

struct ServerApp;

// The help file that F1 opens, beside the program.
constexpr wchar_t kHelpFileName[] = L"orvanenet.html";

// Carries out the command if it is one of the console's; false for any other identifier.
// A command that goes to the server is not taken while another is out.
bool HandleConsoleCommand(ServerApp& app, int id);

// Exit of the window that serves, or stop of the service from its console: refused while
// users are logged in, then asked.
void ConfirmStop(ServerApp& app);

// What the window and the service's console ask alike. The item data (the client index) of
// the user list's selected row; false with no selection.
bool SelectedItemData(HWND user_list, std::int32_t& data);
// The question before a login is cleared: true for Yes.
bool ConfirmClearUser();
// Exit or stop while `users` are logged in: the refusing box, over `owner`; false for none.
bool RefuseWhileUsersWork(HWND owner, int users);
