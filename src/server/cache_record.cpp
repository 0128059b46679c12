#include "server/cache_record.hpp"

#include <nlohmann/json.hpp>

#include "server/rfc3339.hpp"
#include "util/secret_json.hpp"
#include "util/utf8.hpp"

namespace keepctl {
namespace {

// Appends text as a JSON string the way the Go tool wrote it: HTML-sensitive
// characters and the two Unicode line separators escaped, invalid UTF-8
// replaced. Written by hand so the token is only ever copied into wiping memory.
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

}  // namespace

Secret encodeCachedToken(const cachedToken& entry) {
  Secret out;
  out.append("{\"token\":");
  appendJsonString(out, entry.Token.view());
  out.append(",\"expires\":");
  appendJsonString(out, formatRFC3339(entry.Expires));
  out.append(",\"addr\":");
  appendJsonString(out, entry.Addr);
  out.push_back('}');
  return out;
}

Result<cachedToken> decodeCachedToken(std::string_view text) {
  auto value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return fail("token cache: invalid JSON");
  struct Wiper {
    nlohmann::json& value;
    ~Wiper() { wipeJson(value); }
  } wiper{value};
  if (!value.is_object()) return fail("token cache: not a JSON object");

  cachedToken entry;
  entry.Expires = std::chrono::system_clock::time_point::min();
  if (auto token = value.find("token"); token != value.end() && !token->is_null()) {
    if (!token->is_string()) return fail("token cache: \"token\" is not a string");
    entry.Token.assign(token->get_ref<const std::string&>());
  }
  if (auto addr = value.find("addr"); addr != value.end() && !addr->is_null()) {
    if (!addr->is_string()) return fail("token cache: \"addr\" is not a string");
    entry.Addr = addr->get<std::string>();
  }
  if (auto expires = value.find("expires"); expires != value.end() && !expires->is_null()) {
    if (!expires->is_string()) return fail("token cache: \"expires\" is not a string");
    auto instant = parseRFC3339(expires->get_ref<const std::string&>());
    if (!instant) return std::unexpected(instant.error());
    entry.Expires = *instant;
  }
  return entry;
}

}  // namespace keepctl
