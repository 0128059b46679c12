// The init workflow against a scripted server: what it sends, what it shows,
// how much it erases, and how it ends on each kind of answer.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "server/openbao_release.hpp"
#include "server_support.hpp"
#include "stack/init.hpp"
#include "util/file_io.hpp"

namespace keepctl {
namespace {

// Runs runInit with its answers fed through a pipe, then checks the screen text, the requests sent
// and the error returned. SetUp scripts a server on which init succeeds; a test overrides the
// routes it cares about and calls run, which leaves the text in out_ and the requests in
// server_.sent. The release probe is taken out of that list, so the expected counts start at
// init's own first request. Text and requests pile up over several runs, so the looped tests clear
// both between rows.
constexpr std::string_view kErase = "\x1b[A\x1b[2K";
// The port has to match the one published in the compose file that
// RecordsRecoveryKeyFlagInTheStack writes, or init would not find that stack.
constexpr const char* kInitAddr = "http://127.0.0.1:8951";
// Kept short because the standby test waits it out in real time; that test's expected message
// spells it as "400ms", so the two change together.
constexpr std::chrono::milliseconds kReadyBound{400};

using testing::EnvGuard;
using testing::ScriptedHttp;
using testing::TempDir;

// The scripted route for "METHOD /path" on the test server.
std::string route(std::string_view methodAndPath) {
  const auto space = methodAndPath.find(' ');
  return std::string(methodAndPath.substr(0, space + 1)) + kInitAddr + std::string(methodAndPath.substr(space + 1));
}

std::string header(const ScriptedHttp::Sent& s, std::string_view name) { return s.header(name).value_or("<none>"); }

// Counts matches that do not overlap, as each search resumes behind the last match. The piece must
// not be empty, since the position would then never advance. It is used with kErase, which moves
// the cursor up one line and clears that line.
std::size_t count(std::string_view text, std::string_view piece) {
  std::size_t n = 0;
  for (auto at = text.find(piece); at != std::string_view::npos; at = text.find(piece, at + piece.size())) ++n;
  return n;
}

class InitWorkflow : public ::testing::Test {
 protected:
  // Scripts the path on which everything works. Calling it again also puts back the routes an
  // earlier row overrode, except for seal-status, which it does not script.
  void SetUp() override {
    // Table-driven cases call this again, so each row starts from an empty home.
    for (const auto& entry : std::filesystem::directory_iterator(home_)) std::filesystem::remove_all(entry.path());
    // The reason given for a refused route; the Failures table expects it behind the prefix of the
    // step that failed.
    server_.unreachable = "connection refused";
    server_.answer(route("GET /v1/sys/init"), 200, R"({"initialized":false})");
    // The answer carries each key list in two encodings with different values, so the K1== shown
    // on screen proves that the base64 list is the one used.
    server_.answer(route("POST /v1/sys/init"), 200,
                   R"({"keys":[],"keys_base64":[],"recovery_keys":["01","02","03","04","05"],)"
                   R"("recovery_keys_base64":["K1==","K2==","K3==","K4==","K5=="],"root_token":"s.rootTOKEN"})");
    server_.answer(route("GET /v1/sys/health"), 200, R"({"initialized":true,"sealed":false,"standby":false})");
    server_.answer(route("POST /v1/sys/mounts/secret"), 204, "");
    server_.answer(route("GET /v1/secret/config"), 200, R"({"data":{"max_versions":0}})");
  }

