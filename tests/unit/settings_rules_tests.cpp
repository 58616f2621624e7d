// The value rules of ORVANESRV.INI: parsing, defaults, load-time corrections and the writes
// of a save.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client_rules.h"
#include "settings_rules.h"
#include "settings_table.h"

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

using File = std::map<std::string, std::map<std::string, std::string>>;

// Runs the loader over a fake file: section -> key -> text. The notices of the load go to
// *notices when asked for.
Settings LoadFrom(const File& file, std::vector<orvane::SettingNotice>* notices = nullptr) {
  Settings s;
  s.Left = 1;  // garbage that the load must overwrite
  s.Splitbar = 5;
  std::vector<orvane::SettingNotice> said = orvane::LoadSettingsFrom(
      s, [&](const char* section, const char* key) -> std::optional<std::string> {
        auto sec = file.find(section);
        if (sec == file.end()) return std::nullopt;
        auto k = sec->second.find(key);
        if (k == sec->second.end()) return std::nullopt;
        return k->second;
      });
  if (notices) *notices = std::move(said);
  return s;
}

// The keys the notices of one load name, in order.
std::vector<std::string> NoticedKeys(const File& file) {
  std::vector<orvane::SettingNotice> notices;
  LoadFrom(file, &notices);
  std::vector<std::string> keys;
  for (const auto& n : notices) keys.push_back(n.key);
  return keys;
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
  EXPECT_EQ(s.Discovery, 1);  // the server answers searches
}

TEST(LoadSettings, SessionKeysOfTheNetworkSection) {
  struct Case {
    const char* timeout;
    std::uint32_t expected_timeout;
    const char* bind;
    std::int32_t expected_bind;
    std::size_t notices;
  };
  const Case cases[] = {
      {"0", 0, "0", 0, 0},
      {"1", 1, "1", 1, 0},
      {"10080", 10080, " 0 ", 0, 0},   // a week is the longest; blanks around a number
      {"10081", 0, "2", 1, 2},         // beyond a week, and a bind value but 0 or 1: defaults
      {"-5", 0, "-1", 1, 2},           // a sign is no number
      {"30 minutes", 0, "abc", 1, 2},  // a typo never unbinds sessions
      {"", 0, "", 1, 0},               // an empty value takes the default without a word
      {"4294967326", 0, "4294967296", 1, 2},  // 2^32 + 30 and 2^32: never a wrap
  };
  for (const Case& c : cases) {
    std::vector<orvane::SettingNotice> notices;
    Settings s = LoadFrom(
        {{"Network", {{"SessionTimeout", c.timeout}, {"BindSessionToAddress", c.bind}}}}, &notices);
    EXPECT_EQ(s.SessionTimeout, c.expected_timeout) << "SessionTimeout=" << c.timeout;
    EXPECT_EQ(s.BindSessionToAddress, c.expected_bind) << "BindSessionToAddress=" << c.bind;
    EXPECT_EQ(notices.size(), c.notices) << c.timeout << " / " << c.bind;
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
      {"-16", 4096, "abc", 30},          // no digits: the default, never 0 ("no limit") by accident
      {"4096", 4096, "4294967297", 30},  // 2^32 + 1: never a wrap to 1
      {"4294967312", 4096, "4294967296", 30},  // 2^32 + 16 and 2^32: neither 16 nor 0
      {"99999999999999999999", 4096, "0x10", 30},
      {"1024 ", 1024, "\t10", 10},  // blanks around the number
      {"00064", 64, "+5", 30},      // leading zeros are fine; a sign is not
      {"64k", 4096, "5s", 30},
  };
  for (const Case& c : cases) {
    Settings s = LoadFrom(
        {{"Network", {{"MaxConnections", c.max_connections}, {"ConnectionTimeout", c.timeout}}}});
    EXPECT_EQ(s.MaxConnections, c.expected_max) << "MaxConnections=" << c.max_connections;
    EXPECT_EQ(s.ConnectionTimeout, c.expected_timeout) << "ConnectionTimeout=" << c.timeout;
  }
}

