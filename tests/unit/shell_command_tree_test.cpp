// Every flag of every command lands in its own field of the options value its
// workflow is given, and each run starts from the defaults again.

#include <functional>
#include <tuple>

#include <gtest/gtest.h>

#include "server_support.hpp"
#include "shell/cli.hpp"
#include "shell/command_tree.hpp"
#include "shell/find.hpp"
#include "terminal_support.hpp"
#include "test_support.hpp"

namespace keepctl {
namespace {

using keepctl::testing::EnvGuard;
using keepctl::testing::PipeInput;
using keepctl::testing::ScriptedHttp;
using keepctl::testing::TempDir;
using keepctl::testing::TestConsole;

// The options each workflow was last given, in place of running it.
struct Recorded {
  // Each value stays empty until its workflow runs, which separates a workflow that was never
  // called from one called with defaults. A later run replaces the earlier value.
  std::optional<SetupOIDCOptions> setupOIDC;
  std::optional<DeployOptions> deploy;
  std::optional<InitOptions> init;
  std::optional<RotateOIDCOptions> rotateOIDC;
  std::optional<SecretsInitOptions> secretsInit;
  std::optional<StatusOptions> status;
  std::optional<UpgradeOptions> upgrade;
  std::optional<RemoveOptions> remove;
  std::optional<LogsOptions> logs;
  std::optional<BackupOptions> backup;
  std::optional<RestoreOptions> restore;
  // Counts runs across all the workflows, so a test can notice a second workflow running, or none
  // at all.
  int runs = 0;
};

// The pointer to member picks the field, so one template serves all the workflows and the compiler
// deduces the options type from the field.
template <class Options>
Workflow<Options> recordInto(Recorded& recorded, std::optional<Options> Recorded::*field) {
  // The record is captured by reference and has to outlive the workflow; the member pointer is
  // copied, since the parameter is gone once this function returns.
  return [&recorded, field](Context&, const Options& options) -> Result<> {
    // Stores a copy, so what was recorded stays the same whatever the tree does to its own options
    // afterwards.
    recorded.*field = options;
    ++recorded.runs;
    return {};
  };
}

Workflows recorders(Recorded& recorded) {
  // Designated initialisers must follow the order in which Workflows declares its members, so a
  // new entry has to go in at its matching place.
  return {.setupOIDC = recordInto(recorded, &Recorded::setupOIDC),
          .deploy = recordInto(recorded, &Recorded::deploy),
          .init = recordInto(recorded, &Recorded::init),
          .rotateOIDC = recordInto(recorded, &Recorded::rotateOIDC),
          .secretsInit = recordInto(recorded, &Recorded::secretsInit),
          .status = recordInto(recorded, &Recorded::status),
          .upgrade = recordInto(recorded, &Recorded::upgrade),
          .remove = recordInto(recorded, &Recorded::remove),
          .logs = recordInto(recorded, &Recorded::logs),
          .backup = recordInto(recorded, &Recorded::backup),
          .restore = recordInto(recorded, &Recorded::restore)};
}

// The fields of each options value, for comparing whole values.
auto fields(const SetupOIDCOptions& o) { return std::tie(o.adminGroup, o.discoveryURL, o.clientID, o.addr, o.name); }
auto fields(const DeployOptions& o) { return std::tie(o.name, o.nameGiven, o.port, o.siteURL, o.dir); }
// These tuples hold references, so they must be compared within the expression that makes them,
// while a temporary such as InitOptions{} is still alive. A field left out of the tuple is not
// compared at all, so a new option has to be added here too.
auto fields(const InitOptions& o) { return std::tie(o.addr, o.name); }
auto fields(const RotateOIDCOptions& o) { return std::tie(o.addr, o.name, o.clipboard); }
auto fields(const SecretsInitOptions& o) {
  return std::tie(o.addr, o.name, o.project, o.envs, o.envFiles, o.yes, o.replace);
}
auto fields(const StatusOptions& o) { return std::tie(o.json, o.addr, o.name); }

// A tree with recorders for workflows, run on a console without input.
class CommandTreeTest : public ::testing::Test {
 protected:
  int run(const std::vector<std::string>& words) { return runCommandLine(ctx, *root, words); }

