// One run's view of the configuration and stacks: read once, so that every
// step of a run agrees, and refreshed by the run's own changes.

#include <gtest/gtest.h>

#include "workspace/workspace.hpp"
#include "workspace_support.hpp"

namespace keepctl {
namespace {

class RunWorkspace : public testing::WorkspaceTest {};

TEST_F(RunWorkspace, ReadsOnceAndKeepsWhatItRead) {
  useStacksDir("https://first.example");
  addStack("openbao-a", 8301);
  Workspace workspace;
  ASSERT_TRUE(workspace.config());
  EXPECT_EQ(workspace.config()->defaultSiteURL, "https://first.example");
  ASSERT_EQ(workspace.stacks().size(), 1u);

  // Changes made behind the run's back are not seen halfway through it.
  writeConfig("default_site_url: https://second.example\n");
  addStack("openbao-b", 8302);
  EXPECT_EQ(workspace.config()->defaultSiteURL, "https://first.example");
  EXPECT_EQ(workspace.stacks().size(), 1u);

  // A step that adds a stack asks for a fresh scan.
  workspace.rescanStacks();
  EXPECT_EQ(workspace.stacks().size(), 2u);
}

TEST_F(RunWorkspace, ItsOwnSaveIsWhatItReadsNext) {
  addStack("openbao-a", 8301);
  Workspace workspace;
  EXPECT_TRUE(workspace.stacks().empty()) << "no configuration, so no stacks folder";

  Config config = workspace.configOrEmpty();
  config.stacksDir = stacksDir();
  ASSERT_TRUE(workspace.saveConfig(config));
  EXPECT_EQ(workspace.config()->stacksDir, stacksDir());
  EXPECT_EQ(workspace.stacks().size(), 1u) << "the new folder is scanned";
}

TEST_F(RunWorkspace, AnUnreadableConfigurationStaysAnErrorAndReadsAsEmpty) {
  writeConfig("- not\n- a mapping\n");
  Workspace workspace;
  EXPECT_FALSE(workspace.config());
  EXPECT_EQ(workspace.configOrEmpty(), Config{});
  EXPECT_TRUE(workspace.stacks().empty());
}

}  // namespace
}  // namespace keepctl
