// Example secrets from the catalogue, and the root token rotation dialogue.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "oidc/example_secrets.hpp"
#include "oidc/root_token.hpp"
#include "server_support.hpp"
#include "terminal_support.hpp"

namespace keepctl {
namespace {

using testing::PlainConsole;
using testing::PtyConsole;
using testing::ScriptedHttp;

using testing::kServerAddr;

// Pins the embedded catalogue, in iteration order. A set added or removed there changes this list
// and also the counts of eleven in the write and delete test below.
TEST(ExampleSecrets, TheCatalogueGivesElevenNamedSets) {
  auto examples = loadExampleSecrets(embeddedExampleEnvs());
  std::vector<std::string> names;
  for (const auto& [name, variables] : examples) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"dev/docker-registry", "dev/go-api", "dev/laravel-app", "dev/nextjs-app",
                                             "dev/python-worker", "prod/authentik", "prod/grafana", "prod/laravel-app",
                                             "prod/n8n", "prod/postgres", "shared/smtp"}));
  EXPECT_EQ(examples.at("prod/postgres").size(), 9u);
}

TEST(ExampleSecrets, FilesWithoutVariablesOrOutsideEnvAreLeftOut) {
  // Names lose the ".envs/examples/" prefix and the ".env" ending. README.md is dropped for its
  // ending although it holds an assignment, and empty.env because a comment is no variable.
  // other/b.env lacks the prefix and is still taken, under its own path.
  const ExampleEnvFile files[] = {{".envs/examples/dev/a.env", "A=1\n"},
                                  {".envs/examples/dev/empty.env", "# nothing\n"},
                                  {".envs/examples/README.md", "B=2\n"},
                                  {"other/b.env", "B=2\n"}};
  auto examples = loadExampleSecrets(files);
  ASSERT_EQ(examples.size(), 2u);
  EXPECT_TRUE(examples.contains("dev/a"));
  EXPECT_TRUE(examples.contains("other/b"));
}

TEST(ExampleSecrets, WritesEveryExampleAndReportsWhetherAnyLanded) {
  PlainConsole console;
  ScriptedHttp http;
  Context ctx{console.console(), http, embeddedExampleEnvs()};
  // Eleven refusals, one per set: the result is false, yet every set must have been tried.
  for (int i = 0; i < 11; ++i) http.answer(404, R"({"errors":["no handler for route"]})");
  EXPECT_FALSE(writeExampleSecrets(ctx, kServerAddr, "s.root"));
  ASSERT_EQ(http.sent.size(), 11u);

  http.sent.clear();
  // Just one set gets a scripted answer this time. A single write that lands is enough for true,
  // and the failures of the others must not keep it from being sent.
  http.answer(std::string("POST ") + kServerAddr + "/v1/secret/data/examples/shared/smtp", 200, "{}");
  EXPECT_TRUE(writeExampleSecrets(ctx, kServerAddr, "s.root"));
  auto smtp = http.to(std::string(kServerAddr) + "/v1/secret/data/examples/shared/smtp");
  ASSERT_EQ(smtp.size(), 1u);
  // The KV version 2 API takes the variables wrapped in a "data" member, hence the extra step
  // before counting them.
  EXPECT_EQ(nlohmann::json::parse(smtp[0].body)["data"].size(), 7u);
  EXPECT_EQ(smtp[0].token(), "s.root");

  http.sent.clear();
  for (int i = 0; i < 11; ++i) http.answer(204, "");
  // The return value is the number of sets not removed, so 0 means all are gone. Removal goes to
  // the metadata path, not the data path used for writing: in KV version 2 that deletes every
  // version of the secret, where the data path would only mark the latest as deleted.
  EXPECT_EQ(deleteExampleSecrets(ctx, kServerAddr, "s.root"), 0u);
  ASSERT_EQ(http.sent.size(), 11u);
  EXPECT_EQ(http.sent.back().method, "DELETE");
  EXPECT_EQ(http.sent.back().url, std::string(kServerAddr) + "/v1/secret/metadata/examples/shared/smtp");

  // A refused or unanswered removal is counted, so it cannot read as done.
  http.sent.clear();
  // One lost connection, nine removals and one HTTP 500 make up the eleven requests, so two are
  // left: 1 + 1. The 500 is answered last, which shows that the first failure did not end the
  // loop.
  http.failNext("connection reset");
  for (int i = 0; i < 9; ++i) http.answer(204, "");
  http.answer(500, R"({"errors":["internal error"]})");
  EXPECT_EQ(deleteExampleSecrets(ctx, kServerAddr, "s.root"), 2u);
  // Covers all four calls above: failures are reported through the return values, with nothing
  // printed to the output.
  EXPECT_EQ(console.out.str(), "");
}

