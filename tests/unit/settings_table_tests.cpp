// The table of the settings file's keys: each row agrees with the defaults of Settings, no key
// is listed twice, and what a save or the options dialog writes reads back the same.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "settings_table.h"

using orvane::SettingKey;
using orvane::Settings;
using orvane::SettingWrite;

namespace {

using Stored = std::map<std::pair<std::string, std::string>, std::string>;

Settings LoadFrom(const Stored& file) {
  Settings loaded;
  loaded.Allow = "stale";
  orvane::LoadSettingsFrom(loaded, [&](const char* section, const char* key) {
    auto it = file.find({section, key});
    return it == file.end() ? std::nullopt : std::optional<std::string>(it->second);
  });
  return loaded;
}

TEST(SettingsTable, RowsAgreeWithTheDefaultsAndNameEachKeyOnce) {
  const Settings defaults;
  std::set<std::pair<std::string, std::string>> seen;
  for (const SettingKey& row : orvane::SettingKeys()) {
    EXPECT_TRUE(seen.insert({row.section, row.key}).second) << row.key << " listed twice";
    if (const auto number = orvane::SettingNumber(defaults, row)) {
      EXPECT_EQ(*number, row.default_value) << row.key;
      EXPECT_LE(row.min, row.max) << row.key;
      EXPECT_TRUE(orvane::InSettingRange(row, row.default_value)) << row.key;
    }
  }
  // A missing file loads the defaults.
  const Settings loaded = LoadFrom({});
  for (const SettingKey& row : orvane::SettingKeys())
    EXPECT_EQ(orvane::SettingSaveText(loaded, row), orvane::SettingSaveText(defaults, row))
        << row.key;
}

// Values for every number row: its range's ends, a point inside it, and the word that marks a
// default position, each where the row's range takes it.
std::vector<std::int64_t> ValuesOf(const SettingKey& row) {
  std::vector<std::int64_t> out;
  for (std::uint32_t w : {row.min, row.max, row.min + (row.max - row.min) / 3, 0x80000000u}) {
    if (w >= row.min && w <= row.max) out.push_back(w);
  }
  return out;
}

// Every key a save or the options dialog writes is read back by a load as the value held when
// it was written.
TEST(SettingsTable, WhatIsWrittenReadsBackTheSame) {
  for (std::size_t pass = 0; pass < 4; ++pass) {
    Settings held;
    for (const SettingKey& row : orvane::SettingKeys()) {
      const std::vector<std::int64_t> values = ValuesOf(row);
      if (!values.empty())
        orvane::SetSettingWord(held, row, static_cast<std::uint32_t>(values[pass % values.size()]));
    }
    held.BoxPort = pass;  // a port other than the default, so that the dialog writes it
    std::vector<SettingWrite> writes = orvane::SaveSettingsWrites(held);
    for (SettingWrite& w : orvane::OptionsDialogWrites(Settings{}, held)) writes.push_back(w);
    Stored file;
    for (const SettingWrite& w : writes) {
      EXPECT_TRUE(file.insert({{w.section, w.key}, w.value}).second) << w.key << " written twice";
      EXPECT_EQ(w.section, w.row->section);
      EXPECT_EQ(w.key, w.row->key);
    }
    const Settings loaded = LoadFrom(file);
    for (const SettingKey& row : orvane::SettingKeys()) {
      const bool written = file.count({row.section, row.key}) != 0;
      EXPECT_EQ(written, row.writer != orvane::SettingWriter::kNobody) << row.key;
      if (written) {
        EXPECT_EQ(orvane::SettingNumber(loaded, row), orvane::SettingNumber(held, row))
            << row.key << " pass " << pass;
      }
    }
  }
}

TEST(SettingsTable, OptionsDialogWritesLogHistoryAlwaysAndBoxPortWhenChanged) {
  Settings before;
  before.LogHistory = 300;
  before.BoxPort = 3;
  Settings chosen = before;
  auto keys = [](const std::vector<SettingWrite>& writes) {
    std::vector<std::string> out;
    for (const SettingWrite& w : writes) out.push_back(w.key + "=" + w.value);
    return out;
  };
  EXPECT_EQ(keys(orvane::OptionsDialogWrites(before, chosen)),
            std::vector<std::string>{"LogHistory=300"});
  chosen.BoxPort = 0;
  chosen.LogHistory = 5000;
  EXPECT_EQ(keys(orvane::OptionsDialogWrites(before, chosen)),
            (std::vector<std::string>{"LogHistory=5000", "BoxPort=0"}));
}

TEST(SettingsTable, TextRowsAreKeptAsStoredAndNeverWritten) {
  const Settings loaded =
      LoadFrom({{{"Network", "Allow"}, " 10.0.0.0/8 , x"}, {{"Device", "Driver"}, "C:\\b.dll"}});
  EXPECT_EQ(loaded.Allow, " 10.0.0.0/8 , x");
  EXPECT_EQ(loaded.DeviceDriver, "C:\\b.dll");
  EXPECT_EQ(LoadFrom({}).DeviceDriver, "");
}

// Every key the table has, in whatever case, gives no line; a section or key it lacks gives
// one each, in the file's order; an unknown section's keys are not listed one by one.
TEST(SettingsTable, UnknownSectionsAndKeysGiveOneLineEach) {
  using orvane::SettingsFileSection;
  using orvane::UnknownSettingLines;
  std::vector<SettingsFileSection> every_row;
  for (const SettingKey& row : orvane::SettingKeys()) every_row.push_back({row.section, {row.key}});
  EXPECT_TRUE(UnknownSettingLines(every_row).empty());
  EXPECT_TRUE(
      UnknownSettingLines({{"NETWORK", {"allow", "MAXCONNECTIONS"}}, {"web", {"pORT"}}}).empty());
  EXPECT_TRUE(UnknownSettingLines({}).empty());
  EXPECT_TRUE(UnknownSettingLines({{"Option", {}}}).empty()) << "a known section without keys";

  const std::vector<SettingsFileSection> file = {
      {"Web", {"Prot", "Port"}},       {"Netwrok", {"Allow", "MaxConnections"}},
      {"Position", {"Left", "Lefft"}}, {"", {"x"}},
      {"Device", {"Driver\x01"}},
  };
  EXPECT_EQ(UnknownSettingLines(file), (std::vector<std::string>{
                                           "Setting Prot in [Web] is not known: ignored",
                                           "Section [Netwrok] is not known: its keys are ignored",
                                           "Setting Lefft in [Position] is not known: ignored",
                                           "Section [] is not known: its keys are ignored",
                                           "Setting Driver? in [Device] is not known: ignored",
                                       }));
  // A key that belongs to another section is not known in this one.
  EXPECT_EQ(UnknownSettingLines({{"Web", {"Driver"}}}),
            std::vector<std::string>{"Setting Driver in [Web] is not known: ignored"});
  // A name as long as a line may be is shown cut, as a value is.
  const std::string long_name(100, 'k');
  EXPECT_EQ(UnknownSettingLines({{long_name, {}}}),
            std::vector<std::string>{"Section [" + std::string(40, 'k') +
                                     "...] is not known: its keys are ignored"});
}

}  // namespace
