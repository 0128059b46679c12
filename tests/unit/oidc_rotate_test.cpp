// rotate-oidc against a scripted server: the new secret, the update body and
// where the run stops when the configuration cannot be read.

#include <gtest/gtest.h>

#include <regex>

#include <nlohmann/json.hpp>

#include "oidc/rotate.hpp"
#include "server_support.hpp"
#include "terminal_support.hpp"

namespace keepctl {
namespace {

using testing::ConfigHome;
using testing::EnvGuard;
using testing::PtyConsole;
using testing::ScriptedHttp;

using testing::kServerAddr;

// Runs the OIDC secret rotation between a scripted HTTP server and a pseudo-terminal, then judges
// it by the requests sent, the text printed and the error returned. A test sets up its server
// answers and typed input before it starts the run, which uses both as it goes. With no token in
// the environment the path is: token prompt, GET of the configuration, a yes/no question if
// provider settings would be lost, POST with the new secret, then the question whether the secret
// has been pasted. The parameterized suites derive from one fixture, so they share its run and its
// isolated environment.
TEST(GenerateClientSecret, Is128LowerHexCharactersAndFreshEachTime) {
  Secret first = generateClientSecret();
  Secret second = generateClientSecret();
  // regex_match has to cover the whole string, so this fixes the length as well as the alphabet:
  // 128 hex digits, or 64 bytes.
  EXPECT_TRUE(std::regex_match(std::string(first.view()), std::regex("[0-9a-f]{128}")));
  EXPECT_NE(first, second);
}

class RotateOIDC : public ::testing::Test {
 protected:
  // With the clipboard off the secret goes to the terminal, where the tests can look for it. Tests
  // that need the clipboard, another server or another bound build their own Context.
  Result<> run() {
    Context ctx{pty_.console(), http_};
    return runRotateOIDC(ctx, RotateOIDCOptions{.addr = kServerAddr, .name = "", .clipboard = false});
  }
  ConfigHome home_;
  // No program can be found by its bare name, so a test never reaches a clipboard tool installed
  // on the host. The test that wants one puts its own folder in PATH.
  EnvGuard path_{"PATH", "/nonexistent"};
  // A token exported in the developer's shell would suppress the prompt, and the typed "s.admin"
  // would then answer the wrong question.
  EnvGuard token_{"BAO_TOKEN", std::nullopt};
  PtyConsole pty_;
  ScriptedHttp http_;
};

// A write replaces the whole configuration: every stored setting goes back
// as read, only the secret is new.
TEST_F(RotateOIDC, WritesBackWhatItReadWithTheNewSecret) {
  // Empty strings, an empty list, false and a nested object are here on purpose: a write that
  // skipped empty-looking values would fail the comparison below.
  const auto read = nlohmann::json::parse(R"({
      "oidc_discovery_url":"https://idp.test","oidc_client_id":"","default_role":"default",
      "bound_issuer":"https://idp.test","oidc_discovery_ca_pem":"-----BEGIN CERTIFICATE-----\nMIIB\n",
      "jwt_supported_algs":["RS256","ES256"],"oidc_response_mode":"form_post",
      "oidc_response_types":["code","id_token"],"provider_config":{"provider":"azure"},
      "jwks_url":"","jwt_validation_pubkeys":[],"namespace_in_state":false})");
  // The server's answer holds two members more than the expected body: a status and a null
  // certificate. Since expected is built from read, the test fails if either one is sent back.
  auto answer = read;
  answer["status"] = "valid";
  answer["jwks_ca_pem"] = nullptr;
  http_.answer(std::string("GET ") + kServerAddr + "/v1/auth/oidc/config", 200,
               nlohmann::json({{"request_id", "r"}, {"data", answer}}).dump());
  http_.answer(std::string("POST ") + kServerAddr + "/v1/auth/oidc/config", 204, "");
  // The provider settings are written back only once the operator says so.
  pty_.type("s.admin\ny\nok\n");
  ASSERT_TRUE(run());
  // Has to stop the test on failure, because the next line indexes the second request.
  ASSERT_EQ(http_.sent.size(), 2u);
  auto body = nlohmann::json::parse(http_.sent[1].body);
  // The secret is random, so it is taken from the body and put into the expected value. That alone
  // would accept an empty secret, which the length check below rules out.
  const std::string secret = body.value("oidc_client_secret", "");
  auto expected = read;
  expected["oidc_client_secret"] = secret;
  EXPECT_EQ(body, expected);
  EXPECT_EQ(secret.size(), 128u);
  for (const auto& sent : http_.sent) {
    EXPECT_EQ(sent.token(), "s.admin");
    EXPECT_GT(sent.timeout.count(), 0);
  }
  const std::string out = pty_.out.str();
  // Shown on the terminal; an answer other than done leaves it there.
  EXPECT_NE(out.find("  " + secret + "\n"), std::string::npos);
  // ESC[A moves the cursor up and begins each step of the erase, so its absence shows that no line
  // was wiped.
  EXPECT_EQ(out.find("\x1b[A"), std::string::npos);
  EXPECT_EQ(out.find("cleared"), std::string::npos);
}

// The read leaves out the provider's sensitive settings, so the write would
// reset them: said and asked first, and only a yes writes.
struct ProviderReset {
  const char* name;
  std::string providerConfig;  // the member as read
  std::string typed;           // after the token
  bool asked;
  bool written;
};

class RotateOIDCProviderReset : public RotateOIDC, public ::testing::WithParamInterface<ProviderReset> {};

TEST_P(RotateOIDCProviderReset, IsAskedFirstWithNoAsTheDefault) {
  const ProviderReset& c = GetParam();
  // providerConfig is pasted in as raw JSON, not as a quoted string, so a row can supply an object
  // or null.
  http_.answer(std::string("GET ") + kServerAddr + "/v1/auth/oidc/config", 200,
               R"({"data":{"oidc_discovery_url":"https://idp.test","provider_config":)" + c.providerConfig + "}}");
  http_.answer(std::string("POST ") + kServerAddr + "/v1/auth/oidc/config", 204, "");
  pty_.type("s.admin\n" + c.typed);
  auto result = run();
  const std::string out = pty_.out.str();
  const std::string question = "  Write the configuration anyway? [y/N] ";
  // Comparing two booleans checks both directions: the question must appear when expected and must
  // be absent otherwise.
  EXPECT_EQ(out.find(question) != std::string::npos, c.asked) << out;
  EXPECT_EQ(http_.sent.size(), c.written ? 2u : 1u);
  if (c.written) {
    EXPECT_TRUE(result) << result.error().message();
    if (c.asked) {
      EXPECT_LT(out.find(question), out.find("  OIDC secret rotated in OpenBao.\n"));
    }
    return;
  }
  ASSERT_FALSE(result);
  EXPECT_EQ(out.find("OIDC secret rotated"), std::string::npos);
  // End of input is an error of its own, not a no. This row returns early also because its
  // provider name lacks the escape sequence that the text below expects.
  if (c.typed.starts_with('\x04')) {
    EXPECT_EQ(result.error().message(), "no answer to \"Write the configuration anyway?\": end of input");
    return;
  }
  EXPECT_EQ(result.error().message(), "not rotated: the provider settings stay as they are; nothing changed");
  EXPECT_NE(out.find("\n  The OIDC configuration has provider settings (provider_config, provider 'gsuite\\x1b[2J').\n"
                     "  The server never shows their sensitive values (a service account key, for one),\n"
                     "  so this write cannot send them back: they would be reset.\n" +
                     question),
            std::string::npos)
      << out;
}

// The typed text must match the questions that come up: "y\nok\n" answers the provider question
// and then the done-question, while rows without provider settings give only "ok\n".
INSTANTIATE_TEST_SUITE_P(
    Table, RotateOIDCProviderReset,
    ::testing::Values(ProviderReset{"EnterKeepsThem", R"({"provider":"gsuite\u001b[2J","fetch_groups":true})", "\n",
                                    true, false},
                      ProviderReset{"NoKeepsThem", R"({"provider":"gsuite\u001b[2J"})", "n\n", true, false},
                      ProviderReset{"EndOfInput", R"({"provider":"gsuite"})", "\x04", true, false},
                      ProviderReset{"YesWrites", R"({"provider":"azure"})", "y\nok\n", true, true},
                      // The server reports an empty object when there are none.
                      ProviderReset{"NoneToLose", "{}", "ok\n", false, true},
                      ProviderReset{"NotAnObject", "null", "ok\n", false, true}),
    [](const auto& row) { return std::string(row.param.name); });

struct DoneAnswer {
  const char* typed;
  bool erased;
};

class RotateOIDCDone : public RotateOIDC, public ::testing::WithParamInterface<DoneAnswer> {};

// done in any case erases ten lines; anything else leaves the secret with a
// warning, never without a word.
TEST_P(RotateOIDCDone, ErasesOrWarns) {
  // Empty settings are valid and hold no provider_config, so the typed answer goes straight to the
  // done-question.
  http_.answer(std::string("GET ") + kServerAddr + "/v1/auth/oidc/config", 200, R"({"data":{}})");
  http_.answer(std::string("POST ") + kServerAddr + "/v1/auth/oidc/config", 200, "");
  pty_.type(std::string("s.admin\n") + GetParam().typed + "\n");
  ASSERT_TRUE(run());
  const std::string out = pty_.out.str();
  std::string erase;
  // Each pair moves up one line and clears it whole.
  for (int i = 0; i < 10; ++i) erase += "\x1b[A\x1b[2K";
  if (GetParam().erased) {
    // The prompt's closing ": " must be followed directly by the erase, as any line printed in
    // between would shift which ten lines are wiped.
    EXPECT_TRUE(out.ends_with(": " + erase + "  [secret cleared from terminal]\n")) << out;
  } else {
    EXPECT_EQ(out.find("\x1b[A"), std::string::npos) << out;
    EXPECT_TRUE(
        out.ends_with("  Type 'done' after pasting the secret: \n"
                      "  The secret is still in your terminal scrollback.\n"
                      "  Clear it once it is in your identity provider!\n"))
        << out;
  }
}

// Case and surrounding spaces do not matter, but the whole word does: " DONE " erases and "don"
// does not. The names carry the row index because typed texts such as "" or " DONE " are no valid
// test names.
INSTANTIATE_TEST_SUITE_P(Table, RotateOIDCDone,
                         ::testing::Values(DoneAnswer{"done", true}, DoneAnswer{"Done", true},
                                           DoneAnswer{" DONE ", true}, DoneAnswer{"", false}, DoneAnswer{"yes", false},
                                           DoneAnswer{"don", false}),
                         [](const auto& row) { return testing::numberedName(row.index, row.param.typed); });

// End of input (Ctrl-D) at the done-question: the secret stays on the screen
// with its warning, and the run fails naming the question.
TEST_F(RotateOIDC, NoAnswerToDoneErasesNothingAndFails) {
  http_.answer(std::string("GET ") + kServerAddr + "/v1/auth/oidc/config", 200, R"({"data":{}})");
  http_.answer(std::string("POST ") + kServerAddr + "/v1/auth/oidc/config", 200, "");
  // On a terminal, Ctrl-D means end of input only at the start of a line, hence the newline after
  // the token.
  pty_.type("s.admin\n\x04");
  auto result = run();
  ASSERT_FALSE(result);
  // The POST has already succeeded by now, so this error does not mean that the old secret is
  // still in force.
  EXPECT_EQ(result.error().message(), "no answer to \"Type 'done' after pasting the secret\": end of input");
  const std::string out = pty_.out.str();
  EXPECT_EQ(out.find("\x1b[A"), std::string::npos) << out;
  EXPECT_EQ(out.find("cleared"), std::string::npos) << out;
  EXPECT_TRUE(
      out.ends_with("  Type 'done' after pasting the secret: \n"
                    "  The secret is still in your terminal scrollback.\n"
                    "  Clear it once it is in your identity provider!\n"))
      << out;
}

// The clipboard program runs within the run's clipboard bound: one that hangs
// is given up then, and the secret is shown on the terminal instead.
TEST_F(RotateOIDC, HangingClipboardProgramIsGivenUpAtTheRunsBound) {
  testing::TempDir bin;
  // The script first drains its input, so the hang comes after the secret has been handed over. It
  // uses absolute paths because PATH will hold only this folder, and exec makes sleep the process
  // that was started instead of a child of the shell.
  testing::writeScript(bin, "pbcopy", "/bin/cat > /dev/null\nexec /bin/sleep 30\n");
  EnvGuard path("PATH", bin.path());
  http_.answer(std::string("GET ") + kServerAddr + "/v1/auth/oidc/config", 200, R"({"data":{}})");
  http_.answer(std::string("POST ") + kServerAddr + "/v1/auth/oidc/config", 204, "");
  pty_.type("s.admin\nok\n");
  Context ctx{pty_.console(), http_};
  ctx.bounds.clipboard = std::chrono::milliseconds(200);
  const auto begin = std::chrono::steady_clock::now();
  ASSERT_TRUE(runRotateOIDC(ctx, RotateOIDCOptions{.addr = kServerAddr, .name = "", .clipboard = true}));
  // Ten seconds lies between the 200 ms bound and the script's 30 s sleep: enough slack for a slow
  // machine, yet a run that waited for the script would fail.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
  const std::string secret = nlohmann::json::parse(http_.sent[1].body).value("oidc_client_secret", "");
  const std::string out = pty_.out.str();
  EXPECT_NE(out.find("  Clipboard unavailable \u2014 falling back to terminal display.\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  " + secret + "\n"), std::string::npos);
}

TEST_F(RotateOIDC, TakesBaoTokenInsteadOfAskingAndChecksItFirst) {
  EnvGuard env("BAO_TOKEN", "s.env");
  // The ttl is in seconds: 600 is what the output below reports as "expires in 10m".
  http_.answer(std::string("GET ") + kServerAddr + "/v1/auth/token/lookup-self", 200, R"({"data":{"ttl":600}})");
  http_.answer(std::string("GET ") + kServerAddr + "/v1/auth/oidc/config", 200, R"({"data":{}})");
  http_.answer(std::string("POST ") + kServerAddr + "/v1/auth/oidc/config", 204, "");
  // No token is typed, so this line answers the done-question.
  pty_.type("ok\n");
  ASSERT_TRUE(run());
  // The token lookup, the read and the write.
  ASSERT_EQ(http_.sent.size(), 3u);
  for (const auto& sent : http_.sent) EXPECT_EQ(sent.token(), "s.env");
  EXPECT_EQ(pty_.out.str().find("OpenBao token: "), std::string::npos);
  EXPECT_NE(pty_.out.str().find("  Using token from BAO_TOKEN (expires in 10m)\n"), std::string::npos);

  // Refused: the run stops before reading or changing anything.
  ScriptedHttp refusing;
  refusing.answer(std::string("GET ") + kServerAddr + "/v1/auth/token/lookup-self", 403,
                  R"({"errors":["permission denied"]})");
  // The same terminal serves again with nothing more typed, since the token comes from the
  // environment and the run fails before any question.
  Context ctx{pty_.console(), refusing};
  auto result = runRotateOIDC(ctx, RotateOIDCOptions{.addr = kServerAddr, .name = "", .clipboard = false});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "invalid token from BAO_TOKEN: HTTP 403: [permission denied] (unset BAO_TOKEN to sign in at the prompt)");
  EXPECT_EQ(refusing.sent.size(), 1u);
}

struct RotateFailure {
  const char* name;
  long readStatus;
  std::string readBody;
  // Matters only in a row whose read succeeds; the others carry 204 as a filler.
  long updateStatus;
  std::string message;
  std::size_t requests;
};

class RotateOIDCFailure : public RotateOIDC, public ::testing::WithParamInterface<RotateFailure> {};

TEST_P(RotateOIDCFailure, StopsAtTheStep) {
  const RotateFailure& c = GetParam();
  http_.answer(std::string("GET ") + kServerAddr + "/v1/auth/oidc/config", c.readStatus, c.readBody);
  http_.answer(std::string("POST ") + kServerAddr + "/v1/auth/oidc/config", c.updateStatus,
               R"({"errors":["error checking oidc discovery URL"]})");
  // Only the token is typed, as each row has to fail before the done-question.
  pty_.type("s.admin\n");
  auto result = run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), c.message);
  EXPECT_EQ(http_.sent.size(), c.requests);
}

TEST_F(RotateOIDC, ALostUpdateAnswerSaysTheServerMayHoldAnUnseenSecret) {
  http_.answer(std::string("GET ") + kServerAddr + "/v1/auth/oidc/config", 200, R"({"data":{}})");
  // No HTTP answer comes back at all, so the client cannot tell whether the write took effect.
  http_.refuse(std::string("POST ") + kServerAddr + "/v1/auth/oidc/config");
  pty_.type("s.admin\n");
  auto result = run();
  ASSERT_FALSE(result);
  // Only the prefix is compared, because the rest is the transport's own wording.
  EXPECT_TRUE(result.error().message().starts_with("updating OIDC config: ")) << result.error().message();
  EXPECT_NE(pty_.out.str().find("  The server may already hold a new client secret that was never shown,\n"
                                "  so OIDC sign-in may fail. Run 'keepctl rotate-oidc' again to get one.\n"),
            std::string::npos)
      << pty_.out.str();
  // A refusal is an answer: the old secret stands and nothing more is said.
  ScriptedHttp refusing;
  refusing.answer(std::string("GET ") + kServerAddr + "/v1/auth/oidc/config", 200, R"({"data":{}})");
  refusing.answer(std::string("POST ") + kServerAddr + "/v1/auth/oidc/config", 500, R"({"errors":["storage"]})");
  // A fresh terminal is needed: pty_ already holds the warning from the first run, and the check
  // below is that it does not appear.
  PtyConsole pty;
  pty.type("s.admin\n");
  Context ctx{pty.console(), refusing};
  ASSERT_FALSE(runRotateOIDC(ctx, RotateOIDCOptions{.addr = kServerAddr, .name = "", .clipboard = false}));
  EXPECT_EQ(pty.out.str().find("never shown"), std::string::npos);
}

// The request count shows where a run stopped: 1 means the read or its parsing failed and nothing
// was written, 2 means the update was sent and refused. Null under data is an error, while an
// empty object counts as settings and goes on to the write.
INSTANTIATE_TEST_SUITE_P(
    Table, RotateOIDCFailure,
    ::testing::Values(RotateFailure{"Forbidden", 403, R"({"errors":["permission denied"]})", 204,
                                    "reading OIDC config: HTTP 403: [permission denied]", 1},
                      RotateFailure{"NotJSON", 200, "<html>", 204, "parsing OIDC config: invalid JSON", 1},
                      // Written back, nothing would reset every setting.
                      RotateFailure{"NoSettings", 200, R"({"data":null})", 204,
                                    "parsing OIDC config: no settings under data", 1},
                      RotateFailure{"UpdateRefused", 200, R"({"data":{}})", 400,
                                    "updating OIDC config: HTTP 400: [error checking oidc discovery URL]", 2}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace keepctl
