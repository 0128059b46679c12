// The host checks before deploy writes anything: what a failed check quotes
// from the program that failed it.

#include <string>

#include <gtest/gtest.h>

#include "stack/deploy_preflight.hpp"
#include "stackdir/plan.hpp"
#include "test_support.hpp"

namespace keepctl {
namespace {

using testing::EnvGuard;
using testing::TempDir;

constexpr char kBanner[] = "echo 'Client: Docker Engine - Community'; echo ' Version:           27.3.1'";
constexpr char kComplaint[] =
    "echo 'Cannot connect to the Docker daemon at unix:///var/run/docker.sock. Is the docker daemon running?' >&2";

struct QuoteCase {
  const char* name;
  std::string version;  // what `docker version` does; every other call succeeds
  std::string quoted;   // what the error says after "'docker version': "
};

class HostCheckQuote : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(HostCheckQuote, IsTheLastLineOfStandardErrorWhateverTheOrder) {
  TempDir bin;
  testing::writeScript(bin, "docker", "if [ \"$1\" = version ]; then\n" + GetParam().version + "\nfi\nexit 0\n");
  EnvGuard path("PATH", bin.path() + ":/usr/bin:/bin");
  StackPlan plan{.name = "", .dir = bin / "openbao", .port = 8951, .siteURL = "https://s"};

  SystemHost host;
  auto checked = checkHost(host, plan, {});
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message(),
            "Docker is not answering ('docker version': " + GetParam().quoted +
                "): start it with 'sudo systemctl start docker', or run keepctl with sudo if this user may not use "
                "Docker");
}

const std::string kDaemonDown =
    "exit status 1: Cannot connect to the Docker daemon at unix:///var/run/docker.sock. Is the docker daemon "
    "running?";

INSTANTIATE_TEST_SUITE_P(
    Table, HostCheckQuote,
    ::testing::Values(
        // The pause puts the streams' arrival in a known order.
        QuoteCase{"StdoutThenStderr", std::string(kBanner) + "; sleep 0.2; " + kComplaint + "; exit 1", kDaemonDown},
        QuoteCase{"StderrThenStdout", std::string(kComplaint) + "; sleep 0.2; " + kBanner + "; exit 1", kDaemonDown},
        QuoteCase{"StderrEndsInBlankLines",
                  std::string(kBanner) + "; " + kComplaint + "; echo >&2; echo ' ' >&2; exit 1", kDaemonDown},
        // Only when standard error is empty does standard output stand in.
        QuoteCase{"StdoutAlone", std::string(kBanner) + "; exit 1", "exit status 1: Version:           27.3.1"},
        QuoteCase{"Nothing", "exit 3", "exit status 3"}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace keepctl
