#include "util/secret_json.hpp"

#include "util/utf8.hpp"

namespace keepctl {

void appendJsonString(Secret& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  auto escapeCode = [&](unsigned code) {
    out.append("\\u");
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(code >> shift) & 0xF]);
  };
  out.push_back('"');
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        case '<': case '>': case '&': escapeCode(c); break;
        default:
          if (c < 0x20) {
            escapeCode(c);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    // A multi-byte sequence: copied when valid, else one U+FFFD per bad byte.
    Utf8Char decoded = decodeUtf8(text, i);
    if (!decoded.valid()) {
      out.append("\\ufffd");
    } else if (decoded.code == 0x2028 || decoded.code == 0x2029) {
      escapeCode(static_cast<unsigned>(decoded.code));
    } else {
      out.append(text.substr(i, decoded.length));
    }
    i += decoded.length;
  }
  out.push_back('"');
}

}  // namespace keepctl
