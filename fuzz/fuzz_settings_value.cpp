// Fuzz target for the value rules of the settings file. The input is a stored text:
//   - ParseSettingValue on the whole input is compared with a reference reading;
//   - ParseAllowList on the whole input is compared with a reference reading of the Allow
//     list, and the list it gives must permit exactly the addresses of its networks;
//   - the input cut at line ends gives the stored values of a load (the ten keys, then the
//     "Network" keys; lines missing at the end are missing keys), whose result is compared
//     with the reference reading and the load-time corrections;
//   - the first 60 bytes, taken as fifteen raw words, go through CorrectLoadedSettings;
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
#include <string>
#include <vector>

#include "allow_list.h"
#include "settings_rules.h"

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

struct Key {
  const char* section;
  const char* name;
};
// The numeric keys in the order of the load; the Allow text is looked up after them.
constexpr std::array<Key, 16> kKeys = {{{"Position", "Left"},
                                        {"Position", "Top"},
                                        {"Position", "Width"},
                                        {"Position", "Height"},
                                        {"Position", "Splitbar"},
                                        {"Menu", "LogInfoTo"},
                                        {"Menu", "AlwaysOnTop"},
                                        {"Menu", "ZoomedWindow"},
                                        {"Option", "LogHistory"},
                                        {"Option", "BoxPort"},
                                        {"Network", "SessionTimeout"},
                                        {"Network", "BindSessionToAddress"},
                                        {"Network", "MaxConnections"},
                                        {"Network", "ConnectionTimeout"},
                                        {"Network", "MaxSessionsPerAddress"},
                                        {"Network", "Discovery"}}};
constexpr Key kAllowKey = {"Network", "Allow"};
constexpr std::size_t kLookups = kKeys.size() + 1;

std::array<std::int32_t, kKeys.size()> Values(const Settings& s) {
  return {s.Left,
          s.Top,
          s.Width,
          s.Height,
          s.Splitbar,
          s.LogInfoTo,
          s.AlwaysOnTop,
          s.ZoomedWindow,
          static_cast<std::int32_t>(s.LogHistory),
          static_cast<std::int32_t>(s.BoxPort),
          static_cast<std::int32_t>(s.SessionTimeout),
          s.BindSessionToAddress,
          static_cast<std::int32_t>(s.MaxConnections),
          static_cast<std::int32_t>(s.ConnectionTimeout),
          static_cast<std::int32_t>(s.MaxSessionsPerAddress),
          s.Discovery};
}

// The load-time corrections, from the table of the file's keys.
void ReferenceCorrections(std::array<std::int32_t, kKeys.size()>& v) {
  auto u = [&](std::size_t k) { return static_cast<std::uint32_t>(v[k]); };
  if (v[5] < 40004 || v[5] > 40007) v[5] = 40007;  // LogInfoTo: no destination, both
  if (u(8) == 0 || u(8) > 5000) v[8] = 100;
  if (u(9) > 6) v[9] = 6;
  if (u(10) > 10080) v[10] = 0;  // SessionTimeout: beyond a week, never
  if (v[11] != 0) v[11] = 1;     // BindSessionToAddress: anything but 0 binds
  if (u(12) < 16 || u(12) > 60000) v[12] = 4096;
  if (u(13) > 3600) v[13] = 30;
  if (u(14) > 65536) v[14] = 0;  // MaxSessionsPerAddress: beyond every index, no limit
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
  std::uint32_t w[kKeys.size()] = {};
  std::memcpy(w, data, std::min(size, sizeof w));
  Settings s;
  s.Left = static_cast<std::int32_t>(w[0]);
  s.Top = static_cast<std::int32_t>(w[1]);
  s.Width = static_cast<std::int32_t>(w[2]);
  s.Height = static_cast<std::int32_t>(w[3]);
  s.Splitbar = static_cast<std::int32_t>(w[4]);
  s.LogInfoTo = static_cast<std::int32_t>(w[5]);
  s.AlwaysOnTop = static_cast<std::int32_t>(w[6]);
  s.ZoomedWindow = static_cast<std::int32_t>(w[7]);
  s.LogHistory = w[8];
  s.BoxPort = w[9];
  s.SessionTimeout = w[10];
  s.BindSessionToAddress = static_cast<std::int32_t>(w[11]);
  s.MaxConnections = w[12];
  s.ConnectionTimeout = w[13];
  s.MaxSessionsPerAddress = w[14];
  s.Discovery = static_cast<std::int32_t>(w[15]);  // read strictly; never corrected
  s.DeviceDriver = "driver.dll";
  s.Allow = "10.0.0.0/8";
  const Settings before = s;
  orvane::CorrectLoadedSettings(s);

  auto want = Values(before);
  ReferenceCorrections(want);
  const auto got = Values(s);
  for (std::size_t k = 0; k < kKeys.size(); ++k) {
    CHECK(got[k] == want[k], std::string(kKeys[k].name) + " " +
                                 std::to_string(static_cast<std::uint32_t>(Values(before)[k])) +
                                 " corrected to " + std::to_string(got[k]) + ", expected " +
                                 std::to_string(want[k]));
  }
  CHECK(s.DeviceDriver == before.DeviceDriver, "the driver path changed by the corrections");
  CHECK(s.Allow == before.Allow, "the Allow text changed by the corrections");
}

