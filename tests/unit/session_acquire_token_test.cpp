#include <filesystem>
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/cache_record.hpp"
#include "server_support.hpp"
#include "session/acquire_token.hpp"
#include "terminal_support.hpp"
#include "util/file_io.hpp"

namespace keepctl {
namespace {

using namespace std::chrono_literals;
using testing::ConfigHome;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using testing::PlainConsole;
using testing::PtyConsole;
using testing::ScriptedHttp;
using ::testing::StartsWith;

const TimePoint kNow = std::chrono::sys_days(std::chrono::year(2025) / 6 / 1) + 12h + 250ms;
const std::string kAddr = "http://localhost:8951";

const std::string kInstructions =
    "  Authenticate to OpenBao:\n"
    "    1. Open http://localhost:8951/ui/vault/auth?with=oidc\n"
    "    2. Copy token from the top-right menu\n"
    "\n"
    "  Token: ";

std::string lookupBody(long long ttl) {
  return R"({"request_id":"r","data":{"policies":["default"],"ttl":)" + std::to_string(ttl) + "}}";
}

// The cache folder as keepctl makes it: owner-only.
void makeCacheDir() {
  std::filesystem::create_directories(tokenCacheDir());
  std::filesystem::permissions(tokenCacheDir(), std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace);
}

void cacheEntry(std::string_view savedAddr, std::string_view token, TimePoint expires) {
  makeCacheDir();
  CachedToken entry{Secret(token), expires, std::string(savedAddr)};
  ASSERT_TRUE(writeFile(tokenCacheFile(kAddr), encodeCachedToken(entry).view(), 0600).has_value());
}

Result<Secret> acquire(Console& console, HttpClient& http) {
  Context ctx{console, http};
  return acquireToken(ctx, kAddr, kNow);
}

class AcquireTokenTest : public ::testing::Test {
 protected:
  ConfigHome home;
  testing::EnvGuard noEnvironmentToken{"BAO_TOKEN", std::nullopt};
  ScriptedHttp http;
};

// Cache states decide between reuse and a prompt. Without a terminal the
// prompt fails, which shows where the decision went without typing anything.
TEST_F(AcquireTokenTest, CacheStateDecidesBetweenReuseAndPrompt) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    const char* before;  // output ahead of the instructions
    bool prompts;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"31 minutes left", [] { cacheEntry(kAddr, "s.old", kNow + 31min); },
            "  Using cached token (expires in 31m)\n", false},
           {"just over 30 minutes", [] { cacheEntry(kAddr, "s.old", kNow + 30min + 1ns); },
            "  Using cached token (expires in 30m)\n", false},
           {"days left", [] { cacheEntry(kAddr, "s.old", kNow + 49h + 5min + 30s); },
            "  Using cached token (expires in 49h 5m)\n", false},
           {"exactly 30 minutes", [] { cacheEntry(kAddr, "s.old", kNow + 30min); },
            "  Token expires in 30m — re-authenticating\n", true},
           {"seconds left", [] { cacheEntry(kAddr, "s.old", kNow + 59s); },
            "  Token expires in 0m — re-authenticating\n", true},
           {"expiring this instant", [] { cacheEntry(kAddr, "s.old", kNow); }, "", true},
           {"expired", [] { cacheEntry(kAddr, "s.old", kNow - 1s); }, "", true},
           {"no cache", [] {}, "", true},
           {"other address, host by number", [] { cacheEntry("http://127.0.0.1:8951", "s.old", kNow + 5h); }, "", true},
           {"other address, trailing slash", [] { cacheEntry(kAddr + "/", "s.old", kNow + 5h); }, "", true},
           {"corrupt file", [] { writeFile(tokenCacheFile(kAddr), "{\"token\":", 0600).value(); }, "", true},
       }) {
    std::filesystem::remove_all(tokenCacheDir());
    makeCacheDir();
    c.prepare();
    PlainConsole plain;
    auto token = acquire(plain.console(), http);
    if (c.prompts) {
      ASSERT_FALSE(token.has_value()) << c.name;
      EXPECT_THAT(token.error().message(), StartsWith("reading token: ")) << c.name;
      EXPECT_THAT(plain.out.str(), StartsWith(c.before + kInstructions)) << c.name;
    } else {
      ASSERT_TRUE(token.has_value()) << c.name << ": " << token.error().message();
      EXPECT_EQ(token->view(), "s.old") << c.name;
      EXPECT_EQ(plain.out.str(), c.before) << c.name;
    }
    EXPECT_TRUE(http.sent.empty()) << c.name << ": the server is not asked before a token is typed";
  }
}

