// Whole-file reads and writes: limits, modes, links, and no descriptor left open.

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "util/file_io.hpp"
#include "util_support.hpp"

namespace keepctl {
namespace {

using testing::modeOf;
using testing::namesIn;
using testing::openDescriptors;
using testing::readText;
using testing::TempDir;
using testing::UmaskGuard;
using testing::writeText;

class WriteFileAtomicTest : public ::testing::Test {
 protected:
  TempDir dir;
  // Fixes the umask for each test, so the expected modes do not depend on the shell that started
  // it: 0666 less 022 is 0644.
  UmaskGuard mask{022};
};

TEST_F(WriteFileAtomicTest, NewFileGetsTheModeLessTheUmask) {
  std::string path = dir / "new.yaml";
  ASSERT_TRUE(writeFileAtomic(path, "a: b\n", 0666));
  EXPECT_EQ(readText(path), "a: b\n");
  EXPECT_EQ(modeOf(path), 0644u);
  // Exactly one name in the folder also shows that no temporary file was left beside the new one.
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"new.yaml"});
}

TEST_F(WriteFileAtomicTest, ExistingFileKeepsItsModeAndGetsTheNewContentWhole) {
  std::string path = dir / "config.yaml";
  writeText(path, "a much longer old content that must not survive as a tail\n");
  ::chmod(path.c_str(), 0600);
  ASSERT_TRUE(writeFileAtomic(path, "short\n", 0644));
  EXPECT_EQ(readText(path), "short\n");
  // The mode passed in is for new files only. Applying 0644 here would open a file to others that
  // its owner had closed to them.
  EXPECT_EQ(modeOf(path), 0600u);
}

TEST_F(WriteFileAtomicTest, WritesThroughASymbolicLink) {
  std::string target = dir / "real/config.yaml";
  writeText(target, "old\n");
  ::chmod(target.c_str(), 0640);
  std::string link = dir / "config.yaml";
  // A relative target is resolved from the folder of the link, not from the working folder. Code
  // that resolves links by hand has to join the two.
  std::filesystem::create_symlink("real/config.yaml", link);
  ASSERT_TRUE(writeFileAtomic(link, "new\n", 0644));
  // Renaming a new file onto the link's own path would replace the link and leave the target old,
  // so the link must be resolved first.
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(readText(target), "new\n");
  EXPECT_EQ(modeOf(target), 0640u);
}

TEST_F(WriteFileAtomicTest, DanglingLinkCreatesItsTarget) {
  std::filesystem::create_directories(dir / "real");
  std::string link = dir / "stack.yaml";
  // Here the folder exists but the file does not. Resolving the link must not require its last
  // part to exist.
  std::filesystem::create_symlink(dir / "real/stack.yaml", link);
  ASSERT_TRUE(writeFileAtomic(link, "x\n", 0644));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(readText(dir / "real/stack.yaml"), "x\n");
}

TEST_F(WriteFileAtomicTest, LinkLoopFailsAndChangesNothing) {
  // Each link points to the other, so following them never ends at a file. The write has to give
  // up without putting a plain file in place of either link.
  std::filesystem::create_symlink("b", dir / "a");
  std::filesystem::create_symlink("a", dir / "b");
  auto written = writeFileAtomic(dir / "a", "x", 0644);
  ASSERT_FALSE(written);
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "a"));
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"a", "b"}));
}

// A write that fails part-way (here: the file size limit) must leave the old
// file as it was and no temporary file behind.
TEST_F(WriteFileAtomicTest, FailedWriteLeavesTheOldFileWhole) {
  std::string path = dir / "config.yaml";
  writeText(path, "stacks_dir: /srv/stacks\n");
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default this signal kills the process when the limit is passed. Ignored, the write call
  // fails with EFBIG and the code under test can handle it.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  // Starts as a copy so that the hard limit stays as it was. Only the soft limit is lowered, and a
  // process may raise that again without privileges.
  struct rlimit small = saved;
  small.rlim_cur = 8;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // At 4096 bytes the text is far over the limit of 8, so the write cannot complete.
  auto written = writeFileAtomic(path, std::string(4096, 'x'), 0644);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  // Limit and handler belong to the whole process, so both are put back before the checks,
  // whatever the result was.
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(written);
  EXPECT_EQ(readText(path), "stacks_dir: /srv/stacks\n");
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"config.yaml"});
}

