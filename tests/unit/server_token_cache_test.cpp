#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/cache_record.hpp"
#include "server/rfc3339.hpp"
#include "server/token_cache.hpp"
#include "server_support.hpp"
#include "util/file_io.hpp"
#include "util/format.hpp"

namespace keepctl {
namespace {

using namespace std::chrono_literals;
using testing::ConfigHome;
using testing::EnvGuard;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace fs = std::filesystem;

// A fixed instant with a fraction: 2024-03-05T06:07:08.120000000Z.
const TimePoint kNoon = std::chrono::sys_days(std::chrono::year(2024) / 3 / 5) + 6h + 7min + 8s + 120ms;

mode_t modeOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

std::string slurp(const std::string& path) { return readFile(path).value_or("<unreadable>"); }

// Writes an owner-only file, as keepctl writes its cache files.
void spit(const std::string& path, std::string_view text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
}

TEST(FormatDuration, TruncatesToMinutes) {
  struct Case {
    std::chrono::nanoseconds duration;
    const char* expected;
  };
  for (const Case& c : std::initializer_list<Case>{{0s, "0m"},
                                                   {59s, "0m"},
                                                   {59min + 59s, "59m"},
                                                   {1h, "1h 0m"},
                                                   {25h + 7min + 59s, "25h 7m"},
                                                   {24h * 32, "768h 0m"},
                                                   {-1ns, "expired"},
                                                   {-2h, "expired"}}) {
    EXPECT_EQ(formatDuration(c.duration), c.expected) << c.duration.count();
  }
}

TEST(Rfc3339, WritesLocalTimeWithTrimmedFraction) {
  struct Case {
    const char* zone;
    TimePoint instant;
    const char* expected;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"UTC", kNoon, "2024-03-05T06:07:08.12Z"},
           {"UTC", kNoon - 120ms, "2024-03-05T06:07:08Z"},
           {"UTC", kNoon + 1ns - 120ms, "2024-03-05T06:07:08.000000001Z"},
           {"Asia/Kolkata", kNoon, "2024-03-05T11:37:08.12+05:30"},
           {"America/New_York", kNoon, "2024-03-05T01:07:08.12-05:00"},
           {"<+00>0", kNoon, "2024-03-05T06:07:08.12Z"},
       }) {
    EnvGuard tz("TZ", c.zone);
    EXPECT_EQ(formatRFC3339(c.instant), c.expected) << c.zone;
  }
}

// A record read without an expiry holds the earliest instant, and a far one
// the latest; writing either must not overflow and must read back the same.
TEST(Rfc3339, WritesTheEndsOfTheClockAndReadsThemBack) {
  EnvGuard tz("TZ", "UTC");
  struct Case {
    TimePoint instant;
    const char* expected;
  };
  for (const Case& c : std::initializer_list<Case>{
           {TimePoint::min(), "1677-09-21T00:12:43.145224192Z"},
           {TimePoint::max(), "2262-04-11T23:47:16.854775807Z"},
           {TimePoint::min() + 1s, "1677-09-21T00:12:44.145224192Z"},
       }) {
    const std::string text = formatRFC3339(c.instant);
    EXPECT_EQ(text, c.expected);
    auto parsed = parseRFC3339(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    if (c.instant == TimePoint::min() || c.instant == TimePoint::max()) {
      EXPECT_EQ(*parsed, c.instant) << text;
    }
  }
}

TEST(Rfc3339, ReadsAnyOffset) {
  struct Case {
    const char* text;
    TimePoint expected;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"2024-03-05T06:07:08.12Z", kNoon},
           {"2024-03-05T11:37:08.120+05:30", kNoon},
           {"2024-03-05T01:07:08.12-05:00", kNoon},
           {"2024-03-05t06:07:08.12z", kNoon},
           {"2024-03-05T06:07:08Z", kNoon - 120ms},
           {"2024-03-05T06:07:08.1200000009Z", kNoon},  // beyond nanoseconds: cut
           {"0001-01-01T00:00:00Z", TimePoint::min()},  // before the clock's range: its earliest instant
       }) {
    auto parsed = parseRFC3339(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error().message();
    EXPECT_EQ(*parsed, c.expected) << c.text;
  }
}

