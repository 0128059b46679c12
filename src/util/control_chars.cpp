#include "util/control_chars.hpp"

namespace keepctl {
namespace {

// The length of the valid UTF-8 sequence at text[i], or 0 when the byte there
// does not start one.
std::size_t sequenceLength(std::string_view text, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  if (len == 0 || lead > 0xF4 || i + len > text.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  }
  // Overlong three- and four-byte forms, surrogates and values past U+10FFFF.
  const unsigned char second = byte(i + 1);
  if (lead == 0xE0 && second < 0xA0) return 0;
  if (lead == 0xED && second > 0x9F) return 0;
  if (lead == 0xF0 && second < 0x90) return 0;
  if (lead == 0xF4 && second > 0x8F) return 0;
  return len;
}

template <class Sink>
void escapeInto(std::string_view text, Sink&& put) {
  static constexpr char kHex[] = "0123456789abcdef";
  auto escaped = [&](unsigned char value) {
    const char code[4] = {'\\', 'x', kHex[value >> 4], kHex[value & 0x0F]};
    put(std::string_view(code, 4));
  };
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F) {
        escaped(c);
      } else {
        put(text.substr(i, 1));
      }
      ++i;
      continue;
    }
    const std::size_t len = sequenceLength(text, i);
    if (len == 0) {
      // A stray byte: a raw C1 control is one an 8-bit terminal obeys.
      if (c <= 0x9F) {
        escaped(c);
      } else {
        put(text.substr(i, 1));
      }
      ++i;
      continue;
    }
    const auto second = static_cast<unsigned char>(text[i + 1]);
    if (len == 2 && c == 0xC2 && second <= 0x9F) {
      escaped(second);  // U+0080..U+009F
    } else {
      put(text.substr(i, len));
    }
    i += len;
  }
}

}  // namespace

std::string escapeControl(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  escapeInto(text, [&](std::string_view piece) { out.append(piece); });
  return out;
}

void writeEscaped(std::ostream& out, std::string_view text) {
  escapeInto(text, [&](std::string_view piece) { out.write(piece.data(), static_cast<std::streamsize>(piece.size())); });
}

}  // namespace keepctl