// Runs the rotation on a pseudo-terminal. The console and the server script live as long as the
// test, so output and requests pile up over several runs unless the test clears them.
class RootTokenRotation : public ::testing::Test {
 protected:
  // Types the answers before the rotation starts, so they are already waiting when the question
  // comes. The result is the token to go on with: the new one after a confirmed save, otherwise
  // the old one.
  Result<Secret> run(std::string_view answers) {
    pty_.type(answers);
    Context ctx{pty_.console(), http_};
    return rotateRootToken(ctx, kServerAddr, old_);
  }
  const Secret old_{"s.old"};
  PtyConsole pty_;
  ScriptedHttp http_;
};

TEST_F(RootTokenRotation, ConfirmedSaveErasesAndRevokesTheOldToken) {
  // Answers are used in order: the first is for creating the token, the second for revoking the
  // old one.
  http_.answer(200, R"({"auth":{"client_token":"s.new","policies":["root"]},"data":null})");
  http_.answer(204, "");
  auto token = run("y\n");
  ASSERT_TRUE(token);
  EXPECT_EQ(token->view(), "s.new");
  ASSERT_EQ(http_.sent.size(), 2u);
  // Compared as text, so member order counts. no_parent matters for the next step: revoking a
  // token also revokes its children, so a new token made as a child of the old one would die with
  // it.
  EXPECT_EQ(http_.sent[0].body, R"({"policies":["root"],"no_parent":true,"display_name":"root"})");
  EXPECT_EQ(http_.sent[0].token(), "s.old");
  EXPECT_EQ(http_.sent[1].url, std::string(kServerAddr) + "/v1/auth/token/revoke");
  // The new token authorises the revocation, and the old one appears only in the body as the token
  // to revoke.
  EXPECT_EQ(http_.sent[1].token(), "s.new");
  EXPECT_EQ(http_.sent[1].body, R"({"token":"s.old"})");
  // Ten times "up one line, clear it", from the prompt line back over the display. If the display
  // gains or loses a line, this count has to follow. The erase comes straight after "[y/N] "
  // because the typed answer is echoed by the terminal, not written by the program.
  std::string erase;
  for (int i = 0; i < 10; ++i) erase += "\x1b[A\x1b[2K";
  EXPECT_NE(pty_.out.str().find("║  New Root Token: s.new\n"), std::string::npos);
  EXPECT_NE(pty_.out.str().find("[y/N] " + erase +
                                "  [new token cleared from terminal]\n"
                                "  Old root token revoked. New token is active.\n"),
            std::string::npos);
}

// The new token is the only admin credential here: anything but a yes,
// a bare Enter included, keeps it on the screen and the old one valid.
TEST_F(RootTokenRotation, AnythingButYesKeepsTheOldToken) {
  // An unclear answer such as "maybe" counts as no and is not asked again. The single request is
  // the creation: no revocation follows.
  for (const char* answer : {"n\n", "\n", "maybe\n"}) {
    http_.sent.clear();
    pty_.out.str("");
    http_.answer(200, R"({"auth":{"client_token":"s.new"}})");
    auto token = run(answer);
    ASSERT_TRUE(token) << answer;
    EXPECT_EQ(token->view(), "s.old") << answer;
    EXPECT_EQ(http_.sent.size(), 1u) << answer;
    EXPECT_EQ(pty_.out.str().find("\x1b[A"), std::string::npos) << answer;
    EXPECT_NE(pty_.out.str().find("Have you saved the new root token? [y/N] "), std::string::npos);
    EXPECT_TRUE(pty_.out.str().ends_with("  Old root token is still active (not revoked).\n")) << answer;
  }
}

