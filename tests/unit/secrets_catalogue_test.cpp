// The example .env catalogue compiled into the program.

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "session/example_envs.hpp"
#include "util/env_file.hpp"

namespace keepctl {
namespace {

using Plain = std::map<std::string, std::string>;

// Copies each embedded file into a plain map under its full path, so that the tests can compare
// values as ordinary strings. A file that does not parse fails the running test and is left out,
// while the others are still read. emplace keeps the first value of a repeated name, so a map's
// size is the number of distinct names.
std::map<std::string, Plain> parseCatalogue() {
  std::map<std::string, Plain> files;
  for (const auto& file : embeddedExampleEnvs()) {
    auto parsed = parseEnvLines(file.text);
    EXPECT_TRUE(parsed) << file.path << ": " << parsed.error().message();
    if (!parsed) continue;
    Plain values;
    for (const auto& [name, value] : *parsed) values.emplace(name, std::string(value.view()));
    files.emplace(std::string(file.path), std::move(values));
  }
  return files;
}

// The name is the part after .envs/examples/: "prod/n8n.env" finds ".envs/examples/prod/n8n.env".
// An unknown name fails the test and yields an empty map, so the caller can go on. The result may
// refer into files, which has to outlive it.
const Plain& file(const std::map<std::string, Plain>& files, const std::string& name) {
  // Static because a reference to it is returned: a local map would be gone by then.
  static const Plain none;
  auto it = files.find(".envs/examples/" + name);
  EXPECT_NE(it, files.end()) << name;
  return it == files.end() ? none : it->second;
}

// A missing key is reported and answered with "<missing>" instead of "", because some tests expect
// an empty value and must be able to tell it from an absent key.
std::string value(const std::map<std::string, Plain>& files, const std::string& name, const std::string& key) {
  const Plain& values = file(files, name);
  auto it = values.find(key);
  EXPECT_NE(it, values.end()) << name << " " << key;
  return it == values.end() ? "<missing>" : it->second;
}

TEST(Catalogue, EveryFileParsesToItsVariableCount) {
  const std::map<std::string, std::size_t> counts = {
      {".envs/examples/dev/docker-registry.env", 16},
      {".envs/examples/dev/go-api.env", 25},
      {".envs/examples/dev/laravel-app.env", 54},
      {".envs/examples/dev/nextjs-app.env", 23},
      {".envs/examples/dev/python-worker.env", 23},
      {".envs/examples/prod/authentik.env", 34},
      {".envs/examples/prod/grafana.env", 52},
      {".envs/examples/prod/laravel-app.env", 56},
      {".envs/examples/prod/n8n.env", 44},
      {".envs/examples/prod/postgres.env", 9},
      {".envs/examples/shared/smtp.env", 7},
  };
  auto files = parseCatalogue();
  std::map<std::string, std::size_t> got;
  for (const auto& [path, values] : files) got.emplace(path, values.size());
  // Comparing the whole maps also catches a file that was added, dropped or renamed, not just a
  // changed count.
  EXPECT_EQ(got, counts);
}

// Works on the raw text, so a file that does not parse is checked as well.
TEST(Catalogue, FilesUseLineFeedsOnlyAndOpenWithComments) {
  for (const auto& f : embeddedExampleEnvs()) {
    EXPECT_EQ(f.text.find('\r'), std::string_view::npos) << f.path;
    EXPECT_TRUE(f.text.starts_with("# ")) << f.path;
    EXPECT_TRUE(f.text.ends_with("\n")) << f.path;
  }
}

TEST(Catalogue, SharedServicesCarryOneCredential) {
  auto files = parseCatalogue();
  struct Group {
    const char* what;
    std::vector<std::pair<std::string, std::string>> members;
  };
  // Each pair is a file and a variable in it, and all pairs of a group have to hold the same
  // value, so changing one means changing the group. Grafana is not in the smtp host group because
  // its variable joins host and port; it is checked after the loop.
  const std::vector<Group> groups = {
      {"redis password",
       {{"prod/authentik.env", "AUTHENTIK_REDIS__PASSWORD"},
        {"prod/laravel-app.env", "REDIS_PASSWORD"},
        {"prod/n8n.env", "QUEUE_BULL_REDIS_PASSWORD"}}},
      {"smtp password",
       {{"prod/authentik.env", "AUTHENTIK_EMAIL__PASSWORD"},
        {"prod/grafana.env", "GF_SMTP_PASSWORD"},
        {"prod/laravel-app.env", "MAIL_PASSWORD"},
        {"prod/n8n.env", "N8N_SMTP_PASS"}}},
      {"smtp host",
       {{"prod/authentik.env", "AUTHENTIK_EMAIL__HOST"},
        {"prod/laravel-app.env", "MAIL_HOST"},
        {"prod/n8n.env", "N8N_SMTP_HOST"},
        {"shared/smtp.env", "SMTP_HOST"}}},
      {"authentik database password",
       {{"prod/authentik.env", "AUTHENTIK_POSTGRESQL__PASSWORD"}, {"prod/authentik.env", "POSTGRES_PASSWORD"}}},
      {"openai key", {{"dev/go-api.env", "OPENAI_API_KEY"}, {"dev/python-worker.env", "OPENAI_API_KEY"}}},
      {"stripe key", {{"dev/go-api.env", "STRIPE_SECRET_KEY"}, {"dev/nextjs-app.env", "STRIPE_SECRET_KEY"}}},
      {"stripe webhook",
       {{"dev/go-api.env", "STRIPE_WEBHOOK_SECRET"}, {"dev/nextjs-app.env", "STRIPE_WEBHOOK_SECRET"}}},
  };
  for (const auto& group : groups) {
    std::string first = value(files, group.members.front().first, group.members.front().second);
    // Without this a group whose values are all empty would pass, since they agree.
    EXPECT_FALSE(first.empty()) << group.what;
    for (const auto& [name, key] : group.members)
      EXPECT_EQ(value(files, name, key), first) << group.what << ": " << key;
  }

  std::string smtpHost = value(files, "shared/smtp.env", "SMTP_HOST");
  // With a host mail.test and a port 587 this would have to be mail.test:587.
  EXPECT_EQ(value(files, "prod/grafana.env", "GF_SMTP_HOST"),
            smtpHost + ":" + value(files, "shared/smtp.env", "SMTP_PORT"));
  // The shared relay's own file holds a different password from the services.
  EXPECT_NE(value(files, "shared/smtp.env", "SMTP_PASSWORD"), value(files, "prod/n8n.env", "N8N_SMTP_PASS"));
}

TEST(Catalogue, ValuesExerciseTheEnvSyntax) {
  auto files = parseCatalogue();
  struct Expect {
    const char* file;
    const char* key;
    const char* value;
  };
  // null and ${APP_NAME} are expected as literal text: parsing neither turns null into an empty
  // value nor fills in references. Spaces inside a value are kept.
  const Expect cases[] = {
      {"dev/laravel-app.env", "AWS_ACCESS_KEY_ID", ""},
      {"dev/laravel-app.env", "AWS_SECRET_ACCESS_KEY", ""},
      {"dev/laravel-app.env", "AWS_BUCKET", ""},
      {"dev/nextjs-app.env", "EMAIL_SERVER_USER", ""},
      {"dev/nextjs-app.env", "EMAIL_SERVER_PASSWORD", ""},
      {"dev/laravel-app.env", "REDIS_PASSWORD", "null"},
      {"dev/laravel-app.env", "MAIL_USERNAME", "null"},
      {"dev/laravel-app.env", "MAIL_PASSWORD", "null"},
      {"dev/laravel-app.env", "MAIL_ENCRYPTION", "null"},
      {"prod/laravel-app.env", "LOG_DEPRECATIONS_CHANNEL", "null"},
      {"dev/laravel-app.env", "MAIL_FROM_NAME", "${APP_NAME}"},
      {"prod/laravel-app.env", "VITE_REVERB_SCHEME", "${REVERB_SCHEME}"},
      {"prod/grafana.env", "GF_AUTH_GENERIC_OAUTH_SCOPES", "openid profile email"},
      {"prod/postgres.env", "POSTGRES_INITDB_ARGS", "--encoding=UTF8 --locale=C.UTF-8 --data-checksums"},
      // Unquoted: the closing quote of the expression is part of it.
      {"prod/grafana.env", "GF_AUTH_GENERIC_OAUTH_ROLE_ATTRIBUTE_PATH",
       "contains(groups, 'grafana-admins') && 'Admin' || 'Viewer'"},
  };
  for (const auto& c : cases) EXPECT_EQ(value(files, c.file, c.key), c.value) << c.file << " " << c.key;
  for (const char* name : {"dev/laravel-app.env", "prod/laravel-app.env"}) {
    for (const char* key : {"VITE_APP_NAME", "VITE_REVERB_APP_KEY", "VITE_REVERB_HOST", "VITE_REVERB_PORT"}) {
      // Only the opening of the reference is checked, so the test does not depend on which
      // variable it names.
      EXPECT_TRUE(value(files, name, key).starts_with("${")) << name << " " << key;
    }
  }
}

}  // namespace
}  // namespace keepctl
