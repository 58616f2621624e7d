/*
 * Reads and writes the text form of a stored password digest: a mark, then the iteration count,
 * salt and digest, separated by '$', the last two in hex. Classifying a stored text rests on the
 * parser: a non-empty text that does not parse in full counts as a plain password. UTF-8
 * conversion and digest comparison are helpers that keep no state; nothing here computes a digest.
 */
#include "password_format.h"

namespace orvane::password {

namespace {

int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Hex digits of even count into bytes; false for anything else.
bool DecodeHex(std::u16string_view hex, std::vector<std::uint8_t>& out) {
  if (hex.size() % 2 != 0) return false;
  out.clear();
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int hi = HexValue(hex[i]);
    int lo = HexValue(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return true;
}

void AppendHex(std::string& out, const std::uint8_t* bytes, std::size_t len) {
  static const char kDigits[] = "0123456789abcdef";
  for (std::size_t i = 0; i < len; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0x0F];
  }
}

// The field up to the next '$' (or the end), and the rest after that '$'.
std::u16string_view TakeField(std::u16string_view& rest, bool& had_separator) {
  std::size_t pos = rest.find(u'$');
  had_separator = pos != std::u16string_view::npos;
  std::u16string_view field = rest.substr(0, pos);
  rest = had_separator ? rest.substr(pos + 1) : std::u16string_view();
  return field;
}

}  // namespace

std::optional<DigestForm> ParseDigestForm(std::u16string_view stored) {
  if (stored.size() < kDigestMark.size()) return std::nullopt;
  for (std::size_t i = 0; i < kDigestMark.size(); ++i) {
    if (stored[i] != static_cast<char16_t>(kDigestMark[i])) return std::nullopt;
  }
  std::u16string_view rest = stored.substr(kDigestMark.size());
  bool sep = false;

  std::u16string_view count = TakeField(rest, sep);
  // A leading zero is refused, so each count has one spelling, and eight digits at most (99999999)
  // cannot overflow the 32-bit sum below. A separator must follow, as the salt comes next.
  if (!sep || count.empty() || count.size() > 8 || count[0] == u'0') return std::nullopt;
  std::uint32_t iterations = 0;
  for (char16_t c : count) {
    if (c < u'0' || c > u'9') return std::nullopt;
    iterations = iterations * 10 + static_cast<std::uint32_t>(c - u'0');
  }

  DigestForm form;
  form.iterations = iterations;
  std::u16string_view salt = TakeField(rest, sep);
  if (!sep || !DecodeHex(salt, form.salt)) return std::nullopt;
  if (form.salt.size() < kMinSaltBytes || form.salt.size() > kMaxSaltBytes) return std::nullopt;

  std::u16string_view digest = TakeField(rest, sep);
  // The digest must be the last field: a further '$', even at the very end, sets sep and refuses
  // the text.
  if (sep || !DecodeHex(digest, form.digest) || form.digest.size() != kDigestBytes)
    return std::nullopt;
  return form;
}

std::string FormatDigestForm(std::uint32_t iterations, const std::uint8_t* salt,
                             std::size_t salt_len, const std::uint8_t* digest,
                             std::size_t digest_len) {
  std::string out(kDigestMark);
  out += std::to_string(iterations);
  out += '$';
  AppendHex(out, salt, salt_len);
  out += '$';
  AppendHex(out, digest, digest_len);
  return out;
}

// Appends without clearing out. A surrogate half without its partner becomes U+FFFD, so differing
// broken texts can give the same bytes.
void AppendUtf8(std::u16string_view text, std::string& out) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, written
      // below as F0 9F 98 80.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
}

// Goes through all len bytes whatever differs, gathering the differences by OR, so that the time
// taken does not tell where the first mismatch lies. Both arrays must hold len bytes; a len of 0
// compares equal.
bool ConstantTimeEqual(const std::uint8_t* a, const std::uint8_t* b, std::size_t len) {
  volatile std::uint8_t diff = 0;
  for (std::size_t i = 0; i < len; ++i) diff = diff | static_cast<std::uint8_t>(a[i] ^ b[i]);
  return diff == 0;
}

StoredKind ClassifyStored(std::u16string_view stored) {
  if (stored.empty()) return StoredKind::kNone;
  const std::optional<DigestForm> form = ParseDigestForm(stored);
  if (!form) return StoredKind::kPlain;
  // A well-formed digest whose count is not accepted gets a kind of its own, so that it is not
  // taken for a plain password.
  return IterationsAccepted(form->iterations) ? StoredKind::kDigest : StoredKind::kRefusedCount;
}

}  // namespace orvane::password
