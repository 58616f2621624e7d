#include "main_window.h"

#include <winsock2.h>
#include <windows.h>
#include <windowsx.h>

#include <algorithm>

#include "commands.h"
#include "dialogs.h"
#include "listener.h"
#include "resource.h"
#include "server_app.h"
#include "settings.h"
#include "start_failure.h"
#include "win32_util.h"

namespace {

ServerApp& App(HWND hwnd) { return *orvane::WindowParam<ServerApp>(hwnd); }

void ClientSize(HWND hwnd, int& width, int& height) {
  RECT rc{};
  GetClientRect(hwnd, &rc);
  width = rc.right - rc.left;
  height = rc.bottom - rc.top;
}

// ---- message handlers ----------------------------------------------------------------------

// The box of a failed start-up step, with an OK button: the failed call's own text first, then
// the line that says where and what to do. The step is noted as the run's failure.
void ShowSocketStartError(ServerApp& app, const SocketStartError& error) {
  app.exit_code = kExitSockets;
  app.start_failure = SocketStartLine(error);
  const SocketStartTexts t = DescribeSocketStart(error);
  // WSAStartup fails while the window is being created: it cannot own the box yet.
  const HWND owner =
      error.step == SocketStartError::Step::kStartup ? GetFocus() : app.main_window;
  const std::wstring full = t.box_text + L"\n\n" + t.advice;
  MessageBoxW(owner, full.c_str(), t.box_caption.c_str(), MB_OK);
  if (t.window_title != nullptr) SetWindowTextW(app.main_window, t.window_title);
}

BOOL OnCreate(HWND hwnd, LPCREATESTRUCT /*cs*/) { return App(hwnd).front_end->OnCreate(); }

// The first size message: the window now has the client size the panes are laid out from.
// The listener starts before any pane exists, so that a server that cannot listen ends
// without having shown panes or written its start line.
void OnFirstSize(ServerApp& app) {
  app.listener_started = true;
  if (!app.front_end->StartServing()) {
    PostMessageW(app.main_window, WM_DESTROY, 0, 0);
    return;
  }
  CreateChildWindows(app);
}

// After every socket event the held panes' repaint, when due: under a steady stream of socket
// events WM_TIMER, the lowest of messages, would not come.
// The engine's socket messages (false for any other): the panes' held redraw is flushed after
// them, since under a stream of socket events the repaint timer would not come.
bool OnSocketMessage(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (!IsEngineSocketMessage(msg)) return false;
  ServerApp& app = App(hwnd);
  app.OnSocketMessage(msg, wparam, lparam);
  app.held_redraw.FlushIfDue(GetTickCount());
  return true;
}

// WM_SHOW_START_BOXES: the box about an unreadable [Network] Allow, owned by the main window
// and so in front of it.
void OnShowStartBoxes(HWND hwnd) {
  const std::wstring file = orvane::AnsiToWide(orvane::kSettingsFile);
  const std::wstring text =
      L"The setting Allow in section [Network] of " + file +
      L" cannot be read.\n\nUntil it is corrected and the server started again, " +
      orvane::AnsiToWide(kUnreadableAllowEffect) + L"\n\nCorrect it in " +
      SettingsFilePath() + L", then start the server again.";
  MessageBoxW(hwnd, text.c_str(), file.c_str(), MB_OK | MB_ICONWARNING);
}

void OnTimer(HWND hwnd, UINT id) {
  if (id == kRepaintTimer) {
    App(hwnd).held_redraw.OnRepaintTimer();
  } else {
    App(hwnd).front_end->OnTimer(id);
  }
}

void OnSize(HWND hwnd, UINT /*state*/, int width, int height) {
  ServerApp& app = App(hwnd);
  if (!app.listener_started) {
    OnFirstSize(app);
    return;
  }
  LayoutChildWindows(app, width, height);
}

void OnClose(HWND hwnd) { App(hwnd).front_end->OnClose(); }

void OnDestroy(HWND hwnd) {
  ServerApp& app = App(hwnd);
  app.front_end->OnDestroy();
  // The panes go with the window: nothing may write to them any more.
  if (app.client_table) app.client_table->SetUserList(nullptr);
  app.user_list_rows.Attach(nullptr);
  app.log_monitor_lines.Attach(nullptr);
  app.held_redraw.Stop();
  PostQuitMessage(app.exit_code);
}

void ToggleAlwaysOnTop(ServerApp& app) {
  app.settings.AlwaysOnTop = app.settings.AlwaysOnTop == 0 ? 1 : 0;
  CheckMenuItem(GetMenu(app.main_window), IDM_ALWAYS_ON_TOP,
                MF_BYCOMMAND | (app.settings.AlwaysOnTop == 1 ? MF_CHECKED : MF_UNCHECKED));
  SetWindowPos(app.main_window, app.settings.AlwaysOnTop == 1 ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0,
               0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

// Zoom commands lay out at once: the size message is sent, not posted.
void SetZoom(ServerApp& app, std::int32_t mode) {
  app.settings.ZoomedWindow = mode;
  int width, height;
  ClientSize(app.main_window, width, height);
  SendMessageW(app.main_window, WM_SIZE, SIZE_RESTORED, MAKELPARAM(width, height));
}

LRESULT OnCommand(HWND hwnd, WPARAM wparam, LPARAM lparam) {
  ServerApp& app = App(hwnd);
  const int id = LOWORD(wparam);
  // Every command may read the panes or open a dialog over them: show them as they are first.
  app.held_redraw.Flush();
  switch (id) {
    case IDM_LOG_MONITOR_ALONE:
      SetZoom(app, orvane::kZoomLogMonitor);
      return 0;
    case IDM_USER_LIST_ALONE:
      SetZoom(app, orvane::kZoomUserList);
      return 0;
    case IDM_SET_SPLITTER:
      BeginSplitterDrag(app);
      return 0;
    case IDM_ALWAYS_ON_TOP:
      ToggleAlwaysOnTop(app);
      return 0;
    default:
      if (HandleConsoleCommand(app, id)) return 0;
      return DefWindowProcW(hwnd, WM_COMMAND, wparam, lparam);
  }
}

// The second step of a splitter drag: the press places the bar.
void OnLButtonDown(HWND hwnd, BOOL /*double_click*/, int /*x*/, int y, UINT /*keys*/) {
  ServerApp& app = App(hwnd);
  if (!app.splitter_drag) return;
  SetCursor(app.cursor_before_drag);
  app.splitter_drag = false;
  ClipCursor(nullptr);
  ReleaseCapture();
  app.settings.Splitbar = y;  // signed: a press just above the client area gives -3 to -1
  int width, height;
  ClientSize(hwnd, width, height);
  PostMessageW(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(width, height));
}

// The main window is painted when it is uncovered or laid out: the panes, held or not, are
// painted with it.
void OnPaint(HWND hwnd) {
  App(hwnd).held_redraw.Flush();
  FORWARD_WM_PAINT(hwnd, DefWindowProcW);
}

}  // namespace

// ---- window procedure --------------------------------------------------------------------------

LRESULT CALLBACK MainWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_NCCREATE: {
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(lParam);
      auto* app = static_cast<ServerApp*>(cs->lpCreateParams);
      app->main_window = hwnd;
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(app));
      return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
      HANDLE_MSG(hwnd, WM_CREATE, OnCreate);
      HANDLE_MSG(hwnd, WM_SIZE, OnSize);
      HANDLE_MSG(hwnd, WM_CLOSE, OnClose);
      HANDLE_MSG(hwnd, WM_DESTROY, OnDestroy);
      HANDLE_MSG(hwnd, WM_LBUTTONDOWN, OnLButtonDown);
      HANDLE_MSG(hwnd, WM_TIMER, OnTimer);
      HANDLE_MSG(hwnd, WM_PAINT, OnPaint);
    case WM_COMMAND:
      return OnCommand(hwnd, wParam, lParam);
    case WM_SHOW_START_BOXES:
      OnShowStartBoxes(hwnd);
      return 0;
    default:
      if (OnSocketMessage(hwnd, msg, wParam, lParam)) return 0;
      return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}

void ShowStartWarnings(ServerApp& app, const std::vector<std::string>& setting_lines) {
  // Only a server that listens has anything to warn about; one that could not start is ending.
  if (app.listener.listening == INVALID_SOCKET) return;
  // Below the start line, before any box holds the thread.
  app.LogStartWarnings(setting_lines);
  if (app.listener.allow_unreadable) PostMessageW(app.main_window, WM_SHOW_START_BOXES, 0, 0);
}

ATOM RegisterServerClass(HINSTANCE instance) {
  WNDCLASSW wc{};
  wc.style = 0;
  wc.lpfnWndProc = MainWndProc;
  wc.hInstance = instance;
  wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_ORVANE));
  wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  wc.lpszMenuName = MAKEINTRESOURCEW(IDR_MAINMENU);
  wc.lpszClassName = kServerClassName;
  return RegisterClassW(&wc);
}