  // Runs init with the answers typed in; the output lands in out_.
  Result<> run(const std::string& answers) {
    int fds[2];
    // A test may call run twice without clearing the list, so the start of this run's requests has
    // to be remembered.
    sentBefore_ = server_.sent.size();
    // EXPECT and not ASSERT, because an ASSERT returns without a value and this function returns a
    // Result.
    EXPECT_EQ(::pipe(fds), 0);
    // All answers are written before anything reads them, which works because these few bytes fit
    // in the pipe's buffer. With the write end closed afterwards, a question beyond the last
    // answer meets end of input instead of waiting forever.
    EXPECT_EQ(::write(fds[1], answers.data(), answers.size()), static_cast<ssize_t>(answers.size()));
    ::close(fds[1]);
    Console console(fds[0], out_, err_);
    Context ctx{console, server_};
    ctx.bounds.serverReady = kReadyBound;
    // A fixed day after 2026-09-23, the end of life of the 2.6 line, so that the release warning
    // does not depend on the real clock.
    ctx.today = [] { return std::chrono::sys_days{std::chrono::year{2027} / 1 / 4}; };
    auto result =
        runInit(ctx, InitOptions{.addr = kInitAddr,
                                 .name = "",
                                 .configureOIDC = [this](Context&, const Target& target, const Secret& token) {
                                   // Copies the token into a string of its own, so the test can
                                   // still compare it after runInit has returned.
                                   handedOver_.emplace(target.addr, token.view());
                                   return Result<>{};
                                 }});
    ::close(fds[0]);
    // The release check asks for the seal status before anything else; the
    // rest is init's own, counted by the cases below.
    const std::size_t before = sentBefore_;
    EXPECT_GT(server_.sent.size(), before);
    // A failed EXPECT does not stop the function, so this guard keeps the index below inside the
    // list when nothing was sent.
    if (server_.sent.size() > before) {
      EXPECT_EQ(server_.sent[before].url, std::string(kInitAddr) + "/v1/sys/seal-status");
      // Removes just the probe. In a test's first run, or after a clear, sent[0] is then the GET
      // of sys/init.
      server_.sent.erase(server_.sent.begin() + static_cast<std::ptrdiff_t>(before));
    }
    return result;
  }
  std::size_t sentBefore_ = 0;