// Every value of a key this project added that does not read gives one notice naming the key
// and the value read; a missing or empty one, or one that reads, gives none.
TEST(LoadSettings, EachNetworkValueThatDoesNotReadGivesOneNotice) {
  std::vector<orvane::SettingNotice> notices;
  Settings s = LoadFrom({{"Network", {{"ConnectionTimeout", "abc"}}}}, &notices);
  EXPECT_EQ(s.ConnectionTimeout, 30u);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].section, "Network");
  EXPECT_EQ(notices[0].key, "ConnectionTimeout");
  EXPECT_EQ(notices[0].shown_text, "abc");
  EXPECT_EQ(notices[0].used, "30");
  EXPECT_EQ(orvane::SettingNoticeMessage(notices[0]),
            "Setting ConnectionTimeout=abc in [Network] is not valid: 30 is used");

  EXPECT_EQ(NoticedKeys({}), std::vector<std::string>{});
  EXPECT_EQ(NoticedKeys({{"Network",
                          {{"SessionTimeout", ""},
                           {"BindSessionToAddress", "0"},
                           {"MaxConnections", "60000"},
                           {"ConnectionTimeout", "0"}}}}),
            std::vector<std::string>{});
  EXPECT_EQ(NoticedKeys({{"Network",
                          {{"SessionTimeout", "x"},
                           {"BindSessionToAddress", "x"},
                           {"MaxConnections", "x"},
                           {"ConnectionTimeout", "x"}}}}),
            (std::vector<std::string>{"SessionTimeout", "BindSessionToAddress", "MaxConnections",
                                      "ConnectionTimeout"}));
  // Out of range is as wrong as no number: 15 connections, 3601 seconds.
  LoadFrom({{"Network", {{"MaxConnections", "15"}, {"ConnectionTimeout", "3601"}}}}, &notices);
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(orvane::SettingNoticeMessage(notices[0]),
            "Setting MaxConnections=15 in [Network] is not valid: 4096 is used");
  EXPECT_EQ(orvane::SettingNoticeMessage(notices[1]),
            "Setting ConnectionTimeout=3601 in [Network] is not valid: 30 is used");
}

// A value too long to read whole comes from the reader as kMaxSettingTextChars + 1 bytes: it
// is refused, however well its first part reads (here zeros, which would read as 0, no limit).
TEST(LoadSettings, AValueTooLongToReadWholeIsRefused) {
  std::string cut(orvane::kMaxSettingTextChars + 1, '0');
  std::vector<orvane::SettingNotice> notices;
  Settings s = LoadFrom({{"Network", {{"ConnectionTimeout", cut}}}}, &notices);
  EXPECT_EQ(s.ConnectionTimeout, 30u);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].shown_text, std::string(orvane::kNoticeTextChars, '0') + "...");
  // One byte less is read: a number of many leading zeros.
  cut.pop_back();
  cut.back() = '5';
  EXPECT_EQ(LoadFrom({{"Network", {{"ConnectionTimeout", cut}}}}).ConnectionTimeout, 5u);
}

TEST(SettingValue, StrictNumbersOfTheKeysThisProjectAdded) {
  using orvane::ReadSettingNumber;
  const struct {
    const char* text;
    std::optional<std::uint32_t> value;  // read from 0 to 3600
  } cases[] = {
      {"0", 0},
      {"3600", 3600},
      {"  12\t", 12},
      {"007", 7},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"abc", std::nullopt},
      {"3601", std::nullopt},
      {"-0", std::nullopt},
      {"+5", std::nullopt},
      {"1 2", std::nullopt},
      {"12abc", std::nullopt},
      {"0x10", std::nullopt},
      {"4294967297", std::nullopt},            // wraps to 1 in 32 bits
      {"4294967296", std::nullopt},            // wraps to 0
      {"18446744073709551617", std::nullopt},  // wraps to 1 in 64 bits
      {"\xef\xbc\x93", std::nullopt},          // a full-width digit
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReadSettingNumber(c.text, 0, 3600), c.value) << "'" << c.text << "'";
  }
  EXPECT_EQ(ReadSettingNumber("15", 16, 60000), std::nullopt);
  EXPECT_EQ(ReadSettingNumber("16", 16, 60000), 16u);
  EXPECT_EQ(ReadSettingNumber("4294967295", 0, 4294967295u), 4294967295u);
  EXPECT_EQ(ReadSettingNumber("4294967296", 0, 4294967295u), std::nullopt);
  static_assert(ReadSettingNumber("30", 0, 3600) == 30u, "usable at compile time");
}

