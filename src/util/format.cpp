// JSON values as plain text, so a server message reads as words rather than
// JSON: strings bare, lists in brackets, objects as map[...] with sorted keys,
// null as the word <nil>, and every number as a double in its shortest form.
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>

#include "util/format.hpp"

#include <fmt/format.h>

namespace keepctl {
namespace {

// A double as the shortest digits that read back the same, in exponent form
// (at least two exponent digits) when the exponent is below -4 or at least 6:
// 123456, 1.234567e+06, 0.0001, 1.2e-05.
std::string formatFloat(double value) {
  // JSON cannot spell infinity (its parser refuses overflow), but a value
  // built in code can hold one.
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  if (ec != std::errc()) return "NaN";
  std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  std::string sign;
  if (text.front() == '-') {
    sign = "-";
    text.remove_prefix(1);
  }
  std::size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
  if (exponent < -4 || exponent >= 6) {
    std::string out = sign + digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += exponent < 0 ? "e-" : "e+";
    int magnitude = std::abs(exponent);
    if (magnitude < 10) out += '0';
    return out + std::to_string(magnitude);
  }
  // Plain form: the decimal point sits after exponent + 1 digits.
  int point = exponent + 1;
  std::string out = sign;
  if (point <= 0) {
    out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out += digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

}  // namespace

// Recursive over a server's error text, which apiError cuts at kErrorBodyBytes.
std::string formatJsonValue(const nlohmann::json& value) {  // NOLINT(misc-no-recursion)
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "<nil>";
    case nlohmann::json::value_t::string: return value.get_ref<const std::string&>();
    case nlohmann::json::value_t::boolean: return value.get<bool>() ? "true" : "false";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float: return formatFloat(value.get<double>());
    case nlohmann::json::value_t::array: {
      std::string out = "[";
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (i > 0) out += ' ';
        out += formatJsonValue(value[i]);
      }
      return out + "]";
    }
    case nlohmann::json::value_t::object: {
      // nlohmann keeps object members sorted by key, so the order is stable.
      std::string out = "map[";
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out += ' ';
        first = false;
        out += key + ":" + formatJsonValue(member);
      }
      return out + "]";
    }
    default: return value.dump();
  }
}

std::string formatDuration(std::chrono::nanoseconds duration) {
  using namespace std::chrono_literals;
  if (duration < 0ns) return "expired";
  auto hours = std::chrono::duration_cast<std::chrono::hours>(duration).count();
  auto minutes = std::chrono::duration_cast<std::chrono::minutes>(duration).count() % 60;
  if (hours < 1) return fmt::format("{}m", minutes);
  return fmt::format("{}h {}m", hours, minutes);
}

std::string localTimestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return text;
}

}  // namespace keepctl