// End of input (Ctrl-D) at the saved-question: nothing erased or revoked,
// the warning says both tokens are active, and the run fails.
TEST_F(RootTokenRotation, NoAnswerErasesNothingAndFails) {
  http_.answer(200, R"({"auth":{"client_token":"s.new"}})");
  // Ctrl-D on an empty line is end of input to a terminal. Unlike a bare Enter, which returns the
  // old token as a success, it must come back as an error.
  auto token = run("\x04");
  ASSERT_FALSE(token);
  EXPECT_TRUE(token.error().is(ErrorKind::NoAnswer));
  EXPECT_EQ(token.error().message(), "no answer to \"Have you saved the new root token?\": end of input");
  EXPECT_EQ(http_.sent.size(), 1u);
  EXPECT_EQ(pty_.out.str().find("\x1b[A"), std::string::npos);
  EXPECT_EQ(pty_.out.str().find("cleared"), std::string::npos);
  EXPECT_TRUE(pty_.out.str().ends_with("  Old root token is still active (not revoked).\n"));
}

// With standard output a pipe and no controlling terminal, a new token
// could be seen by nobody: refused before the server is asked for one.
TEST(RootTokenRotationWithoutTerminal, RefusesBeforeAnyRequest) {
  // The write end of a pipe serves as the output descriptor, so it is not a terminal. Both passes
  // of the loop share it and differ in the flag alone.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::ostringstream out;
  for (bool flag : {false, true}) {
    ScriptedHttp http;
    // Queued for the refused pass as well, so the empty request list there proves that the refusal
    // came before any request.
    http.answer(200, R"({"auth":{"client_token":"s.new"}})");
    testing::PipeInput input("n\n");
    Console console(input.fd(), out, out, {.outputFd = fds[1], .controllingTerminal = ""});
    if (flag) console.sendOneTimeToStandardOutput();
    Context ctx{console, http};
    auto token = rotateRootToken(ctx, kServerAddr, Secret("s.old"));
    if (flag) {
      // --credentials-to-stdout: shown there, and not saved, so the old token stays.
      ASSERT_TRUE(token) << token.error().message();
      EXPECT_EQ(token->view(), "s.old");
      EXPECT_EQ(http.sent.size(), 1u);
    } else {
      ASSERT_FALSE(token);
      EXPECT_EQ(token.error().message(),
                "no terminal to show the new root token on: run this in a terminal, or pass "
                "--credentials-to-stdout to write them to standard output");
      EXPECT_TRUE(http.sent.empty());
    }
  }
  ::close(fds[0]);
  ::close(fds[1]);
}

// A failed revocation is a warning, not an error: the operator has confirmed saving the new token,
// so that is the one returned, although the old one may still work.
TEST_F(RootTokenRotation, RefusedRevocationWarnsAndKeepsTheNewToken) {
  http_.answer(200, R"({"auth":{"client_token":"s.new"}})");
  http_.answer(403, R"({"errors":["permission denied"]})");
  auto token = run("y\n");
  ASSERT_TRUE(token);
  EXPECT_EQ(token->view(), "s.new");
  EXPECT_TRUE(
      pty_.out.str().ends_with("  Warning: old token revocation returned HTTP 403.\n"
                               "  Both tokens may be active. Revoke the old one manually.\n"));
}

// The order of the three runs matters because their output accumulates. The two answered failures
// come first and must leave no "may have made" notice; only then does the lost connection add it.
// Nothing is typed, since each run fails before the question.
TEST_F(RootTokenRotation, CreateFailures) {
  http_.answer(403, R"({"errors":["permission denied"]})");
  EXPECT_EQ(run("").error().message(), "creating new root token: HTTP 403: [permission denied]");
  http_.answer(200, R"({"auth":null})");
  EXPECT_EQ(run("").error().message(), "no token in response");
  EXPECT_EQ(pty_.out.str().find("may have made"), std::string::npos);
  http_.failNext("connection refused");
  EXPECT_EQ(run("").error().message(), "creating new root token: connection refused");
  // Without an answer the operator learns that an unseen token may exist.
  EXPECT_TRUE(
      pty_.out.str().ends_with("  The server may have made a new root token before its answer was lost.\n"
                               "  Nobody has seen it: revoke it (bao list auth/token/accessors finds it).\n"))
      << pty_.out.str();
}

}  // namespace
}  // namespace keepctl
