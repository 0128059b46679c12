/*
 * Turns the text of the time-out setting into a Bounds value, starting from the defaults and
 * overwriting one field for each key=duration entry. One table pairs a key's name with a pointer
 * to its field, and it serves the lookup, the duplicate check and the key list in the error text.
 * The first bad entry ends the parse with an error, so no partly filled value is returned.
 */
#include "session/bounds.hpp"

#include <array>
#include <optional>
#include <string>

#include "util/strings.hpp"

namespace keepctl {
namespace {

using std::chrono::milliseconds;

struct BoundKey {
  std::string_view name;
  milliseconds Bounds::*field;
};

// A new field of Bounds can be set from text only once it has a row here and the array size is
// raised.
constexpr std::array<BoundKey, 7> kKeys = {{
    {"discovery", &Bounds::discovery},
    {"clipboard", &Bounds::clipboard},
    {"status-probe", &Bounds::statusProbe},
    {"menu-probe", &Bounds::menuProbe},
    {"signal-hold", &Bounds::signalHold},
    {"group-list", &Bounds::groupList},
    {"server-ready", &Bounds::serverReady},
}};

// Long enough for any test or slow host, short enough that every consumer
// (poll's int milliseconds, libcurl's long) takes it as it is.
constexpr milliseconds kLongest{3'600'000};

// A whole number of ms or s from 1ms to kLongest; nullopt for anything else.
std::optional<milliseconds> parseDuration(std::string_view text) {
  long long scale = 0;
  // "ms" is tested before "s": "300ms" also ends in 's' and would leave "300m", which the digit
  // loop rejects.
  if (text.ends_with("ms")) {
    scale = 1;
    text.remove_suffix(2);
  } else if (text.ends_with('s')) {
    scale = 1000;
    text.remove_suffix(1);
  } else {
    return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // Checked after every digit, so a long run of digits stops before anything can overflow:
    // "3601s" gives 3601 * 1000, above 3600000.
    if (value * scale > kLongest.count()) return std::nullopt;
  }
  if (value == 0) return std::nullopt;
  return milliseconds(value * scale);
}

std::string knownKeys() {
  std::string names;
  for (const BoundKey& key : kKeys) names += (names.empty() ? "" : ", ") + std::string(key.name);
  return names;
}

}  // namespace

Result<Bounds> parseBounds(std::string_view text) {
  Bounds bounds;
  if (trimSpace(text).empty()) return bounds;
  std::array<bool, kKeys.size()> given{};
  for (const std::string& item : split(text, ',')) {
    const std::string_view entry = trimSpace(item);
    const auto equals = entry.find('=');
    if (equals == std::string_view::npos) {
      return failf("{}: entry {} is not key=duration", kBoundsVariable, quoteText(entry));
    }
    const std::string_view name = trimSpace(entry.substr(0, equals));
    const std::string_view value = trimSpace(entry.substr(equals + 1));
    std::size_t index = 0;
    while (index < kKeys.size() && kKeys[index].name != name) ++index;
    if (index == kKeys.size()) {
      return failf("{}: unknown key {} (known: {})", kBoundsVariable, quoteText(name), knownKeys());
    }
    // The name equals a table key by now, so it is printed without quoting.
    if (given[index]) return failf("{}: key {} given twice", kBoundsVariable, name);
    given[index] = true;
    auto duration = parseDuration(value);
    if (!duration) {
      return failf(
          "{}: invalid duration {} for {} (want a whole number of ms or s from 1ms to 3600s, "
          "such as 300ms or 2s)",
          kBoundsVariable, quoteText(value), name);
    }
    bounds.*kKeys[index].field = *duration;
  }
  return bounds;
}

}  // namespace keepctl
