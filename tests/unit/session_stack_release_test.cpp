// A stack's release, read from its server or else its Compose file, and the
// texts that mark a release on a line whose support has ended.

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "server_support.hpp"
#include "session/stack_release.hpp"
#include "terminal_support.hpp"

namespace keepctl {
namespace {

using testing::PlainConsole;
using testing::ScriptedHttp;
using testing::TempDir;

constexpr std::chrono::sys_days kToday{std::chrono::year{2027} / 1 / 4};

StackInfo stackIn(const TempDir& dir, std::string name, const std::string& compose) {
  std::ofstream(dir.path() + "/docker-compose.yml") << compose;
  return StackInfo{.name = std::move(name), .dir = dir.path(), .port = 8951, .containerName = "", .siteURL = ""};
}

// The server's word first; the Compose file only when the server said nothing.
TEST(StackRelease, TheServersVersionElseTheComposeFilesTag) {
  TempDir dir;
  const StackInfo stack = stackIn(dir, "dev", "services:\n  openbao:\n    image: openbao/openbao:2.6.1\n");
  struct Case {
    std::optional<std::string_view> reported;
    const StackInfo* stack;
    std::string version;
    ReleaseSource source;
  };
  const Case cases[] = {
      {"2.7.2", &stack, "2.7.2", ReleaseSource::Server},
      {std::nullopt, &stack, "2.6.1", ReleaseSource::ComposeFile},
      // An answer that names no version (not JSON, say) counts as none.
      {"", &stack, "2.6.1", ReleaseSource::ComposeFile},
      {std::nullopt, nullptr, "", ReleaseSource::None},
  };
  for (const Case& c : cases) {
    const StackRelease release = stackRelease(c.reported, c.stack);
    EXPECT_EQ(release.version, c.version);
    EXPECT_EQ(release.source, c.source) << c.version;
  }
  EXPECT_EQ(releaseSourceName(ReleaseSource::Server), "server");
  EXPECT_EQ(releaseSourceName(ReleaseSource::ComposeFile), "compose_file");

  TempDir other;
  const StackInfo noImage = stackIn(other, "x", "services:\n  web:\n    image: nginx:1\n");
  EXPECT_EQ(stackRelease(std::nullopt, &noImage).source, ReleaseSource::None);
}

TEST(MarkedRelease, NamesTheDayAndTheUpgradeCommand) {
  StackInfo dev;
  dev.name = "dev";
  const StackInfo root;
  const LineEnd ended{.line = "2.5", .since = "2026-07-14"};
  EXPECT_EQ(markedRelease("2.5.1", ended, &dev), "2.5.1 (end of life since 2026-07-14: keepctl upgrade --name dev)");
  EXPECT_EQ(markedRelease("2.5.1", ended, &root), "2.5.1 (end of life since 2026-07-14: keepctl upgrade --name root)");
  EXPECT_EQ(markedRelease("2.5.1", ended, nullptr), "2.5.1 (end of life since 2026-07-14)");
  EXPECT_EQ(markedRelease("2.7.2\x1b[2J", std::nullopt, &dev), "2.7.2\\x1b[2J");
  EXPECT_EQ(lineEndedText(ended), "the 2.5 line reached its end of life on 2026-07-14");
  EXPECT_EQ(lineEndedText({.line = "2.4", .since = "before 2026-07-14"}),
            "the 2.4 line reached its end of life before 2026-07-14");
}

// One line, from the server's answer, else the stack's Compose file when
// the server does not answer; none for a maintained line.
TEST(WarnIfLineEnded, OneLineWithTheUpgradeCommand) {
  TempDir dir;
  const StackInfo stack = stackIn(dir, "dev", "services:\n  openbao:\n    image: openbao/openbao:2.6.1\n");
  const std::string addr = "http://127.0.0.1:8951";
  struct Case {
    std::optional<std::string> version;  // what seal-status reports; nullopt: no answer
    bool withStack;
    std::string expected;
  };
  const std::string dated = "the 2.6 line reached its end of life on 2026-09-23";
  const Case cases[] = {
      {"2.6.1", true,
       "  Warning: this server runs OpenBao 2.6.1; " + dated + ". Upgrade it: keepctl upgrade --name dev\n"},
      {std::nullopt, true,
       "  Warning: this server runs OpenBao 2.6.1; " + dated + ". Upgrade it: keepctl upgrade --name dev\n"},
      {"2.7.2", true, ""},
      {"2.6.1", false,
       "  Warning: this server runs OpenBao 2.6.1; " + dated + ". Upgrade it to a maintained release, such as " +
           std::string(kDefaultRelease) + ".\n"},
      {std::nullopt, false, ""},
  };
  for (const Case& c : cases) {
    ScriptedHttp http;
    if (c.version) {
      http.answer("GET " + addr + "/v1/sys/seal-status", 200,
                  R"({"initialized":true,"version":")" + *c.version + "\"}");
    }
    PlainConsole console;
    Context ctx{console.console(), http};
    ctx.today = [] { return kToday; };
    const Target target{.stack = c.withStack ? std::optional(stack) : std::nullopt, .addr = addr};
    EXPECT_EQ(warnIfLineEnded(ctx, target), !c.expected.empty());
    EXPECT_EQ(console.out.str(), c.expected) << c.version.value_or("no answer");
    ASSERT_EQ(http.sent.size(), 1U);
    EXPECT_EQ(http.sent[0].timeout, ctx.bounds.statusProbe);
  }
}

}  // namespace
}  // namespace keepctl
