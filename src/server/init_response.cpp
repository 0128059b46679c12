// Decoding the answer to POST /v1/sys/init. The body holds the recovery keys
// and the root token, so the parsed document uses strings that wipe themselves
// and every string in it is zeroed before it goes away.

#include "server/init_response.hpp"

#include "util/secret_json.hpp"

namespace keepctl {
namespace {

int initCountOr(const SecretJson& document, const char* key, int fallback) {
  auto it = document.find(key);
  if (it == document.end() || !it->is_number_integer()) return fallback;
  return it->get<int>();
}

Result<InitResponse> decodeInitDocument(const SecretJson& document) {
  if (!document.is_object()) return fail("response is not a JSON object");
  InitResponse response;

  // The server names the list recovery_keys_base64; older answers used _b64.
  auto keys = document.find("recovery_keys_base64");
  if (keys == document.end() || keys->is_null()) keys = document.find("recovery_keys_b64");
  if (keys != document.end() && !keys->is_null()) {
    if (!keys->is_array()) return fail("recovery keys are not a list");
    for (const auto& key : *keys) {
      if (!key.is_string()) return fail("recovery keys are not all text");
      response.recoveryKeysB64.emplace_back(ScopedSecretJson::text(key));
    }
  }

  response.recoveryShares = initCountOr(document, "recovery_keys_shares", kRecoveryShares);
  response.recoveryThreshold = initCountOr(document, "recovery_keys_threshold", kRecoveryThreshold);

  auto token = document.find("root_token");
  if (token != document.end() && !token->is_null()) {
    if (!token->is_string()) return fail("root_token is not text");
    response.rootToken.assign(ScopedSecretJson::text(*token));
  }
  return response;
}

}  // namespace

void InitResponse::clear() {
  for (auto& key : recoveryKeysB64) key.wipe();
  rootToken.wipe();
}

Result<> checkInitCredentials(const InitResponse& response, int askedShares) {
  if (response.rootToken.empty()) return fail("no root token in the answer");
  if (askedShares > 0 && response.recoveryKeysB64.empty()) {
    return failf("no recovery keys in the answer, though {} were asked for", askedShares);
  }
  return {};
}

Result<InitResponse> decodeInitResponse(std::string_view body) {
  // No exceptions: a parse error's text would quote part of the body.
  ScopedSecretJson document(body);
  if (document.value().is_discarded()) return fail("response is not valid JSON");
  return decodeInitDocument(document.value());
}

}  // namespace keepctl