TEST(SettingValue, NoticesShowAValueShortAndPrintable) {
  EXPECT_EQ(orvane::ShownSettingText("abc"), "abc");
  EXPECT_EQ(orvane::ShownSettingText(""), "");
  EXPECT_EQ(orvane::ShownSettingText(std::string("a\tb\x7f\x01", 5)), "a?b??");
  EXPECT_EQ(orvane::ShownSettingText("\x82\x52"), "\x82\x52");  // ANSI text stays as it is
  const std::string forty(40, '7');
  EXPECT_EQ(orvane::ShownSettingText(forty), forty);
  EXPECT_EQ(orvane::ShownSettingText(forty + "8"), forty + "...");
}

// The original keys keep their lenient reading and are not corrected...

// KeepSessions: 0 (none kept) to a week, read strictly; anything else keeps the default 60,
// never 0, so that a typo never drops the sessions of a restart.
TEST(LoadSettings, KeepSessionsIsReadStrictly) {
  const struct {
    const char* value;
    std::uint32_t expected;
    std::size_t notices;
  } cases[] = {
      {"0", 0, 0}, {"1", 1, 0}, {" 10080 ", 10080, 0}, {"10081", 60, 1},
      {"-1", 60, 1}, {"60 minutes", 60, 1}, {"", 60, 0}, {"4294967356", 60, 1},
  };
  for (const auto& c : cases) {
    std::vector<orvane::SettingNotice> notices;
    Settings s = LoadFrom({{"Network", {{"KeepSessions", c.value}}}}, &notices);
    EXPECT_EQ(s.KeepSessions, c.expected) << "KeepSessions=" << c.value;
    EXPECT_EQ(notices.size(), c.notices) << "KeepSessions=" << c.value;
  }
}

TEST(LoadSettings, MaxSessionsPerAddressUpToEveryIndex) {
  const std::pair<const char*, std::uint32_t> cases[] = {
      {"0", 0},         {"1", 1},          {"10", 10},
      {"65536", 65536},  // one address may take every index a login can be given
      {"65537", 0},     {"-1", 0},  // beyond that, or negative: the default, no limit
      {"ten", 0},
      {"", 0},
  };
  for (auto [text, expected] : cases) {
    Settings s = LoadFrom({{"Network", {{"MaxSessionsPerAddress", text}}}});
    EXPECT_EQ(s.MaxSessionsPerAddress, expected) << "MaxSessionsPerAddress=" << text;
  }
  Settings s = LoadFrom({{"Option", {{"MaxSessionsPerAddress", "5"}}}});
  EXPECT_EQ(s.MaxSessionsPerAddress, 0u);
}

TEST(LoadSettings, DiscoveryIsReadStrictly) {
  const std::pair<const char*, std::int32_t> cases[] = {
      {"0", 0}, {"1", 1}, {"", 1}, {"2", 1}, {"off", 1}, {"-1", 1},
  };
  for (auto [text, expected] : cases) {
    std::vector<orvane::SettingNotice> notices;
    Settings s = LoadFrom({{"Network", {{"Discovery", text}}}}, &notices);
    EXPECT_EQ(s.Discovery, expected) << "Discovery=" << text;
    // A value that does not read says so, as the other keys of the section do.
    EXPECT_EQ(notices.size(), expected == 1 && *text != '1' && *text != 0 ? 1u : 0u) << text;
  }
  std::vector<orvane::SettingNotice> notices;
  LoadFrom({{"Network", {{"Discovery", "no"}}}}, &notices);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(orvane::SettingNoticeMessage(notices[0]),
            "Setting Discovery=no in [Network] is not valid: 1 is used");
}