TEST_F(AcquireTokenTest, VerifiesTypedTokenAndCachesIt) {
  PtyConsole pty;
  pty.type("s.typed \n");
  http.answer(200, lookupBody(7200));
  auto token = acquire(pty.console(), http);
  ASSERT_TRUE(token.has_value()) << token.error().message();
  EXPECT_EQ(token->view(), "s.typed ") << "the token is used exactly as typed";

  ASSERT_EQ(http.sent.size(), 1u);
  EXPECT_EQ(http.sent[0].method, "GET");
  EXPECT_EQ(http.sent[0].url, kAddr + "/v1/auth/token/lookup-self");
  EXPECT_EQ(http.sent[0].header("X-Vault-Token"), "s.typed ");
  EXPECT_EQ(http.sent[0].body, "");

  EXPECT_THAT(pty.out.str(), StartsWith(kInstructions));
  EXPECT_THAT(pty.out.str(), EndsWith("\n  Token verified (expires in 2h 0m)\n"));
  EXPECT_THAT(pty.out.str(), Not(HasSubstr("s.typed")));

  auto cached = loadCachedToken(kAddr, kNow);
  ASSERT_TRUE(cached.has_value()) << cached.error().message();
  EXPECT_EQ(cached->token.view(), "s.typed ");
  EXPECT_EQ(cached->expires, kNow + 2h);
}

TEST_F(AcquireTokenTest, ReplacesACorruptOrAgeingEntry) {
  for (const char* previous : {"corrupt", "ageing"}) {
    if (std::string_view(previous) == "corrupt") {
      makeCacheDir();
      writeFile(tokenCacheFile(kAddr), "garbage", 0644).value();
    } else {
      cacheEntry(kAddr, "s.old", kNow + 10min);
    }
    PtyConsole pty;
    pty.type("s.new\n");
    http.answer(200, lookupBody(3600));
    ASSERT_TRUE(acquire(pty.console(), http).has_value()) << previous;
    auto cached = loadCachedToken(kAddr, kNow);
    ASSERT_TRUE(cached.has_value()) << previous;
    EXPECT_EQ(cached->token.view(), "s.new") << previous;
  }
}

TEST_F(AcquireTokenTest, FailuresLeaveTheCacheAlone) {
  struct Case {
    const char* name;
    std::function<void(ScriptedHttp&)> script;
    const char* error;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"refused", [](ScriptedHttp& h) { h.answer(403, R"({"errors":["permission denied"]})"); },
            "invalid token: HTTP 403: [permission denied]"},
           {"server error without body", [](ScriptedHttp& h) { h.answer(500, ""); },
            "invalid token: HTTP 500 (no response body)"},
           {"no answer", [](ScriptedHttp& h) { h.failNext("GET x: Couldn't connect to server"); },
            "verifying token: GET x: Couldn't connect to server"},
       }) {
    ScriptedHttp client;
    c.script(client);
    cacheEntry(kAddr, "s.old", kNow + 5min);
    std::string before = readFile(tokenCacheFile(kAddr)).value();
    PtyConsole pty;
    pty.type("s.bad\n");
    auto token = acquire(pty.console(), client);
    ASSERT_FALSE(token.has_value()) << c.name;
    EXPECT_EQ(token.error().message(), c.error) << c.name;
    EXPECT_EQ(readFile(tokenCacheFile(kAddr)).value(), before) << c.name;
  }
}

TEST_F(AcquireTokenTest, UndecodableLookupMeansNoLifetime) {
  // A token without a lifetime is used for this run but never put on disk.
  for (const char* body : {R"({"data":{"ttl":0}})", "not json", R"({"data":{"ttl":"3600"}})", R"({"ttl":3600})"}) {
    std::filesystem::remove_all(tokenCacheDir());
    PtyConsole pty;
    pty.type("s.root\n");
    http.answer(200, body);
    auto token = acquire(pty.console(), http);
    ASSERT_TRUE(token.has_value()) << body;
    EXPECT_EQ(token->view(), "s.root");
    EXPECT_THAT(pty.out.str(), EndsWith("\n  Token verified (no expiry; not cached)\n")) << body;
    EXPECT_FALSE(std::filesystem::exists(tokenCacheFile(kAddr))) << body;
  }
}

