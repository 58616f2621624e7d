// Fuzz target for the value rules of the settings file. The input is a stored text:
//   - ParseSettingValue on the whole input is compared with a reference reading;
//   - ParseAllowList on the whole input is compared with a reference reading of the Allow
//     list, and the list it gives must permit exactly the addresses of its networks;
//   - the input cut at line ends gives the stored values of a load (one line per key of the
//     table of the file's keys, in its order; lines missing at the end are missing keys),
//     whose result is compared with the reference reading and the load-time corrections;
//   - the first bytes, taken as one raw word per key, go through CorrectLoadedSettings;
//   - the loaded values are saved and the saved texts must read back as the same values.
//   - ReadSettingNumber on the whole input, in a few ranges, is compared with a reference
//     reading of the strict numbers of the keys this project added;
//   - the whole input as the client's Timeout and MessageBoxes options.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <regex>
#include <span>
#include <string>
#include <vector>

#include "allow_list.h"
#include "client_rules.h"
#include "settings_rules.h"
#include "settings_table.h"

namespace {

using orvane::Settings;

[[noreturn]] void Broken(int line, const char* condition, const std::string& detail) {
  std::fprintf(stderr, "\nfuzz_settings_value: check failed (line %d): %s\n  %s\n", line, condition,
               detail.c_str());
  std::abort();
}

#define CHECK(condition, detail)                            \
  do {                                                      \
    if (!(condition)) Broken(__LINE__, #condition, detail); \
  } while (0)

std::string Printable(const std::optional<std::string>& text) {
  if (!text) return "<missing>";
  std::string out = "'";
  for (unsigned char c : *text) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out + "'";
}

// The reading of a stored value, written independently of the code under test: a missing or
// empty text gives the default; otherwise blanks (space, tab) are skipped, one sign is taken,
// then the digits up to the first other character. The number is kept modulo 2^32; since
// 10^32 is a multiple of 2^32, only the last 32 digits can matter.
std::int32_t ReferenceValue(const std::optional<std::string>& text, std::int32_t default_value) {
  if (!text || text->empty()) return default_value;
  const std::string& s = *text;
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  const std::size_t first = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  const std::size_t from = i - first > 32 ? i - 32 : first;
  unsigned __int128 number = 0;
  for (std::size_t k = from; k < i; ++k) number = number * 10 + static_cast<unsigned>(s[k] - '0');
  std::uint32_t low = static_cast<std::uint32_t>(number & 0xFFFFFFFFu);
  if (negative) low = ~low + 1u;
  std::int32_t result;
  std::memcpy(&result, &low, sizeof result);
  return result;
}

// The strict reading of the keys this project added, written independently: the whole text
// is blanks, decimal digits, blanks, with at least one digit, and the number (of any length)
// lies from min to max; a text longer than the reader's longest is refused.
std::optional<std::uint32_t> ReferenceStrict(const std::string& text, std::uint32_t min,
                                             std::uint32_t max) {
  if (text.size() > orvane::kMaxSettingTextChars) return std::nullopt;
  static const std::regex number("[ \t]*([0-9]+)[ \t]*");
  std::smatch m;
  if (!std::regex_match(text, m, number)) return std::nullopt;
  std::string digits = m[1].str();
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
  if (digits.size() > 10) return std::nullopt;
  const unsigned long long value = std::stoull(digits);
  if (value < min || value > max) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

using orvane::OutOfRange;
using orvane::SettingKey;
using orvane::SettingReading;

// The keys, in the order of the load, from the table of the file's keys: the rules below read
// each row's reading, default and range and apply them in a reading of their own.
std::span<const SettingKey> Keys() { return orvane::SettingKeys(); }

bool IsNumber(const SettingKey& row) {
  return row.reading != SettingReading::kText && row.reading != SettingReading::kAllowList;
}

std::optional<std::vector<orvane::Ipv4Network>> ReferenceAllow(const std::string& text,
                                                               bool& everyone);

// What a row holds: a number row its 32-bit word, a text row its text.
struct Held {
  std::uint32_t word = 0;
  std::string text;
  bool operator==(const Held&) const = default;
};

std::string Shown(const SettingKey& row, const Held& h) {
  return IsNumber(row) ? std::to_string(h.word) : Printable(h.text);
}

std::vector<Held> Values(const Settings& s) {
  std::vector<Held> out;
  for (const SettingKey& row : Keys()) {
    Held h;
    if (const auto number = orvane::SettingNumber(s, row)) {
      h.word = static_cast<std::uint32_t>(*number);
    } else {
      h.text = s.*std::get<std::string Settings::*>(row.member);
    }
    out.push_back(h);
  }
  return out;
}

bool InRange(const SettingKey& row, std::uint32_t word) { return word >= row.min && word <= row.max; }

// The load-time corrections: a number of a row corrected at load that lies outside its range,
// compared as unsigned, becomes the row's default.
void ReferenceCorrections(std::vector<Held>& v) {
  for (std::size_t k = 0; k < Keys().size(); ++k) {
    const SettingKey& row = Keys()[k];
    const bool corrected = row.out_of_range == OutOfRange::kDefaultAtLoad ||
                           row.out_of_range == OutOfRange::kDefaultAtLoadNoticed;
    if (IsNumber(row) && corrected && !InRange(row, v[k].word))
      v[k].word = static_cast<std::uint32_t>(row.default_value);
  }
}

// The independent check of the rows themselves: the keys the server has always had keep their
// ranges and lenient reading, the ones this project added their strict reading.
void CheckRows() {
  struct Expected {
    const char* section;
    const char* key;
    SettingReading reading;
    std::uint32_t min, max, default_word;
  };
  static constexpr Expected kExpected[] = {
      {"Menu", "LogInfoTo", SettingReading::kLenient, 40004, 40007, 40007},
      {"Option", "LogHistory", SettingReading::kLenient, 1, 5000, 100},
      {"Option", "BoxPort", SettingReading::kLenient, 0, 6, 6},
      {"Network", "SessionTimeout", SettingReading::kStrict, 0, 10080, 0},
      {"Network", "BindSessionToAddress", SettingReading::kStrict, 0, 1, 1},
      {"Network", "MaxConnections", SettingReading::kStrict, 16, 60000, 4096},
      {"Network", "ConnectionTimeout", SettingReading::kStrict, 0, 3600, 30},
      {"Network", "MaxSessionsPerAddress", SettingReading::kStrict, 0, 65536, 0},
      {"Network", "Discovery", SettingReading::kStrict, 0, 1, 1},
      {"Web", "Port", SettingReading::kStrict, 0, 65535, 0}};
  for (const Expected& e : kExpected) {
    const auto row = std::find_if(Keys().begin(), Keys().end(), [&](const SettingKey& r) {
      return std::strcmp(r.section, e.section) == 0 && std::strcmp(r.key, e.key) == 0;
    });
    CHECK(row != Keys().end(), std::string(e.key) + " missing from the table");
    CHECK(row->reading == e.reading && row->min == e.min && row->max == e.max &&
              static_cast<std::uint32_t>(row->default_value) == e.default_word,
          std::string(e.key) + ": another reading, range or default");
  }
}

// A signed decimal text as the file holds it: no plus sign, no leading zeros, no blanks.
bool IsPlainDecimal(const std::string& text) {
  std::size_t i = text.size() > 0 && text[0] == '-' ? 1 : 0;
  if (i == text.size()) return false;
  if (text[i] == '0' && (i + 1 != text.size() || i == 1)) return false;  // "0" only, never "-0"
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

void CheckParse(const std::string& text) {
  static constexpr std::int32_t kDefaults[] = {77, INT32_MIN, -1, 0, 6};
  for (std::int32_t d : kDefaults) {
    const std::int32_t got = orvane::ParseSettingValue(text, d);
    const std::int32_t want = ReferenceValue(text, d);
    CHECK(got == want, Printable(text) + " reads " + std::to_string(got) + ", expected " +
                           std::to_string(want) + " (default " + std::to_string(d) + ")");
  }
  CHECK(orvane::ParseSettingValue(std::nullopt, 123) == 123,
        "a missing key does not give its default");
}

void CheckCorrections(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint32_t> w(Keys().size());
  std::memcpy(w.data(), data, std::min(size, w.size() * sizeof w[0]));
  Settings s;
  for (std::size_t k = 0; k < Keys().size(); ++k) orvane::SetSettingWord(s, Keys()[k], w[k]);
  s.DeviceDriver = "driver.dll";
  s.Allow = "10.0.0.0/8";
  const Settings before = s;
  orvane::CorrectLoadedSettings(s);

  auto want = Values(before);
  ReferenceCorrections(want);
  const auto got = Values(s);
  for (std::size_t k = 0; k < Keys().size(); ++k) {
    CHECK(got[k] == want[k], std::string(Keys()[k].key) + " " + Shown(Keys()[k], Values(before)[k]) +
                                 " corrected to " + Shown(Keys()[k], got[k]) + ", expected " +
                                 Shown(Keys()[k], want[k]));
  }
}

void CheckLoadAndSave(const std::uint8_t* data, std::size_t size) {
  const std::size_t lookups = Keys().size();
  std::vector<std::string> lines;
  std::string current;
  for (std::size_t i = 0; i < size && lines.size() < lookups; ++i) {
    if (data[i] == '\n') {
      lines.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  if (lines.size() < lookups && !current.empty()) lines.push_back(current);
  auto line = [&](std::size_t k) {
    return k < lines.size() ? std::optional<std::string>(lines[k]) : std::nullopt;
  };

  // Every key is looked up once, in the order of the table.
  std::size_t asked = 0;
  Settings s;
  s.Left = 12345;  // stale values the load must replace
  s.Allow = "stale";
  s.DeviceDriver = "stale.dll";
  const std::vector<orvane::SettingNotice> notices = orvane::LoadSettingsFrom(
      s, [&](const char* section, const char* key) -> std::optional<std::string> {
        CHECK(asked < lookups, "more than " + std::to_string(lookups) + " lookups");
        const SettingKey& expected = Keys()[asked];
        CHECK(std::strcmp(section, expected.section) == 0 && std::strcmp(key, expected.key) == 0,
              std::string("lookup ") + std::to_string(asked) + " is " + section + "/" + key);
        return line(asked++);
      });
  CHECK(asked == lookups, std::to_string(asked) + " lookups, expected " + std::to_string(lookups));

  // A lenient row reads every text; a strict one a text present, not empty and a number in
  // range, else the default and a notice; a noticed row out of range the default and a notice;
  // a text row the text as stored.
  std::vector<Held> want(Keys().size());
  std::vector<std::size_t> want_notices;
  for (std::size_t k = 0; k < Keys().size(); ++k) {
    const SettingKey& row = Keys()[k];
    const std::optional<std::string> text = line(k);
    const auto default_word = static_cast<std::uint32_t>(row.default_value);
    switch (row.reading) {
      case SettingReading::kText:
        want[k].text = text.value_or("");
        break;
      case SettingReading::kAllowList: {
        // Blanks only: "" (this PC only); a list that does not read: "" and a notice.
        bool everyone = false;
        if (!ReferenceAllow(text.value_or(""), everyone)) {
          want_notices.push_back(k);
        } else if (!everyone) {
          want[k].text = *text;
        }
        break;
      }
      case SettingReading::kLenient:
        want[k].word = static_cast<std::uint32_t>(
            ReferenceValue(text, static_cast<std::int32_t>(row.default_value)));
        if (row.out_of_range == OutOfRange::kDefaultAtLoadNoticed && !InRange(row, want[k].word)) {
          want[k].word = default_word;
          want_notices.push_back(k);
        }
        break;
      case SettingReading::kStrict:
        want[k].word = default_word;
        if (!text || text->empty()) break;
        if (const auto v = ReferenceStrict(*text, row.min, row.max)) {
          want[k].word = *v;
        } else {
          want_notices.push_back(k);
        }
        break;
    }
  }
  ReferenceCorrections(want);
  CHECK(
      notices.size() == want_notices.size(),
      std::to_string(notices.size()) + " notices, expected " + std::to_string(want_notices.size()));
  for (std::size_t n = 0; n < notices.size(); ++n) {
    const orvane::SettingNotice& notice = notices[n];
    const SettingKey& row = Keys()[want_notices[n]];
    CHECK(notice.key == row.key, "notice " + std::to_string(n) + " names " + notice.key);
    CHECK(notice.section == row.section, notice.key + " noticed in " + notice.section);
    const std::string used = row.reading == SettingReading::kAllowList
                                 ? std::string(orvane::kEmptyAllowListNotice)
                                 : std::to_string(row.default_value);
    CHECK(notice.used == used,
          notice.key + " noticed as using " + notice.used);
    // Shown: the first 40 bytes, control bytes as '?', "..." when there was more.
    const std::string text = line(want_notices[n]).value_or("");
    std::string shown = text.substr(0, 40);
    for (char& c : shown) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
    if (text.size() > 40) shown += "...";
    CHECK(notice.shown_text == shown, notice.key + " shown as " + Printable(notice.shown_text));
    const std::string message = orvane::SettingNoticeMessage(notice);
    CHECK(message == "Setting " + notice.key + "=" + shown + " in [" + notice.section +
                         "] is not valid: " + notice.used + " is used",
          "message " + Printable(message));
  }
  const auto got = Values(s);
  for (std::size_t k = 0; k < Keys().size(); ++k) {
    CHECK(got[k] == want[k], std::string(Keys()[k].key) + " loaded as " +
                                 Shown(Keys()[k], got[k]) + ", expected " +
                                 Shown(Keys()[k], want[k]) + " from " + Printable(line(k)));
  }

  // The save writes the rows saved, in order, as plain decimal texts that read back as the
  // values in memory; a row kept but saved as its default (ZoomedWindow) only in its range.
  const std::vector<orvane::SettingWrite> writes = orvane::SaveSettingsWrites(s);
  std::size_t next = 0;
  for (std::size_t k = 0; k < Keys().size(); ++k) {
    const SettingKey& row = Keys()[k];
    if (row.writer != orvane::SettingWriter::kSave &&
        row.writer != orvane::SettingWriter::kSaveWindow)
      continue;
    CHECK(next < writes.size(), std::string(row.key) + " not written");
    const orvane::SettingWrite& w = writes[next++];
    CHECK(w.section == row.section && w.key == row.key,
          "write " + std::to_string(next - 1) + " is " + w.section + "/" + w.key);
    CHECK(IsPlainDecimal(w.value), w.key + " written as " + Printable(w.value));
    const bool as_default =
        row.out_of_range == OutOfRange::kKeptSavedAsDefault && !InRange(row, got[k].word);
    const std::uint32_t expected =
        as_default ? static_cast<std::uint32_t>(row.default_value) : got[k].word;
    CHECK(static_cast<std::uint32_t>(ReferenceValue(w.value, 0)) == expected &&
              static_cast<std::uint32_t>(orvane::ParseSettingValue(w.value, 0)) == expected,
          w.key + " written as " + w.value + " for " + std::to_string(got[k].word));
  }
  CHECK(next == writes.size(), std::to_string(writes.size()) + " writes, expected " +
                                   std::to_string(next));  // no Option or Network keys
}

void CheckStrictNumber(const std::string& text) {
  static constexpr std::uint32_t kRanges[][2] = {{0, 1},     {0, 3600},        {16, 60000},
                                                 {0, 10080}, {0, 0xFFFFFFFFu}, {7, 7}};
  for (const auto& r : kRanges) {
    const auto got = orvane::ReadSettingNumber(text, r[0], r[1]);
    const auto want = ReferenceStrict(text, r[0], r[1]);
    CHECK(got == want, Printable(text) + " in " + std::to_string(r[0]) + ".." +
                           std::to_string(r[1]) + " reads " +
                           (got ? std::to_string(*got) : "nothing") + ", expected " +
                           (want ? std::to_string(*want) : "nothing"));
  }
}

// The client's options, read strictly; a text that fills the library's buffer (15 characters
// or more) may have been cut and gives the default.
void CheckClientOptions(const std::string& text) {
  const bool fits = text.size() < orvane::client_config::kOptionBufferSize - 1;
  const std::optional<std::uint32_t> seconds = fits ? ReferenceStrict(text, 0, 3600) : std::nullopt;
  CHECK(orvane::ClientTimeoutSeconds(text) == seconds.value_or(60),
        "Timeout " + Printable(text) + " gives " +
            std::to_string(orvane::ClientTimeoutSeconds(text)) + ", expected " +
            std::to_string(seconds.value_or(60)));
  CHECK(orvane::ClientRetrySeconds(text) == seconds.value_or(0),
        "RetrySeconds " + Printable(text) + " gives " +
            std::to_string(orvane::ClientRetrySeconds(text)));
  const std::optional<std::uint32_t> boxes = fits ? ReferenceStrict(text, 0, 1) : std::nullopt;
  const orvane::ClientBoxes want = !boxes        ? orvane::ClientBoxes::kWhereVisible
                                   : *boxes == 0 ? orvane::ClientBoxes::kNever
                                                 : orvane::ClientBoxes::kAlways;
  CHECK(orvane::ClientMessageBoxes(text) == want, "MessageBoxes " + Printable(text));
}

// The Allow list read independently: blank-only permits everyone; otherwise entries split at
// every comma, blanks trimmed at their ends, each matching a dotted quad of decimal octets
// without leading zeros and an optional prefix length.
std::optional<std::vector<orvane::Ipv4Network>> ReferenceAllow(const std::string& text,
                                                               bool& everyone) {
  if (text.size() > orvane::kMaxSettingTextChars) return std::nullopt;
  everyone = text.find_first_not_of(" \t") == std::string::npos;
  std::vector<orvane::Ipv4Network> out;
  if (everyone) return out;
  static const std::regex entry(
      "[ \t]*(0|[1-9][0-9]{0,2})\\.(0|[1-9][0-9]{0,2})\\.(0|[1-9][0-9]{0,2})\\."
      "(0|[1-9][0-9]{0,2})(/(0|[1-9][0-9]?))?[ \t]*");
  std::size_t from = 0;
  for (;;) {
    const std::size_t comma = text.find(',', from);
    const std::string part =
        text.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
    std::smatch m;
    if (!std::regex_match(part, m, entry)) return std::nullopt;
    std::uint64_t address = 0;
    for (int i = 1; i <= 4; ++i) {
      const unsigned long octet = std::stoul(m[i].str());
      if (octet > 255) return std::nullopt;
      address = address * 256 + octet;
    }
    const unsigned long prefix = m[6].matched ? std::stoul(m[6].str()) : 32;
    if (prefix > 32) return std::nullopt;
    const auto mask = static_cast<std::uint32_t>((0xFFFFFFFF00000000ull >> prefix) & 0xFFFFFFFFu);
    out.push_back({static_cast<std::uint32_t>(address) & mask, mask});
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  return out;
}

void CheckAllowList(const std::string& text, const std::uint8_t* data, std::size_t size) {
  bool everyone = false;
  const auto want = ReferenceAllow(text, everyone);
  const std::optional<orvane::AllowList> got = orvane::ParseAllowList(text);
  CHECK(got.has_value() == want.has_value(),
        Printable(text) + (got ? " read as an Allow list" : " not read as an Allow list"));
  if (!got) return;
  CHECK(got->PermitsEveryone() == everyone, Printable(text) + ": wrong 'everyone'");
  CHECK(got->networks() == *want, Printable(text) + ": other networks than expected");

  // Probe addresses: the ends of each network, one beyond, and words of the input.
  std::vector<std::uint32_t> probes = {0, 0xFFFFFFFFu, 0x7F000001u};
  for (const orvane::Ipv4Network& n : *want) {
    probes.push_back(n.address);
    probes.push_back(n.address | ~n.mask);
    probes.push_back((n.address | ~n.mask) + 1);
    probes.push_back(n.address - 1);
  }
  for (std::size_t i = 0; i + 4 <= size && probes.size() < 64; i += 4) {
    std::uint32_t w;
    std::memcpy(&w, data + i, 4);
    probes.push_back(w);
  }
  for (std::uint32_t p : probes) {
    bool inside = everyone;
    for (const orvane::Ipv4Network& n : *want) inside = inside || (p & n.mask) == n.address;
    CHECK(got->Permits(p) == inside,
          Printable(text) + (inside ? " refuses " : " permits ") + orvane::FormatIpv4(p));
  }
}

}  // namespace

// The names of a settings file as lines: "[name" opens a section, any other line is a key
// of the section open (a key before any section opens one named ""). A section no row has
// gives exactly one line, a known section one line per key no row of it has; a row's own names,
// in any case, never give one.
void CheckUnknownNames(const std::string& text) {
  auto lower = [](std::string name) {
    for (char& c : name)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return name;
  };
  std::vector<orvane::SettingsFileSection> file;
  std::size_t from = 0;
  while (from <= text.size()) {
    std::size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(from, end - from);
    if (!line.empty() && line[0] == '[') {
      file.push_back({line.substr(1), {}});
    } else {
      if (file.empty()) file.push_back({"", {}});
      file.back().keys.push_back(line);
    }
    from = end + 1;
  }
  std::size_t want = 0;
  for (const orvane::SettingsFileSection& section : file) {
    bool known = false;
    for (const SettingKey& row : Keys()) known |= lower(row.section) == lower(section.name);
    if (!known) {
      ++want;
      continue;
    }
    for (const std::string& key : section.keys) {
      bool key_known = false;
      for (const SettingKey& row : Keys())
        key_known |= lower(row.section) == lower(section.name) && lower(row.key) == lower(key);
      want += key_known ? 0 : 1;
    }
  }
  const std::vector<std::string> lines = orvane::UnknownSettingLines(file);
  CHECK(lines.size() == want, Printable(text) + " gives " + std::to_string(lines.size()) +
                                  " lines, expected " + std::to_string(want));
  for (const std::string& l : lines)
    CHECK(l.find(" is not known: ") != std::string::npos && l.size() < 200, Printable(l));
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  static const bool rows_checked = (CheckRows(), true);
  (void)rows_checked;
  CheckParse(text);
  CheckAllowList(text, data, size);
  CheckStrictNumber(text);
  CheckCorrections(data, size);
  CheckLoadAndSave(data, size);
  CheckClientOptions(std::string(reinterpret_cast<const char*>(data), size));
  CheckUnknownNames(text);
  return 0;
}
