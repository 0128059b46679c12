// Readers of the smaller answers: seal status, init status, mount tables,
// token lookups and creations, the OIDC configuration.

#include "server/answers.hpp"

#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/api.hpp"
#include "util/secret_json.hpp"

namespace keepctl {
namespace {

using nlohmann::json;

bool answerFlag(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

SealStatus decodeSealStatus(std::string_view body) {
  SealStatus status;
  json parsed = json::parse(body, nullptr, false);
  if (!parsed.is_object()) return status;
  status.sealed = answerFlag(parsed, "sealed");
  status.initialized = answerFlag(parsed, "initialized");
  status.recoverySeal = answerFlag(parsed, "recovery_seal");
  if (auto n = parsed.find("n"); n != parsed.end() && n->is_number_integer()) status.shares = n->get<long long>();
  status.version = memberText(parsed, "version");
  status.clusterName = memberText(parsed, "cluster_name");
  status.type = memberText(parsed, "type");
  return status;
}

bool decodeInitialized(std::string_view body) {
  json document = json::parse(body, nullptr, false);
  return document.is_object() && answerFlag(document, "initialized");
}

MountTable decodeMountTable(const HttpResponse& listing) {
  MountTable table;
  // Only the name counts here: neither the engine type nor the data envelope.
  json top = json::parse(listing.body.view(), nullptr, false);
  table.readable = top.is_object();
  table.listsSecret = table.readable && top.contains("secret/");
  for (const auto& [path, value] : extractDataEnvelope(listing)) {
    const auto options = value.find("options");  // end() for a value that is no object
    table.entries.emplace(path, MountEntry{.type = memberText(value, "type"),
                                           .accessor = memberText(value, "accessor"),
                                           .version = options != value.end() ? memberText(*options, "version") : ""});
  }
  return table;
}

TokenLookup decodeTokenLookup(std::string_view body) {
  TokenLookup lookup;
  ScopedSecretJson document(body);
  const SecretJson& parsed = document.value();
  if (!parsed.is_object()) return lookup;
  auto data = parsed.find("data");
  if (data == parsed.end() || !data->is_object()) return lookup;
  if (auto ttl = data->find("ttl"); ttl != data->end() && ttl->is_number_integer()) {
    lookup.ttl = ttl->get<long long>();
  }
  if (auto policies = data->find("policies"); policies != data->end() && policies->is_array()) {
    for (const auto& policy : *policies) {
      if (policy.is_string()) lookup.policies.emplace_back(ScopedSecretJson::text(policy));
    }
  }
  return lookup;
}

Result<Secret> createdToken(std::string_view body) {
  ScopedSecretJson document(body);
  const SecretJson& value = document.value();
  Secret token;
  if (value.is_object()) {
    auto auth = value.find("auth");
    if (auth != value.end() && auth->is_object()) {
      auto member = auth->find("client_token");
      if (member != auth->end()) token.assign(ScopedSecretJson::text(*member));
    }
  }
  if (token.empty()) return fail("no token in response");
  // It travels in the X-Vault-Token header and is copied off the terminal;
  // real tokens are visible ASCII, anything else could not be used.
  for (const unsigned char c : token.view()) {
    if (c <= 0x20 || c >= 0x7f) return fail("invalid token in response");
  }
  return token;
}

Result<OIDCSettings> decodeOIDCSettings(std::string_view body) {
  auto document = json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded()) return fail("invalid JSON");
  if (!document.is_object()) return fail("not a JSON object");
  // Read in place: copying the member would recurse once per level of nesting.
  auto data = document.find("data");
  if (data == document.end()) return OIDCSettings{};
  OIDCSettings settings{.discoveryURL = memberText(*data, "oidc_discovery_url"),
                        .clientID = memberText(*data, "oidc_client_id"),
                        .defaultRole = memberText(*data, "default_role"),
                        .providerConfig = false,
                        .provider = {}};
  if (data->is_object()) {
    const auto provider = data->find("provider_config");
    if (provider != data->end() && provider->is_object() && !provider->empty()) {
      settings.providerConfig = true;
      settings.provider = memberText(*provider, "provider");
    }
  }
  return settings;
}

Result<std::string> storedOIDCConfig(std::string_view body) {
  const json document = json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded()) return fail("invalid JSON");
  if (!document.is_object()) return fail("not a JSON object");
  const auto data = document.find("data");
  // Written back, nothing would reset every setting.
  if (data == document.end() || !data->is_object()) return fail("no settings under data");
  // Written out below, and writing recurses per level: the depth is checked first, without recursion.
  std::vector<std::pair<const json*, int>> pending{{&*data, 0}};
  while (!pending.empty()) {
    const auto [value, depth] = pending.back();
    pending.pop_back();
    if (depth > kMaxOIDCConfigDepth) return failf("a setting nested deeper than {} levels", kMaxOIDCConfigDepth);
    if (value->is_structured()) {
      for (const json& item : *value) pending.emplace_back(&item, depth + 1);
    }
  }
  std::string members;
  for (const auto& [name, value] : data->items()) {
    if (name == "status" || name == "oidc_client_secret" || value.is_null()) continue;
    if (!members.empty()) members += ',';
    members += compactJSON(json(name));
    members += ':';
    members += compactJSON(value);
  }
  return members;
}

std::string storedOIDCConfigWithout(std::string_view stored, std::span<const std::string_view> names) {
  // Already checked for depth by storedOIDCConfig, so parsing it again is safe.
  json object = json::parse("{" + std::string(stored) + "}", nullptr, /*allow_exceptions=*/false);
  if (!object.is_object()) return {};
  for (std::string_view name : names) object.erase(std::string(name));
  const std::string whole = compactJSON(object);
  return whole.substr(1, whole.size() - 2);
}

}  // namespace keepctl
