/*
 * Turns the text of a boolean or integer flag into a value, or into an error that quotes the text
 * as typed. For an integer, one sign is stripped, prefix and digits are read into 64 unsigned
 * bits, and the magnitude is then checked against the range of int. The flag scanner runs these
 * parsers before values are bound and passes on the result rewritten, so 0x10 goes on as 16.
 */
#include "shell/flag_scalars.hpp"

#include <climits>
#include <cstdint>

#include "util/strings.hpp"

namespace keepctl {
namespace {

// Setting this bit folds ASCII letters but alters other bytes too, so the result is fit for
// comparing with letters, not for output.
char lower(char c) { return static_cast<char>(c | 0x20); }

std::unexpected<Error> numberError(std::string_view function, std::string_view text, std::string_view reason) {
  return failf("strconv.{}: parsing {}: {}", function, quoteText(text), reason);
}

// Underscores may only separate digits (a base prefix counts as a digit).
bool underscoresWellPlaced(std::string_view s) {
  // The kind of the last character: '^' at the start, '0' for a digit or prefix, '_' for an
  // underscore, '!' for the rest.
  char saw = '^';
  std::size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' && (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    i = 2;
    // Lets 0x_1F pass, while 0x1__F and 1_ still fail.
    saw = '0';
    hex = lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

enum class Outcome { Ok, Syntax, Range };

// The magnitude of an unsigned number with an optional base prefix.
Outcome parseMagnitude(std::string_view s, std::uint64_t& value) {
  if (s.empty()) return Outcome::Syntax;
  std::string_view digits = s;
  unsigned base = 10;
  if (s[0] == '0') {
    if (s.size() >= 3 && lower(s[1]) == 'b') {
      base = 2;
      digits.remove_prefix(2);
    } else if (s.size() >= 3 && lower(s[1]) == 'o') {
      base = 8;
      digits.remove_prefix(2);
    } else if (s.size() >= 3 && lower(s[1]) == 'x') {
      base = 16;
      digits.remove_prefix(2);
    } else {
      // A lone 0 leaves no digits and yields 0; 010 gives 8, and 08 or a bare 0x is a syntax
      // error.
      base = 8;
      digits.remove_prefix(1);
    }
  }
  constexpr std::uint64_t kMax = UINT64_MAX;
  // The smallest n for which n * base overflows; for base 10 it is 1844674407370955162.
  const std::uint64_t cutoff = kMax / base + 1;
  bool underscores = false;
  std::uint64_t n = 0;
  for (char c : digits) {
    unsigned d = 0;
    if (c == '_') {
      underscores = true;
      continue;
    }
    if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (lower(c) >= 'a' && lower(c) <= 'z') {
      d = static_cast<unsigned>(lower(c) - 'a' + 10);
    } else {
      return Outcome::Syntax;
    }
    if (d >= base) return Outcome::Syntax;
    if (n >= cutoff) return Outcome::Range;
    n *= base;
    std::uint64_t next = n + d;
    // The product fits, but adding the digit can still wrap: 18446744073709551610 + 6 becomes 0.
    if (next < n) return Outcome::Range;
    n = next;
  }
  if (underscores && !underscoresWellPlaced(s)) return Outcome::Syntax;
  value = n;
  return Outcome::Ok;
}

}  // namespace

Result<bool> parseFlagBool(std::string_view text) {
  if (text == "1" || text == "t" || text == "T" || text == "TRUE" || text == "true" || text == "True") return true;
  if (text == "0" || text == "f" || text == "F" || text == "FALSE" || text == "false" || text == "False") return false;
  return numberError("ParseBool", text, "invalid syntax");
}

Result<int> parseFlagInt(std::string_view text) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  std::uint64_t magnitude = 0;
  switch (parseMagnitude(s, magnitude)) {
    case Outcome::Syntax: return numberError("ParseInt", text, "invalid syntax");
    case Outcome::Range: return numberError("ParseInt", text, "value out of range");
    case Outcome::Ok: break;
  }
  // The negative side reaches one further: with a 32-bit int, -2147483648 passes and 2147483648
  // does not.
  const std::uint64_t limit = negative ? std::uint64_t{INT_MAX} + 1 : std::uint64_t{INT_MAX};
  if (magnitude > limit) return numberError("ParseInt", text, "value out of range");
  // Negated in the wider type, as the lowest int has a magnitude that int cannot hold.
  long long value = static_cast<long long>(magnitude);
  return static_cast<int>(negative ? -value : value);
}

}  // namespace keepctl