void CheckLoadAndSave(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> lines;
  std::string current;
  for (std::size_t i = 0; i < size && lines.size() < kLookups; ++i) {
    if (data[i] == '\n') {
      lines.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  if (lines.size() < kLookups && !current.empty()) lines.push_back(current);

  // Every key is looked up once, in the order of the file's sections.
  std::size_t asked = 0;
  Settings s;
  s.Left = 12345;  // stale values the load must replace
  s.Allow = "stale";
  s.DeviceDriver = "driver.dll";
  const std::vector<orvane::SettingNotice> notices = orvane::LoadSettingsFrom(
      s, [&](const char* section, const char* key) -> std::optional<std::string> {
        CHECK(asked < kLookups, "more than " + std::to_string(kLookups) + " lookups");
        const Key& expected = asked < kKeys.size() ? kKeys[asked] : kAllowKey;
        CHECK(std::strcmp(section, expected.section) == 0 && std::strcmp(key, expected.name) == 0,
              std::string("lookup ") + std::to_string(asked) + " is " + section + "/" + key);
        const std::size_t k = asked++;
        if (k < lines.size()) return lines[k];
        return std::nullopt;
      });
  CHECK(asked == kLookups,
        std::to_string(asked) + " lookups, expected " + std::to_string(kLookups));

  const Settings defaults;
  const auto default_values = Values(defaults);
  // The "Network" keys (10 to 15) are read strictly; a text present, not empty and not a
  // number in range gives the default and a notice, as does a LogInfoTo (5) that names no
  // destination.
  constexpr std::uint32_t kStrictMin[kKeys.size()] = {0, 0, 0, 0, 0, 0, 0, 0,
                                                      0, 0, 0, 0, 16, 0, 0, 0};
  constexpr std::uint32_t kStrictMax[kKeys.size()] = {0,     0, 0,     0,    0,     0,
                                                      0,     0, 0,     0,    10080, 1,
                                                      60000, 3600, 65536, 1};
  std::array<std::int32_t, kKeys.size()> want;
  std::vector<std::string> want_notices;
  for (std::size_t k = 0; k < kKeys.size(); ++k) {
    const std::optional<std::string> text =
        k < lines.size() ? std::optional<std::string>(lines[k]) : std::nullopt;
    if (k < 10) {
      want[k] = ReferenceValue(text, default_values[k]);
      if (k == 5 && (want[k] < 40004 || want[k] > 40007)) {
        want[k] = 40007;
        want_notices.push_back(kKeys[k].name);
      }
      continue;
    }
    want[k] = default_values[k];
    if (!text || text->empty()) continue;
    if (const auto v = ReferenceStrict(*text, kStrictMin[k], kStrictMax[k])) {
      want[k] = static_cast<std::int32_t>(*v);
    } else {
      want_notices.push_back(kKeys[k].name);
    }
  }
  ReferenceCorrections(want);
  CHECK(
      notices.size() == want_notices.size(),
      std::to_string(notices.size()) + " notices, expected " + std::to_string(want_notices.size()));
  for (std::size_t n = 0; n < notices.size(); ++n) {
    const orvane::SettingNotice& notice = notices[n];
    CHECK(notice.key == want_notices[n], "notice " + std::to_string(n) + " names " + notice.key);
    const std::size_t k = static_cast<std::size_t>(
        std::find_if(kKeys.begin(), kKeys.end(),
                     [&](const Key& key) { return notice.key == key.name; }) -
        kKeys.begin());
    CHECK(notice.section == kKeys[k].section, notice.key + " noticed in " + notice.section);
    CHECK(notice.used == std::to_string(want[k]), notice.key + " noticed as using " + notice.used);
    // Shown: the first 40 bytes, control bytes as '?', "..." when there was more.
    const std::string& text = lines[k];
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
  const std::string want_allow = kKeys.size() < lines.size() ? lines[kKeys.size()] : "";
  CHECK(s.Allow == want_allow, "Allow loaded as " + Printable(s.Allow));
  const auto got = Values(s);
  for (std::size_t k = 0; k < kKeys.size(); ++k) {
    CHECK(got[k] == want[k],
          std::string(kKeys[k].name) + " loaded as " + std::to_string(got[k]) + ", expected " +
              std::to_string(want[k]) + " from " +
              Printable(k < lines.size() ? std::optional<std::string>(lines[k]) : std::nullopt));
  }
  CHECK(s.DeviceDriver == "driver.dll", "the load touched the driver path");

  // The save writes the window and menu keys, in order, as plain decimal texts that read
  // back as the values in memory; ZoomedWindow only as 0, 1 or 2.
  const std::vector<orvane::SettingWrite> writes = orvane::SaveSettingsWrites(s);
  CHECK(writes.size() == 8, std::to_string(writes.size()) + " writes, expected 8");  // no Network
  for (std::size_t k = 0; k < writes.size(); ++k) {
    const orvane::SettingWrite& w = writes[k];
    CHECK(w.section == kKeys[k].section && w.key == kKeys[k].name,
          "write " + std::to_string(k) + " is " + w.section + "/" + w.key);
    CHECK(IsPlainDecimal(w.value), w.key + " written as " + Printable(w.value));
    const std::int32_t expected = k == 7 ? (got[7] == 1 || got[7] == 2 ? got[7] : 0) : got[k];
    CHECK(
        ReferenceValue(w.value, 0) == expected && orvane::ParseSettingValue(w.value, 0) == expected,
        w.key + " written as " + w.value + " for " + std::to_string(got[k]));
  }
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

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  CheckParse(text);
  CheckAllowList(text, data, size);
  CheckStrictNumber(text);
  CheckCorrections(data, size);
  CheckLoadAndSave(data, size);
  CheckClientOptions(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