TEST(Rfc3339, RejectsMalformedTimes) {
  for (const char* text : {"", "2024-03-05", "2024-03-05 06:07:08Z", "2024-03-05T06:07:08", "2024-03-05T06:07:08.Z",
                           "2024-02-30T06:07:08Z", "2024-13-01T06:07:08Z", "2024-03-05T24:00:00Z",
                           "2024-03-05T06:60:00Z", "2024-03-05T06:07:60Z", "2024-03-05T06:07:08+0530",
                           "2024-03-05T06:07:08+24:00", "2024-03-05T06:07:08Zjunk", "+024-03-05T06:07:08Z"}) {
    auto parsed = parseRFC3339(text);
    ASSERT_FALSE(parsed.has_value()) << text;
    EXPECT_THAT(parsed.error().message(), StartsWith("parsing time \"")) << text;
  }
}

TEST(CacheRecord, EncodesCompactJsonInFieldOrder) {
  EnvGuard tz("TZ", "UTC");
  CachedToken entry{Secret("s.abc"), kNoon, "http://localhost:8951"};
  EXPECT_EQ(encodeCachedToken(entry).view(),
            R"({"token":"s.abc","expires":"2024-03-05T06:07:08.12Z","addr":"http://localhost:8951"})");
}

TEST(CacheRecord, EscapesControlsHtmlCharactersAndLineSeparators) {
  EnvGuard tz("TZ", "UTC");
  CachedToken entry{Secret("a\"b\\c\n\x01<>&\xe2\x80\xa8\xff"), kNoon, "h\xc3\xa9"};
  EXPECT_EQ(encodeCachedToken(entry).view(),
            "{\"token\":\"a\\\"b\\\\c\\n\\u0001\\u003c\\u003e\\u0026\\u2028\\ufffd\","
            "\"expires\":\"2024-03-05T06:07:08.12Z\",\"addr\":\"h\xc3\xa9\"}");
}

TEST(CacheRecord, ReadsBackWhatItWrites) {
  for (const char* zone : {"UTC", "Asia/Kolkata", "America/New_York"}) {
    EnvGuard tz("TZ", zone);
    CachedToken entry{Secret("s.tok<&>\n"), kNoon + 3ns, "http://127.0.0.1:8200"};
    auto decoded = decodeCachedToken(encodeCachedToken(entry).view());
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
    EXPECT_EQ(decoded->token.view(), "s.tok<&>\n");
    EXPECT_EQ(decoded->expires, entry.expires) << zone;
    EXPECT_EQ(decoded->addr, entry.addr);
  }
}

TEST(CacheRecord, MissingMembersStayEmptyAndExpired) {
  auto decoded = decodeCachedToken(R"({"token":"t","expires":null,"other":1})");
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->addr, "");
  EXPECT_EQ(decoded->expires, TimePoint::min());
  // Written again, it still reads back expired.
  auto again = decodeCachedToken(encodeCachedToken(*decoded).view());
  ASSERT_TRUE(again.has_value()) << again.error().message();
  EXPECT_EQ(again->expires, TimePoint::min());
}

TEST(CacheRecord, RejectsWrongShapes) {
  for (const char* text :
       {"", "{", "[]", "\"x\"", R"({"token":5})", R"({"addr":[]})", R"({"expires":17})", R"({"expires":"tomorrow"})"}) {
    EXPECT_FALSE(decodeCachedToken(text).has_value()) << text;
  }
}

TEST(TokenCachePaths, FollowTheConfigurationBase) {
  struct Case {
    std::optional<std::string> xdg, home;
    const char* expected;
  };
  for (const Case& c : std::initializer_list<Case>{{"/x/cfg", "/h", "/x/cfg/keepctl/tokens"},
                                                   {"", "/h", "/h/.config/keepctl/tokens"},
                                                   {std::nullopt, "/h", "/h/.config/keepctl/tokens"},
                                                   {"", "", ".config/keepctl/tokens"},
                                                   {std::nullopt, std::nullopt, ".config/keepctl/tokens"}}) {
    EnvGuard xdg("XDG_CONFIG_HOME", c.xdg);
    EnvGuard home("HOME", c.home);
    EXPECT_EQ(tokenCacheDir(), c.expected);
  }
}