TEST(LoadSettings, OtherKeysAreNotCorrected) {
  std::vector<orvane::SettingNotice> notices;
  Settings s = LoadFrom(
      {{"Position", {{"Splitbar", "-999"}, {"Width", "4294967297"}}},
       {"Menu", {{"LogInfoTo", "40005abc"}, {"AlwaysOnTop", "-1"}, {"ZoomedWindow", "-7"}}}},
      &notices);
  EXPECT_EQ(s.Splitbar, -999);
  EXPECT_EQ(s.Width, 1);          // wraps, as the lenient reading does
  EXPECT_EQ(s.LogInfoTo, 40005);  // reading stops at the first non-digit
  EXPECT_EQ(s.AlwaysOnTop, -1);
  EXPECT_EQ(s.ZoomedWindow, -7);
  EXPECT_TRUE(notices.empty());
}

// ...except LogInfoTo: one that names no destination gives the default, both, and a notice,
// so that a typo never turns the log off (the lenient reading left the log off).
TEST(LoadSettings, ALogInfoToThatNamesNoDestinationGivesBoth) {
  const struct {
    const char* text;
    std::int32_t destination;
    bool notice;
  } cases[] = {
      {"40004", 40004, false},     {"40005", 40005, false}, {"40006", 40006, false},
      {"40007", 40007, false},     {"", 40007, false},      {"12345", 40007, true},
      {"12", 40007, true},         {"abc", 40007, true},    {"40018", 40007, true},
      {"4294967297", 40007, true},
  };
  for (const auto& c : cases) {
    std::vector<orvane::SettingNotice> notices;
    Settings s = LoadFrom({{"Menu", {{"LogInfoTo", c.text}}}}, &notices);
    EXPECT_EQ(s.LogInfoTo, c.destination) << "LogInfoTo=" << c.text;
    EXPECT_EQ(notices.size(), c.notice ? 1u : 0u) << "LogInfoTo=" << c.text;
  }
  std::vector<orvane::SettingNotice> notices;
  LoadFrom({{"Menu", {{"LogInfoTo", "12345"}}}}, &notices);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(orvane::SettingNoticeMessage(notices[0]),
            "Setting LogInfoTo=12345 in [Menu] is not valid: 40007 is used");
  Settings corrected;
  corrected.LogInfoTo = 12;
  orvane::CorrectLoadedSettings(corrected);
  EXPECT_EQ(corrected.LogInfoTo, 40007);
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

// With a service, "Save Settings Now" is split: the service writes its log destination, the
// console its window's keys; between them every key of the window role's save, once.
TEST(SaveSettings, TheServiceAndItsConsoleEachWriteTheirOwnKeys) {
  Settings s;
  s.LogInfoTo = 40005;
  s.Width = 640;
  auto keys = [](const std::vector<orvane::SettingWrite>& writes) {
    std::vector<std::string> out;
    for (const auto& w : writes) out.push_back(w.section + "/" + w.key + "=" + w.value);
    return out;
  };
  const auto service = keys(orvane::SaveSettingsWrites(s, orvane::SaveScope::kService));
  const auto window = keys(orvane::SaveSettingsWrites(s, orvane::SaveScope::kConsoleWindow));
  EXPECT_EQ(service, std::vector<std::string>{"Menu/LogInfoTo=40005"});
  ASSERT_EQ(window.size(), 7u);
  EXPECT_EQ(window[2], "Position/Width=640");
  std::vector<std::string> both = window;
  both.insert(both.begin() + 5, service.begin(), service.end());
  EXPECT_EQ(both, keys(orvane::SaveSettingsWrites(s)));
}

TEST(SaveSettings, ZoomedWindowHasItsOwnForm) {
  const std::pair<std::int32_t, const char*> cases[] = {{0, "0"}, {1, "1"},  {2, "2"},
                                                        {3, "0"}, {-1, "0"}, {INT32_MIN, "0"}};
  for (auto [zoom, text] : cases) {
    Settings s;
    s.ZoomedWindow = zoom;
    EXPECT_EQ(orvane::SaveSettingsWrites(s)[7].value, text) << zoom;
    EXPECT_EQ(s.ZoomedWindow, zoom) << "kept in memory as it was";
  }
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
      {"1", 1},
      {"2", 2},
      {" 30", 30},  // blanks around the number
      {"3600", 3600},
      {"3601", 60},        // above the hour
      {"-1", 60},          // negative
      {"4294967296", 60},  // never a wrap to 0, wait for ever
      {"4294967297", 60},  // nor to 1
      {"abc", 60},         // no digits: the default, never "for ever" by accident
      {"90s", 60},
      {"00000000000030", 30},   // 14 characters: read whole into the library's 16 bytes
      {"000000000000030", 60},  // 15 fill the buffer: maybe cut, so refused
      {"00000000000000000000000000000", 60},  // what a cut read would have made 0
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(orvane::ClientTimeoutSeconds(c.text), c.seconds);
  }
}

