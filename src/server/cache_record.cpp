/*
 * Turns a cached token entry into a one-line JSON object and back. Writing appends each piece
 * straight to a wiping buffer; reading parses the text, checks the shape, then copies members over
 * defaults, stopping at the first bad one.
 */
#include "server/cache_record.hpp"

#include "server/rfc3339.hpp"
#include "util/secret_json.hpp"

namespace keepctl {

// Put together by hand, so the token goes from the entry into the returned Secret without an
// ordinary JSON document in between.
Secret encodeCachedToken(const CachedToken& entry) {
  Secret out;
  out.append("{\"token\":");
  appendJsonString(out, entry.token.view());
  out.append(",\"expires\":");
  appendJsonString(out, formatRFC3339(entry.expires));
  out.append(",\"addr\":");
  appendJsonString(out, entry.addr);
  out.push_back('}');
  return out;
}

Result<CachedToken> decodeCachedToken(std::string_view text) {
  // Parsed into wiping memory: the reader's copies of the token are zeroed too.
  const ScopedSecretJson parsed(text);
  const SecretJson& value = parsed.value();
  // Tested before the object check, since a discarded value is no object either and would get the
  // wrong message.
  if (value.is_discarded()) return fail("token cache: invalid JSON");
  if (!value.is_object()) return fail("token cache: not a JSON object");

  CachedToken entry;
  // The clock's earliest instant, not the epoch default, stands until a stored expiry replaces it.
  entry.expires = std::chrono::system_clock::time_point::min();
  // Null counts as missing, so {} decodes successfully with an empty token.
  if (auto token = value.find("token"); token != value.end() && !token->is_null()) {
    if (!token->is_string()) return fail("token cache: \"token\" is not a string");
    entry.token.assign(ScopedSecretJson::text(*token));
  }
  if (auto addr = value.find("addr"); addr != value.end() && !addr->is_null()) {
    if (!addr->is_string()) return fail("token cache: \"addr\" is not a string");
    entry.addr = std::string(ScopedSecretJson::text(*addr));
  }
  if (auto expires = value.find("expires"); expires != value.end() && !expires->is_null()) {
    if (!expires->is_string()) return fail("token cache: \"expires\" is not a string");
    auto instant = TRY(parseRFC3339(ScopedSecretJson::text(*expires)));
    entry.expires = instant;
  }
  return entry;
}

}  // namespace keepctl