TEST(TokenCachePaths, NameIsSha256PrefixOfTheAddressBytes) {
  EnvGuard xdg("XDG_CONFIG_HOME", "/c");
  // The first 8 bytes of SHA-256 of the address text, as 16 hex digits.
  EXPECT_EQ(tokenCacheFile("http://localhost:8200"), "/c/keepctl/tokens/8a36835715d3e7a4.json");
  EXPECT_EQ(tokenCacheFile(""), "/c/keepctl/tokens/e3b0c44298fc1c14.json");
  // Addresses are not normalised: each form has its own file.
  std::set<std::string> names;
  for (const char* addr :
       {"http://localhost:8200", "http://127.0.0.1:8200", "http://localhost:8200/", "HTTP://localhost:8200"}) {
    names.insert(tokenCacheFile(addr));
  }
  EXPECT_EQ(names.size(), 4u);
}

// The cache folder as keepctl makes it: owner-only.
void makeCacheDir() {
  fs::create_directories(tokenCacheDir());
  fs::permissions(tokenCacheDir(), fs::perms::owner_all, fs::perm_options::replace);
}

class TokenCacheTest : public ::testing::Test {
 protected:
  ConfigHome home;
  const std::string addr = "http://localhost:8951";
  Secret token{"s.cached"};
};

