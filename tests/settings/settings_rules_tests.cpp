// The value rules of ORVANESRV.INI: parsing, defaults, load-time corrections and the writes
// of a save.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <optional>
#include <string>

#include "settings_rules.h"

using orvane::ParseSettingValue;
using orvane::Settings;

namespace {

struct ParseCase {
  std::optional<std::string> text;
  std::int32_t expected;
};

TEST(SettingValue, ParsesLikeTheProfileReader) {
  const std::int32_t def = 77;
  const ParseCase cases[] = {
      {std::nullopt, def},     // missing key
      {std::string(""), def},  // empty value
      {std::string("0"), 0},
      {std::string("40007"), 40007},
      {std::string("-3"), -3},
      {std::string("+12"), 12},
      {std::string("   42"), 42},  // leading blanks skipped
      {std::string("\t 9"), 9},
      {std::string("12abc"), 12},  // stops at the first non-digit
      {std::string("1 2"), 1},
      {std::string("abc"), 0},  // no digits: 0, not the default
      {std::string("-"), 0},
      {std::string(" "), 0},  // not empty, so no default either
      {std::string("-2147483648"), INT32_MIN},
      {std::string("2147483647"), INT32_MAX},
      {std::string("4294967295"), -1},  // wraps at 32 bits
      {std::string("0x10"), 0},
  };
  for (const ParseCase& c : cases) {
    EXPECT_EQ(ParseSettingValue(c.text, def), c.expected)
        << "text: '" << c.text.value_or("<missing>") << "'";
  }
}

// Runs the loader over a fake file: section -> key -> text.
Settings LoadFrom(const std::map<std::string, std::map<std::string, std::string>>& file) {
  Settings s;
  s.Left = 1;  // garbage that the load must overwrite
  s.Splitbar = 5;
  orvane::LoadSettingsFrom(s,
                           [&](const char* section, const char* key) -> std::optional<std::string> {
                             auto sec = file.find(section);
                             if (sec == file.end()) return std::nullopt;
                             auto k = sec->second.find(key);
                             if (k == sec->second.end()) return std::nullopt;
                             return k->second;
                           });
  return s;
}

TEST(LoadSettings, MissingFileGivesDefaults) {
  Settings s = LoadFrom({});
  EXPECT_EQ(s.Left, INT32_MIN);
  EXPECT_EQ(s.Top, INT32_MIN);
  EXPECT_EQ(s.Width, INT32_MIN);
  EXPECT_EQ(s.Height, INT32_MIN);
  EXPECT_EQ(s.Splitbar, -1);
  EXPECT_EQ(s.LogInfoTo, 40007);
  EXPECT_EQ(s.AlwaysOnTop, 0);
  EXPECT_EQ(s.ZoomedWindow, 0);
  EXPECT_EQ(s.LogHistory, 100u);
  EXPECT_EQ(s.BoxPort, 6u);
  EXPECT_EQ(s.SessionTimeout, 0u);  // sessions never time out
  EXPECT_EQ(s.BindSessionToAddress, 1);
  EXPECT_EQ(s.MaxConnections, 4096u);
  EXPECT_EQ(s.ConnectionTimeout, 30u);
  EXPECT_EQ(s.MaxSessionsPerAddress, 0u);  // no limit
  EXPECT_EQ(s.Allow, "");
}

TEST(LoadSettings, SessionKeysOfTheNetworkSection) {
  struct Case {
    const char* timeout;
    std::uint32_t expected_timeout;
    const char* bind;
    std::int32_t expected_bind;
  };
  const Case cases[] = {
      {"0", 0, "0", 0},          {"1", 1, "1", 1},
      {"10080", 10080, "2", 1},   // a week is the longest; any bind value but 0 binds
      {"10081", 0, "-1", 1},      // beyond a week: the default, never
      {"-5", 0, "abc", 0},        // a negative timeout is corrected; no digits reads as 0
      {"30 minutes", 30, "", 1},  // an empty value takes the default
  };
  for (const Case& c : cases) {
    Settings s =
        LoadFrom({{"Network", {{"SessionTimeout", c.timeout}, {"BindSessionToAddress", c.bind}}}});
    EXPECT_EQ(s.SessionTimeout, c.expected_timeout) << "SessionTimeout=" << c.timeout;
    EXPECT_EQ(s.BindSessionToAddress, c.expected_bind) << "BindSessionToAddress=" << c.bind;
  }
  // The same keys in another section are not read.
  Settings s = LoadFrom({{"Option", {{"SessionTimeout", "5"}, {"BindSessionToAddress", "0"}}}});
  EXPECT_EQ(s.SessionTimeout, 0u);
  EXPECT_EQ(s.BindSessionToAddress, 1);
}

TEST(DriverPath, LongerThanAPathBufferIsRefusedWhole) {
  EXPECT_TRUE(orvane::DriverPathFits(""));
  EXPECT_TRUE(orvane::DriverPathFits(std::string(259, 'a')));
  EXPECT_FALSE(orvane::DriverPathFits(std::string(260, 'a')));
}

TEST(LoadSettings, KeysComeFromTheirOwnSections) {
  Settings s = LoadFrom(
      {{"Position",
        {{"Left", "10"}, {"Top", "-20"}, {"Width", "300"}, {"Height", "400"}, {"Splitbar", "-3"}}},
       {"Menu", {{"LogInfoTo", "40005"}, {"AlwaysOnTop", "5"}, {"ZoomedWindow", "3"}}},
       {"Option", {{"LogHistory", "5000"}, {"BoxPort", "0"}}},
       // the same keys in a wrong section are not read
       {"Other", {{"BoxPort", "2"}, {"LogHistory", "7"}}}});
  EXPECT_EQ(s.Left, 10);
  EXPECT_EQ(s.Top, -20);
  EXPECT_EQ(s.Width, 300);
  EXPECT_EQ(s.Height, 400);
  EXPECT_EQ(s.Splitbar, -3);
  EXPECT_EQ(s.LogInfoTo, 40005);
  EXPECT_EQ(s.AlwaysOnTop, 5);   // brought to 1 by the window's start-up, not here
  EXPECT_EQ(s.ZoomedWindow, 3);  // kept; shows the log monitor alone, saved as 0
  EXPECT_EQ(s.LogHistory, 5000u);
  EXPECT_EQ(s.BoxPort, 0u);
}

TEST(LoadSettings, RangeCorrectionsCompareUnsigned) {
  struct Case {
    const char* history;
    std::uint32_t expected_history;
    const char* port;
    std::uint32_t expected_port;
  };
  const Case cases[] = {
      {"0", 100, "7", 6},
      {"-5", 100, "-1", 6},
      {"9999", 100, "6", 6},
      {"5001", 100, "5", 5},
      {"1", 1, "0", 0},
      {"5000", 5000, "3", 3},
      {"abc", 100, "abc", 0},  // no digits reads as 0: history corrected, port 0 is valid
      {"-4294967295", 1, "4294967296", 0},  // wrapped values are corrected as what they are
  };
  for (const Case& c : cases) {
    Settings s = LoadFrom({{"Option", {{"LogHistory", c.history}, {"BoxPort", c.port}}}});
    EXPECT_EQ(s.LogHistory, c.expected_history) << "LogHistory=" << c.history;
    EXPECT_EQ(s.BoxPort, c.expected_port) << "BoxPort=" << c.port;
  }
}

TEST(LoadSettings, NetworkKeysComeFromTheirSection) {
  Settings s = LoadFrom({{"Network",
                          {{"MaxConnections", "64"},
                           {"ConnectionTimeout", "2"},
                           {"Allow", "192.168.1.0/24, 10.0.0.7"}}},
                         {"Option", {{"MaxConnections", "100"}, {"Allow", "10.0.0.1"}}}});
  EXPECT_EQ(s.MaxConnections, 64u);
  EXPECT_EQ(s.ConnectionTimeout, 2u);
  EXPECT_EQ(s.Allow, "192.168.1.0/24, 10.0.0.7");  // read as text; ParseAllowList reads it
}

TEST(LoadSettings, NetworkValuesOutsideTheirRangeGetTheDefault) {
  struct Case {
    const char* max_connections;
    std::uint32_t expected_max;
    const char* timeout;
    std::uint32_t expected_timeout;
  };
  const Case cases[] = {
      {"16", 16, "0", 0},  // 0: connections never time out
      {"60000", 60000, "3600", 3600},
      {"15", 4096, "3601", 30},
      {"60001", 4096, "-1", 30},
      {"0", 4096, "1", 1},
      {"-16", 4096, "abc", 0},  // no digits reads as 0, which is valid for the time-out
      {"4096", 4096, "4294967297", 1},
  };
  for (const Case& c : cases) {
    Settings s = LoadFrom(
        {{"Network", {{"MaxConnections", c.max_connections}, {"ConnectionTimeout", c.timeout}}}});
    EXPECT_EQ(s.MaxConnections, c.expected_max) << "MaxConnections=" << c.max_connections;
    EXPECT_EQ(s.ConnectionTimeout, c.expected_timeout) << "ConnectionTimeout=" << c.timeout;
  }
}

TEST(LoadSettings, MaxSessionsPerAddressUpToEveryIndex) {
  const std::pair<const char*, std::uint32_t> cases[] = {
      {"0", 0},         {"1", 1},          {"10", 10},
      {"65536", 65536},  // one address may take every index a login can be given
      {"65537", 0},     {"-1", 0},  // beyond that, or negative: the default, no limit
      {"", 0},
  };
  for (auto [text, expected] : cases) {
    Settings s = LoadFrom({{"Network", {{"MaxSessionsPerAddress", text}}}});
    EXPECT_EQ(s.MaxSessionsPerAddress, expected) << "MaxSessionsPerAddress=" << text;
  }
  Settings s = LoadFrom({{"Option", {{"MaxSessionsPerAddress", "5"}}}});
  EXPECT_EQ(s.MaxSessionsPerAddress, 0u);
}

TEST(LoadSettings, OtherKeysAreNotCorrected) {
  Settings s =
      LoadFrom({{"Position", {{"Splitbar", "-999"}}},
                {"Menu", {{"LogInfoTo", "12"}, {"AlwaysOnTop", "-1"}, {"ZoomedWindow", "-7"}}}});
  EXPECT_EQ(s.Splitbar, -999);
  EXPECT_EQ(s.LogInfoTo, 12);
  EXPECT_EQ(s.AlwaysOnTop, -1);
  EXPECT_EQ(s.ZoomedWindow, -7);
}

TEST(SaveSettings, WritesWindowAndMenuStateInOrder) {
  Settings s;
  s.Left = -4;
  s.Top = -4;
  s.Width = 1288;
  s.Height = 1000;
  s.Splitbar = -3;
  s.LogInfoTo = 40006;
  s.AlwaysOnTop = 1;
  s.ZoomedWindow = 2;
  s.LogHistory = 55;
  s.BoxPort = 2;
  const auto writes = orvane::SaveSettingsWrites(s);
  const std::vector<std::array<std::string, 3>> expected = {
      {"Position", "Left", "-4"},     {"Position", "Top", "-4"},
      {"Position", "Width", "1288"},  {"Position", "Height", "1000"},
      {"Position", "Splitbar", "-3"}, {"Menu", "LogInfoTo", "40006"},
      {"Menu", "AlwaysOnTop", "1"},   {"Menu", "ZoomedWindow", "2"},
  };
  ASSERT_EQ(writes.size(), expected.size());  // no Option or Network keys
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(writes[i].section, expected[i][0]) << i;
    EXPECT_EQ(writes[i].key, expected[i][1]) << i;
    EXPECT_EQ(writes[i].value, expected[i][2]) << i;
  }
}

