// The guided menu: state detection through a scripted HTTP client, the menus
// per state, answer parsing and running the chosen step.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "server/api.hpp"
#include "server/token_cache.hpp"
#include "server_support.hpp"
#include "shell/menu.hpp"
#include "terminal_support.hpp"
#include "util/strings.hpp"

namespace keepctl {
namespace {

using ::testing::ElementsAre;
using testing::EnvGuard;
using ::testing::IsEmpty;
using testing::PipeInput;
using testing::ScriptedHttp;
using ::testing::SizeIs;
using testing::TempDir;
using testing::TestConsole;

// ---- menus per state -------------------------------------------------------

struct MenuCase {
  std::string title;
  SetupState state;
  std::string stateLine;
  std::vector<MenuOption> options;
};

class MenuForStateTest : public ::testing::TestWithParam<MenuCase> {};

TEST_P(MenuForStateTest, OffersTheNextSteps) {
  const MenuCase& c = GetParam();
  EXPECT_EQ(menuStateLine(c.state), c.stateLine);
  EXPECT_EQ(menuOptions(c.state), c.options);
}

const MenuOption kHelp{"Show help", "help"};

INSTANTIATE_TEST_SUITE_P(
    States, MenuForStateTest,
    ::testing::Values(MenuCase{"NoStacks",
                               {false, false, false, {}},
                               "  No stacks found. Let's get started!",
                               {{"Deploy a new OpenBao stack", "deploy"}, kHelp}},
                      MenuCase{"NotInitialized",
                               {true, false, false, {}},
                               "  Stack deployed but not initialized.",
                               {{"Initialize the vault", "init"}, {"Deploy another stack", "deploy"}, kHelp}},
                      // OIDC counts only once a stack is initialized.
                      MenuCase{"OIDCWithoutInitialized",
                               {true, false, true, {}},
                               "  Stack deployed but not initialized.",
                               {{"Initialize the vault", "init"}, {"Deploy another stack", "deploy"}, kHelp}},
                      MenuCase{"Initialized",
                               {true, true, false, {}},
                               "  Vault initialized. OIDC not yet configured.",
                               {{"Configure OIDC authentication", "setup-oidc"},
                                {"Set up project secrets", "secrets-init"},
                                {"Deploy another stack", "deploy"},
                                kHelp}},
                      MenuCase{"OIDCConfigured",
                               {true, true, true, {}},
                               "  Vault is running with OIDC configured.",
                               {{"Set up project secrets", "secrets-init"},
                                {"View stack status", "status"},
                                {"Rotate OIDC client secret", "rotate-oidc"},
                                {"Deploy another stack", "deploy"},
                                kHelp}}),
    [](const auto& p) { return p.param.title; });

// ---- answers ---------------------------------------------------------------

TEST(ParseChoiceTest, AcceptsWholeNumbersWithinTheMenu) {
  struct Case {
    std::string answer;
    std::size_t count;
    std::optional<std::size_t> expected;
  };
  const Case cases[] = {
      {"", 2, 1},
      {"1", 2, 1},
      {" 2 ", 4, 2},
      {"4", 4, 4},
      {"+3", 4, 3},
      {"0", 4, std::nullopt},
      {"9", 4, std::nullopt},
      {"5", 4, std::nullopt},
      {"-1", 4, std::nullopt},
      {"abc", 4, std::nullopt},
      {"2x", 4, std::nullopt},
      {"1.0", 4, std::nullopt},
      {"99999999999999999999999", 4, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseChoice(c.answer, c.count), c.expected) << "answer '" << c.answer << "' of " << c.count;
  }
}

// ---- state detection -------------------------------------------------------

StackInfo stackOn(int port, std::string siteURL = {}) {
  StackInfo info;
  info.name = "s" + std::to_string(port);
  info.port = port;
  info.siteURL = std::move(siteURL);
  return info;
}

std::string health(int port) { return "http://localhost:" + std::to_string(port) + "/v1/sys/health"; }
std::string oidcConfig(int port) { return "http://localhost:" + std::to_string(port) + "/v1/auth/oidc/config"; }

// Probes run with a private configuration folder, so only the tokens a test
// caches exist.
class ProbeTest : public ::testing::Test {
 protected:
  SetupState probe(const std::vector<StackInfo>& stacks) {
    Context ctx{console_.console, http};
    ctx.bounds.menuProbe = kProbeBound;
    ctx.today = [] { return std::chrono::sys_days{std::chrono::year{2027} / 1 / 4}; };
    return probeStacks(ctx, stacks);
  }
  // Not the default, so the probe is seen to take the run's bound.
  static constexpr std::chrono::milliseconds kProbeBound{1234};
  static void cacheToken(const std::string& addr, const std::string& token) {
    ASSERT_TRUE(saveCachedToken(addr, Secret(token), std::chrono::system_clock::now() + std::chrono::hours(1)));
  }
  std::string output() const { return console_.out.str(); }