TEST_F(TokenCacheTest, SavesOwnerOnlyAndLoadsBack) {
  mode_t old = ::umask(022);
  auto saved = saveCachedToken(addr, token, kNoon);
  ::umask(old);
  ASSERT_TRUE(saved.has_value()) << saved.error().message();
  EXPECT_EQ(modeOf(tokenCacheDir()), 0700u);
  EXPECT_EQ(modeOf(home.path() + "/keepctl"), 0700u);
  EXPECT_EQ(modeOf(tokenCacheFile(addr)), 0600u);
  std::string text = slurp(tokenCacheFile(addr));
  EXPECT_THAT(text, StartsWith(R"({"token":"s.cached","expires":")"));
  EXPECT_NE(text.back(), '\n');

  auto loaded = loadCachedToken(addr, kNoon);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  EXPECT_EQ(loaded->token.view(), "s.cached");
  EXPECT_EQ(loaded->expires, kNoon);
  EXPECT_EQ(loaded->addr, addr);
}

TEST_F(TokenCacheTest, TightensAWiderExistingFileAndReplacesItsContent) {
  makeCacheDir();
  spit(tokenCacheFile(addr), std::string(500, '#'));
  ::chmod(tokenCacheFile(addr).c_str(), 0644);
  ASSERT_TRUE(saveCachedToken(addr, token, kNoon).has_value());
  EXPECT_EQ(modeOf(tokenCacheFile(addr)), 0600u);
  EXPECT_THAT(slurp(tokenCacheFile(addr)), StartsWith("{\"token\""));
  EXPECT_EQ(slurp(tokenCacheFile(addr)).find('#'), std::string::npos);
}

TEST_F(TokenCacheTest, NeverFollowsASymbolicLink) {
  std::string victim = home.path() + "/victim";
  spit(victim, "precious");
  makeCacheDir();
  fs::create_symlink(victim, tokenCacheFile(addr));
  EXPECT_FALSE(saveCachedToken(addr, token, kNoon).has_value());
  EXPECT_EQ(slurp(victim), "precious");
  EXPECT_FALSE(loadCachedToken(addr, kNoon).has_value());
  // A dangling link is not created through either.
  fs::remove(victim);
  EXPECT_FALSE(saveCachedToken(addr, token, kNoon).has_value());
  EXPECT_FALSE(fs::exists(victim));
}

TEST_F(TokenCacheTest, RefusesFilesThatAreNoRegularFile) {
  makeCacheDir();
  ASSERT_EQ(::mkfifo(tokenCacheFile(addr).c_str(), 0600), 0);
  // Neither call may block on the FIFO.
  EXPECT_FALSE(loadCachedToken(addr, kNoon).has_value());
  EXPECT_FALSE(saveCachedToken(addr, token, kNoon).has_value());
}

TEST_F(TokenCacheTest, SaveFailsWhenTheFolderCannotBeMade) {
  spit(home.path() + "/keepctl", "a file where the folder belongs");
  auto saved = saveCachedToken(addr, token, kNoon);
  ASSERT_FALSE(saved.has_value());
  EXPECT_FALSE(saved.error().message().empty());
}

TEST_F(TokenCacheTest, LoadTellsWhyNothingIsUsable) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    const char* message;  // empty: any error
    bool notFound = false;
  };
  const TimePoint now = kNoon;
  auto save = [&](std::string_view savedAddr, TimePoint expires) {
    // An entry for savedAddr, written into the file of addr.
    CachedToken entry{token, expires, std::string(savedAddr)};
    spit(tokenCacheFile(addr), encodeCachedToken(entry).view());
  };
  for (const Case& c : std::initializer_list<Case>{
           {"missing", [] {}, "No such file or directory", true},
           {"corrupt", [&] { spit(tokenCacheFile(addr), "{not json"); }, ""},
           {"expired", [&] { save(addr, now - 1ns); }, "expired"},
           {"other address in the file", [&] { save("http://127.0.0.1:8951", now + 1h); }, "expired"},
           {"trailing slash differs", [&] { save(addr + "/", now + 1h); }, "expired"},
           // Written by something else: no server hands out such a lifetime.
           {"expiry past the longest lifetime", [&] { save(addr, now + kMaxTokenLifetime + 1s); }, "expired"},
           {"expiry in the year 9999",
            [&] {
              spit(tokenCacheFile(addr),
                   R"({"token":"s","expires":"9999-12-31T23:59:59Z","addr":"http://localhost:8951"})");
            },
            "expired"},
       }) {
    fs::remove_all(tokenCacheDir());
    makeCacheDir();
    c.prepare();
    auto loaded = loadCachedToken(addr, now);
    ASSERT_FALSE(loaded.has_value()) << c.name;
    if (*c.message != '\0') {
      EXPECT_EQ(loaded.error().message(), c.message) << c.name;
    }
    EXPECT_EQ(loaded.error().is(ErrorKind::NotFound), c.notFound) << c.name;
  }
  // The last instant of the entry's life still counts.
  save(addr, now);
  EXPECT_TRUE(loadCachedToken(addr, now).has_value());
}

