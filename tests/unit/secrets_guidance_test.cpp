// Secret paths and the usage guidance printed after the writes.

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "secrets/guidance.hpp"
#include "test_support.hpp"

namespace keepctl {
namespace {

struct PathCase {
  const char* organization;
  const char* project;
  const char* environment;
  const char* path;
};

class SecretPathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(SecretPathTest, JoinsAndCleans) {
  const PathCase& c = GetParam();
  EXPECT_EQ(buildSecretPath(c.organization, c.project, c.environment), c.path)
      << c.organization << " " << c.project << " " << c.environment;
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, SecretPathTest,
    ::testing::Values(PathCase{"project-first", "myapp", "prod", "stacks/myapp/prod"},
                      PathCase{"env-first", "myapp", "prod", "prod/myapp"},
                      PathCase{"", "myapp", "prod", "prod/myapp"},
                      PathCase{"Project-First", "myapp", "prod", "prod/myapp"},
                      PathCase{"something-else", "shop", "Prod", "Prod/shop"},
                      PathCase{"project-first", "", "prod", "stacks/prod"},
                      PathCase{"env-first", "", "", ""},
                      PathCase{"env-first", "shop", "", "shop"},
                      PathCase{"env-first", "shop", "a//b/", "a/b/shop"},
                      PathCase{"env-first", "shop", "./prod", "prod/shop"},
                      PathCase{"project-first", "shop", "../prod", "stacks/prod"},
                      PathCase{"env-first", "shop", "/prod", "prod/shop"}),
    [](const auto& p) {
      const PathCase& c = p.param;
      return testing::numberedName(p.index, std::string(c.organization) + "_" + c.project + "_" + c.environment);
    });

std::string guidance(std::string_view organization, std::string_view project,
                     const std::vector<std::string>& environments) {
  std::ostringstream out, err;
  Console console(-1, out, err);
  printUsageGuidance(console, organization, project, environments);
  EXPECT_TRUE(err.str().empty());
  return out.str();
}

// Everything up to the environments table; S stands for the first environment's path.
std::string commonPart(const std::string& s) {
  std::string text = R"GOLDEN(── Quick Reference ──

  Read a single secret:
    bao kv get -field=DATABASE_URL secret/S

  List all keys:
    bao kv get secret/S

  Update a secret:
    bao kv patch secret/S KEY=new-value

  Export as .env:
    bao kv get -format=json secret/S | \
      jq -r '.data.data | to_entries[] | "\(.key)=\(.value)"' > .env

── Integration Patterns ──

  Choose how your stack consumes these secrets:

  1) Sidecar agent (strongest — auto-rotation, no .env on disk)

     Add to your docker-compose.yml:

       services:
         bao-agent:
           image: openbao/openbao:2.5.1
           command: agent -config=/config/agent.hcl
           volumes:
             - ./.bao:/config:ro
             - secrets-vol:/secrets
         your-app:
           env_file: /secrets/.env
           depends_on: [bao-agent]

     The agent renders secret/S into /secrets/.env
     and re-renders on change (within 5 minutes by default).

  2) Wrapper script (simple — generates .env before compose up)

     One-liner to generate .env and start your stack:

       bao kv get -format=json secret/S | \
         jq -r '.data.data | to_entries[] | "\(.key)=\(.value)"' > .env && \
         docker compose up -d

     Rotate a secret and restart:
       bao kv patch secret/S DATABASE_PASSWORD="chg-word"
       # re-run the one-liner above

  3) Keep .env (minimal change — harden what you have)

     Secrets are now backed up in OpenBao. Harden the .env:

       chmod 600 .env
       echo '.env' >> .gitignore

     Replace a single variable from OpenBao:
       NEW_VAL=$(bao kv get -field=API_KEY secret/S)
       sed -i "s/^API_KEY=.*/API_KEY=$NEW_VAL/" .env

)GOLDEN";
  for (std::size_t at = text.find("secret/S"); at != std::string::npos; at = text.find("secret/S", at)) {
    text.replace(at + 7, 1, s);
    at += 7 + s.size();
  }
  return text;
}

TEST(UsageGuidance, OneEnvironmentHasNoTable) {
  EXPECT_EQ(guidance("project-first", "myapp", {"prod"}),
            commonPart("stacks/myapp/prod") + "  Run 'keepctl secrets-init' again for another project.\n");
}

TEST(UsageGuidance, SeveralEnvironmentsListEachPath) {
  EXPECT_EQ(guidance("env-first", "shop", {"prod", "dev", "staging"}),
            commonPart("prod/shop") +
                "── Your Environments ──\n"
                "\n"
                "  prod        secret/prod/shop\n"
                "  dev         secret/dev/shop\n"
                "  staging     secret/staging/shop\n"
                "\n"
                "  Run 'keepctl secrets-init' again for another project.\n");
}

TEST(UsageGuidance, LongAndWideNamesAreNotCut) {
  std::string text = guidance("unknown-layout", "shop", {"production-eu", "prüfung", "dev"});
  EXPECT_NE(text.find("  production-eu  secret/production-eu/shop\n"), std::string::npos);
  // Padding counts characters, so the two-byte ü pads like one letter.
  EXPECT_NE(text.find("  prüfung     secret/prüfung/shop\n"), std::string::npos);
  EXPECT_NE(text.find("bao kv get secret/production-eu/shop\n"), std::string::npos);
}

}  // namespace
}  // namespace keepctl