  // The address and root token the OIDC step was given, once it ran.
  std::optional<std::pair<std::string, std::string>> handedOver_;
  // Declared before home_ and the environment guards because their initializers use it, and
  // members are initialized in order of declaration. Moving it below them would read it before it
  // exists.
  TempDir dir_;
  const std::filesystem::path home_{dir_.path()};
  EnvGuard homeEnv_{"HOME", dir_.path()};
  // The config file that RecordsRecoveryKeyFlagInTheStack writes under config/keepctl is found
  // through this variable.
  EnvGuard xdgEnv_{"XDG_CONFIG_HOME", dir_ / "config"};
  EnvGuard baoAddrEnv_{"BAO_ADDR", std::nullopt};
  ScriptedHttp server_;
  std::ostringstream out_, err_;
};

TEST_F(InitWorkflow, ShowsKeysOnceErasesThemAndEnablesKV) {
  // The first answer confirms that the credentials are saved, the second declines the OIDC setup.
  ASSERT_TRUE(run("y\nn\n").has_value());
  const std::string expected =
      std::string(
          "Initializing OpenBao...\n"
          "  Address: http://127.0.0.1:8951\n"
          "\n"
          "\n"
          "  The root token grants full admin access during initial setup.\n"
          "  Once OIDC is confirmed working, you may revoke it.\n"
          "\n"
          "  Recovery keys (3 of 5 required) are the ONLY way to generate\n"
          "  a new root token if the current one is revoked or lost.\n"
          "  They will never be shown again and are never written to disk.\n"
          "\n"
          "╔══════════════════════════════════════════════════════════════╗\n"
          "║  SAVE THESE NOW — THEY WILL NEVER BE SHOWN AGAIN           ║\n"
          "╠══════════════════════════════════════════════════════════════╣\n"
          "║                                                              ║\n"
          "║  Recovery Keys (need 3 of 5 to regenerate root token):     ║\n"
          "║    Key 1: K1==\n"
          "║    Key 2: K2==\n"
          "║    Key 3: K3==\n"
          "║    Key 4: K4==\n"
          "║    Key 5: K5==\n"
          "║                                                              ║\n"
          "║  Root Token: s.rootTOKEN\n"
          "║                                                              ║\n"
          "╚══════════════════════════════════════════════════════════════╝\n"
          "\n"
          "Copy these to your password manager NOW.\n"
          "\n"
          "Have you saved the recovery keys and root token? [y/N] ") +
      [] {
        std::string erase;
        // Seventeen is twelve fixed lines plus one for each of the five keys; with two keys
        // InitKeyCount expects 14. On a terminal, Enter has put the cursor below the question, and
        // 17 steps up from there pass the root token and all five key lines.
        for (int i = 0; i < 17; ++i) erase += kErase;
        return erase;
      }() +
      "  [credentials cleared from terminal]\n"
      "\n"
      "\n"
      "Enabling KV v2 secrets engine...\n"
      "  KV v2 enabled at secret/\n"
      "\n"
      "Initialization complete!\n"
      "\n"
      "Configure OIDC now? [Y/n] "
      "Next step: run 'keepctl setup-oidc --addr http://127.0.0.1:8951' to configure OIDC authentication.\n";
  EXPECT_EQ(out_.str(), expected);

  // ASSERT, because the lines below index the list and would read past its end if a request were
  // missing.
  ASSERT_EQ(server_.sent.size(), 5u);
  EXPECT_EQ(server_.sent[0].method, "GET");
  EXPECT_EQ(server_.sent[0].url, std::string(kInitAddr) + "/v1/sys/init");
  // The root token first appears in the answer to the POST, so neither of the two sys/init
  // requests can carry one.
  EXPECT_EQ(header(server_.sent[0], "X-Vault-Token"), "<none>");
  EXPECT_EQ(server_.sent[1].method, "POST");
  // These numbers are also the source of "3 of 5" on the screen, as the scripted answer states no
  // counts itself.
  EXPECT_EQ(server_.sent[1].body, R"({"recovery_shares":5,"recovery_threshold":3})");
  EXPECT_EQ(header(server_.sent[1], "Content-Type"), "application/json");
  EXPECT_EQ(header(server_.sent[1], "X-Vault-Token"), "<none>");
  // Enabled once the node is active, and ready once the engine answers.
  EXPECT_EQ(server_.sent[2].url, std::string(kInitAddr) + "/v1/sys/health");
  EXPECT_EQ(server_.sent[3].url, std::string(kInitAddr) + "/v1/sys/mounts/secret");
  EXPECT_EQ(server_.sent[3].body, R"({"type":"kv","options":{"version":"2"}})");
  // The token comes straight from the init answer; the user is not asked to type it back.
  EXPECT_EQ(header(server_.sent[3], "X-Vault-Token"), "s.rootTOKEN");
  EXPECT_EQ(header(server_.sent[3], "Content-Type"), "application/json");
  EXPECT_EQ(server_.sent[4].url, std::string(kInitAddr) + "/v1/secret/config");
  EXPECT_EQ(header(server_.sent[4], "X-Vault-Token"), "s.rootTOKEN");
  // A silent server must not hang init.
  for (const auto& s : server_.sent) EXPECT_GT(s.timeout.count(), 0) << s.url;
}

// How the number of recovery keys in the answer shapes what is shown and how
// many lines are erased afterwards: two, five. (An answer without keys is
// refused: see IncompleteAnswerShowsNothing.)
struct KeyCountCase {
  // Becomes part of the test's name through the generator at the end of the table, so it must be
  // unique and hold only letters, digits and underscores.
  const char* label;
  const char* answer;  // the answer to POST /v1/sys/init; nullptr: the five keys set up above
  const char* typed;
  std::vector<std::string> shown;   // texts the output holds
  std::vector<std::string> absent;  // texts it must not hold
  std::size_t erased;               // erase sequences after the confirmation
};

// Uses WithParamInterface and not TestWithParam, as the latter would bring in ::testing::Test a
// second time beside the one from InitWorkflow.
class InitKeyCount : public InitWorkflow, public ::testing::WithParamInterface<KeyCountCase> {};

TEST_P(InitKeyCount, DrivesTextsAndErasing) {
  const KeyCountCase& c = GetParam();
  if (c.answer != nullptr) server_.answer(route("POST /v1/sys/init"), 200, c.answer);
  ASSERT_TRUE(run(c.typed).has_value());
  const std::string out = out_.str();
  for (const std::string& text : c.shown) EXPECT_NE(out.find(text), std::string::npos) << text << "\n---\n" << out;
  for (const std::string& text : c.absent) EXPECT_EQ(out.find(text), std::string::npos) << text;
  EXPECT_EQ(count(out, kErase), c.erased);
  // The number of keys changes the screen only: status, init, health, mount and engine config are
  // requested either way.
  EXPECT_EQ(server_.sent.size(), 5u);
}

// The first row differs from the default answer in two ways: its keys are under recovery_keys_b64,
// and it states 2 shares with a threshold of 2. Those replace the 5 and 3 of the request in both
// texts. The second row keeps the default answer, which shows that the usual counts hold when the
// server names none.
INSTANTIATE_TEST_SUITE_P(
    Keys, InitKeyCount,
    ::testing::Values(
        // Counts the server states itself win over the ones asked for.
        KeyCountCase{"TwoKeysWithTheServersCounts",
                     R"({"recovery_keys_b64":["a","b"],"recovery_keys_shares":2,"recovery_keys_threshold":2,)"
                     R"("root_token":"t"})",
                     "y\nn\n",
                     {"  Recovery keys (2 of 2 required) are the ONLY way to generate\n",
                      "║  Recovery Keys (need 2 of 2 to regenerate root token):     ║\n║    Key 1: a\n║    Key 2: b\n"},
                     {},
                     14},
        KeyCountCase{"FiveKeys",
                     nullptr,
                     "y\nn\n",
                     {"  Recovery keys (3 of 5 required) are the ONLY way to generate\n",
                      "Have you saved the recovery keys and root token? [y/N] "},
                     {"The root token is your only admin credential."},
                     17}),
    [](const auto& p) { return std::string(p.param.label); });

TEST_F(InitWorkflow, UnsavedCredentialsAbortWithoutEnablingKV) {
  // A bare Enter, an unknown word and a plain "n" all count as no, in line with the capital N in
  // the prompt. Each is a real answer, so the run still ends in success.
  for (const char* answers : {"\n", "maybe\n", "n\n"}) {
    server_.sent.clear();
    out_.str("");
    ASSERT_TRUE(run(answers).has_value()) << answers;
    const std::string out = out_.str();
    EXPECT_TRUE(
        out.ends_with("[y/N] \nAborting. The keys above are still in your terminal scrollback.\n"
                      "Save them before closing this terminal!\n"))
        << out;
    EXPECT_EQ(count(out, kErase), 0u);
    // Only the status check and the init POST were sent; neither the health check nor the mount
    // was reached.
    ASSERT_EQ(server_.sent.size(), 2u) << answers;
    // Each run initializes again, so the scripted server must still say "not yet".
  }
}

// End of input at the saved-question is no answer, least of all a yes:
// nothing is erased, KV is not enabled, and the run fails naming the question.
TEST_F(InitWorkflow, NoAnswerToTheSavedQuestionErasesNothingAndFails) {
  // Nothing is written to the pipe, so the first read meets end of input. A bare Enter, by
  // contrast, is an answer and ends in success.
  auto result = run("");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "no answer to \"Have you saved the recovery keys and root token?\": end of input");
  const std::string out = out_.str();
  EXPECT_TRUE(
      out.ends_with("[y/N] \nAborting. The keys above are still in your terminal scrollback.\n"
                    "Save them before closing this terminal!\n"))
      << out;
  EXPECT_EQ(count(out, kErase), 0u);
  EXPECT_EQ(out.find("cleared"), std::string::npos);
  EXPECT_EQ(server_.sent.size(), 2u);
}

TEST_F(InitWorkflow, YesContinuesIntoOIDCSetupWithTheToken) {
  ASSERT_TRUE(run("y\ny\n").has_value());
  const std::string out = out_.str();
  EXPECT_NE(out.find("Configure OIDC now? [Y/n] \n── Continuing to: OIDC Setup ──\n\n"), std::string::npos) << out;
  // Has a value only if the OIDC step was called; ASSERT guards the two dereferences that follow.
  ASSERT_TRUE(handedOver_.has_value());
  EXPECT_EQ(handedOver_->first, kInitAddr);
  EXPECT_EQ(handedOver_->second, "s.rootTOKEN");
}

// A release on a line that has ended gets one warning line, and init goes
// on; a maintained one, or no answer to the probe, gets none.
TEST_F(InitWorkflow, AnEndedReleaseLineWarnsOnceAndInitGoesOn) {
  // The suggested release is taken from kDefaultRelease, so the test survives a change of that
  // default. The version, its line and the date are fixed text.
  const std::string warning =
      "  Warning: this server runs OpenBao 2.6.1; the 2.6 line reached its end of life on 2026-09-23. Upgrade it "
      "to a maintained release, such as " +
      std::string(kDefaultRelease) + ".\n";
  // An empty version stands for a probe that gets no answer, and makes the loop refuse the route
  // instead of scripting one.
  for (auto [version, warned] : {std::pair{"2.6.1", true}, {"2.7.2", false}, {"", false}}) {
    SetUp();
    if (*version != '\0') {
      server_.answer(route("GET /v1/sys/seal-status"), 200,
                     std::string(R"({"initialized":false,"sealed":true,"version":")") + version + "\"}");
    } else {
      server_.refuse(route("GET /v1/sys/seal-status"));
    }
    out_.str("");
    server_.sent.clear();
    ASSERT_TRUE(run("y\nn\n").has_value()) << version;
    const std::string out = out_.str();
    // Matching from the very start pins the absence of a warning as well: in the unwarned rows,
    // the blank lines must follow the address directly.
    EXPECT_EQ(out.starts_with("Initializing OpenBao...\n  Address: http://127.0.0.1:8951\n" +
                              (warned ? warning : std::string()) + "\n\n  The root token"),
              true)
        << out;
    EXPECT_EQ(server_.sent.size(), 5u) << version;
  }
}

TEST_F(InitWorkflow, KVRefusalOnlyWarns) {
  // Any answer to the mount request lets init finish, here with a warning for a 400. Compare the
  // KVNotSent row of Failures, where the request gets no answer and init ends with an error.
  server_.answer(route("POST /v1/sys/mounts/secret"), 400, R"({"errors":["path is already in use at secret/"]})");
  ASSERT_TRUE(run("y\nn\n").has_value());
  EXPECT_NE(out_.str().find("\nEnabling KV v2 secrets engine...\n  Warning: KV v2 enable returned HTTP 400\n\n"
                            "Initialization complete!\n"),
            std::string::npos)
      << out_.str();
}

TEST_F(InitWorkflow, NonJSONStatusCountsAsUninitialized) {
  // A body that is not JSON does not say "initialized", so init goes on to the POST. The status
  // code 503 does not stop it either.
  server_.answer(route("GET /v1/sys/init"), 503, "<html>starting</html>");
  ASSERT_TRUE(run("y\nn\n").has_value());
  EXPECT_EQ(server_.sent.size(), 5u);
}

struct FailureCase {
  const char* label;
  // Called after SetUp, so it only has to change the one route that should fail.
  std::function<void(ScriptedHttp&)> script;
  const char* message;
  // Requests expected without the release probe, which run has already removed.
  std::size_t requests;
  bool keysLost = false;  // the server may be initialized with keys nobody saw
};

// What init says when the server may hold keys nobody saw (no stack on record here).
constexpr std::string_view kKeysLost =
    "\n  OpenBao may now be initialized, but its keys could not be shown.\n"
    "  Without them nobody can manage it: before anything is stored in it,\n"
    "  re-deploy the stack with an empty data folder,\n"
    "  then run 'keepctl init' again.\n\n";

TEST_F(InitWorkflow, Failures) {
  // The counts show how far init got: 1 is the status check, 2 adds the init POST, and 4 adds the
  // health check and the refused mount. keysLost is set where the POST may have taken effect but
  // no keys could be read: no answer, or an undecodable one. A 400 says that the server refused,
  // and in KVNotSent the keys were already on the screen.
  const FailureCase cases[] = {
      {"Unreachable", [](ScriptedHttp& s) { s.refuse(route("GET /v1/sys/init")); },
       "connecting to OpenBao: connection refused", 1},
      {"AlreadyInitialized",
       [](ScriptedHttp& s) { s.answer(route("GET /v1/sys/init"), 200, R"({"initialized":true})"); },
       "OpenBao is already initialized", 1},
      {"InitUnanswered", [](ScriptedHttp& s) { s.refuse(route("POST /v1/sys/init")); },
       "initializing: connection refused", 2, true},
      {"InitRefused",
       [](ScriptedHttp& s) {
         s.answer(route("POST /v1/sys/init"), 400, R"({"errors":["Vault is already initialized"]})");
       },
       R"(init failed (HTTP 400): {"errors":["Vault is already initialized"]})", 2},
      {"AnswerUndecodable", [](ScriptedHttp& s) { s.answer(route("POST /v1/sys/init"), 200, "{oops"); },
       "parsing init response: response is not valid JSON", 2, true},
      {"KVNotSent", [](ScriptedHttp& s) { s.refuse(route("POST /v1/sys/mounts/secret")); },
       "enabling KV v2: connection refused", 4},
  };
  for (const auto& c : cases) {
    SetUp();
    c.script(server_);
    auto result = run("y\nn\n");
    ASSERT_FALSE(result.has_value()) << c.label;
    EXPECT_EQ(result.error().message(), c.message) << c.label;
    EXPECT_EQ(server_.sent.size(), c.requests) << c.label;
    // Compared as two booleans, so a row without keysLost also fails if the advice about lost keys
    // is printed.
    EXPECT_EQ(out_.str().ends_with(kKeysLost), c.keysLost) << c.label << "\n" << out_.str();
    server_.sent.clear();
    out_.str("");
  }
}

// A node that stays a standby past the bound ends init after the credentials
// were shown and saved, with what still works; nothing is enabled.
TEST_F(InitWorkflow, NodeThatStaysAStandbyEndsInitAfterTheBound) {
  // sys/health answers 429 for a node that is unsealed but a standby, so init keeps waiting until
  // the bound has passed.
  server_.answer(route("GET /v1/sys/health"), 429, R"({"initialized":true,"sealed":false,"standby":true})");
  // The second "y" would start the OIDC setup if init got that far; handedOver_ staying empty
  // proves that it did not.
  auto result = run("y\ny\n");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(),
            "enabling KV v2: OpenBao did not become active within 400ms (sys/health: HTTP 429); once it is, "
            "'keepctl setup-oidc' enables secret/");
  const std::string out = out_.str();
  EXPECT_TRUE(
      out.ends_with("  [credentials cleared from terminal]\n\n\nEnabling KV v2 secrets engine...\n"
                    "  Waiting for OpenBao to become active...\n"))
      << out;
  // Looks for the mount request instead of counting all requests, since the number of health
  // checks depends on timing.
  EXPECT_TRUE(server_.to(std::string(kInitAddr) + "/v1/sys/mounts/secret").empty());
  EXPECT_FALSE(handedOver_.has_value());
}

