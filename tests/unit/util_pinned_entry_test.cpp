// Entries of a folder someone else may write to, pinned without following links.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "util/pinned_entry.hpp"
#include "util_support.hpp"

namespace keepctl {
namespace {

using testing::modeOf;
using testing::readText;
using testing::TempDir;
using testing::writeText;

struct EntryCase {
  std::string name;
  EntryKind kind;
  std::string error;  // empty: opened; "NotFound": missing
};
void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.name; }

// One folder holding every kind of entry a planter could leave.
class EntryNoFollowTest : public ::testing::TestWithParam<EntryCase> {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(dir / "folder");
    writeText(dir / "file", "x");
    writeText(dir / "linked", "x");
    ASSERT_EQ(::link((dir / "linked").c_str(), (dir / "hardlink").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "folder").c_str(), (dir / "folder-link").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "file").c_str(), (dir / "file-link").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "nowhere").c_str(), (dir / "dangling").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  }
  TempDir dir;
};

TEST_P(EntryNoFollowTest, OpensOnlyTheRightKindNeverThroughALink) {
  const EntryCase& c = GetParam();
  auto folder = openFolder(dir.path());
  ASSERT_TRUE(folder) << folder.error().message();
  auto entry = openEntryNoFollow(folder->get(), c.name, c.kind);
  if (c.error.empty()) {
    ASSERT_TRUE(entry) << entry.error().message();
    EXPECT_TRUE(*entry);
  } else if (c.error == "NotFound") {
    ASSERT_FALSE(entry);
    EXPECT_TRUE(entry.error().is(ErrorKind::NotFound)) << entry.error().message();
  } else {
    ASSERT_FALSE(entry);
    EXPECT_EQ(entry.error().message(), c.error);
    EXPECT_EQ(entry.error().code(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, EntryNoFollowTest,
    ::testing::Values(EntryCase{"folder", EntryKind::Folder, ""}, EntryCase{"file", EntryKind::RegularFile, ""},
                      EntryCase{"missing", EntryKind::Folder, "NotFound"},
                      EntryCase{"missing", EntryKind::RegularFile, "NotFound"},
                      EntryCase{"folder-link", EntryKind::Folder, "not a real folder: it is a symbolic link"},
                      EntryCase{"file-link", EntryKind::RegularFile, "not a regular file: it is a symbolic link"},
                      EntryCase{"dangling", EntryKind::RegularFile, "not a regular file: it is a symbolic link"},
                      EntryCase{"dangling", EntryKind::Folder, "not a real folder: it is a symbolic link"},
                      EntryCase{"hardlink", EntryKind::RegularFile, "has 2 hard links, not one"},
                      EntryCase{"file", EntryKind::Folder, "not a real folder: it is a regular file"},
                      EntryCase{"folder", EntryKind::RegularFile, "not a regular file: it is a folder"},
                      EntryCase{"fifo", EntryKind::RegularFile, "not a regular file: it is a named pipe"}),
    [](const auto& p) {
      std::string name = p.param.name + (p.param.kind == EntryKind::Folder ? "_as_folder" : "_as_file");
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

TEST(ChangeOwnerTest, ChangesThePinnedFileNotWhatIsAtItsNameLater) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs the right to change owners";
  TempDir dir;
  writeText(dir / "key", "k");
  writeText(dir / "victim", "v");
  auto folder = openFolder(dir.path());
  ASSERT_TRUE(folder);
  auto key = openEntryNoFollow(folder->get(), "key", EntryKind::RegularFile);
  ASSERT_TRUE(key);
  // A link swapped in after the check must not be what changes owner.
  ASSERT_EQ(::rename((dir / "key").c_str(), (dir / "moved").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "victim").c_str(), (dir / "key").c_str()), 0);
  ASSERT_TRUE(changeOwner(*key, 100, 1000));
  struct stat st {};
  ASSERT_EQ(::stat((dir / "moved").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 100u);
  EXPECT_EQ(st.st_gid, 1000u);
  ASSERT_EQ(::stat((dir / "victim").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
}

TEST(CreatePrivateFileAtTest, CreatesOwnerOnlyAndNeverThroughALink) {
  TempDir dir;
  writeText(dir / "elsewhere", "untouched");
  ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (dir / "link").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "nowhere").c_str(), (dir / "dangling").c_str()), 0);
  auto folder = openFolder(dir.path());
  ASSERT_TRUE(folder);

  ASSERT_TRUE(createPrivateFileAt(folder->get(), "new.key", "secret"));
  EXPECT_EQ(readText(dir / "new.key"), "secret");
  EXPECT_EQ(modeOf(dir / "new.key"), 0600u);

  for (const char* taken : {"new.key", "link", "dangling"}) {
    auto again = createPrivateFileAt(folder->get(), taken, "other");
    ASSERT_FALSE(again) << taken;
    EXPECT_TRUE(again.error().is(ErrorKind::AlreadyExists)) << taken << ": " << again.error().message();
  }
  EXPECT_EQ(readText(dir / "new.key"), "secret");
  EXPECT_EQ(readText(dir / "elsewhere"), "untouched");
  EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
}

}  // namespace
}  // namespace keepctl
