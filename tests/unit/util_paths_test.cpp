// Path names: cleaning, joining, and the working folder as the shell shows it.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "util/paths.hpp"
#include "util_support.hpp"

namespace keepctl {
namespace {

using testing::CwdGuard;
using testing::TempDir;

struct PathCase {
  std::string input;
  std::string expected;
};
// GoogleTest finds this function by the argument's type and uses it to describe the parameter.
// Without it, failures would show the raw bytes of the struct.
void PrintTo(const PathCase& c, std::ostream* os) { *os << '"' << c.input << '"'; }

class CleanPathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(CleanPathTest, GivesTheShortestLexicalForm) { EXPECT_EQ(cleanPath(GetParam().input), GetParam().expected); }

// Each ".." removes the name before it, if there is one. In "a/../.." the first cancels a and the
// second has nothing left to cancel, so it stays. Above the root it is dropped, as "/../x" gives
// "/x". An empty result is written as ".", and "..." is an ordinary name.
INSTANTIATE_TEST_SUITE_P(Cases, CleanPathTest,
                         ::testing::Values(PathCase{"", "."}, PathCase{".", "."}, PathCase{"/", "/"},
                                           PathCase{"//", "/"}, PathCase{"/srv//stacks/", "/srv/stacks"},
                                           PathCase{"a/./b/.", "a/b"}, PathCase{"a/b/../c", "a/c"},
                                           PathCase{"a/../..", ".."}, PathCase{"../a/..", ".."},
                                           PathCase{"../../x", "../../x"}, PathCase{"/../x", "/x"},
                                           PathCase{"/a/../../b", "/b"}, PathCase{"a/..", "."},
                                           PathCase{"./.config", ".config"}, PathCase{"a/...", "a/..."}),
                         [](const auto& p) { return testing::numberedName(p.index, p.param.input); });

struct JoinCase {
  std::string a;
  std::string b;
  std::string expected;
};
void PrintTo(const JoinCase& c, std::ostream* os) { *os << '"' << c.a << "\" + \"" << c.b << '"'; }

class JoinPathTest : public ::testing::TestWithParam<JoinCase> {};

TEST_P(JoinPathTest, JoinsAndCleans) { EXPECT_EQ(joinPath(GetParam().a, GetParam().b), GetParam().expected); }

// A leading slash in the second part does not make it replace the first, as it would with
// std::filesystem::path: "a" and "/b" give "a/b". An empty part adds no slash, so "" and ".config"
// do not turn into a path at the root.
INSTANTIATE_TEST_SUITE_P(Cases, JoinPathTest,
                         ::testing::Values(JoinCase{"/srv/stacks", "openbao", "/srv/stacks/openbao"},
                                           JoinCase{"/srv/stacks/", "openbao-dev", "/srv/stacks/openbao-dev"},
                                           JoinCase{"", ".config", ".config"}, JoinCase{"a", "", "a"},
                                           JoinCase{"a", "/b", "a/b"}, JoinCase{"a/b", "../c", "a/c"},
                                           JoinCase{"stacks", "keepctl/config.yaml", "stacks/keepctl/config.yaml"}),
                         [](const auto& p) { return testing::numberedName(p.index, p.param.a + "_" + p.param.b); });

TEST(CurrentDirTest, PrefersPwdWhenItNamesTheSameFolder) {
  TempDir dir;
  std::filesystem::create_directories(dir / "real/stack");
  std::filesystem::create_directory_symlink(dir / "real", dir / "link");
  std::string viaLink = dir / "link/stack";
  {
    // The first argument is the folder to enter, the second the value for $PWD. Here they agree,
    // so the spelling through the link is kept.
    CwdGuard cwd(viaLink, viaLink);
    EXPECT_EQ(currentDir().value_or("?"), viaLink);
    // The step x/.. is removed by text alone, so x need not exist.
    EXPECT_EQ(absolutePath("x/../y").value_or("?"), viaLink + "/y");
  }
  {
    // A $PWD left over from elsewhere is not believed.
    CwdGuard cwd(viaLink, dir.path());
    // The expected path is computed, because the temporary folder may itself lie behind a symbolic
    // link.
    EXPECT_EQ(currentDir().value_or("?"), std::filesystem::canonical(viaLink).string());
  }
  {
    CwdGuard cwd(viaLink, "relative/path");
    // A relative $PWD cannot name the folder on its own, so the resolved path is used instead.
    EXPECT_EQ(currentDir().value_or("?"), std::filesystem::canonical(viaLink).string());
  }
}

TEST(AbsolutePathTest, KeepsAbsolutePathsAndCleansThem) {
  // The working folder plays no part for an absolute path. Cleaning drops the doubled slash, then
  // stacks together with the ".." after it, then the final slash.
  EXPECT_EQ(absolutePath("/srv//stacks/../x/").value_or("?"), "/srv/x");
}

}  // namespace
}  // namespace keepctl