TEST_F(AcquireTokenTest, WarnsWhenTheCacheCannotBeWrittenAndGoesOn) {
  writeFile(home.path() + "/keepctl", "a file where the folder belongs", 0600).value();
  PtyConsole pty;
  pty.type("s.typed\n");
  http.answer(200, lookupBody(45 * 60));
  auto token = acquire(pty.console(), http);
  ASSERT_TRUE(token.has_value()) << token.error().message();
  EXPECT_EQ(token->view(), "s.typed");
  EXPECT_THAT(pty.out.str(), HasSubstr("\n  Warning: could not cache token: "));
  EXPECT_THAT(pty.out.str(), EndsWith("\n  Token verified (expires in 45m)\n"));
}

TEST_F(AcquireTokenTest, EndOfInputAtThePromptIsAReadError) {
  PtyConsole pty;
  pty.type("\x04");  // Ctrl-D on an empty line
  auto token = acquire(pty.console(), http);
  ASSERT_FALSE(token.has_value());
  EXPECT_THAT(token.error().message(), StartsWith("reading token: "));
  EXPECT_TRUE(http.sent.empty());
}

// BAO_TOKEN is the operator's token whenever it is set: verified like a typed
// one, ahead of any cached token, never prompted for and never cached.
TEST_F(AcquireTokenTest, EnvironmentTokenIsVerifiedAndNeverCached) {
  struct Case {
    const char* name;
    const char* body;
    const char* out;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"with a lifetime", R"({"data":{"ttl":5400}})", "  Using token from BAO_TOKEN (expires in 1h 30m)\n"},
           {"without a lifetime", R"({"data":{"ttl":0}})", "  Using token from BAO_TOKEN (no expiry)\n"},
           {"with an absurd lifetime", R"({"data":{"ttl":9223372036854775807}})",
            "  Using token from BAO_TOKEN (expires in 876000h 0m)\n"},
       }) {
    std::filesystem::remove_all(tokenCacheDir());
    cacheEntry(kAddr, "s.cached", kNow + 5h);
    const std::string before = readFile(tokenCacheFile(kAddr)).value();
    testing::EnvGuard env("BAO_TOKEN", "s.env");
    ScriptedHttp client;
    client.answer(200, c.body);
    PlainConsole plain;  // no terminal: a prompt would fail the run
    auto token = acquire(plain.console(), client);
    ASSERT_TRUE(token.has_value()) << c.name << ": " << token.error().message();
    EXPECT_EQ(token->view(), "s.env") << c.name << ": BAO_TOKEN wins over a valid cached token";
    EXPECT_EQ(plain.out.str(), c.out) << c.name;
    ASSERT_EQ(client.sent.size(), 1u) << c.name;
    EXPECT_EQ(client.sent[0].url, kAddr + "/v1/auth/token/lookup-self") << c.name;
    EXPECT_EQ(client.sent[0].header("X-Vault-Token"), "s.env") << c.name;
    EXPECT_EQ(readFile(tokenCacheFile(kAddr)).value(), before) << c.name << ": the cache is left as it was";
  }

  // Without any cache entry, nothing is written either.
  std::filesystem::remove_all(tokenCacheDir());
  testing::EnvGuard env("BAO_TOKEN", "s.env");
  http.answer(200, lookupBody(7200));
  PlainConsole plain;
  ASSERT_TRUE(acquire(plain.console(), http).has_value());
  EXPECT_FALSE(std::filesystem::exists(tokenCacheFile(kAddr)));
}

TEST_F(AcquireTokenTest, RejectedEnvironmentTokenNamesItsSource) {
  struct Case {
    const char* name;
    std::function<void(ScriptedHttp&)> script;
    const char* error;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"refused", [](ScriptedHttp& h) { h.answer(403, R"({"errors":["permission denied"]})"); },
            "invalid token from BAO_TOKEN: HTTP 403: [permission denied] (unset BAO_TOKEN to sign in at the prompt)"},
           {"no answer", [](ScriptedHttp& h) { h.failNext("GET x: Couldn't connect to server"); },
            "verifying token from BAO_TOKEN: GET x: Couldn't connect to server"},
       }) {
    testing::EnvGuard env("BAO_TOKEN", "s.bad");
    ScriptedHttp client;
    c.script(client);
    PlainConsole plain;
    auto token = acquire(plain.console(), client);
    ASSERT_FALSE(token.has_value()) << c.name;
    EXPECT_EQ(token.error().message(), c.error) << c.name;
    EXPECT_EQ(plain.out.str(), "") << c.name << ": no prompt and no instructions";
    EXPECT_FALSE(std::filesystem::exists(tokenCacheFile(kAddr))) << c.name;
  }
}

