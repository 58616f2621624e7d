/*
 * Fills the web page's snapshot from the live ServerApp and hands the main window's socket
 * messages, ticks and shutdown to the web server. StartStatusPage sets the start values and builds
 * the source before it starts the web server, because Fill computes from them. The source borrows
 * the app, which must outlive it.
 */
#include "status_page.h"

#include "orvane_version.h"
#include "server_app.h"

namespace {

// The window role's state as the page reads it.
class WindowStatusSource : public orvane::StatusSource {
 public:
  explicit WindowStatusSource(ServerApp& app) : app_(app) {}

  void Fill(orvane::StatusSnapshot& s) override {
    const DWORD now = GetTickCount();
    orvane::FillFromCore(s, *app_.client_table, app_.settings);
    s.version = ORVANE_VERSION_STRING;
    s.started = app_.status_page.started;
    // Unsigned subtraction carries the uptime over a wrap of the tick: started at 0xFFFFFC18 and
    // read at 1000, it gives 2000 ms, so 2 seconds.
    s.uptime_seconds = (now - app_.status_page.started_tick) / 1000;
    s.open_connections = app_.listener.connections.OpenCount();
    s.requests_last_minute = app_.listener.requests.LastMinute(now);
    s.log_lines = app_.status_page.recent_lines.Newest(orvane::kStatusLogLines);
  }

 private:
  ServerApp& app_;
};

}  // namespace

orvane::LogMonitor* StatusPageMonitor(ServerApp& app, orvane::LogMonitor* pane) {
  // Without a port the log lines go straight to the pane and recent_lines is left out.
  if (app.settings.WebPort == 0) return pane;
  app.status_page.recent_lines.SetPane(pane);
  return &app.status_page.recent_lines;
}

void StartStatusPage(ServerApp& app) {
  StatusPage& page = app.status_page;
  page.started = app.clock->Now();
  page.started_tick = GetTickCount();
  page.source = std::make_unique<WindowStatusSource>(app);
  StartWebServer(page.web, app.main_window, app.settings, *app.event_log, *page.source);
}

void OnStatusPageMessage(ServerApp& app, UINT message, WPARAM wparam, LPARAM lparam) {
  WebServer& web = app.status_page.web;
  const SOCKET s = static_cast<SOCKET>(wparam);
  if (message == WM_WEB_ACCEPT) OnWebAccept(web, s);
  if (message == WM_WEB_SOCKET) OnWebSocket(web, s, lparam);
  if (message == WM_WEB_CLOSE) OnWebClose(web, s);
}

void RunStatusPageHousekeeping(ServerApp& app, DWORD now) {
  RunWebHousekeeping(app.status_page.web, now);
}

void StopStatusPage(ServerApp& app) { StopWebServer(app.status_page.web); }
