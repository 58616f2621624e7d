// The keys of the settings file (kSettingsFile) as one table: where each key lives, which
// Settings member holds it, how it is read, its default and range, what happens to a value
// outside the range, and who writes it. The load, the load-time corrections, "Save Settings
// Now" and the options dialog all walk this table; a new key is one row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "server_settings.h"
#include "settings_rules.h"

namespace orvane {

enum class SettingReading {
  kLenient,  // the file's original keys: ParseSettingText
  kStrict,   // keys this project added: ReadSettingNumber in the row's range, else a notice
  kText,     // kept as stored; missing or empty is ""
  // An Allow list that must read (allow_list.h): blanks only are kept as "" (the row's
  // narrow default), a list that does not read gives "" and a notice.
  kAllowList,
};

// What a number outside the row's range (compared as unsigned 32-bit: a negative value counts
// as too large) becomes.
enum class OutOfRange {
  kKept,                  // every value is taken
  kDefaultAtLoad,         // the default, silently, by the load-time corrections
  kDefaultAtLoadNoticed,  // the same, and the load says so (a mistyped LogInfoTo)
  kKeptSavedAsDefault,    // kept in memory, written as the default (ZoomedWindow)
};

enum class SettingWriter {
  kNobody,                    // read only: set by hand in the file
  kSave,                      // "Save Settings Now": the server's menu state
  kSaveWindow,                // "Save Settings Now": the window's place, zoom and topmost flag
  kOptionsDialog,             // the options dialog's OK, always
  kOptionsDialogWhenChanged,  // the options dialog's OK, when the dialog changed the value
};

using SettingMember =
    std::variant<std::int32_t Settings::*, std::uint32_t Settings::*, std::string Settings::*>;

struct SettingKey {
  const char* section;
  const char* key;
  SettingMember member;
  SettingReading reading;
  std::int64_t default_value;  // of a number; a text's default is ""
  std::uint32_t min;
  std::uint32_t max;
  OutOfRange out_of_range;
  SettingWriter writer;
};

// What the notice of an Allow-list row that does not read says is used instead.
constexpr char kEmptyAllowListNotice[] = "an empty value (this PC only)";

// Every key, in the order of the load (and of the notices and the writes).
std::span<const SettingKey> SettingKeys();

// A number row's value as a 64-bit number (an int32 member signed, a uint32 member unsigned);
// nullopt for a text row.
std::optional<std::int64_t> SettingNumber(const Settings& settings, const SettingKey& row);
// Sets a number row's member from a 32-bit word (wrapping into an int32 member); a text row
// is left alone.
void SetSettingWord(Settings& settings, const SettingKey& row, std::uint32_t word);
// Whether a number lies in the row's range, compared as unsigned 32-bit.
bool InSettingRange(const SettingKey& row, std::int64_t value);
// The text a write stores for the row: a plain decimal number (a kKeptSavedAsDefault value out
// of range as the default), or a text as held.
std::string SettingSaveText(const Settings& settings, const SettingKey& row);
// Copies one row's member.
void CopySetting(const Settings& from, Settings& to, const SettingKey& row);

// The load-time corrections: every kDefaultAtLoad and kDefaultAtLoadNoticed number outside its
// range becomes its default (LogHistory 0 or above 5000 becomes 100, BoxPort above 6 becomes
// 6, a LogInfoTo that is no destination 40007, SessionTimeout above a week 0,
// BindSessionToAddress other than 0 1, and so on). The load reads the "Network" keys in range
// already; the corrections keep values set otherwise in range too.
void CorrectLoadedSettings(Settings& settings);

struct SettingWrite {
  std::string section;
  std::string key;
  std::string value;
  const SettingKey* row;
};

// Whose keys "Save Settings Now" writes: all of them in the window role; with a service, the
// service writes its own (kSave: the log destination) and the console its window's
// (kSaveWindow), each from the values it holds.
enum class SaveScope { kAll, kService, kConsoleWindow };

// The writes of "Save Settings Now", in order, after the window rectangle has been taken into
// Left, Top, Width and Height: the window and menu keys (of `scope`).
std::vector<SettingWrite> SaveSettingsWrites(const Settings& settings,
                                             SaveScope scope = SaveScope::kAll);
// The writes of the options dialog's OK, from the values before to the values chosen.
std::vector<SettingWrite> OptionsDialogWrites(const Settings& before, const Settings& chosen);

// A section of the settings file as the file holds it: its name and its keys' names.
struct SettingsFileSection {
  std::string name;
  std::vector<std::string> keys;
};

// What the file holds that no row reads, so that a typo is seen, as log lines in the file's
// order: "Section [Netwrok] is not known: its keys are ignored" for a section no row has,
// "Setting Prot in [Web] is not known: ignored" for a key no row of a known section has.
// Names compare without regard to case, as the profile functions read them; they are shown
// as ShownSettingText shows a value.
std::vector<std::string> UnknownSettingLines(const std::vector<SettingsFileSection>& file);

// One row as the load reads it from its stored text (nullopt: missing). Adds a notice for a
// strict value that does not read, and for a noticed correction.
void LoadSetting(Settings& s, const SettingKey& row, const std::optional<std::string>& text,
                 std::vector<SettingNotice>& notices);

// Fills every row from a lookup (section, key) -> stored text or nullopt, in table order, then
// corrects them. Answers what the log is to say about the values, in the order of the keys:
// one notice per strict value that did not read, and one for a LogInfoTo that names no
// destination (read leniently it would turn the log off).
template <typename Lookup>
std::vector<SettingNotice> LoadSettingsFrom(Settings& s, Lookup&& lookup) {
  std::vector<SettingNotice> notices;
  for (const SettingKey& row : SettingKeys())
    LoadSetting(s, row, lookup(row.section, row.key), notices);
  CorrectLoadedSettings(s);
  return notices;
}

}  // namespace orvane
