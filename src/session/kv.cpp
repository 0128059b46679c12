#include "session/kv.hpp"

#include <fmt/format.h>

#include "server/openbao.hpp"
#include "util/secret_json.hpp"

namespace keepctl {
namespace {

// What OpenBao answers when check-and-set refuses a write.
constexpr std::string_view kCasMismatch = "check-and-set parameter did not match the current version";

void appendMember(Secret& body, bool& first, std::string_view name) {
  if (!first) body.push_back(',');
  first = false;
  appendJsonString(body, name);
  body.push_back(':');
}

// {"data": {name: value, ...}, "options": {"cas": N}}, names sorted, built
// in wiping memory; kept values fill in the names the set does not have.
// Invalid UTF-8 in a value becomes U+FFFD.
Secret writeBody(const VariableSet& variables, const KVWriteCheck& check) {
  Secret body("{\"data\":{");
  bool first = true;
  auto variable = variables.begin();
  const StoredValues none;
  const StoredValues& kept = check.kept != nullptr ? *check.kept : none;
  auto stored = kept.begin();
  while (variable != variables.end() || stored != kept.end()) {
    if (stored == kept.end() || (variable != variables.end() && variable->first <= stored->first)) {
      if (stored != kept.end() && stored->first == variable->first) ++stored;
      appendMember(body, first, variable->first);
      appendJsonString(body, variable->second.view());
      ++variable;
      continue;
    }
    appendMember(body, first, stored->first);
    if (stored->second.text) {
      appendJsonString(body, stored->second.value.view());
    } else {
      body.append(stored->second.value.view());
    }
    ++stored;
  }
  body.append(fmt::format("}},\"options\":{{\"cas\":{}}}}}", check.cas));
  return body;
}

}  // namespace

Result<> checkKVEnabled(HttpClient& http, std::string_view addr, const Secret& token) {
  auto mounts = listSecretMounts({.http = http, .addr = addr, .token = token.view()});
  if (!mounts) return wrap("checking mounts", mounts.error());
  if (mounts->status != 200) return failf("checking mounts: {}", mounts->error);
  if (mounts->table.listsSecret) return {};
  return fail("KV v2 engine not mounted at secret/ — run 'keepctl init' first");
}

Result<> enableKV(HttpClient& http, Console& out, std::string_view addr, const Secret& rootToken,
                  std::chrono::milliseconds timeout) {
  out.print("\nEnabling KV v2 secrets engine...\n");
  auto enabled = enableKVMount({.http = http, .addr = addr, .token = rootToken.view(), .timeout = timeout});
  if (!enabled) return wrap("enabling KV v2", enabled.error());
  if (enabled->status == 200 || enabled->status == 204) {
    out.line("  KV v2 enabled at secret/");
  } else {
    out.print("  Warning: KV v2 enable returned HTTP {}\n", enabled->status);
  }
  return {};
}

Result<StoredSecret> kvRead(HttpClient& http, std::string_view addr, const Secret& token, std::string_view path) {
  auto read = readKVData({.http = http, .addr = addr, .token = token.view()}, path);
  if (!read) return wrap(fmt::format("reading {}", path), read.error());
  if (read->status != 200 && read->status != 404) return failf("reading {}: {}", path, read->error);
  auto& decoded = *read->secret;
  if (!decoded) return failf("reading {}: {}", path, decoded.error().message());
  if (!decoded->version) {
    // A 404 without metadata is a path never written; a 200 without it is
    // not a versioned engine, where check-and-set would mean nothing.
    if (read->status == 200) {
      return failf("reading {}: the answer carries no version (is secret/ a KV version 2 engine?)", path);
    }
    return StoredSecret{};
  }
  return StoredSecret{.version = *decoded->version, .values = std::move(decoded->values)};
}

Result<long long> kvWrite(HttpClient& http, std::string_view addr, const Secret& token, std::string_view path,
                          const VariableSet& variables, const KVWriteCheck& check) {
  const Secret body = writeBody(variables, check);
  auto written = writeKVData({.http = http, .addr = addr, .token = token.view()}, path, body.view());
  if (!written) return wrap(fmt::format("writing to {}", path), written.error());
  if (written->status == 200 || written->status == 204) return written->version.value_or(check.cas + 1);
  if (written->status == 400 && written->error.find(kCasMismatch) != std::string::npos) {
    return failf("writing to {}: it was changed on the server after it was read, so it was left as it is; "
                 "run secrets-init again to see the change",
                 path);
  }
  return failf("writing to {}: {}", path, written->error);
}

}  // namespace keepctl