int GetTextHeight(HWND window) {
  const TEXTMETRICW tm = orvane::WindowTextMetrics(window);
  return tm.tmAscent + tm.tmDescent;
}

int GetAveCharWidth(HWND window) { return orvane::WindowTextMetrics(window).tmAveCharWidth; }

// ---- panes and layout --------------------------------------------------------------------------

namespace {

// The column titles above the user list, one STATIC per column, the last reaching the
// screen's right edge.
void CreateHeaderStrip(ServerApp& app, int text_height) {
  const int full_width = GetSystemMetrics(SM_CXFULLSCREEN);
  for (int i = 0; i < kHeaderPaneCount; ++i) {
    wchar_t title[128] = {};
    LoadStringW(app.instance, IDS_HEADER_PNO + i, title, 128);
    const int left = kColumnEdges[i];
    const int right = i + 1 < kHeaderPaneCount ? kColumnEdges[i + 1] : full_width;
    app.header_panes[i] = CreateWindowExW(
        0, L"STATIC", title, WS_CHILD | WS_VISIBLE | WS_BORDER | SS_LEFT, left, 0, right - left,
        text_height + 2, app.main_window, nullptr, app.instance, nullptr);
  }
}

// The user list above the splitter bar, the log monitor below it.
void CreateListPanes(ServerApp& app, int width, int height, int text_height) {
  HWND main = app.main_window;
  const int split = app.settings.Splitbar;
  app.user_list = CreateWindowExW(0, L"LISTBOX", nullptr,
                                  WS_CHILD | WS_VISIBLE | WS_VSCROLL | LBS_DISABLENOSCROLL |
                                      LBS_USETABSTOPS | LBS_NOINTEGRALHEIGHT,
                                  0, text_height + 2, width, split - text_height - 2, main, nullptr,
                                  app.instance, nullptr);
  app.splitter_bar =
      CreateWindowExW(0, L"STATIC", nullptr, WS_CHILD | WS_VISIBLE | WS_BORDER, 0, split, width,
                      kSplitterHeight, main, nullptr, app.instance, nullptr);
  app.log_monitor = CreateWindowExW(
      0, L"LISTBOX", nullptr,
      WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL | LBS_DISABLENOSCROLL | LBS_NOINTEGRALHEIGHT,
      0, split + kSplitterHeight, width, height - split - kSplitterHeight, main, nullptr,
      app.instance, nullptr);

  // Tab stops in dialog template units, one per column edge right of the first.
  const int base = LOWORD(GetDialogBaseUnits());
  INT stops[4];
  for (int i = 0; i < 4; ++i) stops[i] = kColumnEdges[i + 1] * 4 / base;
  SendMessageW(app.user_list, LB_SETTABSTOPS, 4, reinterpret_cast<LPARAM>(stops));

  SendMessageW(app.user_list, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(SYSTEM_FONT)),
               FALSE);
  SendMessageW(app.log_monitor, WM_SETFONT,
               reinterpret_cast<WPARAM>(GetStockObject(SYSTEM_FIXED_FONT)), FALSE);
  PostMessageW(app.log_monitor, LB_SETHORIZONTALEXTENT, 255 * GetAveCharWidth(main), 0);
}

