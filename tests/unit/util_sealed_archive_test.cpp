// The backup archive: members come back as sealed, and any change to the file
// (a flipped byte anywhere, a cut, extra bytes, another passphrase) is an
// error that names neither the key nor the content.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/sealed_archive.hpp"

namespace keepctl {
namespace {

// The cheapest limits the format allows: the tests check the format, not the cost.
constexpr KdfLimits kFast = kMinKdfLimits;

std::vector<ArchiveMember> sampleMembers(std::size_t bigSize) {
  std::vector<ArchiveMember> members;
  members.push_back({"docker-compose.yml", Secret("services: {}\n")});
  members.push_back({"secrets/unseal.key", Secret(std::string_view("\x00\x01\xfe\xff key bytes", 15))});
  members.push_back({"empty", Secret()});
  std::string big(bigSize, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + 3);
  members.push_back({"snapshot", Secret(big)});
  return members;
}

std::string sealed(const std::vector<ArchiveMember>& members, std::string_view pass = "correct horse") {
  auto file = sealArchive(members, Secret(pass), kFast);
  EXPECT_TRUE(file.has_value()) << (file ? "" : file.error().message());
  return file ? *file : std::string();
}

void expectSecretFree(const Error& error) {
  const std::string message = error.message();
  EXPECT_EQ(message.find("correct horse"), std::string::npos) << message;
  EXPECT_EQ(message.find("key bytes"), std::string::npos) << message;
  EXPECT_EQ(message.find("services"), std::string::npos) << message;
}

TEST(SealedArchive, RoundTripKeepsNamesOrderAndBytes) {
  // Sizes around the chunk boundary: none, less than one chunk, exactly one, several.
  for (std::size_t size : {std::size_t{0}, std::size_t{100}, std::size_t{64 * 1024 - 46}, std::size_t{200'000}}) {
    SCOPED_TRACE(size);
    const auto members = sampleMembers(size);
    auto opened = openArchive(sealed(members), Secret("correct horse"));
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    ASSERT_EQ(opened->size(), members.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
      EXPECT_EQ((*opened)[i].name, members[i].name);
      EXPECT_EQ((*opened)[i].content, members[i].content);
    }
  }
  auto none = openArchive(sealed({}), Secret("correct horse"));
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

TEST(SealedArchive, SealingTwiceGivesDifferentFiles) {
  const auto members = sampleMembers(10);
  EXPECT_NE(sealed(members), sealed(members));  // a fresh salt and stream header each time
}

TEST(SealedArchive, HeaderCarriesFormatAndLimits) {
  const std::string file = sealed(sampleMembers(10));
  EXPECT_TRUE(file.starts_with("KEEPCTLB\x01"));
  EXPECT_EQ(static_cast<unsigned char>(file[9]), kFast.ops);
  EXPECT_EQ(static_cast<unsigned char>(file[17]), kFast.memBytes & 0xff);
  EXPECT_EQ(static_cast<unsigned char>(file[18]), (kFast.memBytes >> 8) & 0xff);
}

TEST(SealedArchive, WrongPassphraseNamesNeither) {
  auto opened = openArchive(sealed(sampleMembers(10)), Secret("correct horsf"));
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().message(), "wrong passphrase or damaged file");
  expectSecretFree(opened.error());
}

TEST(SealedArchive, EveryFlippedByteIsRefused) {
  // Small enough to open once per byte, yet two chunks long.
  const std::string file = sealed(sampleMembers(64 * 1024));
  for (std::size_t i = 0; i < file.size(); i += (i < 200 || i + 200 > file.size()) ? 1 : 97) {
    std::string changed = file;
    changed[i] = static_cast<char>(changed[i] ^ 0x01);
    auto opened = openArchive(changed, Secret("correct horse"));
    ASSERT_FALSE(opened.has_value()) << "byte " << i;
    expectSecretFree(opened.error());
  }
}

TEST(SealedArchive, CutOrExtendedFilesAreRefused) {
  const std::string file = sealed(sampleMembers(100'000));
  struct Case {
    std::string text;
    std::string error;
  };
  const std::size_t firstChunkEnd = 9 + 16 + 16 + 24 + 4 + 64 * 1024 + 17;
  const Case cases[] = {
      {file.substr(0, 4), "not a keepctl backup file"},
      {"", "not a keepctl backup file"},
      {file.substr(0, 40), "damaged file: cut short"},
      {file.substr(0, 9 + 16 + 16 + 24), "damaged file: cut short"},
      {file.substr(0, firstChunkEnd), "damaged file: cut short"},  // at a chunk boundary: no FINAL chunk
      {file.substr(0, file.size() - 1), "damaged file: cut short"},
      {file + "x", "damaged file: data after its end"},
      {file + file, "damaged file: data after its end"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.size());
    auto opened = openArchive(c.text, Secret("correct horse"));
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().message(), c.error);
  }
}

TEST(SealedArchive, HeaderChecks) {
  std::string file = sealed(sampleMembers(10));
  EXPECT_TRUE(checkArchiveHeader(file).has_value());
  file[8] = '\x02';
  EXPECT_EQ(checkArchiveHeader(file).error().message(), "unsupported backup file version 2");
  EXPECT_EQ(checkArchiveHeader("PK\x03\x04 a zip").error().message(), "not a keepctl backup file");

  // A header asking for more than the run will spend is refused before any work.
  std::string greedy = sealed(sampleMembers(10));
  greedy[9 + 8 + 7] = '\x7f';  // memory limit's top byte
  auto opened = openArchive(greedy, Secret("correct horse"));
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().message(), "damaged file: key derivation limits out of range");
}

TEST(SealedArchive, SealRefusesEmptyPassphraseAndOddLimits) {
  EXPECT_EQ(sealArchive({}, Secret(""), kFast).error().message(), "the passphrase is empty");
  EXPECT_FALSE(sealArchive({}, Secret("p"), KdfLimits{0, kFast.memBytes}).has_value());
  EXPECT_FALSE(sealArchive({}, Secret("p"), KdfLimits{1, kMaxKdfLimits.memBytes + 1}).has_value());
  std::vector<ArchiveMember> longName;
  longName.push_back({std::string(70'000, 'n'), Secret("x")});
  EXPECT_FALSE(sealArchive(longName, Secret("p"), kFast).has_value());
}

}  // namespace
}  // namespace keepctl
