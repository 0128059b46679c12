// What a write does to a path: the key names by fate, from the import and a read.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "secrets/write_plan.hpp"

namespace keepctl {
namespace {

using Names = std::vector<std::string>;

TEST(WritePlan, SortsEveryKeyByWhatTheWriteDoesToIt) {
  VariableSet imported;
  for (const auto& [name, value] : {std::pair{"STRIPE_KEY", "sk_new"},
                                    {"DB_PASSWORD", "changed"},
                                    {"API_URL", "https://api"},
                                    {"PORT", "5432"},
                                    {"EMPTY", ""}}) {
    imported.emplace(name, Secret(value));
  }
  StoredSecret stored{.version = 5, .values = {}};
  stored.values.emplace("DB_PASSWORD", StoredValue{.text = true, .value = Secret("old")});
  stored.values.emplace("API_URL", StoredValue{.text = true, .value = Secret("https://api")});
  stored.values.emplace("EMPTY", StoredValue{.text = true, .value = Secret("")});
  // The same digits, but a number: the write turns it into text.
  stored.values.emplace("PORT", StoredValue{.text = false, .value = Secret("5432")});
  stored.values.emplace("OLD_KEY", StoredValue{.text = true, .value = Secret("x")});
  stored.values.emplace("LEGACY", StoredValue{.text = true, .value = Secret("y")});

  PathPlan plan = planPath("prod/shop", imported, stored);
  EXPECT_EQ(plan.path, "prod/shop");
  EXPECT_FALSE(plan.creates());
  EXPECT_EQ(plan.stored.version, 5);
  EXPECT_EQ(plan.added, Names({"STRIPE_KEY"}));
  EXPECT_EQ(plan.changed, Names({"DB_PASSWORD", "PORT"}));
  EXPECT_EQ(plan.unchanged, Names({"API_URL", "EMPTY"}));
  EXPECT_EQ(plan.notImported, Names({"LEGACY", "OLD_KEY"}));
  EXPECT_EQ(plan.keysAfter(true), 7u);
  EXPECT_EQ(plan.keysAfter(false), 5u);
}

TEST(WritePlan, APathWithoutValuesIsCreated) {
  VariableSet imported;
  imported.emplace("A", Secret("1"));
  // Never written (version 0), or its current version deleted (version kept).
  for (long long version : {0LL, 4LL}) {
    PathPlan plan = planPath("dev/shop", imported, StoredSecret{.version = version, .values = {}});
    EXPECT_TRUE(plan.creates());
    EXPECT_EQ(plan.stored.version, version);
    EXPECT_EQ(plan.added, Names({"A"}));
    EXPECT_TRUE(plan.changed.empty() && plan.unchanged.empty() && plan.notImported.empty());
  }
}

}  // namespace
}  // namespace keepctl