// The loaded settings shown once the panes exist: the log destination's mark now, the zoom
// mode and the always-on-top flag through posted messages.
void ApplyLoadedSettings(ServerApp& app, int width, int height) {
  HWND main = app.main_window;
  // Only a log destination item takes the mark; another stored value leaves all four unchecked.
  if (orvane::IsLogDestination(app.settings.LogInfoTo))
    CheckMenuItem(GetMenu(main), static_cast<UINT>(app.settings.LogInfoTo),
                  MF_BYCOMMAND | MF_CHECKED);

  // The first layout, with the loaded zoom mode, comes on a later turn of the message loop.
  PostMessageW(main, WM_SIZE, SIZE_RESTORED, MAKELPARAM(width, height));
  // The posted command inverts the flag back and applies it, so the loaded value decides.
  app.settings.AlwaysOnTop = app.settings.AlwaysOnTop == 0 ? 1 : 0;
  PostMessageW(main, WM_COMMAND, MAKEWPARAM(IDM_ALWAYS_ON_TOP, 0), 0);
}

}  // namespace

void CreateChildWindows(ServerApp& app) {
  int width, height;
  ClientSize(app.main_window, width, height);
  const int h = GetTextHeight(app.main_window);
  if (app.settings.Splitbar == -1) app.settings.Splitbar = (height - h - 2) / 2;

  CreateHeaderStrip(app, h);
  CreateListPanes(app, width, height, h);
  ApplyLoadedSettings(app, width, height);
  SetFocus(app.user_list);
  app.front_end->PanesCreated();
}

