#include "settings_table.h"

#include <cctype>
#include <type_traits>

#include "allow_list.h"

namespace orvane {

namespace {

// As a maximum with a minimum of 0 this admits every 32-bit word, negative int32 values included,
// so a window left of the primary screen (Left = -8) counts as in range.
constexpr std::uint32_t kAnyWord = UINT32_MAX;
using R = SettingReading;
using O = OutOfRange;
using W = SettingWriter;

// clang-format off
constexpr SettingKey kSettingKeys[] = {
  // section    key                      member                          reading     default                        min                 max                        out of range               written by
  {"Position", "Left",                  &Settings::Left,                 R::kLenient, kDefaultPosition,              0,                  kAnyWord,                  O::kKept,                  W::kSaveWindow},
  {"Position", "Top",                   &Settings::Top,                  R::kLenient, kDefaultPosition,              0,                  kAnyWord,                  O::kKept,                  W::kSaveWindow},
  {"Position", "Width",                 &Settings::Width,                R::kLenient, kDefaultPosition,              0,                  kAnyWord,                  O::kKept,                  W::kSaveWindow},
  {"Position", "Height",                &Settings::Height,               R::kLenient, kDefaultPosition,              0,                  kAnyWord,                  O::kKept,                  W::kSaveWindow},
  {"Position", "Splitbar",              &Settings::Splitbar,             R::kLenient, kDefaultSplitbar,              0,                  kAnyWord,                  O::kKept,                  W::kSaveWindow},
  {"Menu",     "LogInfoTo",             &Settings::LogInfoTo,            R::kLenient, kDefaultLogInfoTo,             kLogToNone,         kLogToBoth,                O::kDefaultAtLoadNoticed,  W::kSave},
  {"Menu",     "AlwaysOnTop",           &Settings::AlwaysOnTop,          R::kLenient, 0,                             0,                  kAnyWord,                  O::kKept,                  W::kSaveWindow},
  {"Menu",     "ZoomedWindow",          &Settings::ZoomedWindow,         R::kLenient, kZoomNone,                     kZoomNone,          kZoomLogMonitor,           O::kKeptSavedAsDefault,    W::kSaveWindow},
  {"Option",   "LogHistory",            &Settings::LogHistory,           R::kLenient, kDefaultLogHistory,            kMinLogHistory,     kMaxLogHistory,            O::kDefaultAtLoad,         W::kOptionsDialog},
  {"Option",   "BoxPort",               &Settings::BoxPort,              R::kLenient, kDefaultBoxPort,               0,                  kMaxBoxPort,               O::kDefaultAtLoad,         W::kOptionsDialogWhenChanged},
  {"Network",  "SessionTimeout",        &Settings::SessionTimeout,       R::kStrict,  kDefaultSessionTimeout,        0,                  kMaxSessionTimeout,        O::kDefaultAtLoad,         W::kNobody},
  {"Network",  "BindSessionToAddress",  &Settings::BindSessionToAddress, R::kStrict,  kDefaultBindSessionToAddress,  0,                  1,                         O::kDefaultAtLoad,         W::kNobody},
  {"Network",  "MaxConnections",        &Settings::MaxConnections,       R::kStrict,  kDefaultMaxConnections,        kMinMaxConnections, kMaxMaxConnections,        O::kDefaultAtLoad,         W::kNobody},
  {"Network",  "ConnectionTimeout",     &Settings::ConnectionTimeout,    R::kStrict,  kDefaultConnectionTimeout,     0,                  kMaxConnectionTimeout,     O::kDefaultAtLoad,         W::kNobody},
  {"Network",  "MaxSessionsPerAddress", &Settings::MaxSessionsPerAddress,R::kStrict,  kDefaultMaxSessionsPerAddress, 0,                  kMaxMaxSessionsPerAddress, O::kDefaultAtLoad,         W::kNobody},
  {"Network",  "KeepSessions",          &Settings::KeepSessions,         R::kStrict,  kDefaultKeepSessions,          0,                  kMaxKeepSessions,          O::kDefaultAtLoad,         W::kNobody},
  {"Network",  "Discovery",             &Settings::Discovery,            R::kStrict,  kDefaultDiscovery,             0,                  1,                         O::kDefaultAtLoad,         W::kNobody},
  {"Network",  "Allow",                 &Settings::Allow,                R::kText,    0,                             0,                  0,                         O::kKept,                  W::kNobody},
  {"Web",      "Port",                  &Settings::WebPort,              R::kStrict,  0,                             0,                  kMaxWebPort,               O::kDefaultAtLoad,         W::kNobody},
  {"Web",      "Allow",                 &Settings::WebAllow,             R::kAllowList, 0,                           0,                  0,                         O::kKept,                  W::kNobody},
  {"Web",      "Hosts",                 &Settings::WebHosts,             R::kText,    0,                             0,                  0,                         O::kKept,                  W::kNobody},
  {"Device",   "Driver",                &Settings::DeviceDriver,         R::kText,    0,                             0,                  0,                         O::kKept,                  W::kNobody},
  {"Device",   "QueueTimeout",          &Settings::QueueTimeout,         R::kStrict,  kDefaultQueueTimeout,          0,                  kMaxQueueTimeout,          O::kDefaultAtLoad,         W::kNobody},
};
// clang-format on

// The 32-bit word a number row holds, as the range compares it.
std::uint32_t Word(std::int64_t value) { return static_cast<std::uint32_t>(value); }

// The record copies section and key but keeps a pointer to the row. That pointer stays valid
// because the callers pass rows of the static table, not copies.
SettingWrite WriteOf(const Settings& settings, const SettingKey& row) {
  return {row.section, row.key, SettingSaveText(settings, row), &row};
}

// ASCII letters without regard to case, as the profile functions compare names.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

}  // namespace

std::span<const SettingKey> SettingKeys() { return kSettingKeys; }

// The variant holds one of three member pointer types, and the lambda is compiled for each of
// them. An int32 member holding -1 gives -1, while a uint32 member with the same bits gives
// 4294967295.
std::optional<std::int64_t> SettingNumber(const Settings& settings, const SettingKey& row) {
  return std::visit(
      [&](auto member) -> std::optional<std::int64_t> {
        using T = std::remove_cvref_t<decltype(settings.*member)>;
        // This has to be `if constexpr`: the lambda is also compiled for the string member, where
        // the cast to a number would not build.
        if constexpr (std::is_same_v<T, std::string>) {
          return std::nullopt;
        } else {
          return static_cast<std::int64_t>(settings.*member);
        }
      },
      row.member);
}

// The word's bits are kept whatever the member's sign: 4294967295 stored into an int32 member
// reads back as -1.
void SetSettingWord(Settings& settings, const SettingKey& row, std::uint32_t word) {
  std::visit(
      [&](auto member) {
        using T = std::remove_cvref_t<decltype(settings.*member)>;
        if constexpr (!std::is_same_v<T, std::string>) settings.*member = static_cast<T>(word);
      },
      row.member);
}

// Both comparisons use the low 32 bits, so -5 is compared as 4294967291 and fails any maximum
// below that. Text rows carry 0 and 0 as placeholders, so callers ask only about numbers.
bool InSettingRange(const SettingKey& row, std::int64_t value) {
  return Word(value) >= row.min && Word(value) <= row.max;
}

std::string SettingSaveText(const Settings& settings, const SettingKey& row) {
  const std::optional<std::int64_t> number = SettingNumber(settings, row);
  // No number means the variant holds the string alternative, so this get cannot throw.
  if (!number) return settings.*std::get<std::string Settings::*>(row.member);
  // Only the text is replaced; the member keeps its odd value, so the running window is not
  // affected by a save.
  if (row.out_of_range == OutOfRange::kKeptSavedAsDefault && !InSettingRange(row, *number))
    return std::to_string(row.default_value);
  return std::to_string(*number);
}

// One member pointer serves both sides, so the types match for numbers and texts alike and no
// conversion takes place.
void CopySetting(const Settings& from, Settings& to, const SettingKey& row) {
  std::visit([&](auto member) { to.*member = from.*member; }, row.member);
}

// Works in place and reports nothing, so whatever the log should mention has to be noticed
// earlier, in LoadSetting. A LogHistory of -5, for example, compares as 4294967291, lies above the
// maximum and becomes the default.
void CorrectLoadedSettings(Settings& settings) {
  for (const SettingKey& row : kSettingKeys) {
    // Rows marked kKept or kKeptSavedAsDefault pass untouched; an out-of-range ZoomedWindow
    // therefore survives the load and is replaced only in the text that SettingSaveText makes.
    if (row.out_of_range != OutOfRange::kDefaultAtLoad &&
        row.out_of_range != OutOfRange::kDefaultAtLoadNoticed)
      continue;
    const std::optional<std::int64_t> number = SettingNumber(settings, row);
    // The test for a value guards the dereference should a text row ever be given a correcting
    // rule; today's text rows are all kKept and were skipped above.
    if (number && !InSettingRange(row, *number))
      SetSettingWord(settings, row, Word(row.default_value));
  }
}

// The writes come out in table order. Rows written by the options dialog or by nobody match
// neither condition, whatever the scope.
std::vector<SettingWrite> SaveSettingsWrites(const Settings& settings, SaveScope scope) {
  std::vector<SettingWrite> writes;
  for (const SettingKey& row : kSettingKeys) {
    // kAll passes both conditions, kService only the first (LogInfoTo) and kConsoleWindow only the
    // second (the window rows). The last two scopes share no key, so a service and its console do
    // not overwrite each other's values.
    const bool wanted =
        (row.writer == SettingWriter::kSave && scope != SaveScope::kConsoleWindow) ||
        (row.writer == SettingWriter::kSaveWindow && scope != SaveScope::kService);
    if (wanted) writes.push_back(WriteOf(settings, row));
  }
  return writes;
}

// Values are always taken from `chosen`; `before` serves only to detect a change.
std::vector<SettingWrite> OptionsDialogWrites(const Settings& before, const Settings& chosen) {
  std::vector<SettingWrite> writes;
  for (const SettingKey& row : kSettingKeys) {
    // Comparing the texts that would be stored covers numbers and texts with one test, and ignores
    // differences that would not show in the file.
    const bool changed = SettingSaveText(before, row) != SettingSaveText(chosen, row);
    // LogHistory is written on every OK, even when unchanged, while BoxPort is written only if its
    // text differs: 2 to 2 writes nothing, 2 to 3 writes "3".
    if (row.writer == SettingWriter::kOptionsDialog ||
        (row.writer == SettingWriter::kOptionsDialogWhenChanged && changed))
      writes.push_back(WriteOf(chosen, row));
  }
  return writes;
}

std::vector<std::string> UnknownSettingLines(const std::vector<SettingsFileSection>& file) {
  std::vector<std::string> lines;
  for (const SettingsFileSection& section : file) {
    bool section_known = false;
    for (const SettingKey& row : kSettingKeys) section_known |= SameName(row.section, section.name);
    const std::string shown_section = ShownSettingText(section.name);
    if (!section_known) {
      lines.push_back("Section [" + shown_section + "] is not known: its keys are ignored");
      continue;
    }
    for (const std::string& key : section.keys) {
      bool key_known = false;
      for (const SettingKey& row : kSettingKeys)
        key_known |= SameName(row.section, section.name) && SameName(row.key, key);
      if (!key_known)
        lines.push_back("Setting " + ShownSettingText(key) + " in [" + shown_section +
                        "] is not known: ignored");
    }
  }
  return lines;
}

// Each reading assigns the member even when the key is missing, so no earlier value of `s`
// outlives a load.
void LoadSetting(Settings& s, const SettingKey& row, const std::optional<std::string>& text,
                 std::vector<SettingNotice>& notices) {
  const std::string default_text = std::to_string(row.default_value);
  switch (row.reading) {
    case SettingReading::kText:
      s.*std::get<std::string Settings::*>(row.member) = text.value_or(std::string());
      return;
    case SettingReading::kAllowList: {
      std::string& held = s.*std::get<std::string Settings::*>(row.member);
      held = text.value_or(std::string());
      // Blanks are sorted out before the parse so that an empty or blank list becomes "" without a
      // notice.
      if (held.find_first_not_of(" \t") == std::string::npos) {
        held.clear();
      } else if (!ParseAllowList(held)) {
        // The notice has to be built before the clear below, as it quotes the rejected text.
        notices.push_back({row.section, row.key, ShownSettingText(held), kEmptyAllowListNotice});
        held.clear();
      }
      return;
    }
    case SettingReading::kStrict: {
      // Missing or empty gives the default silently; any other text that does not read gives
      // the default and a notice, so that a typo never switches a protection off or wraps.
      std::uint32_t value = Word(row.default_value);
      if (text && !text->empty()) {
        // The row's limits go into the reader, so a Discovery of "2" is refused here, with a
        // notice, and does not wait for the silent correction.
        if (const std::optional<std::uint32_t> read = ReadSettingNumber(*text, row.min, row.max))
          value = *read;
        else
          notices.push_back({row.section, row.key, ShownSettingText(*text), default_text});
      }
      SetSettingWord(s, row, value);
      return;
    }
    case SettingReading::kLenient: {
      const std::int32_t value =
          ParseSettingValue(text, static_cast<std::int32_t>(row.default_value));
      SetSettingWord(s, row, static_cast<std::uint32_t>(value));
      // This has to happen here because CorrectLoadedSettings would repair the value without a
      // word. Other lenient rows keep an out-of-range number until that later pass.
      if (row.out_of_range == OutOfRange::kDefaultAtLoadNoticed && !InSettingRange(row, value)) {
        notices.push_back(
            {row.section, row.key, ShownSettingText(text.value_or(std::string())), default_text});
        SetSettingWord(s, row, Word(row.default_value));
      }
      return;
    }
  }
}

}  // namespace orvane
