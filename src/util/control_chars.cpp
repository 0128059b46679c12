#include "util/control_chars.hpp"

#include "util/utf8.hpp"

namespace keepctl {
namespace {

// True for a character a terminal acts on instead of showing: C0 controls
// other than tab, DEL, and the C1 controls U+0080..U+009F. A line feed counts:
// outside text sits in a field of one line, and a line of its own would read
// like keepctl's own output.
bool isControl(char32_t code) { return (code < 0x20 && code != '\t') || (code >= 0x7F && code <= 0x9F); }

template <class Sink>
void escapeInto(std::string_view text, Sink&& put) {
  static constexpr char kHex[] = "0123456789abcdef";
  auto escaped = [&](unsigned value) {
    const char code[4] = {'\\', 'x', kHex[(value >> 4) & 0x0F], kHex[value & 0x0F]};
    put(std::string_view(code, 4));
  };
  std::size_t i = 0;
  while (i < text.size()) {
    const Utf8Char c = decodeUtf8(text, i);
    if (!c.valid()) {
      // A byte outside any well-formed character: a raw C1 byte (0x9b is CSI
      // to an 8-bit terminal), a stray lead byte, an overlong form. Shown as
      // its value, so no decoder can read it as a control.
      escaped(static_cast<unsigned char>(text[i]));
    } else if (isControl(c.code)) {
      escaped(static_cast<unsigned>(c.code));  // C1 in UTF-8 shows its code point
    } else {
      put(text.substr(i, c.length));
    }
    i += c.length;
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
  escapeInto(text,
             [&](std::string_view piece) { out.write(piece.data(), static_cast<std::streamsize>(piece.size())); });
}

}  // namespace keepctl