// RetrySeconds: anything that does not read as 1 to 3600 is 0, the behaviour without it (a
// refused call fails at once), never a long retry by accident.
TEST(ClientOptions, RetrySecondsTakesUpToAnHourAndZeroForTheRest) {
  const struct {
    const char* text;
    std::uint32_t seconds;
  } cases[] = {
      {"", 0},
      {"0", 0},
      {"10", 10},
      {" 10 ", 10},
      {"3600", 3600},
      {"3601", 0},
      {"-5", 0},
      {"4294967306", 0},  // never a wrap to 10
      {"10s", 0},
      {"ten", 0},
      {"00000000000010", 10},  // 14 characters: read whole
      {"000000000000010", 0},  // 15 may have been cut
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(orvane::ClientRetrySeconds(c.text), c.seconds);
  }
}

TEST(ClientOptions, MessageBoxesZeroOffOneOnElseWhereVisible) {
  using orvane::ClientBoxes;
  const struct {
    const char* text;
    ClientBoxes boxes;
  } cases[] = {
      {"", ClientBoxes::kWhereVisible},
      {"0", ClientBoxes::kNever},
      {" 0", ClientBoxes::kNever},
      {"1", ClientBoxes::kAlways},
      {"2", ClientBoxes::kWhereVisible},
      {"-1", ClientBoxes::kWhereVisible},
      {"yes", ClientBoxes::kWhereVisible},  // no digits: the default
      {"no", ClientBoxes::kWhereVisible},
      {"4294967296", ClientBoxes::kWhereVisible},  // never a wrap to 0
      {"0 boxes", ClientBoxes::kWhereVisible},
      {"000000000000000", ClientBoxes::kWhereVisible},  // fills the buffer: maybe cut
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(orvane::ClientMessageBoxes(c.text), c.boxes);
  }
}

// "IP" is taken only in the form clientconf stores; the rest counts as no "IP".
TEST(ClientOptions, StoredIpFormIsDigitsAndDotsOfAtMostFifteen) {
  const struct {
    const char* text;
    bool taken;
  } cases[] = {
      {"127.0.0.1", true},
      // 15 characters (inet_addr then tells it from an address)
      {"255.255.255.255", true},
      {"10.1", true},  // a short form
      {"", false},
      {"127.000.000.0011", false},  // 16: would come back cut to another address
      {"server-one", false},
      {"0x7f.1", false},
      {" 127.0.0.1", false},
      {"127.0.0.1 ", false},
      {"127.0.0.-1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(orvane::IsStoredIpForm(c.text), c.taken);
  }
}

}  // namespace
