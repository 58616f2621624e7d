// Console commands of menu 101 that concern the users, the log and the options.
#pragma once

struct ServerApp;

// The help file that F1 opens, beside the program.
constexpr wchar_t kHelpFileName[] = L"orvanenet.html";

// Carries out the command if it is one of the console's; false for any other identifier.
bool HandleConsoleCommand(ServerApp& app, int id);
