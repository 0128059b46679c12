// The release keepctl deploys and the release lines it knows: the default is
// maintained and is the release the real-server tests run, release numbers
// are read strictly, and a line counts as ended from its end-of-life day on.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "server/openbao_release.hpp"
#include "util/strings.hpp"

namespace keepctl {
namespace {

using std::chrono::sys_days;
using std::chrono::year;

constexpr sys_days day(int y, unsigned m, unsigned d) {
  return sys_days{year{y} / std::chrono::month{m} / std::chrono::day{d}};
}

// The release every new stack runs must be on a line that is still
// maintained, and be the one the real-server tests prove every workflow on.
TEST(DefaultRelease, IsOnAMaintainedLineAndIsTheCurrentPin) {
  auto number = parseRelease(kDefaultRelease);
  ASSERT_TRUE(number) << kDefaultRelease;
  const ReleaseLine* line = nullptr;
  for (const ReleaseLine& known : kReleaseLines) {
    if (known.major == number->major && known.minor == number->minor) line = &known;
  }
  ASSERT_NE(line, nullptr) << "the default release's line is not in the table";
  EXPECT_FALSE(line->endOfLife.has_value());
  EXPECT_FALSE(releaseLineEnd(kDefaultRelease, day(2100, 1, 1)));
  EXPECT_EQ(kOpenBaoImage, std::string(kOpenBaoRepository) + ":" + std::string(kDefaultRelease));

  const char* e2e = std::getenv("KEEPCTL_E2E_DIR");
  ASSERT_NE(e2e, nullptr) << "KEEPCTL_E2E_DIR names tests/e2e";
  std::ifstream pins(std::string(e2e) + "/openbao-pins.txt");
  ASSERT_TRUE(pins) << "no openbao-pins.txt in " << e2e;
  std::string current, oldest;
  for (std::string text; std::getline(pins, text);) {
    std::istringstream words(text);
    std::string key, value;
    if (!(words >> key >> value) || key.starts_with('#')) continue;
    if (key == "current") current = value;
    if (key == "oldest") oldest = value;
  }
  EXPECT_EQ(current, kDefaultRelease);
  // The older pin is where upgrades start: keepctl must deploy it too.
  EXPECT_TRUE(checkSupportedRelease(oldest)) << oldest;
}

TEST(ReleaseTable, OldestFirstWithEveryLineButTheLastDated) {
  for (std::size_t i = 1; i < kReleaseLines.size(); ++i) {
    const ReleaseLine& before = kReleaseLines[i - 1];
    const ReleaseLine& after = kReleaseLines[i];
    EXPECT_LT(std::pair(before.major, before.minor), std::pair(after.major, after.minor));
    ASSERT_TRUE(before.endOfLife) << before.major << "." << before.minor;
    if (after.endOfLife) {
      EXPECT_LT(sys_days{*before.endOfLife}, sys_days{*after.endOfLife});
    }
  }
}

TEST(ReleaseVersion, OnlyThreePlainNumbersPass) {
  for (const char* good : {"2.5.1", "0.0.0", "10.20.30", "999999.0.1"}) {
    EXPECT_TRUE(validateReleaseVersion(good)) << good;
  }
  for (const char* bad : {"", "2.5", "2.5.1.4", "v2.5.1", "2.5.1-rc1", "02.5.1", "2..1", " 2.5.1", "2.5.1\n", "+1.2.3",
                          "1234567.0.0", "latest", "2.5.1:evil"}) {
    auto checked = validateReleaseVersion(bad);
    ASSERT_FALSE(checked) << bad;
    EXPECT_EQ(checked.error().message(),
              "invalid version " + quoteText(bad) + ": use X.Y.Z, e.g. " + std::string(kDefaultRelease));
  }
  EXPECT_LT(*parseRelease("2.6.10"), *parseRelease("2.7.0"));
  EXPECT_LT(*parseRelease("2.6.9"), *parseRelease("2.6.10"));
}

TEST(SupportedRelease, OlderThanTheOldestLineIsRefusedWithTheReason) {
  for (const char* good : {"2.6.0", "2.6.1", "2.7.2", "2.8.0", "3.0.0"})
    EXPECT_TRUE(checkSupportedRelease(good)) << good;
  for (const char* old : {"2.5.5", "2.5.1", "1.9.9", "0.0.1"}) {
    auto checked = checkSupportedRelease(old);
    ASSERT_FALSE(checked) << old;
    EXPECT_EQ(checked.error().message(), "OpenBao " + std::string(old) +
                                             " is older than the 2.6 line, the oldest keepctl supports: choose "
                                             "2.6.0 or later, e.g. " +
                                             std::string(kDefaultRelease));
  }
  auto invalid = checkSupportedRelease("2.6");
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().message(), "invalid version \"2.6\": use X.Y.Z, e.g. " + std::string(kDefaultRelease));
}

// A line has ended from its end-of-life day on; the day before it has not.
TEST(ReleaseLineEnd, FromTheEndOfLifeDayOn) {
  struct Case {
    const char* version;
    sys_days today;
    std::optional<std::pair<std::string, std::string>> ended;  // line, since
  };
  const Case cases[] = {
      {"2.5.1", day(2027, 1, 4), {{"2.5", "2026-07-14"}}},
      {"2.5.5", day(2026, 7, 14), {{"2.5", "2026-07-14"}}},
      {"2.5.1", day(2026, 7, 13), std::nullopt},
      {"2.6.1", day(2027, 1, 4), {{"2.6", "2026-09-23"}}},
      {"2.6.1", day(2026, 9, 22), std::nullopt},
      {"2.7.2", day(2027, 1, 4), std::nullopt},
      // Older than every line known: ended before the oldest known one did.
      {"2.4.9", day(2020, 1, 1), {{"2.4", "before 2026-07-14"}}},
      {"1.0.0", day(2027, 1, 4), {{"1.0", "before 2026-07-14"}}},
      // Newer than every line known, or no release at all: nothing to say.
      {"2.8.0", day(2099, 1, 1), std::nullopt},
      {"3.0.0", day(2099, 1, 1), std::nullopt},
      {"latest", day(2099, 1, 1), std::nullopt},
      {"", day(2099, 1, 1), std::nullopt},
  };
  for (const Case& c : cases) {
    auto end = releaseLineEnd(c.version, c.today);
    ASSERT_EQ(end.has_value(), c.ended.has_value()) << c.version;
    if (end) {
      EXPECT_EQ(std::pair(end->line, end->since), *c.ended) << c.version;
    }
  }
  EXPECT_EQ(dateText(year{2026} / 9 / 3), "2026-09-03");
}

}  // namespace
}  // namespace keepctl