  ScriptedHttp http;

 private:
  TempDir configDir_;
  EnvGuard configHome_{"XDG_CONFIG_HOME", configDir_.path()};
  PipeInput input_{""};
  TestConsole console_{input_.fd()};
};

// A release on an ended line, from the health answer or, for a stack that
// does not answer, its Compose file, puts the stack's upgrade in the menu.
TEST_F(ProbeTest, StacksOnAnEndedLineAreOfferedTheirUpgrade) {
  TempDir silent;
  std::ofstream(silent.path() + "/docker-compose.yml") << "services:\n  openbao:\n    image: openbao/openbao:2.6.1\n";
  http.answer("GET " + health(8951), 200, R"({"initialized":true,"version":"2.5.1"})");
  http.answer("GET " + health(8952), 200, R"({"initialized":true,"version":"2.7.2"})");
  StackInfo root = stackOn(8951);
  root.name = "";
  StackInfo down = stackOn(8953);
  down.dir = silent.path();
  const SetupState state = probe({root, stackOn(8952), down});
  ASSERT_THAT(state.ended, SizeIs(2));
  EXPECT_EQ(state.ended[0].stack, root);
  EXPECT_EQ(state.ended[0].release, "2.5.1");
  EXPECT_EQ(state.ended[1].release, "2.6.1");
  EXPECT_EQ(state.ended[1].end.since, "2026-09-23");

  const std::vector<MenuOption> options = menuOptions(state);
  ASSERT_GE(options.size(), 3U);
  const std::string to = std::string(kDefaultRelease);
  EXPECT_EQ(options[options.size() - 3],
            (MenuOption{"Upgrade stack '(root)' from OpenBao 2.5.1 to " + to + " (end of life since 2026-07-14)",
                        "upgrade", "root"}));
  EXPECT_EQ(options[options.size() - 2],
            (MenuOption{"Upgrade stack 's8953' from OpenBao 2.6.1 to " + to + " (end of life since 2026-09-23)",
                        "upgrade", "s8953"}));
  EXPECT_EQ(options.back(), kHelp);
}

TEST_F(ProbeTest, HealthAnswersOtherThan501CountAsInitialized) {
  const std::vector<std::pair<std::optional<long>, bool>> cases = {{200, true}, {429, true},  {503, true},
                                                                   {473, true}, {501, false}, {std::nullopt, false}};
  for (const auto& [status, initialized] : cases) {
    http = ScriptedHttp();
    if (status) http.answer("GET " + health(8951), *status, R"({"initialized":true})");
    SetupState state = probe({stackOn(8951, "https://bao.example.org")});
    std::string label = status ? std::to_string(*status) : "refused";
    EXPECT_TRUE(state.stacksFound) << label;
    EXPECT_EQ(state.initialized, initialized) << label;
    EXPECT_FALSE(state.oidcConfigured) << label;
    // The local port, never the site URL; no token; the run's probe bound.
    ASSERT_THAT(http.sent, SizeIs(1)) << label;
    EXPECT_EQ(http.sent[0].method, "GET");
    EXPECT_EQ(http.sent[0].url, health(8951));
    EXPECT_EQ(http.sent[0].timeout, kProbeBound);
    EXPECT_FALSE(http.sent[0].token().has_value());
  }
  EXPECT_EQ(output(), "");
}

TEST_F(ProbeTest, NoStacksMeansNothingFoundAndNoRequests) {
  SetupState state = probe({});
  EXPECT_FALSE(state.stacksFound);
  EXPECT_FALSE(state.initialized);
  EXPECT_THAT(http.sent, IsEmpty());
}

// Decided by the configuration itself: a config write that the server refused
// leaves the oidc/ mount behind, and the menu must still offer to set it up.
TEST_F(ProbeTest, OIDCNeedsACachedTokenThatReadsAConfiguration) {
  struct Case {
    std::string title;
    std::optional<std::string> cachedFor;                // address of the cached token
    std::optional<std::pair<long, std::string>> config;  // nullopt: refused
    bool oidc;
    std::size_t configCalls;
  };
  const std::string local = "http://localhost:8951";
  const std::string configured = R"({"data":{"oidc_discovery_url":"https://idp.test","oidc_client_id":"c"}})";
  const Case cases[] = {
      {"configured", local, std::pair<long, std::string>{200, configured}, true, 1},
      {"mounted, nothing written", local, std::pair<long, std::string>{404, R"({"errors":[]})"}, false, 1},
      {"empty discovery URL", local, std::pair<long, std::string>{200, R"({"data":{"oidc_discovery_url":""}})"}, false,
       1},
      {"denied", local, std::pair<long, std::string>{403, R"({"errors":["permission denied"]})"}, false, 1},
      {"refused", local, std::nullopt, false, 1},
      {"no token", std::nullopt, std::pair<long, std::string>{200, configured}, false, 0},
      // The cache is keyed by the address exactly as the menu spells it.
      {"token for another spelling", "http://127.0.0.1:8951", std::pair<long, std::string>{200, configured}, false, 0},
  };
  for (const Case& c : cases) {
    TempDir cache;
    EnvGuard configHome("XDG_CONFIG_HOME", cache.path());
    if (c.cachedFor) cacheToken(*c.cachedFor, "s.cached");
    http = ScriptedHttp();
    http.answer("GET " + health(8951), 200, "{}");
    if (c.config) http.answer("GET " + oidcConfig(8951), c.config->first, c.config->second);

    SetupState state = probe({stackOn(8951)});
    EXPECT_TRUE(state.initialized) << c.title;
    EXPECT_EQ(state.oidcConfigured, c.oidc) << c.title;
    auto calls = http.to(oidcConfig(8951));
    ASSERT_EQ(calls.size(), c.configCalls) << c.title;
    if (!calls.empty()) {
      EXPECT_EQ(calls[0].token(), "s.cached") << c.title;
      EXPECT_EQ(calls[0].timeout, kDefaultRequestTimeout) << c.title;
    }
  }
}

// The health probes go out in one batch (a silent stack costs one bound, not
// one each); the OIDC reads follow for those that answered.
TEST_F(ProbeTest, EveryStackIsProbedAtOnceAndPortZeroIsSkipped) {
  cacheToken("http://localhost:8953", "s.third");
  http.answer("GET " + health(8953), 200, "{}");
  http.answer("GET " + oidcConfig(8953), 200, R"({"data":{"oidc_discovery_url":"https://idp.test"}})");

  SetupState state = probe({stackOn(0, "https://remote.example.org"), stackOn(8952), stackOn(8953)});
  EXPECT_TRUE(state.stacksFound);
  EXPECT_TRUE(state.initialized);
  EXPECT_TRUE(state.oidcConfigured);
  std::vector<std::string> urls;
  for (const auto& seen : http.sent) urls.push_back(seen.url);
  EXPECT_THAT(urls, ElementsAre(health(8952), health(8953), oidcConfig(8953)));
  EXPECT_THAT(http.batches, ElementsAre(2u));
}

// The steps the menu offers run on the stack whose state it shows.
TEST_F(ProbeTest, TheTargetIsTheStackTheStateWasReadFrom) {
  struct Case {
    std::string title;
    std::vector<std::optional<long>> health;  // per stack 8951, 8952, ...; nullopt: refused
    int configuredPort;                       // 0: none has OIDC
    std::string target;
  };
  const Case cases[] = {
      {"none answers", {std::nullopt, std::nullopt}, 0, "http://localhost:8951"},
      {"first answering", {std::nullopt, 501, 501}, 0, "http://localhost:8952"},
      {"initialized over uninitialized", {501, std::nullopt, 200}, 0, "http://localhost:8953"},
      {"sealed counts as initialized", {501, 503}, 0, "http://localhost:8952"},
      {"OIDC over initialized", {200, 200, 200}, 8953, "http://localhost:8953"},
  };
  for (const Case& c : cases) {
    TempDir cache;
    EnvGuard configHome("XDG_CONFIG_HOME", cache.path());
    http = ScriptedHttp();
    std::vector<StackInfo> stacks;
    for (std::size_t i = 0; i < c.health.size(); ++i) {
      const int port = 8951 + static_cast<int>(i);
      stacks.push_back(stackOn(port));
      if (c.health[i]) http.answer("GET " + health(port), *c.health[i], "{}");
    }
    if (c.configuredPort != 0) {
      cacheToken("http://localhost:" + std::to_string(c.configuredPort), "s.cached");
      http.answer("GET " + oidcConfig(c.configuredPort), 200, R"({"data":{"oidc_discovery_url":"https://idp.test"}})");
    }
    EXPECT_EQ(probe(stacks).target, c.target) << c.title;
  }
  http = ScriptedHttp();
  EXPECT_EQ(probe({stackOn(0, "https://remote.example.org")}).target, "") << "no port";
}

// ---- the menu run ----------------------------------------------------------

// A menu run on a host without configuration (so: no stacks), answering from
// piped input. Records what the hooks were asked to do.
class GuidedMenuTest : public ::testing::Test {
 protected:
  Result<> runWith(std::string input, std::function<std::optional<Result<>>(std::string_view)> action = nullptr,
                   bool terminal = true) {
    PipeInput pipe(std::move(input));
    TestConsole console(pipe.fd());
    testing::TypedAnswers typed(console.console);
    MenuHooks hooks;
    hooks.printHelp = [&] {
      ++helpCalls;
      console.console.out() << "<root help>\n";
    };
    hooks.runCommand = [&](std::string_view command, std::string_view addr,
                           std::string_view /*name*/) -> std::optional<Result<>> {
      commands.emplace_back(command);
      addrs.emplace_back(addr);
      if (action) return action(command);
      return Result<>{};
    };
    Context ctx{console.console, http, {}, ContextParts{.prompter = terminal ? &typed : nullptr}};
    auto result = runGuidedMenu(ctx, hooks);
    output = console.out.str();
    return result;
  }

  ScriptedHttp http;
  std::vector<std::string> commands;
  std::vector<std::string> addrs;
  int helpCalls = 0;
  std::string output;

 private:
  TempDir configDir_;
  EnvGuard configHome_{"XDG_CONFIG_HOME", configDir_.path()};
};

TEST_F(GuidedMenuTest, ShowsBannerStateAndOptionsThenRunsHelp) {
  ASSERT_TRUE(runWith("2\n"));
  EXPECT_EQ(output,
            "╔══════════════════════════════════════════╗\n"
            "║   keepctl — OpenBao Management CLI       ║\n"
            "╚══════════════════════════════════════════╝\n"
            "\n"
            "  No stacks found. Let's get started!\n"
            "\n"
            "  1) Deploy a new OpenBao stack\n"
            "  2) Show help\n"
            "\n"
            "Choose [1]: \n"
            "── Show help ──\n"
            "\n"
            "<root help>\n");
  // The right border lines up: each banner line is 44 characters wide.
  auto lines = split(output, '\n');
  for (int i = 0; i < 3; ++i) EXPECT_EQ(displayWidth(lines[i]), 44u) << lines[i];
  EXPECT_EQ(helpCalls, 1);
  EXPECT_THAT(commands, IsEmpty());
  EXPECT_THAT(http.sent, IsEmpty());
}

// Without a terminal the menu asks nothing and runs nothing: answers a
// script pipes in (or end of input) must not deploy or initialize.
TEST_F(GuidedMenuTest, NeedsATerminal) {
  for (const char* input : {"", "1\n"}) {
    commands.clear();
    auto result = runWith(input, nullptr, false);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(),
              "the guided menu needs a terminal; without one, run a command instead: keepctl deploy, keepctl init, "
              "keepctl setup-oidc, keepctl secrets-init, keepctl status (keepctl --help lists all)");
    EXPECT_EQ(output, "");
    EXPECT_TRUE(commands.empty());
  }
}

TEST_F(GuidedMenuTest, AnswersPickTheStepOrFail) {
  struct Case {
    std::string input;
    std::optional<std::string> command;  // run; nullopt: help or error
    std::optional<std::string> error;
    std::size_t retries;  // answers that were no option and were asked again
  };
  const Case cases[] = {
      // End of input is no answer: nothing runs.
      {"", std::nullopt, "no answer to \"Choose\": end of input", 0},
      {"\n", "deploy", std::nullopt, 0},
      {"1\n", "deploy", std::nullopt, 0},
      {" 2 \n", std::nullopt, std::nullopt, 0},
      {"2\nignored\n", std::nullopt, std::nullopt, 0},
      // A typo is asked again; the third answer that is no option ends the run.
      {"0\n1\n", "deploy", std::nullopt, 1},
      {"abc\n3\n2\n", std::nullopt, std::nullopt, 2},
      {"0\n3\nabc\n", std::nullopt, "invalid choice: abc", 2},
      {"9\n9\n  -1 \n1\n", std::nullopt, "invalid choice: -1", 2},
      {"3\n", std::nullopt, "no answer to \"Choose\": end of input", 1},
  };
  for (const Case& c : cases) {
    commands.clear();
    addrs.clear();
    helpCalls = 0;
    auto result = runWith(c.input);
    if (c.error) {
      ASSERT_FALSE(result) << c.input;
      EXPECT_EQ(result.error().message(), *c.error);
      EXPECT_THAT(output, ::testing::Not(::testing::HasSubstr("──"))) << c.input;
    } else {
      EXPECT_TRUE(result) << c.input;
    }
    EXPECT_EQ(commands, c.command ? std::vector<std::string>{*c.command} : std::vector<std::string>{}) << c.input;
    // Deploy looks at the stacks folder, not at one server.
    for (const auto& addr : addrs) EXPECT_EQ(addr, "") << c.input;
    EXPECT_EQ(helpCalls, !c.error && !c.command ? 1 : 0) << c.input;
    std::string retried;
    // Piped answers are not echoed, so the hint follows the question on its line.
    for (std::size_t i = 0; i < c.retries; ++i) retried += "Choose [1]:   Please enter a number from 1 to 2.\n";
    EXPECT_THAT(output, ::testing::HasSubstr("\n\n" + retried + "Choose [1]: ")) << c.input;
    // The hint comes once for each answer asked again, never after the last.
    std::size_t hints = 0;
    for (std::size_t at = output.find("Please enter"); at != std::string::npos;
         at = output.find("Please enter", at + 1)) {
      ++hints;
    }
    EXPECT_EQ(hints, c.retries) << c.input;
  }
}

TEST_F(GuidedMenuTest, RunsTheChosenStepAfterItsHeadingAndReturnsItsResult) {
  auto result = runWith("1\n", [](std::string_view) -> std::optional<Result<>> { return fail("deploy broke"); });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "deploy broke");
  EXPECT_THAT(output, ::testing::EndsWith("Choose [1]: \n── Deploy a new OpenBao stack ──\n\n"));
}

TEST_F(GuidedMenuTest, AStepWithoutACommandIsAnError) {
  auto result = runWith("1\n", [](std::string_view) -> std::optional<Result<>> { return std::nullopt; });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "unknown command: deploy");
}

}  // namespace
}  // namespace keepctl