void LayoutChildWindows(ServerApp& app, int width, int height) {
  if (!app.user_list) {
    CreateChildWindows(app);
    return;
  }
  // Panes are shown and hidden only with their redraw on: turning it on again shows a pane.
  app.held_redraw.Flush();

  // A zoom mode other than the three shows the log monitor alone, as kZoomLogMonitor does.
  const std::int32_t zoom = app.settings.ZoomedWindow;
  const int show_all = zoom == orvane::kZoomNone ? SW_SHOWNA : SW_HIDE;
  const bool users_shown = zoom == orvane::kZoomNone || zoom == orvane::kZoomUserList;
  const bool log_shown = zoom != orvane::kZoomUserList;
  for (HWND pane : app.header_panes) ShowWindow(pane, users_shown ? SW_SHOWNA : SW_HIDE);
  ShowWindow(app.user_list, users_shown ? SW_SHOWNA : SW_HIDE);
  ShowWindow(app.splitter_bar, show_all);
  ShowWindow(app.log_monitor, log_shown ? SW_SHOWNA : SW_HIDE);
  if (zoom == orvane::kZoomUserList) {
    app.settings.Splitbar = height;
  } else if (zoom != orvane::kZoomNone) {
    app.settings.Splitbar = -3;
  }

  const int h = GetTextHeight(app.main_window);
  const int split = app.settings.Splitbar;
  MoveWindow(app.user_list, 0, h + 2, width, std::max(0, split - h - 2), FALSE);
  MoveWindow(app.splitter_bar, 0, split, width, kSplitterHeight, FALSE);
  MoveWindow(app.log_monitor, 0, split + kSplitterHeight, width,
             std::max(0, height - split - kSplitterHeight), FALSE);

  InvalidateRect(app.main_window, nullptr, TRUE);
  UpdateWindow(app.main_window);
}

void BeginSplitterDrag(ServerApp& app) {
  app.settings.ZoomedWindow = orvane::kZoomNone;  // applied by the layout that ends the drag
  if (app.splitter_drag) return;  // already waiting for the press: keep the cursor noted then
  HWND main = app.main_window;
  SetCapture(main);
  RECT rc{};
  GetClientRect(main, &rc);
  MapWindowPoints(main, HWND_DESKTOP, reinterpret_cast<POINT*>(&rc), 2);
  rc.top -= kSplitterHeight;
  ClipCursor(&rc);
  HCURSOR splitter = LoadCursorW(app.instance, MAKEINTRESOURCEW(IDC_SPLITTER_CURSOR));
  app.cursor_before_drag = SetCursor(splitter);
  app.splitter_drag = true;
}

// ---- the window that serves ----------------------------------------------------------------

bool ServingFrontEnd::OnCreate() {
  SocketStartError error;
  if (!InitWinsock(error)) {
    ShowSocketStartError(app_, error);
    return false;  // creation fails: the program ends
  }
  app_.event_log->OpenLogFile();
  return true;
}

bool ServingFrontEnd::StartServing() {
  SocketStartError error;
  if (!app_.StartListening(app_.main_window, error)) {
    ShowSocketStartError(app_, error);
    return false;
  }
  SetTimer(app_.main_window, kHousekeepingTimer, kHousekeepingMs, nullptr);
  return true;
}

// From here on the core writes rows and lines into the panes.
void ServingFrontEnd::PanesCreated() {
  app_.held_redraw.UseTimer(app_.main_window, kRepaintTimer);
  app_.user_list_rows.Attach(app_.user_list, &app_.held_redraw);
  app_.log_monitor_lines.Attach(app_.log_monitor, &app_.held_redraw);
  app_.client_table->SetUserList(&app_.user_list_rows);
  app_.event_log->AttachMonitor(app_.StatusPageMonitor(&app_.log_monitor_lines));
  app_.event_log->WriteLog("ORVANE-SERVER START");
  app_.RestoreKeptSessions();
  app_.StartStatusPage(app_.main_window);
}

void ServingFrontEnd::OnTimer(UINT_PTR id) {
  if (id == kHousekeepingTimer) app_.RunHousekeeping(GetTickCount());
}

void ServingFrontEnd::OnClose() { ConfirmStop(app_); }

void ServingFrontEnd::OnDestroy() {
  KillTimer(app_.main_window, kHousekeepingTimer);
  app_.Shutdown();
}
