#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "util/secret.hpp"

namespace keepctl {
namespace {

bool allZero(const char* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] != '\0') return false;
  }
  return true;
}

TEST(WipeStringTest, ZeroesTheWholeBufferAndEmptiesTheString) {
  for (std::size_t length : {5u, 200u}) {  // in the small-string buffer and on the heap
    std::string text(length, 's');
    const char* buffer = text.data();
    std::size_t capacity = text.capacity();
    wipeString(text);
    EXPECT_TRUE(text.empty());
    ASSERT_EQ(text.data(), buffer);
    EXPECT_TRUE(allZero(buffer, capacity)) << "length " << length;
  }
}

TEST(SecretTest, TakeMovesTheTextAndWipesTheSource) {
  std::string typed = "hvs.root-token";
  const char* buffer = typed.data();
  Secret secret = Secret::take(typed);
  EXPECT_EQ(secret.view(), "hvs.root-token");
  EXPECT_TRUE(typed.empty());
  EXPECT_TRUE(allZero(buffer, 14));
}

TEST(SecretTest, CopiesAreIndependent) {
  Secret original("first");
  Secret copy = original;
  original.assign("second");
  EXPECT_EQ(copy.view(), "first");
  EXPECT_EQ(original.view(), "second");
  copy = original;
  EXPECT_EQ(copy, original);
  copy.wipe();
  EXPECT_TRUE(copy.empty());
  EXPECT_EQ(original.view(), "second");
}

TEST(SecretTest, WipeEmptiesAndZeroes) {
  Secret secret("s3cr3t");
  const char* buffer = secret.c_str();
  secret.wipe();
  EXPECT_TRUE(secret.empty());
  EXPECT_EQ(secret.size(), 0u);
  EXPECT_TRUE(allZero(buffer, 6));
}

TEST(SecretTest, MovedFromSecretIsEmptyAndStillUsable) {
  Secret source("abc");
  Secret target = std::move(source);
  EXPECT_EQ(target.view(), "abc");
  EXPECT_TRUE(source.empty());  // NOLINT(bugprone-use-after-move): the moved-from state is what is tested
  source.append("de");
  source.push_back('f');
  source.append(std::string(100, 'g'));
  EXPECT_EQ(source.view(), "def" + std::string(100, 'g'));
}

TEST(SecretTest, GrowsWithoutLosingItsText) {
  Secret secret;
  std::string expected;
  for (int i = 0; i < 300; ++i) {
    secret.push_back(static_cast<char>('a' + i % 26));
    expected.push_back(static_cast<char>('a' + i % 26));
  }
  secret.append("-tail");
  EXPECT_EQ(secret.view(), expected + "-tail");
}

}  // namespace
}  // namespace keepctl
