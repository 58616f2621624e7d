#include "web_status.h"

#include <string>
#include <vector>

#include "orvane_version.h"
#include "server_engine.h"

namespace {

// The engine's state as the page reads it.
class EngineStatusSource : public orvane::StatusSource {
 public:
  explicit EngineStatusSource(ServerEngine& engine) : engine_(engine) {}

  void Fill(orvane::StatusSnapshot& s) override {
    const DWORD now = GetTickCount();
    const StatusPage& page = engine_.status_page;
    orvane::FillFromCore(s, *engine_.client_table, engine_.settings, engine_.clock->Now());
    s.version = ORVANE_VERSION_STRING;
    s.started = page.started;
    s.uptime_seconds = (now - page.started_tick) / 1000;
    s.open_connections = engine_.listener.connections.OpenCount();
    s.requests_last_minute = engine_.listener.requests.LastMinute(now);
    s.log_lines = page.recent_lines.Newest(orvane::kStatusLogLines);
    s.max_connections = engine_.settings.MaxConnections;
    s.connection_cap = engine_.listener.cap.value();
    s.refused.connections = engine_.listener.refused_connections;
    s.warnings = engine_.start_warnings();
    if (engine_.box) {
      orvane::BoxJob running;
      s.box_busy = engine_.box->Running(running, s.box_busy_since) &&
                   static_cast<std::int32_t>(now - running.started_at) >=
                       static_cast<std::int32_t>(kBoxSlowCallMs);
      s.box_waiting = engine_.box->Waiting();
    }
  }

 private:
  ServerEngine& engine_;
};

}  // namespace

orvane::LogMonitor* ServerEngine::StatusPageMonitor(orvane::LogMonitor* pane) {
  if (settings.WebPort == 0) return pane;
  status_page.recent_lines.SetPane(pane);
  return &status_page.recent_lines;
}

void ServerEngine::StartStatusPage(HWND window) {
  status_page.started = clock->Now();
  status_page.started_tick = GetTickCount();
  status_page.source = std::make_unique<EngineStatusSource>(*this);
  StartWebServer(status_page.web, window, settings, *event_log, *status_page.source);
}