// A 200 that lacks the credentials ends init before anything is shown,
// recorded or enabled: an empty frame would pass for success.
TEST_F(InitWorkflow, IncompleteAnswerShowsNothing) {
  const char* kMayBeInitialized = "; OpenBao may now be initialized, but its keys could not be read";
  struct Case {
    const char* label;
    const char* answer;
    std::string message;
  };
  // A root token that is present but empty is refused just like a missing one. The last row does
  // have a token, "s.only", and the loop below checks that it stays off the screen when the
  // recovery keys are missing.
  for (const Case& c : std::initializer_list<Case>{
           {"ReadAnswer", R"({"initialized":false})",
            std::string("init answer incomplete: no root token in the answer") + kMayBeInitialized},
           {"EmptyRootToken", R"({"recovery_keys_base64":["K1=="],"root_token":""})",
            std::string("init answer incomplete: no root token in the answer") + kMayBeInitialized},
           {"NoRecoveryKeys", R"({"recovery_keys":[],"recovery_keys_base64":[],"root_token":"s.only"})",
            std::string("init answer incomplete: no recovery keys in the answer, though 5 were asked for") +
                kMayBeInitialized},
       }) {
    SetUp();
    server_.sent.clear();
    out_.str("");
    server_.answer(route("POST /v1/sys/init"), 200, c.answer);
    auto result = run("y\nn\n");
    ASSERT_FALSE(result.has_value()) << c.label;
    EXPECT_EQ(result.error().message(), c.message) << c.label;
    // Init stops right after the POST, so nothing is asked of the server with an incomplete set of
    // credentials.
    EXPECT_EQ(server_.sent.size(), 2u) << c.label;
    const std::string out = out_.str();
    EXPECT_TRUE(out.ends_with(kKeysLost)) << c.label << "\n" << out;
    // The "[y/N]" entry makes sure that the user is not asked to confirm having saved credentials
    // that were never shown.
    for (const char* text : {"Root Token", "s.only", "SAVE THESE NOW", "Initialization complete!", "[y/N]"}) {
      EXPECT_EQ(out.find(text), std::string::npos) << c.label << ": " << text << "\n---\n" << out;
    }
  }
}

