// Fuzz target for the value rules of the settings file. The input is a stored text:
//   - ParseSettingValue on the whole input is compared with a reference reading;
//   - the input cut at line ends gives the twelve stored values of a load (lines missing at the
//     end are missing keys), whose result is compared with the reference reading and the
//     load-time corrections;
//   - the first 48 bytes, taken as twelve raw words, go through CorrectLoadedSettings;
//   - the loaded values are saved and the saved texts must read back as the same values;
//   - the whole input as the client's Timeout and MessageBoxes options.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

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

struct Key {
  const char* section;
  const char* name;
};
constexpr std::array<Key, 12> kKeys = {{{"Position", "Left"},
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
                                        {"Network", "BindSessionToAddress"}}};

std::array<std::int32_t, 12> Values(const Settings& s) {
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
          s.BindSessionToAddress};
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
  std::uint32_t w[12] = {};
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
  s.DeviceDriver = "driver.dll";
  const Settings before = s;
  orvane::CorrectLoadedSettings(s);

  auto before_values = Values(before), after_values = Values(s);
  for (std::size_t k = 0; k < 8; ++k) {
    CHECK(before_values[k] == after_values[k],
          std::string(kKeys[k].name) + " changed by the corrections");
  }
  CHECK(s.DeviceDriver == before.DeviceDriver, "the driver path changed by the corrections");
  const std::uint32_t history = (w[8] >= 1 && w[8] <= 5000) ? w[8] : 100;
  CHECK(s.LogHistory == history,
        "LogHistory " + std::to_string(w[8]) + " corrected to " + std::to_string(s.LogHistory));
  const std::uint32_t port = w[9] <= 6 ? w[9] : 6;
  CHECK(s.BoxPort == port,
        "BoxPort " + std::to_string(w[9]) + " corrected to " + std::to_string(s.BoxPort));
  const std::uint32_t timeout = w[10] <= 10080 ? w[10] : 0;
  CHECK(s.SessionTimeout == timeout, "SessionTimeout " + std::to_string(w[10]) + " corrected to " +
                                         std::to_string(s.SessionTimeout));
  const std::int32_t bind = w[11] == 0 ? 0 : 1;
  CHECK(s.BindSessionToAddress == bind, "BindSessionToAddress " + std::to_string(w[11]) +
                                            " corrected to " +
                                            std::to_string(s.BindSessionToAddress));
}

void CheckLoadAndSave(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> lines;
  std::string current;
  for (std::size_t i = 0; i < size && lines.size() < kKeys.size(); ++i) {
    if (data[i] == '\n') {
      lines.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  if (lines.size() < kKeys.size() && !current.empty()) lines.push_back(current);

  // Every key is looked up once, in the order of the file's sections.
  std::size_t asked = 0;
  Settings s;
  s.Left = 12345;  // stale values the load must replace
  s.DeviceDriver = "driver.dll";
  orvane::LoadSettingsFrom(
      s, [&](const char* section, const char* key) -> std::optional<std::string> {
        CHECK(asked < kKeys.size(), "more than twelve lookups");
        CHECK(std::strcmp(section, kKeys[asked].section) == 0 &&
                  std::strcmp(key, kKeys[asked].name) == 0,
              std::string("lookup ") + std::to_string(asked) + " is " + section + "/" + key);
        const std::size_t k = asked++;
        if (k < lines.size()) return lines[k];
        return std::nullopt;
      });
  CHECK(asked == kKeys.size(), std::to_string(asked) + " lookups, expected 12");

  const Settings defaults;
  const auto default_values = Values(defaults);
  std::array<std::int32_t, 12> want;
  for (std::size_t k = 0; k < kKeys.size(); ++k) {
    want[k] = ReferenceValue(k < lines.size() ? std::optional<std::string>(lines[k]) : std::nullopt,
                             default_values[k]);
  }
  const std::uint32_t history = static_cast<std::uint32_t>(want[8]);
  if (history == 0 || history > 5000) want[8] = 100;
  if (static_cast<std::uint32_t>(want[9]) > 6) want[9] = 6;
  if (static_cast<std::uint32_t>(want[10]) > 10080) want[10] = 0;
  if (want[11] != 0) want[11] = 1;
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
  CHECK(writes.size() == 8, std::to_string(writes.size()) + " writes, expected 8");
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

void CheckClientOptions(const std::string& text) {
  const std::uint32_t read = static_cast<std::uint32_t>(ReferenceValue(text, 60));
  const std::uint32_t seconds = read <= 3600 ? read : 60;
  CHECK(orvane::ClientTimeoutSeconds(text) == seconds,
        "Timeout " + Printable(text) + " gives " +
            std::to_string(orvane::ClientTimeoutSeconds(text)) + ", expected " +
            std::to_string(seconds));
  const orvane::ClientBoxes want = text.empty() ? orvane::ClientBoxes::kWhereVisible
                                   : read == 0  ? orvane::ClientBoxes::kNever
                                   : read == 1  ? orvane::ClientBoxes::kAlways
                                                : orvane::ClientBoxes::kWhereVisible;
  CHECK(orvane::ClientMessageBoxes(text) == want, "MessageBoxes " + Printable(text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CheckParse(std::string(reinterpret_cast<const char*>(data), size));
  CheckCorrections(data, size);
  CheckLoadAndSave(data, size);
  CheckClientOptions(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