TEST_F(AcquireTokenTest, EmptyEnvironmentTokenCountsAsUnset) {
  testing::EnvGuard env("BAO_TOKEN", "");
  PlainConsole plain;
  auto token = acquire(plain.console(), http);
  ASSERT_FALSE(token.has_value());
  EXPECT_THAT(token.error().message(), StartsWith("reading token: "));
  EXPECT_THAT(plain.out.str(), StartsWith(kInstructions));
}

// A lifetime the server reports is trusted only within reason: none, a negative
// one, or one whose expiry cannot be reckoned (it would overflow the clock) is
// never written to the cache.
TEST_F(AcquireTokenTest, AbsurdLifetimesAreNeverCached) {
  struct Case {
    const char* ttl;
    const char* verdict;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"-1", "\n  Token verified (no expiry; not cached)\n"},
           {"-9223372036854775808", "\n  Token verified (no expiry; not cached)\n"},
           {"18446744073709551615", "\n  Token verified (no expiry; not cached)\n"},
           {"3153600001", "\n  Token verified (expires in more than 876000h 0m; not cached)\n"},
           {"400000000000", "\n  Token verified (expires in more than 876000h 0m; not cached)\n"},
           {"9223372036854775807", "\n  Token verified (expires in more than 876000h 0m; not cached)\n"},
       }) {
    std::filesystem::remove_all(tokenCacheDir());
    PtyConsole pty;
    pty.type("s.forever\n");
    http.answer(200, std::string(R"({"data":{"ttl":)") + c.ttl + "}}");
    auto token = acquire(pty.console(), http);
    ASSERT_TRUE(token.has_value()) << c.ttl << ": " << token.error().message();
    EXPECT_EQ(token->view(), "s.forever") << c.ttl;
    EXPECT_THAT(pty.out.str(), EndsWith(c.verdict)) << c.ttl;
    EXPECT_FALSE(std::filesystem::exists(tokenCacheFile(kAddr))) << c.ttl << ": cached";
  }
}

TEST_F(AcquireTokenTest, AnUnsafeCacheIsIgnoredWithAWarning) {
  cacheEntry(kAddr, "s.planted", kNow + 5h);
  std::filesystem::permissions(tokenCacheFile(kAddr), std::filesystem::perms(0666),
                               std::filesystem::perm_options::replace);
  PtyConsole pty;
  pty.type("s.typed\n");
  http.answer(200, lookupBody(3600));
  auto token = acquire(pty.console(), http);
  ASSERT_TRUE(token.has_value()) << token.error().message();
  EXPECT_EQ(token->view(), "s.typed") << "the world-writable entry was used";
  EXPECT_THAT(pty.out.str(), StartsWith("  Warning: ignoring the token cache: token cache " + tokenCacheFile(kAddr) +
                                        " is unsafe: mode 0666 lets group or others in\n" + kInstructions));
  // The new entry replaces it, owner-only.
  auto cached = loadCachedToken(kAddr, kNow);
  ASSERT_TRUE(cached.has_value()) << cached.error().message();
  EXPECT_EQ(cached->token.view(), "s.typed");
}

TEST_F(AcquireTokenTest, RefusesAnAddressWithCredentials) {
  PtyConsole pty;
  pty.type("s.typed\n");
  Context ctx{pty.console(), http};
  auto token = acquireToken(ctx, "http://admin:hunter2@localhost:8951", kNow);
  ASSERT_FALSE(token.has_value());
  EXPECT_THAT(token.error().message(), HasSubstr("carries a user name or password"));
  EXPECT_THAT(token.error().message(), Not(HasSubstr("hunter2")));
  EXPECT_THAT(pty.out.str(), Not(HasSubstr("hunter2")));
  EXPECT_TRUE(http.sent.empty());
}

}  // namespace
}  // namespace keepctl