TEST_F(WriteFileAtomicTest, MissingFolderFails) {
  auto written = writeFileAtomic(dir / "absent/config.yaml", "x", 0644);
  ASSERT_FALSE(written);
  // The missing parent folder is reported and not created; makeDirs is the call that creates
  // folders.
  EXPECT_TRUE(written.error().is(ErrorKind::NotFound));
}

TEST_F(WriteFileAtomicTest, UnwritableFolderFailsAndKeepsTheOldFile) {
  // A user such as root can write in spite of the mode bits, and the failure expected below would
  // not come.
  if (testing::permissionsIgnored()) GTEST_SKIP() << "permissions are not enforced for this user";
  std::string path = dir / "locked/config.yaml";
  writeText(path, "old\n");
  ::chmod((dir / "locked").c_str(), 0555);
  // The folder refuses new entries, so no temporary file can be made in it. The error must be
  // returned, with no fallback to overwriting the old file in place.
  EXPECT_FALSE(writeFileAtomic(path, "new\n", 0644));
  EXPECT_EQ(readText(path), "old\n");
}

class ReadFileLimitedTest : public ::testing::Test {
 protected:
  TempDir dir;
};

TEST_F(ReadFileLimitedTest, ReadsUpToTheLimit) {
  writeText(dir / "f", "12345");
  // The limit is inclusive: five bytes pass with a limit of 5 and fail with 4. The "?" stands in
  // when there is no value, so a failed read shows as a mismatch.
  EXPECT_EQ(readFileLimited(dir / "f", 5).value_or("?"), "12345");
  auto tooLarge = readFileLimited(dir / "f", 4);
  ASSERT_FALSE(tooLarge);
  EXPECT_TRUE(tooLarge.error().is(ErrorKind::TooLarge));
  EXPECT_FALSE(tooLarge.error().is(ErrorKind::NotFound));
}

TEST_F(ReadFileLimitedTest, ReportsMissingFilesAndFolders) {
  auto missing = readFileLimited(dir / "absent", 10);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(ErrorKind::NotFound));
  auto folder = readFileLimited(dir.path(), 10);
  ASSERT_FALSE(folder);
  EXPECT_FALSE(folder.error().is(ErrorKind::NotFound));
  // A folder gets a kind of its own, so callers can tell it from a path that does not exist.
  EXPECT_TRUE(folder.error().is(ErrorKind::IsDirectory));
}

TEST_F(ReadFileLimitedTest, RefusesAPipeWithoutWaitingForAWriter) {
  std::string fifo = dir / "docker-compose.yml";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // A plain open of a pipe for reading blocks until a writer comes, and none does here, so the
  // test would hang instead of failing.
  auto content = readFileLimited(fifo, 10);
  ASSERT_FALSE(content);
  EXPECT_EQ(content.error().message(), "not a regular file");
}

// Every read and write, refused or not, gives back the descriptor it opened.
TEST(FileDescriptorsTest, NoPathLeavesOneOpen) {
  TempDir dir;
  writeText(dir / "file", "12345");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  ASSERT_EQ(::symlink((dir / "file").c_str(), (dir / "link").c_str()), 0);

  // Counted after the setup, so that only the calls below can change the number.
  const std::size_t before = openDescriptors();
  EXPECT_TRUE(readFile(dir / "file"));
  EXPECT_FALSE(readFile(dir / "absent"));
  EXPECT_TRUE(readFileLimited(dir / "file", 5));
  EXPECT_FALSE(readFileLimited(dir / "file", 4));
  EXPECT_FALSE(readFileLimited(dir / "fifo", 5));
  EXPECT_FALSE(readFileLimited(dir.path(), 5));
  EXPECT_FALSE(readSecretFile(dir / "file", 4));
  EXPECT_FALSE(readPrivateFile(dir / "link", 5));
  // The order of these two lines matters: the first creates the file that the second must then
  // refuse to overwrite.
  EXPECT_TRUE(writePrivateFile(dir / "private", "x", IfExists::Fail));
  EXPECT_FALSE(writePrivateFile(dir / "private", "x", IfExists::Fail));
  EXPECT_FALSE(writePrivateFile(dir / "link", "x", IfExists::Replace));
  EXPECT_TRUE(writeFile(dir / "plain", "x", 0644));
  EXPECT_TRUE(writeFileAtomic(dir / "atomic", "x", 0644));
  EXPECT_FALSE(writeFileAtomic(dir / "absent/atomic", "x", 0644));
  EXPECT_EQ(openDescriptors(), before);
}

