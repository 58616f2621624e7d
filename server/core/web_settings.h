// Section "Web" of the settings file: the status page. Read at start-up only, strictly as
// every key this project added, and never written by the server.
//   Port   0 (the default): no status page; 1 to 65535: the page's TCP port.
//   Allow  who may see it, read as [Network] Allow (allow_list.h); empty (or blanks only)
//          means this PC only, so that turning the page on never opens it to the LAN. A list
//          that does not read gives a notice and this PC only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "allow_list.h"
#include "settings_rules.h"

namespace orvane {

constexpr std::uint32_t kMaxWebPort = 65535;

// Reads both keys into settings.WebPort and settings.WebAllow (empty: this PC only), adding a
// notice for each value that does not read.
template <typename Lookup>
void LoadWebSettingsFrom(Settings& s, Lookup&& lookup, std::vector<SettingNotice>& notices) {
  s.WebPort = LoadStrictNumber(lookup, "Web", "Port", 0, kMaxWebPort, 0, notices);
  std::string allow = lookup("Web", "Allow").value_or(std::string());
  if (allow.find_first_not_of(" \t") == std::string::npos) {
    allow.clear();
  } else if (!ParseAllowList(allow)) {
    notices.push_back({"Web", "Allow", ShownSettingText(allow), "an empty value (this PC only)"});
    allow.clear();
  }
  s.WebAllow = std::move(allow);
}

}  // namespace orvane
