#include "session/kv.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <thread>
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
  return failf("OpenBao did not become active within {} (sys/health: {}); once it is, 'keepctl setup-oidc' "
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
                  std::chrono::milliseconds timeout, std::chrono::milliseconds readyBound) {
  out.print("\nEnabling KV v2 secrets engine...\n");
  if (auto active = awaitActive(http, out, addr, readyBound); !active) return wrap("enabling KV v2", active.error());
  auto enabled = enableKVMount({.http = http, .addr = addr, .token = rootToken.view(), .timeout = timeout});
  if (!enabled) return wrap("enabling KV v2", enabled.error());
  if (enabled->status == 200 || enabled->status == 204) {
    // Writes right after the enable would fail, and the example secrets be lost.
    if (auto serving = awaitKVRequests(http, out, addr, rootToken, readyBound); !serving) {
      return wrap("enabling KV v2", serving.error());
    }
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
