/*
 * Trims, lower-cases, splits, joins, pads, parses and quotes text. The functions that care about
 * characters walk the text with decodeUtf8, advancing by the length it reports, and handle
 * malformed bytes explicitly where they copy or escape them. The rest work on plain bytes.
 * Lower-casing and the printable test share one lazily made locale, the only state kept between
 * calls, so there is no set-up call to make first. The trimming functions return views into their
 * argument, which must outlive the result.
 */
#include "util/strings.hpp"

#include <locale.h>  // NOLINT(modernize-deprecated-headers): newlocale and uselocale are POSIX
#include <charconv>
#include <clocale>
#include <cwctype>
#include <limits>

#include <fmt/format.h>

#include "util/utf8.hpp"

namespace keepctl {
namespace {

// Unicode White_Space: the ASCII blanks, NEL, NBSP and the Unicode separators
// (the zero-width space is not one).
bool isSpace(char32_t cp) {
  switch (cp) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return cp >= 0x2000 && cp <= 0x200A;
  }
}

// The UTF-8 locale for case mapping, made once and independent of the
// process's global locale.
locale_t utf8Locale() {
  // The static is initialized once, even with concurrent first callers, and is never freed, so the
  // handle stays usable until the process ends. Where C.UTF-8 is not installed, newlocale returns
  // null and the plain C locale takes its place.
  static locale_t locale = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr));
    return l != locale_t(nullptr) ? l : newlocale(LC_CTYPE_MASK, "C", locale_t(nullptr));
  }();
  return locale;
}

struct Range {
  char32_t first;
  char32_t last;
};

// Code points that the C library calls printable but quoteText escapes,
// since they show as nothing or look like a blank: the separators other than
// the ASCII blank (Zs, Zl, Zp), the format characters (Cf) and the
// private-use areas (Co).
constexpr Range kEscapedGraphic[] = {
    {0x00A0, 0x00A0},    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
    {0x070F, 0x070F},    {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x1680, 0x1680},   {0x180E, 0x180E},
    {0x2000, 0x200F},    {0x2028, 0x202F},   {0x205F, 0x2064},   {0x2066, 0x206F},   {0x3000, 0x3000},
    {0xE000, 0xF8FF},    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F},  {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
    {0xF0000, 0x10FFFF},
};

// The ranges are tested before the C library is asked, because iswprint_l would accept some of
// them. ASCII is settled without touching the locale.
bool isPrintable(char32_t cp) {
  if (cp < 0x20 || cp == 0x7F) return false;
  if (cp < 0x7F) return true;
  if (cp >= 0x80 && cp < 0xA0) return false;
  for (const Range& range : kEscapedGraphic) {
    if (cp >= range.first && cp <= range.last) return false;
  }
  return iswprint_l(static_cast<wint_t>(cp), utf8Locale()) != 0;
}

}  // namespace

// Blank text ends the first loop with begin at the size, so the second loop does not run and the
// result is empty.
std::string_view trimSpace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto [cp, len] = decodeUtf8(text, begin);
    if (!isSpace(cp)) break;
    begin += len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last code point.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    auto [cp, len] = decodeUtf8(text, start);
    // The decoded character must end exactly at end; otherwise the tail is malformed and stays.
    // For "a" followed by U+3000 (E3 80 80), end is 4, start steps back from 3 to 1, the length is
    // 3, and the cut leaves "a".
    if (start + len != end || !isSpace(cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string toLower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    auto [cp, len] = decodeUtf8(text, i);
    if (cp == Utf8Char::kInvalid) {
      out += text[i];
    } else if (cp < 0x80) {
      out += static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + 32 : cp);
    } else {
      // Maps one code point to one code point, so a lower-case form that needs several is not
      // produced. The encoded length may change, which makes the reserve above only an estimate.
      appendUtf8(out, static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), utf8Locale())));
    }
    i += len;
  }
  return out;
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }
bool endsWith(std::string_view text, std::string_view suffix) { return text.ends_with(suffix); }

std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (;;) {
    std::size_t pos = text.find(separator, start);
    if (pos == std::string_view::npos) {
      // Runs after the last separator too, so "a,,b" gives "a", "", "b" and "a," gives "a" and "".
      pieces.emplace_back(text.substr(start));
      return pieces;
    }
    pieces.emplace_back(text.substr(start, pos - start));
    start = pos + 1;
  }
}

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

std::string_view trimPrefix(std::string_view text, std::string_view prefix) {
  return text.starts_with(prefix) ? text.substr(prefix.size()) : text;
}

std::string_view trimChars(std::string_view text, std::string_view chars) {
  std::size_t begin = text.find_first_not_of(chars);
  // Nothing but the given characters, or empty text. Past this point find_last_not_of must find
  // something, so the length below cannot wrap.
  if (begin == std::string_view::npos) return {};
  std::size_t end = text.find_last_not_of(chars);
  return text.substr(begin, end - begin + 1);
}

std::size_t displayWidth(std::string_view text) {
  std::size_t count = 0;
  // Counts code points, not terminal columns: a combining mark or a double-width character counts
  // as one.
  for (std::size_t i = 0; i < text.size(); ++count) i += decodeUtf8(text, i).length;
  return count;
}

std::string padRight(std::string_view text, std::size_t width) {
  std::string out(text);
  std::size_t w = displayWidth(text);
  // The test keeps the unsigned subtraction from wrapping when the text is already wider than
  // width.
  if (w < width) out.append(width - w, ' ');
  return out;
}

std::optional<long long> parseInteger(std::string_view text) {
  if (text.empty()) return std::nullopt;
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // Rejects a lone sign and a second one, as in "+-5".
  if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
  // Read the magnitude unsigned so the most negative value fits too.
  unsigned long long magnitude = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  // Catches both overflow of the unsigned type and trailing characters, as in "12a".
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  constexpr auto kMax = static_cast<unsigned long long>(std::numeric_limits<long long>::max());
  if (negative) {
    if (magnitude > kMax + 1) return std::nullopt;
    // The magnitude 9223372036854775808 does not fit in long long, so the minimum is returned
    // directly rather than by negating.
    return magnitude == kMax + 1 ? std::numeric_limits<long long>::min() : -static_cast<long long>(magnitude);
  }
  if (magnitude > kMax) return std::nullopt;
  return static_cast<long long>(magnitude);
}

std::string quoteText(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    auto [cp, len] = decodeUtf8(text, i);
    // Read before i advances, since the invalid branch prints the raw byte.
    unsigned char byte = static_cast<unsigned char>(text[i]);
    i += len;
    if (cp == Utf8Char::kInvalid) {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
      continue;
    }
    // Each continue here moves on to the next character of the outer loop; only break reaches the
    // printable test.
    switch (cp) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\v': out += "\\v"; continue;
      default: break;
    }
    if (isPrintable(cp)) {
      appendUtf8(out, cp);
    } else if (cp < 0x80) {
      out += "\\x";
      out += kHex[cp >> 4];
      out += kHex[cp & 0xF];
    } else {
      out += cp < 0x10000 ? fmt::format("\\u{:04x}", static_cast<unsigned>(cp))
                          : fmt::format("\\U{:08x}", static_cast<unsigned>(cp));
    }
  }
  out += '"';
  return out;
}

}  // namespace keepctl
