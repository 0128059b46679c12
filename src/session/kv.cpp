#include "session/kv.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "server/openbao.hpp"
#include "util/secret_json.hpp"
#include "util/strings.hpp"

namespace keepctl {
namespace {

// A JSON document whose every string, node and serialized text lives in memory
// that is zeroed when freed, so the write body leaves no copy of a value behind.
using WipedJson = nlohmann::basic_json<std::map, std::vector, WipingString, bool, std::int64_t,
                                       std::uint64_t, double, WipingAllocator>;

// Longer than any small-string buffer, so a value never sits inside a string object.
constexpr std::size_t kMinValueCapacity = 64;

// {"data": {name: value, ...}} serialized; invalid UTF-8 becomes U+FFFD.
WipingString writeBody(const VariableSet& variables) {
  WipedJson body = WipedJson::object();
  WipedJson& data = body["data"];
  data = WipedJson::object();
  for (const auto& [name, value] : variables) {
    WipedJson& slot = data[WipingString(name)];
    slot = WipedJson(WipedJson::value_t::string);
    auto& text = slot.get_ref<WipingString&>();
    text.reserve(std::max(kMinValueCapacity, value.size()));
    text.assign(value.view());
  }
  return body.dump(-1, ' ', false, WipedJson::error_handler_t::replace);
}

}  // namespace

Result<> checkKVVersion(const MountTable& mounts) {
  if (!mounts.listsSecret) return {};
  const auto entry = mounts.entries.find("secret/");
  const MountEntry found = entry == mounts.entries.end() ? MountEntry{} : entry->second;
  if (found.version == "2") return {};
  return failf("secret/ is not a KV version 2 engine (type {}, options.version {}): writes to secret/data/... "
               "would be stored under literal keys. Upgrade it with 'bao secrets enable-versioning secret/', or "
               "move it to a fresh path ('bao secrets move secret/ secret-v1/') and enable version 2 at secret/ "
               "('bao secrets enable -path=secret -version=2 kv')",
               found.type.empty() ? "unknown" : quoteText(found.type),
               found.version.empty() ? "none" : quoteText(found.version));
}

Result<> checkKVEnabled(HttpClient& http, std::string_view addr, const Secret& token) {
  auto mounts = listSecretMounts({.http = http, .addr = addr, .token = token.view()});
  if (!mounts) return wrap("checking mounts", mounts.error());
  if (mounts->status != 200) return failf("checking mounts: {}", mounts->error);
  if (mounts->table.listsSecret) return checkKVVersion(mounts->table);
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

Result<> kvWrite(HttpClient& http, std::string_view addr, const Secret& token, std::string_view path,
                 const VariableSet& variables) {
  WipingString body = writeBody(variables);
  auto written = writeKVData({.http = http, .addr = addr, .token = token.view()}, path,
                             std::string_view(body.data(), body.size()));
  wipeMemory(body.data(), body.size());
  if (!written) return wrap(fmt::format("writing to {}", path), written.error());
  if (written->status == 200 || written->status == 204) return {};
  return failf("writing to {}: {}", path, written->error);
}

}  // namespace keepctl