TEST_F(InitWorkflow, RecordsRecoveryKeyFlagInTheStack) {
  const auto stacks = home_ / "stacks";
  std::filesystem::create_directories(stacks / "openbao");
  // Init has only an address to go by, so the published port 8951 is what ties this folder to the
  // server in kInitAddr.
  ASSERT_TRUE(writeFile((stacks / "openbao" / "docker-compose.yml").string(), "    ports:\n      - 8951:8200\n", 0644));
  std::filesystem::create_directories(home_ / "config" / "keepctl");
  ASSERT_TRUE(writeFile((home_ / "config" / "keepctl" / "config.yaml").string(),
                        "stacks_dir: " + stacks.string() + "\n", 0644));
  const std::string meta = (stacks / "openbao" / "stack.yaml").string();

  // The answer is "n", so the flag must be recorded even when the user does not confirm having
  // saved the keys.
  ASSERT_TRUE(run("n\n").has_value());
  EXPECT_NE(readFile(meta).value_or("").find("has_recovery_keys: true"), std::string::npos);

  // An unreadable record is replaced rather than blocking the display.
  ASSERT_TRUE(writeFile(meta, "has_recovery_keys: [unterminated\n", 0644));
  // A different token for the second run: out_ still holds the first run's text, and only "t"
  // proves that this run showed its credentials too.
  server_.answer(route("POST /v1/sys/init"), 200, R"({"recovery_keys_base64":["k"],"root_token":"t"})");
  ASSERT_TRUE(run("n\n").has_value());
  // Compared as a whole, not searched, so that a leftover of the broken record would fail the
  // test.
  EXPECT_EQ(readFile(meta).value_or(""), "has_recovery_keys: true\n");
  EXPECT_NE(out_.str().find("║  Root Token: t\n"), std::string::npos);
}

}  // namespace
}  // namespace keepctl
