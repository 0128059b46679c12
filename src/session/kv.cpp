#include "session/kv.hpp"

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "server/openbao.hpp"
#include "util/secret_json.hpp"
#include "util/strings.hpp"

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
  body.append(fmt::format(R"(}},"options":{{"cas":{}}}}})", check.cas));
  return body;
}

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Often enough that a wait of a second or two costs little more than that.
constexpr milliseconds kReadyPoll{250};

std::string boundText(milliseconds bound) {
  if (bound.count() % 1000 == 0) return fmt::format("{}s", bound.count() / 1000);
  return fmt::format("{}ms", bound.count());
}

// What one probe of a wait saw: ready, or what the server answered instead
// (answered false: no answer arrived).
struct Probe {
  bool ready = false;
  bool answered = true;
  std::string answer;
};

// Probes until one is ready or bound has passed; each probe gets the time
// left as its request bound. Prints waiting once, when the first probe is not
// ready. Fails with the last answer seen; a probe cut short by the bound
// itself says nothing about the server, so it replaces no earlier answer.
template <class ProbeOnce>
Result<> probeUntilReady(Console& out, std::string_view waiting, milliseconds bound, ProbeOnce probe) {
  const auto deadline = Clock::now() + bound;
  bool announced = false;
  std::string last;
  for (;;) {
    auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now());
    Probe seen = probe(std::max(left, milliseconds(1)));
    if (seen.ready) return {};
    left = std::chrono::ceil<milliseconds>(deadline - Clock::now());
    const bool cutShort = !seen.answered && left <= milliseconds::zero();
    if (!cutShort || last.empty()) last = std::move(seen.answer);
    if (left <= milliseconds::zero()) return fail(std::move(last));
    if (!announced) {
      out.line(waiting);
      out.flush();
      announced = true;
    }
    std::this_thread::sleep_for(std::min(kReadyPoll, left));
  }
}

// Health answers 200 only on an active node: 429 is a standby, 503 sealed.
Result<> awaitActive(HttpClient& http, Console& out, std::string_view addr, milliseconds bound) {
  auto ready = probeUntilReady(out, "  Waiting for OpenBao to become active...", bound, [&](milliseconds timeout) {
    auto health = readHealth({.http = http, .addr = addr, .timeout = timeout});
    if (!health) return Probe{.answered = false, .answer = health.error().message()};
    return Probe{.ready = health->status == 200, .answer = fmt::format("HTTP {}", health->status)};
  });
  if (ready) return {};
  return failf(
      "OpenBao did not become active within {} (sys/health: {}); once it is, 'keepctl setup-oidc' "
      "enables secret/",
      boundText(bound), ready.error().message());
}

// The answers of an engine that will serve soon: 400 while a fresh KV v2
// mount upgrades its storage, 500 from a node that is not active yet, 429 and
// 503 from one on its way. Anything else ends the wait; a write after it
// reports what is wrong.
bool servesSoon(long status) { return status == 400 || status == 429 || status == 500 || status == 503; }

Result<> awaitKVRequests(HttpClient& http, Console& out, std::string_view addr, const Secret& token,
                         milliseconds bound) {
  auto ready = probeUntilReady(out, "  Waiting for secret/ to take requests...", bound, [&](milliseconds timeout) {
    auto config = readKVConfig({.http = http, .addr = addr, .token = token.view(), .timeout = timeout});
    if (!config) return Probe{.answered = false, .answer = config.error().message()};
    return Probe{.ready = !servesSoon(config->status), .answer = serverError(*config)};
  });
  if (ready) return {};
  return failf("secret/ did not take requests within {} (secret/config: {})", boundText(bound),
               ready.error().message());
}

}  // namespace

Result<> checkKVVersion(const MountTable& mounts) {
  if (!mounts.listsSecret) return {};
  const auto entry = mounts.entries.find("secret/");
  const MountEntry found = entry == mounts.entries.end() ? MountEntry{} : entry->second;
  if (found.version == "2") return {};
  return failf(
      "secret/ is not a KV version 2 engine (type {}, options.version {}): writes to secret/data/... "
      "would be stored under literal keys. Upgrade it with 'bao secrets enable-versioning secret/', or "
      "move it to a fresh path ('bao secrets move secret/ secret-v1/') and enable version 2 at secret/ "
      "('bao secrets enable -path=secret -version=2 kv')",
      found.type.empty() ? "unknown" : quoteText(found.type),
      found.version.empty() ? "none" : quoteText(found.version));
}

Result<> checkKVEnabled(HttpClient& http, std::string_view addr, const Secret& token) {
  auto mounts = TRY_WRAP("checking mounts", listSecretMounts({.http = http, .addr = addr, .token = token.view()}));
  if (mounts.status != 200) return failf("checking mounts: {}", mounts.error);
  if (mounts.table.listsSecret) return checkKVVersion(mounts.table);
  return fail("KV v2 engine not mounted at secret/ — run 'keepctl init' first");
}

Result<> enableKV(HttpClient& http, Console& out, std::string_view addr, const Secret& rootToken,
                  std::chrono::milliseconds timeout, std::chrono::milliseconds readyBound) {
  out.print("\nEnabling KV v2 secrets engine...\n");
  TRY_WRAP("enabling KV v2", awaitActive(http, out, addr, readyBound));
  auto enabled = TRY_WRAP("enabling KV v2",
                          enableKVMount({.http = http, .addr = addr, .token = rootToken.view(), .timeout = timeout}));
  if (enabled.status == 200 || enabled.status == 204) {
    // Writes right after the enable would fail, and the example secrets be lost.
    TRY_WRAP("enabling KV v2", awaitKVRequests(http, out, addr, rootToken, readyBound));
    out.line("  KV v2 enabled at secret/");
  } else {
    out.print("  Warning: KV v2 enable returned HTTP {}\n", enabled.status);
  }
  return {};
}

Result<StoredSecret> kvRead(HttpClient& http, std::string_view addr, const Secret& token, std::string_view path) {
  auto read =
      TRY_WRAP(fmt::format("reading {}", path), readKVData({.http = http, .addr = addr, .token = token.view()}, path));
  if (read.status != 200 && read.status != 404) return failf("reading {}: {}", path, read.error);
  auto& decoded = *read.secret;
  if (!decoded) return failf("reading {}: {}", path, decoded.error().message());
  if (!decoded->version) {
    // A 404 without metadata is a path never written; a 200 without it is
    // not a versioned engine, where check-and-set would mean nothing.
    if (read.status == 200) {
      return failf("reading {}: the answer carries no version (is secret/ a KV version 2 engine?)", path);
    }
    return StoredSecret{};
  }
  return StoredSecret{.version = *decoded->version, .values = std::move(decoded->values)};
}

Result<long long> kvWrite(HttpClient& http, std::string_view addr, const Secret& token, std::string_view path,
                          const VariableSet& variables, const KVWriteCheck& check) {
  const Secret body = writeBody(variables, check);
  auto written = TRY_WRAP(fmt::format("writing to {}", path),
                          writeKVData({.http = http, .addr = addr, .token = token.view()}, path, body.view()));
  if (written.status == 200 || written.status == 204) return written.version.value_or(check.cas + 1);
  if (written.status == 400 && written.error.find(kCasMismatch) != std::string::npos) {
    return failf(
        "writing to {}: it was changed on the server after it was read, so it was left as it is; "
        "run secrets-init again to see the change",
        path);
  }
  return failf("writing to {}: {}", path, written.error);
}

}  // namespace keepctl
