// The main window of orvaneserver (window_class.h names its class), its window procedure and the layout of its
// panes (header strip, user list, splitter bar, log monitor).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "server_app.h"
#include "window_class.h"

constexpr wchar_t kServerClassName[] = ORVANE_SERVER_WINDOW_CLASS;
constexpr wchar_t kServerTitle[] = L"Orvane-Server for TCP/IP";

// Column edges of the header strip and tab stops of the user list, in pixels. The last edge
// (right of "Login Time") leaves room for the "hh:mm:ss" column in the system font.
constexpr int kColumnEdges[5] = {0, 50, 200, 400, 520};

constexpr int kSplitterHeight = 3;

// The housekeeping timer of the request service is kHousekeepingTimer (server_engine.h).
// Armed while list panes hold their redraw, for the moment their repaint is due (HeldRedraw).
// A timer of its own: on the tick above a pane could wait for the repaint nearly two periods.
constexpr UINT_PTR kRepaintTimer = 2;

// Posted by ShowStartWarnings to the main window: its start-up boxes open only after the first
// layout and the topmost setting, posted before it, have been applied, so that nothing raises
// the window above its own box.
constexpr UINT WM_SHOW_START_BOXES = WM_APP + 30;

// Warnings about the start, once the window is shown and the listener serves: the load's log
// lines (LoadSettings) and an unreadable Allow list as warnings of the log, then, through
// WM_SHOW_START_BOXES, the box about that Allow list; requests go on being served while a box
// is open.
void ShowStartWarnings(ServerApp& app, const std::vector<std::string>& setting_lines);

// Registers the main window's class; 0 when the platform refuses it.
ATOM RegisterServerClass(HINSTANCE instance);

// The window procedure; the window's ServerApp comes in through CreateWindow's parameter.
LRESULT CALLBACK MainWndProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);

void CreateChildWindows(ServerApp& app);
void LayoutChildWindows(ServerApp& app, int width, int height);
void BeginSplitterDrag(ServerApp& app);

// Character height (ascent plus descent) and average width of the main window's default font.
int GetTextHeight(HWND window);
int GetAveCharWidth(HWND window);