  // The order of these members matters, since they are built from top to bottom and destroyed in
  // reverse: the workflows in the tree refer to the record, the console uses the input's
  // descriptor, and the context uses the console and the client.
  Recorded recorded;
  // One tree serves all the runs within a test, which is how values left over from an earlier run
  // would show. GoogleTest makes a new fixture, and so a new tree, for each test.
  std::unique_ptr<Command> root = buildCommandTree("test", recorders(recorded));
  ScriptedHttp http;
  PipeInput input{""};
  TestConsole console{input.fd()};
  Context ctx{console.console, http};
};

struct BindingCase {
  std::string label;
  std::vector<std::string> words;
  // Returns void, as the ASSERT macros require. A failed ASSERT leaves only this function, not the
  // test that called it.
  std::function<void(const Recorded&)> check;
};

// Adds the parameter interface alone, because CommandTreeTest already derives from ::testing::Test
// and TestWithParam would bring in that base a second time.
class FlagBindingTest : public CommandTreeTest, public ::testing::WithParamInterface<BindingCase> {};

TEST_P(FlagBindingTest, GivesTheWorkflowAnOptionsValueFromTheFlags) {
  ASSERT_EQ(run(GetParam().words), 0);
  // Exactly one workflow may run for a command line; the row's own check looks only at the field
  // it expects to be filled.
  EXPECT_EQ(recorded.runs, 1);
  GetParam().check(recorded);
}

using V = std::vector<std::string>;

INSTANTIATE_TEST_SUITE_P(
    Commands, FlagBindingTest,
    ::testing::Values(
        BindingCase{"deploy",
                    {"deploy", "--name", "web", "--port", "8951", "--site-url", "https://s", "--dir", "/srv",
                     "--version", "2.6.1"},
                    [](const Recorded& r) {
                      ASSERT_TRUE(r.deploy);
                      const DeployOptions& f = *r.deploy;
                      EXPECT_EQ(f.name, "web");
                      EXPECT_EQ(f.port, 8951);
                      EXPECT_EQ(f.siteURL, "https://s");
                      EXPECT_EQ(f.dir, "/srv");
                      EXPECT_TRUE(f.nameGiven);
                      EXPECT_EQ(f.version, "2.6.1");
                      EXPECT_TRUE(f.versionGiven);
                    }},
        BindingCase{"deployDefaults",
                    {"deploy"},
                    [](const Recorded& r) {
                      ASSERT_TRUE(r.deploy);
                      const DeployOptions& f = *r.deploy;
                      EXPECT_EQ(f.name, "");
                      EXPECT_EQ(f.port, 0);
                      EXPECT_FALSE(f.nameGiven);
                      EXPECT_EQ(f.version, "");
                      EXPECT_FALSE(f.versionGiven);
                    }},
        // An empty name given on the command line still counts as given.
        BindingCase{"deployEmptyName",
                    {"deploy", "--name="},
                    [](const Recorded& r) {
                      ASSERT_TRUE(r.deploy);
                      EXPECT_EQ(r.deploy->name, "");
                      EXPECT_TRUE(r.deploy->nameGiven);
                    }},
        BindingCase{"backup",
                    {"backup", "--addr", "http://a", "--name", "n", "--out", "/b"},
                    [](const Recorded& r) {
                      ASSERT_TRUE(r.backup);
                      EXPECT_EQ(V({r.backup->addr, r.backup->name, r.backup->outDir}), V({"http://a", "n", "/b"}));
                    }},
        BindingCase{
            "restore",
            {"restore", "f.keepctl-backup", "--name=", "--dir", "/s"},
            [](const Recorded& r) {
              ASSERT_TRUE(r.restore);
              EXPECT_EQ(V({r.restore->file, r.restore->name, r.restore->dir}), V({"f.keepctl-backup", "", "/s"}));
              EXPECT_TRUE(r.restore->nameGiven);
            }},
        BindingCase{"restoreDefaults",
                    {"restore", "f"},
                    [](const Recorded& r) {
                      ASSERT_TRUE(r.restore);
                      EXPECT_EQ(r.restore->file, "f");
                      EXPECT_FALSE(r.restore->nameGiven);
                    }},
        BindingCase{"init",
                    {"init", "--addr", "http://a", "--name", "n"},
                    [](const Recorded& r) {
                      ASSERT_TRUE(r.init);
                      EXPECT_EQ(r.init->addr, "http://a");
                      EXPECT_EQ(r.init->name, "n");
                    }},
        BindingCase{
            "setupOIDC",
            {"bootstrap", "--admin-group", "g", "--discovery-url", "d", "--client-id", "c", "--addr", "a", "--name",
             "n"},
            [](const Recorded& r) {
              ASSERT_TRUE(r.setupOIDC);
              const SetupOIDCOptions& f = *r.setupOIDC;
              EXPECT_EQ(V({f.adminGroup, f.discoveryURL, f.clientID, f.addr, f.name}), V({"g", "d", "c", "a", "n"}));
            }},
        BindingCase{"secretsInit",
                    {"secrets-init", "--addr", "a", "--name", "n", "--project", "p", "--env", "dev,prod", "--env", "qa",
                     "--env-file", ".env", "--env-file=prod=.env.prod,v2", "--yes"},
                    [](const Recorded& r) {
                      ASSERT_TRUE(r.secretsInit);
                      const SecretsInitOptions& f = *r.secretsInit;
                      EXPECT_EQ(V({f.addr, f.name, f.project}), V({"a", "n", "p"}));
                      // Each --env-file is one value, commas and all, in the order given.
                      EXPECT_EQ(f.envFiles, V({".env", "prod=.env.prod,v2"}));
                      EXPECT_EQ(f.envs, V({"dev", "prod", "qa"}));
                      EXPECT_TRUE(f.yes);
                      EXPECT_FALSE(f.replace);
                    }},
        BindingCase{"secretsInitReplace",
                    {"secrets-init", "--replace", "--env-file", ""},
                    [](const Recorded& r) {
                      ASSERT_TRUE(r.secretsInit);
                      EXPECT_TRUE(r.secretsInit->replace);
                      EXPECT_FALSE(r.secretsInit->yes);
                      EXPECT_TRUE(r.secretsInit->envFiles.empty());
                    }},
        BindingCase{"status",
                    {"list", "--json", "--addr", "a", "--name", "n"},
                    [](const Recorded& r) {
                      ASSERT_TRUE(r.status);
                      EXPECT_TRUE(r.status->json);
                      EXPECT_EQ(r.status->addr, "a");
                      EXPECT_EQ(r.status->name, "n");
                    }},
        BindingCase{"rotateOIDC",
                    {"rotate-oidc", "--addr", "a", "--name", "n", "--clipboard=false"},
                    [](const Recorded& r) {
                      ASSERT_TRUE(r.rotateOIDC);
                      const RotateOIDCOptions& f = *r.rotateOIDC;
                      EXPECT_EQ(f.addr, "a");
                      EXPECT_EQ(f.name, "n");
                      EXPECT_FALSE(f.clipboard);
                    }},
        // upgrade's --version is a release to run, not the program's version.
        BindingCase{"upgrade",
                    {"upgrade", "--version", "2.6.0", "--name", "n"},
                    [](const Recorded& r) {
                      ASSERT_TRUE(r.upgrade);
                      EXPECT_EQ(V({r.upgrade->version, r.upgrade->name}), V({"2.6.0", "n"}));
                      EXPECT_TRUE(r.upgrade->versionGiven);
                      // The workflow offers its own backup first.
                      EXPECT_TRUE(r.upgrade->backUp);
                    }},
        BindingCase{"remove",
                    {"remove", "--name", "n"},
                    [](const Recorded& r) {
                      ASSERT_TRUE(r.remove);
                      EXPECT_EQ(r.remove->name, "n");
                    }},
        BindingCase{"logs",
                    {"logs", "-f", "--tail", "5", "--name", "n"},
                    [](const Recorded& r) {
                      ASSERT_TRUE(r.logs);
                      EXPECT_TRUE(r.logs->follow);
                      EXPECT_EQ(V({r.logs->tail, r.logs->name}), V({"5", "n"}));
                    }},
        BindingCase{"logsDefault",
                    {"logs"},
                    [](const Recorded& r) {
                      ASSERT_TRUE(r.logs);
                      EXPECT_FALSE(r.logs->follow);
                      EXPECT_EQ(r.logs->tail, "all");
                    }},
        // A boolean never takes the next word: "false" is a positional word.
        BindingCase{"rotateOIDCDefault",
                    {"rotate-oidc", "--clipboard", "false"},
                    [](const Recorded& r) {
                      ASSERT_TRUE(r.rotateOIDC);
                      EXPECT_TRUE(r.rotateOIDC->clipboard);
                    }}),
    [](const ::testing::TestParamInfo<BindingCase>& tested) { return tested.param.label; });

// A flagged run, then the same command again on the same tree: the second run
// must not see the first run's values.
TEST_F(CommandTreeTest, ASecondRunStartsFromTheDefaults) {
  struct Case {
    std::vector<std::string> flagged;
    std::vector<std::string> bare;
    std::function<void(const Recorded&)> expectDefaults;
  };
  const Case cases[] = {
      {{"status", "--json", "--addr", "a", "--name", "n"},
       {"status"},
       [](const Recorded& r) { EXPECT_EQ(fields(*r.status), fields(StatusOptions{})); }},
      {{"deploy", "--name", "web", "--port", "9000", "--site-url", "https://s", "--dir", "/srv"},
       {"deploy"},
       [](const Recorded& r) { EXPECT_EQ(fields(*r.deploy), fields(DeployOptions{})); }},
      {{"init", "--addr", "http://a", "--name", "n"},
       {"init"},
       [](const Recorded& r) { EXPECT_EQ(fields(*r.init), fields(InitOptions{})); }},
      {{"secrets-init", "--env", "dev", "--project", "p", "--yes", "--replace", "--env-file", "prod=x"},
       {"secrets-init"},
       [](const Recorded& r) { EXPECT_EQ(fields(*r.secretsInit), fields(SecretsInitOptions{})); }},
      {{"rotate-oidc", "--clipboard=false", "--addr", "a"},
       {"rotate-oidc"},
       [](const Recorded& r) { EXPECT_EQ(fields(*r.rotateOIDC), fields(RotateOIDCOptions{})); }},
      {{"setup-oidc", "--admin-group", "g", "--client-id", "c"},
       {"setup-oidc"},
       [](const Recorded& r) { EXPECT_EQ(fields(*r.setupOIDC), fields(SetupOIDCOptions{})); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flagged[0]);
    ASSERT_EQ(run(c.flagged), 0);
    ASSERT_EQ(run(c.bare), 0);
    c.expectDefaults(recorded);
  }
  // A --help run leaves no help behind for the next run either.
  recorded.runs = 0;
  ASSERT_EQ(run({"status", "--help"}), 0);
  EXPECT_EQ(recorded.runs, 0);
  ASSERT_EQ(run({"status"}), 0);
  EXPECT_EQ(recorded.runs, 1);
}

// The guided menu runs its step with default options (a default-constructed
// value), whatever an earlier run on the same tree was given.
TEST_F(CommandTreeTest, TheMenuRunsEachStepWithDefaultOptions) {
  // Each of these runs leaves a value that differs from the defaults in the record. If a step
  // below failed to call its workflow, that old value would still be there and the comparison at
  // the end would fail.
  ASSERT_EQ(run({"deploy", "--name", "web", "--port", "9000", "--dir", "/srv"}), 0);
  ASSERT_EQ(run({"status", "--json", "--addr", "a"}), 0);
  ASSERT_EQ(run({"rotate-oidc", "--clipboard=false"}), 0);
  ASSERT_EQ(run({"secrets-init", "--env", "dev"}), 0);
  ASSERT_EQ(run({"init", "--addr", "http://a"}), 0);
  ASSERT_EQ(run({"setup-oidc", "--name", "n"}), 0);

  // What the menu's hook does for each step it can offer.
  for (const char* name : {"deploy", "status", "rotate-oidc", "secrets-init", "init", "setup-oidc"}) {
    // Looked up by name on the same tree the flagged runs used, so any values they left on the
    // command are still within reach of this run.
    Command* cmd = root->findChild(name);
    ASSERT_NE(cmd, nullptr) << name;
    ASSERT_TRUE(runWithDefaults(ctx, *cmd)) << name;
  }
  EXPECT_EQ(fields(*recorded.deploy), fields(DeployOptions{}));
  EXPECT_EQ(fields(*recorded.status), fields(StatusOptions{}));
  EXPECT_EQ(fields(*recorded.rotateOIDC), fields(RotateOIDCOptions{}));
  EXPECT_EQ(fields(*recorded.secretsInit), fields(SecretsInitOptions{}));
  EXPECT_EQ(fields(*recorded.init), fields(InitOptions{}));
  EXPECT_EQ(fields(*recorded.setupOIDC), fields(SetupOIDCOptions{}));
}

// The whole way through: keepctl without a command shows the menu, and on a
// host without stacks its first step is deploy, run with defaults after a
// flagged deploy on the same tree.
TEST_F(CommandTreeTest, TheMenuAfterAFlaggedRunDeploysWithDefaults) {
  TempDir config;
  // Points the configuration directory at an empty one, so the stacks of whoever runs the test
  // cannot change what the menu offers first.
  EnvGuard configHome("XDG_CONFIG_HOME", config.path());
  ASSERT_EQ(run({"deploy", "--name", "web", "--port", "9000"}), 0);
  ASSERT_TRUE(recorded.deploy);
  // Makes sure the first run did set something that differs from the defaults, so the comparison
  // at the end has something to catch.
  EXPECT_TRUE(recorded.deploy->nameGiven);

  // Chooses the first entry of the menu. The fixture's own console has empty input, so a second
  // console is needed to deliver this answer.
  PipeInput answer("1\n");
  TestConsole menuConsole(answer.fd());
  testing::TypedAnswers typed(menuConsole.console);
  // Shares the client with the fixture but has its own console and a prompter that supplies the
  // typed answer; the tree and the record stay the same.
  Context menuCtx{menuConsole.console, http, {}, ContextParts{.prompter = &typed}};
  // An empty list of words stands for keepctl run without a command, which opens the menu.
  ASSERT_EQ(runCommandLine(menuCtx, *root, {}), 0);
  std::string shown = menuConsole.out.str();
  EXPECT_NE(shown.find("── Deploy a new OpenBao stack ──"), std::string::npos) << shown;
  // One run from the flagged deploy and one from the menu. Without this count, a menu that only
  // printed the heading would be harder to tell from one that ran the step.
  EXPECT_EQ(recorded.runs, 2);
  EXPECT_EQ(fields(*recorded.deploy), fields(DeployOptions{}));
}

}  // namespace
}  // namespace keepctl