TEST(SaveSettings, ZoomedWindowHasItsOwnForm) {
  const std::pair<std::int32_t, const char*> cases[] = {{0, "0"}, {1, "1"},  {2, "2"},
                                                        {3, "0"}, {-1, "0"}, {INT32_MIN, "0"}};
  for (auto [zoom, text] : cases) EXPECT_EQ(orvane::ZoomedWindowSaveText(zoom), text) << zoom;
}

TEST(SaveSettings, DefaultPositionIsWrittenAsSignedDecimal) {
  Settings s;  // Left etc. at the system-chooses marker
  const auto writes = orvane::SaveSettingsWrites(s);
  EXPECT_EQ(writes[0].value, "-2147483648");
}

}  // namespace

// ---- client options ("Options" of ORVANETCPIP.INI) -----------------------------------------

namespace {

TEST(ClientOptions, TimeoutTakesZeroToAnHourAndDefaultsTheRest) {
  const struct {
    const char* text;
    std::uint32_t seconds;
  } cases[] = {
      {"", 60},  // missing (the library reads a missing key as empty)
      {"0", 0},  // wait for ever, as before the option existed
      {"1", 1},          {"2", 2},     {" 30", 30},  // read like every other setting
      {"3600", 3600},    {"3601", 60},               // above the hour
      {"-1", 60},                                    // negative
      {"4294967296", 0},  // wraps to 0 like every other setting: wait for ever
      {"abc", 0},         // no digits read as 0, as the profile reader does
      {"90s", 90},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(orvane::ClientTimeoutSeconds(c.text), c.seconds);
  }
}

TEST(ClientOptions, MessageBoxesZeroOffOneOnElseWhereVisible) {
  using orvane::ClientBoxes;
  const struct {
    const char* text;
    ClientBoxes boxes;
  } cases[] = {
      {"", ClientBoxes::kWhereVisible},  {"0", ClientBoxes::kNever},
      {" 0", ClientBoxes::kNever},       {"1", ClientBoxes::kAlways},
      {"2", ClientBoxes::kWhereVisible}, {"-1", ClientBoxes::kWhereVisible},
      {"yes", ClientBoxes::kNever},  // no digits: 0
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(orvane::ClientMessageBoxes(c.text), c.boxes);
  }
}

}  // namespace