TEST(MakeDirsTest, CreatesParentsAndAcceptsExistingFolders) {
  TempDir dir;
  UmaskGuard mask(022);
  std::string deep = dir / "a/b/c";
  ASSERT_TRUE(makeDirs(deep, 0755));
  // The folder exists by now and the path ends in a slash. Neither is an error, so callers need no
  // check beforehand.
  ASSERT_TRUE(makeDirs(deep + "/", 0755));
  EXPECT_TRUE(std::filesystem::is_directory(deep));
  // Parents made on the way get the requested mode as well, less the umask: 0755 less 022 is still
  // 0755.
  EXPECT_EQ(modeOf(dir / "a/b"), 0755u);
}

TEST(MakeDirsTest, FailsWhenAFileIsInTheWay) {
  TempDir dir;
  writeText(dir / "file", "x");
  // Something existing at the path is accepted only if it is a folder. The next line has the file
  // as a parent instead.
  EXPECT_FALSE(makeDirs(dir / "file", 0755));
  EXPECT_FALSE(makeDirs(dir / "file/sub", 0755));
}

TEST(PrivateFileTest, ReplaceTightensAnExistingFileToOwnerOnly) {
  TempDir dir;
  std::string path = dir / "token.json";
  writeText(path, "old");
  ::chmod(path.c_str(), 0644);
  ASSERT_TRUE(writePrivateFile(path, "new", IfExists::Replace));
  EXPECT_EQ(readText(path), "new");
  // Unlike writeFileAtomic, which keeps the mode of an existing file, this write brings 0644 down
  // to 0600. Otherwise the new secret would be readable by others.
  EXPECT_EQ(modeOf(path), 0600u);
  auto back = readPrivateFile(path, 1024);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->view(), "new");
}

TEST(PrivateFileTest, FailKeepsAnExistingFile) {
  TempDir dir;
  std::string path = dir / "unseal.key";
  writeText(path, "first");
  auto second = writePrivateFile(path, "second", IfExists::Fail);
  EXPECT_FALSE(second);
  // The kind lets a caller tell a refusal to overwrite from other write failures.
  EXPECT_TRUE(second.error().is(ErrorKind::AlreadyExists));
  EXPECT_EQ(readText(path), "first");
}

TEST(PrivateFileTest, NeverGoesThroughASymbolicLink) {
  TempDir dir;
  std::string target = dir / "elsewhere";
  writeText(target, "untouched");
  std::string link = dir / "link";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  // Replace must not follow the link either, or the secret would land in whatever file the link
  // points to.
  for (IfExists mode : {IfExists::Replace, IfExists::Fail}) {
    EXPECT_FALSE(writePrivateFile(link, "secret", mode));
  }
  EXPECT_FALSE(readPrivateFile(link, 1024));
  EXPECT_EQ(readText(target), "untouched");
}

TEST(PrivateFileTest, ReadStopsPastTheLimit) {
  TempDir dir;
  std::string path = dir / "big";
  writeText(path, std::string(100, 'x'));
  // The file holds 100 bytes against a limit of 10. The call returns an error, not the first 10
  // bytes, so a cut-off secret is never taken for a whole one.
  auto read = readPrivateFile(path, 10);
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().is(ErrorKind::TooLarge));
}

}  // namespace
}  // namespace keepctl