TEST_F(TokenCacheTest, IgnoresWhatOthersCouldReadOrPlant) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::string path;    // named in the error
    const char* reason;  // ends the error
  };
  const std::string file = tokenCacheFile(addr);
  const std::string dir = tokenCacheDir();
  auto validEntry = [&] { spit(file, encodeCachedToken({token, kNoon + 1h, addr}).view()); };
  auto fileMode = [&](fs::perms perms) {
    return [&, perms] {
      validEntry();
      fs::permissions(file, perms, fs::perm_options::replace);
    };
  };
  using fs::perms;
  std::vector<Case> cases = {
      {"file 0666", fileMode(perms(0666)), file, "mode 0666 lets group or others in"},
      {"file 0640", fileMode(perms(0640)), file, "mode 0640 lets group or others in"},
      {"file 0604", fileMode(perms(0604)), file, "mode 0604 lets group or others in"},
      {"folder 0755",
       [&] {
         validEntry();
         fs::permissions(dir, perms(0755), fs::perm_options::replace);
       },
       dir, "mode 0755 lets group or others in"},
      {"folder 0777",
       [&] {
         validEntry();
         fs::permissions(dir, perms(0777), fs::perm_options::replace);
       },
       dir, "mode 0777 lets group or others in"},
      {"file is a link to a good entry",
       [&] {
         std::string elsewhere = home.path() + "/planted.json";
         spit(elsewhere, encodeCachedToken({token, kNoon + 1h, addr}).view());
         fs::permissions(elsewhere, perms(0600), fs::perm_options::replace);
         fs::create_symlink(elsewhere, file);
       },
       file, "a symbolic link"},
      {"folder is a link to a good folder",
       [&] {
         std::string elsewhere = home.path() + "/planted-tokens";
         fs::create_directories(elsewhere);
         fs::permissions(elsewhere, perms(0700), fs::perm_options::replace);
         spit(elsewhere + "/" + fs::path(file).filename().string(),
              encodeCachedToken({token, kNoon + 1h, addr}).view());
         fs::permissions(elsewhere + "/" + fs::path(file).filename().string(), perms(0600), fs::perm_options::replace);
         fs::remove_all(dir);
         fs::create_symlink(elsewhere, dir);
       },
       dir, "a symbolic link"},
  };
  if (::geteuid() == 0) {
    cases.push_back({"file owned by someone else",
                     [&] {
                       validEntry();
                       fs::permissions(file, perms(0600), fs::perm_options::replace);
                       ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
                     },
                     file, "owned by uid 65534, not by you"});
  }
  for (const Case& c : cases) {
    fs::remove_all(dir);
    fs::remove_all(home.path() + "/planted-tokens");
    fs::remove(home.path() + "/planted.json");
    makeCacheDir();
    c.prepare();
    auto loaded = loadCachedToken(addr, kNoon);
    ASSERT_FALSE(loaded.has_value()) << c.name << ": the entry was used";
    EXPECT_TRUE(loaded.error().is(ErrorKind::Unsafe)) << c.name << ": " << loaded.error().message();
    EXPECT_EQ(loaded.error().message(), "token cache " + c.path + " is unsafe: " + c.reason) << c.name;
  }
}

TEST_F(TokenCacheTest, NeverWritesIntoAFolderOthersCanReach) {
  makeCacheDir();
  fs::permissions(tokenCacheDir(), fs::perms(0777), fs::perm_options::replace);
  auto saved = saveCachedToken(addr, token, kNoon);
  ASSERT_FALSE(saved.has_value());
  EXPECT_TRUE(saved.error().is(ErrorKind::Unsafe)) << saved.error().message();
  EXPECT_FALSE(fs::exists(tokenCacheFile(addr)));
}

TEST_F(TokenCacheTest, NeverStoresAPasswordFromTheAddress) {
  auto saved = saveCachedToken("http://admin:hunter2@localhost:8951", token, kNoon);
  ASSERT_FALSE(saved.has_value());
  EXPECT_THAT(saved.error().message(), Not(HasSubstr("hunter2")));
  EXPECT_FALSE(fs::exists(tokenCacheFile("http://admin:hunter2@localhost:8951")));
}

TEST(TokenLifetime, ClampsWhatAServerSays) {
  constexpr long long kMax = std::numeric_limits<long long>::max();
  const long long longest = kMaxTokenLifetime.count();
  struct Case {
    long long ttl;
    std::optional<std::chrono::seconds> cacheable;
    std::chrono::seconds clamped;
  };
  for (const Case& c : std::initializer_list<Case>{
           {3600, 3600s, 3600s},
           {1, 1s, 1s},
           {longest, kMaxTokenLifetime, kMaxTokenLifetime},
           {0, std::nullopt, 0s},
           {-1, std::nullopt, 0s},
           {std::numeric_limits<long long>::min(), std::nullopt, 0s},
           {longest + 1, std::nullopt, kMaxTokenLifetime},
           {400000000000LL, std::nullopt, kMaxTokenLifetime},
           {kMax, std::nullopt, kMaxTokenLifetime},
       }) {
    EXPECT_EQ(cacheableLifetime(c.ttl), c.cacheable) << c.ttl;
    EXPECT_EQ(clampLifetime(c.ttl), c.clamped) << c.ttl;
  }
  // The longest lifetime added to a clock of today stays in range.
  EXPECT_LT(std::chrono::system_clock::now().time_since_epoch(),
            std::chrono::system_clock::duration::max() - kMaxTokenLifetime);
}

}  // namespace
}  // namespace keepctl
