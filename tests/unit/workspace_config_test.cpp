/*
 * Pins what configPath, loadConfig and saveConfig do with the YAML configuration file, and how an
 * Organization maps to text and back. The file tests share a fixture that supplies root,
 * configFile() and writeConfig(): a test plants raw text or saves a Config, then checks the loaded
 * record or the exact bytes on disk. Tables of locations, values, accepted and rejected documents
 * each run through a single test body. The location depends on environment variables and can be
 * relative, so a test sets the environment and working directory before it calls the functions.
 */
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "util/strings.hpp"
#include "workspace/config.hpp"
#include "workspace_support.hpp"

namespace keepctl {
namespace {

using testing::EnvGuard;
using testing::modeOf;
using testing::readText;
using testing::WorkspaceTest;
using testing::writeText;

// An absent optional means the variable is not set, while an empty string means it is set to
// nothing. The table expects the same path for both, but they are separate inputs.
struct LocationCase {
  std::optional<std::string> xdg;
  std::optional<std::string> home;
  std::string expected;
};
// GoogleTest finds this by argument-dependent lookup and uses it in failure messages. The
// "<unset>" text keeps an absent variable apart from an empty one.
void PrintTo(const LocationCase& c, std::ostream* os) {
  *os << "XDG_CONFIG_HOME=" << c.xdg.value_or("<unset>") << " HOME=" << c.home.value_or("<unset>");
}

class ConfigPathTest : public ::testing::TestWithParam<LocationCase> {};

TEST_P(ConfigPathTest, FollowsXdgThenHome) {
  // Both guards are named locals, so they live until after the check; configPath() has to run
  // while they are in place.
  EnvGuard xdg("XDG_CONFIG_HOME", GetParam().xdg);
  EnvGuard home("HOME", GetParam().home);
  EXPECT_EQ(configPath(), GetParam().expected);
}

// XDG_CONFIG_HOME wins when it has text, and its trailing slash adds no second one: "/x/cfg/"
// gives "/x/cfg/keepctl/config.yaml". Empty counts as unset and falls through to HOME plus
// ".config". With neither, the path is relative, so it depends on the working directory.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigPathTest,
    ::testing::Values(LocationCase{"/x/cfg", "/home/op", "/x/cfg/keepctl/config.yaml"},
                      LocationCase{"/x/cfg/", "/home/op", "/x/cfg/keepctl/config.yaml"},
                      LocationCase{"", "/home/op", "/home/op/.config/keepctl/config.yaml"},
                      LocationCase{std::nullopt, "/home/op", "/home/op/.config/keepctl/config.yaml"},
                      LocationCase{std::nullopt, std::nullopt, ".config/keepctl/config.yaml"},
                      LocationCase{"", "", ".config/keepctl/config.yaml"}),
    [](const auto& p) {
      // The result is a std::string in each branch, which lets the callers below join it to a
      // literal with +.
      auto part = [](const std::optional<std::string>& v) { return v ? (v->empty() ? "empty" : *v) : "unset"; };
      // GoogleTest needs unique names of letters, digits and underscores, and these values hold
      // slashes, so the text goes through numberedName together with the row's index.
      return testing::numberedName(p.index, "xdg_" + part(p.param.xdg) + "_home_" + part(p.param.home));
    });

// A record with only the given fields set.
Config configWith(std::initializer_list<std::pair<std::string Config::*, std::string>> fields) {
  Config config;
  // Each pair starts with a pointer to a string member of Config, and config.*member assigns the
  // field it selects. A field listed twice ends up with the later value.
  for (const auto& [member, value] : fields) config.*member = value;
  return config;
}

class ConfigFileTest : public WorkspaceTest {};

TEST_F(ConfigFileTest, MissingFileIsAnEmptyConfigAndCreatesNothing) {
  // The fixture and the program must agree on the path first; otherwise the tests below would
  // plant and inspect a file that loadConfig never opens.
  EXPECT_EQ(configPath(), configFile());
  auto config = loadConfig();
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_EQ(*config, Config{});
  // Looks at the parent folder, not just the file, so a load that prepares the folder as a side
  // effect would fail here.
  EXPECT_FALSE(std::filesystem::exists(root / "config"));
}

TEST_F(ConfigFileTest, SavingAnEmptyConfigWritesAnEmptyMapping) {
  ASSERT_TRUE(saveConfig(Config{}));
  EXPECT_EQ(readText(configFile()), "{}\n");
  EXPECT_EQ(modeOf(root / "config/keepctl"), 0755u);
  EXPECT_EQ(modeOf(configFile()), 0644u);
  // The fallback is deliberately different from Config{}: if the load failed, value_or would
  // return the record with "?" and the comparison would fail instead of passing by accident.
  EXPECT_EQ(loadConfig().value_or(configWith({{&Config::stacksDir, "?"}})), Config{});
}

TEST_F(ConfigFileTest, OnlyNonEmptyFieldsAreWrittenInFieldOrder) {
  ASSERT_TRUE(saveConfig(configWith({{&Config::stacksDir, "/srv/stacks"}})));
  EXPECT_EQ(readText(configFile()), "stacks_dir: /srv/stacks\n");

  // Aggregate initialization fills the members in declaration order, so reordering the fields of
  // Config breaks this initializer as well as the expected text below.
  Config full{
      "/srv/stacks", "bao.example.com", "https://bao.example.com", "env-first", "https://id.example.com/realms/ops",
      "keepctl"};
  ASSERT_TRUE(saveConfig(full));
  EXPECT_EQ(readText(configFile()),
            "stacks_dir: /srv/stacks\n"
            "subdomain_pattern: bao.example.com\n"
            "default_site_url: https://bao.example.com\n"
            "secret_organization: env-first\n"
            "oidc_discovery_url: https://id.example.com/realms/ops\n"
            "oidc_client_id: keepctl\n");
  // An empty fallback is enough here, since a failed load could not equal a record with all its
  // fields filled.
  EXPECT_EQ(loadConfig().value_or(Config{}), full);
}

// Values that a YAML reader would take for numbers, booleans or null are
// quoted so the file holds strings only.
TEST_F(ConfigFileTest, ValuesThatLookLikeOtherTypesAreQuoted) {
  // Without quotes the last value would be a YAML null, and a null loads as an empty field, as the
  // null_value case further down shows.
  ASSERT_TRUE(saveConfig(configWith(
      {{&Config::stacksDir, "8200"}, {&Config::secretOrganization, "true"}, {&Config::oidcClientID, "null"}})));
  EXPECT_EQ(readText(configFile()),
            "stacks_dir: \"8200\"\n"
            "secret_organization: \"true\"\n"
            "oidc_client_id: \"null\"\n");
}

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one from WorkspaceTest.
class ConfigRoundTripTest : public WorkspaceTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(ConfigRoundTripTest, EveryTextComesBackUnchanged) {
  Config config;
  // stacks_dir comes back absolute; relative ones are read from the config folder.
  config.stacksDir = "/" + GetParam();
  // These two fields take the text bare. In stacks_dir the leading slash hides a first character
  // that means something to YAML: "- x" becomes "/- x", which is harmless as a plain scalar.
  config.defaultSiteURL = GetParam();
  config.oidcClientID = GetParam();
  ASSERT_TRUE(saveConfig(config));
  auto loaded = loadConfig();
  // The file's text is added to the message because it shows how the value was written, which the
  // loaded record alone does not.
  ASSERT_TRUE(loaded) << loaded.error().message() << "\nfile:\n" << readText(configFile());
  EXPECT_EQ(*loaded, config) << "file:\n" << readText(configFile());
}

// Covers words and numbers that YAML readers may give a type, indicator characters, spaces at
// either end, line breaks, control characters and bytes that are not UTF-8. Most of these cannot
// be part of a test name, so the index is used: "true" runs as v0.
INSTANTIATE_TEST_SUITE_P(Values, ConfigRoundTripTest,
                         ::testing::Values("true", "False", "yes", "off", "y", "8200", "-1", "+1", "0x1F", "0o17",
                                           "1e3", ".5", ".inf", "-.Inf", ".NaN", "12:30", "2024-01-01", "null", "~",
                                           "<<", "=", "a: b", "#x", "x #y", " lead", "trail ", "-", "- x", "?", "? x",
                                           ":", "x:", "{x}", "[y]", "'q'", "\"dq\"", "&a", "*a", "!t", "%x", "@x", "`x",
                                           "|", ">", "line\nbreak", "tab\there", "back\\slash", "ünïcode ☃",
                                           "\u00a0nbsp\u2028", "ctrl\x01x", "bad\xff\xfe",
                                           "http://bao.example.com:8200/ui?x=1#f"),
                         [](const auto& p) { return "v" + std::to_string(p.index); });

TEST_F(ConfigFileTest, UnknownKeysLoadAndAreDroppedByTheNextSave) {
  writeConfig("stacks_dir: /srv/stacks\nlegacy_key: something\nnested:\n  a: [1, 2]\n");
  auto config = loadConfig();
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_EQ(config->stacksDir, "/srv/stacks");
  // Config has no field for legacy_key or nested, so nothing carries them from the load to the
  // save, and four lines shrink to one.
  ASSERT_TRUE(saveConfig(*config));
  EXPECT_EQ(readText(configFile()), "stacks_dir: /srv/stacks\n");
}

// Quoted, bytes that are not UTF-8 would be written as U+FFFD and read back
// as another path; the save is refused and the file kept.
TEST_F(ConfigFileTest, AValueThatWouldNotReadBackIsRefusedAndTheFileKept) {
  writeConfig("stacks_dir: /srv/stacks\n");
  // The trailing space is what forces quotes, since a plain scalar cannot keep it, and 0xE9
  // followed by a space is not valid UTF-8. The round-trip value "bad\xff\xfe" has no such need
  // for quotes and does come back.
  auto saved = saveConfig(configWith({{&Config::stacksDir, "/srv/caf\xe9 "}}));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message(), "marshaling config: stacks_dir cannot be written so that it reads back unchanged");
  EXPECT_EQ(readText(configFile()), "stacks_dir: /srv/stacks\n");
}

TEST_F(ConfigFileTest, SaveKeepsTheModeOfAnExistingFile) {
  writeConfig("{}\n");
  // A new file gets 0644, as the empty-mapping test shows, so 0600 after the save can only come
  // from the file that was there.
  std::filesystem::permissions(configFile(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  ASSERT_TRUE(saveConfig(configWith({{&Config::secretOrganization, "project-first"}})));
  EXPECT_EQ(modeOf(configFile()), 0600u);
  EXPECT_EQ(readText(configFile()), "secret_organization: project-first\n");
}

// The name becomes the test's name, so it must be unique and hold only letters, digits and
// underscores. The content is written as it stands, with no YAML added.
struct AcceptedCase {
  std::string name;
  std::string content;
  Config expected;
};
void PrintTo(const AcceptedCase& c, std::ostream* os) { *os << c.name; }

class ConfigAcceptedTest : public WorkspaceTest, public ::testing::WithParamInterface<AcceptedCase> {};

TEST_P(ConfigAcceptedTest, LoadsTheRecord) {
  writeConfig(GetParam().content);
  auto config = loadConfig();
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_EQ(*config, GetParam().expected);
}

// Scalars are kept as text: 0755 stays "0755", not a number. Only top-level keys of the first
// document count, so "/nested" and "/b" are ignored. An alias takes its anchor's value, and the
// block scalar keeps its last newline. Each stacks_dir here is absolute because a relative one
// would be joined to the config folder.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigAcceptedTest,
    ::testing::Values(
        AcceptedCase{"empty", "", {}}, AcceptedCase{"comment_only", "# nothing yet\n", {}},
        AcceptedCase{"null_document", "~\n", {}}, AcceptedCase{"empty_mapping", "{}\n", {}},
        AcceptedCase{"number_kept_as_written", "default_site_url: 0755\n",
                     configWith({{&Config::defaultSiteURL, "0755"}})},
        AcceptedCase{"null_value", "stacks_dir:\noidc_client_id: ~\n", {}},
        AcceptedCase{"quoted_key_and_value", "\"stacks_dir\": '/srv/q'\n",
                     configWith({{&Config::stacksDir, "/srv/q"}})},
        AcceptedCase{"block_scalar", "default_site_url: |\n  two\n  lines\n",
                     configWith({{&Config::defaultSiteURL, "two\nlines\n"}})},
        AcceptedCase{"flow_mapping", "{stacks_dir: /f, oidc_client_id: c}",
                     configWith({{&Config::stacksDir, "/f"}, {&Config::oidcClientID, "c"}})},
        AcceptedCase{"alias_to_scalar", "base: &b /srv\nstacks_dir: *b\n", configWith({{&Config::stacksDir, "/srv"}})},
        AcceptedCase{"complex_key_skipped", "? [a, b]\n: v\nstacks_dir: /s\n",
                     configWith({{&Config::stacksDir, "/s"}})},
        AcceptedCase{"unknown_nested", "x:\n  stacks_dir: /nested\nstacks_dir: /top\n",
                     configWith({{&Config::stacksDir, "/top"}})},
        AcceptedCase{"first_document_only", "stacks_dir: /a\n---\nstacks_dir: /b\n",
                     configWith({{&Config::stacksDir, "/a"}})},
        AcceptedCase{"byte_order_mark", "\xEF\xBB\xBFstacks_dir: /bom\n", configWith({{&Config::stacksDir, "/bom"}})},
        AcceptedCase{"crlf", "stacks_dir: /crlf\r\ndefault_site_url: https://b\r\n",
                     configWith({{&Config::stacksDir, "/crlf"}, {&Config::defaultSiteURL, "https://b"}})}),
    [](const auto& p) { return p.param.name; });

struct RejectedCase {
  std::string name;
  std::string content;
};
// Prints the name alone, since some contents run to ten megabytes or are random bytes.
void PrintTo(const RejectedCase& c, std::ostream* os) { *os << c.name; }

// The fixed seed and the engine's standardized output give the same bytes on every run and
// platform, so a failure can be repeated. A distribution object would not promise that.
std::string noise(std::size_t size) {
  std::mt19937 random(42);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

class ConfigRejectedTest : public WorkspaceTest, public ::testing::WithParamInterface<RejectedCase> {};

TEST_P(ConfigRejectedTest, FailsAsAParseErrorAndLeavesTheFile) {
  writeConfig(GetParam().content);
  auto config = loadConfig();
  ASSERT_FALSE(config);
  // Only the prefix is compared; it separates a parse failure from the "reading config: " one,
  // while the rest depends on the document.
  EXPECT_TRUE(config.error().message().starts_with("parsing config: ")) << config.error().message();
  EXPECT_EQ(readText(configFile()), GetParam().content);
}

// Besides malformed YAML, this holds valid YAML of the wrong shape, such as a list at the top or
// under a known key. A repeated known key is an error, not a case of the last one winning. The
// 100000 open brackets must end in an error too, not in an exhausted stack.
INSTANTIATE_TEST_SUITE_P(Cases, ConfigRejectedTest,
                         ::testing::Values(RejectedCase{"list_document", "- stacks_dir\n- /srv\n"},
                                           RejectedCase{"scalar_document", "just some text\n"},
                                           RejectedCase{"unclosed_flow", "stacks_dir: [unclosed\n"},
                                           RejectedCase{"bad_indentation", "stacks_dir: /a\n  oidc_client_id: b\n"},
                                           RejectedCase{"list_for_known_key", "stacks_dir:\n  - /a\n  - /b\n"},
                                           RejectedCase{"mapping_for_known_key", "oidc_client_id: {a: b}\n"},
                                           RejectedCase{"alias_to_list_for_known_key", "x: &l [1]\nstacks_dir: *l\n"},
                                           RejectedCase{"known_key_twice", "stacks_dir: /a\nstacks_dir: /b\n"},
                                           RejectedCase{"undefined_alias", "stacks_dir: *nowhere\n"},
                                           RejectedCase{"deep_nesting", std::string(100000, '[')},
                                           RejectedCase{"binary_noise", noise(4096)},
                                           RejectedCase{"ten_megabytes_of_text", std::string(10 << 20, 'a')},
                                           RejectedCase{"ten_megabytes_of_list",
                                                        [] {
                                                          // Grows by seven bytes a turn and stops at 10485762,
                                                          // the first multiple of seven not below 10 << 20 =
                                                          // 10485760.
                                                          std::string text;
                                                          while (text.size() < (10u << 20)) text += "- item\n";
                                                          return text;
                                                        }()}),
                         [](const auto& p) { return p.param.name; });

TEST_F(ConfigFileTest, UnreadableFileIsAReadError) {
  // Opening a folder as a file fails for root too, whereas removing the read permission would not
  // stop root.
  std::filesystem::create_directories(configFile());  // a folder where the file should be
  auto config = loadConfig();
  ASSERT_FALSE(config);
  EXPECT_TRUE(config.error().message().starts_with("reading config: ")) << config.error().message();
  EXPECT_NE(config.error().message().find(configFile()), std::string::npos);
  EXPECT_TRUE(config.error().is(ErrorKind::IsDirectory));  // the system's answer survives the wrapping
}

TEST_F(ConfigFileTest, FolderThatCannotBeCreatedFailsTheSave) {
  // A plain file named config blocks the creation of config/keepctl beneath it, so the save stops
  // before it writes anything.
  writeText(root / "config", "a file where the folder should be");
  auto saved = saveConfig(configWith({{&Config::stacksDir, "/srv"}}));
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().message().starts_with("creating config dir: ")) << saved.error().message();
}

TEST_F(ConfigFileTest, WriteFailureIsReturnedWithoutContext) {
  // This also creates the parent folder, so the folder step and the marshaling succeed and only
  // the write itself can fail. The two prefix checks below rule out the earlier steps.
  std::filesystem::create_directories(configFile());
  auto saved = saveConfig(configWith({{&Config::stacksDir, "/srv"}}));
  ASSERT_FALSE(saved);
  EXPECT_FALSE(saved.error().message().starts_with("creating config dir"));
  EXPECT_FALSE(saved.error().message().starts_with("marshaling config"));
  EXPECT_TRUE(std::filesystem::is_directory(configFile()));
}

// A stacks_dir written by hand as a relative path means a folder next to the
// configuration file, wherever keepctl is run from.
TEST_F(ConfigFileTest, RelativeStacksDirIsReadFromTheConfigFolder) {
  const std::string configDir = root / "config/keepctl";
  // Paths are tidied as well as joined: "./a/../stacks/" loses its dots and last slash although no
  // folder a exists, and "../../stacks" climbs from config/keepctl to root.
  const std::pair<std::string, std::string> cases[] = {
      {"stacks", configDir + "/stacks"}, {"./a/../stacks/", configDir + "/stacks"},
      {"../../stacks", root / "stacks"}, {"0755", configDir + "/0755"},
      {"/srv/stacks", "/srv/stacks"},
  };
  std::filesystem::create_directories(root / "elsewhere");
  // From here a path resolved against the working directory would land in elsewhere and miss the
  // expected value. The folder must exist before the change into it.
  testing::CwdGuard cwd(root / "elsewhere");
  for (const auto& [stored, expected] : cases) {
    writeConfig("stacks_dir: " + stored + "\n");
    auto config = loadConfig();
    ASSERT_TRUE(config) << stored << ": " << config.error().message();
    EXPECT_EQ(config->stacksDir, expected) << stored;
  }
}

TEST_F(ConfigFileTest, RelativeStacksDirSavedBackMeansTheSameFolder) {
  writeConfig("stacks_dir: stacks\n");
  auto config = loadConfig();
  ASSERT_TRUE(config);
  ASSERT_TRUE(saveConfig(*config));
  // The load already made the path absolute, so the save writes that form and not the original
  // "stacks". The / binds tighter than +, so the path is joined before the text around it.
  EXPECT_EQ(readText(configFile()), "stacks_dir: " + root / "config/keepctl/stacks" + "\n");
}

TEST_F(ConfigFileTest, StacksDirWithATildeIsRefused) {
  for (const std::string stored : {"~/stacks", "~"}) {
    // The YAML quotes matter: a plain ~ is null, which would load as an empty stacks_dir instead
    // of being refused.
    writeConfig("stacks_dir: \"" + stored + "\"\n");
    auto config = loadConfig();
    ASSERT_FALSE(config) << stored;
    EXPECT_EQ(config.error().message(),
              "parsing config: stacks_dir \"" + stored + "\": \"~\" is not expanded; write the full path");
  }
}

TEST_F(ConfigFileTest, RelativeBaseWhenNoHomeIsKnown) {
  EnvGuard emptyXdg("XDG_CONFIG_HOME", "");
  EnvGuard noHome("HOME", std::nullopt);
  // The path is now relative, so the working directory decides where the file goes; this keeps it
  // inside the test's own root.
  testing::CwdGuard cwd(root.path());
  ASSERT_TRUE(saveConfig(configWith({{&Config::oidcClientID, "keepctl"}})));
  EXPECT_EQ(readText(root / ".config/keepctl/config.yaml"), "oidc_client_id: keepctl\n");
  EXPECT_EQ(loadConfig().value_or(Config{}).oidcClientID, "keepctl");
}

TEST(OrganizationTest, StoredTextAndMeaning) {
  EXPECT_EQ(organizationName(Organization::ProjectFirst), "project-first");
  EXPECT_EQ(organizationName(Organization::EnvFirst), "env-first");
  // Each name must parse back to its own value, which guards against the two functions drifting
  // apart.
  for (Organization organization : {Organization::ProjectFirst, Organization::EnvFirst}) {
    EXPECT_EQ(parseOrganization(organizationName(organization)), organization);
  }
  // Only the exact text means project-first; anything else lays out environments first.
  for (const char* other : {"", "Project-First", "project-first ", "stacks", "env-first"}) {
    // Parsing has no failure result, and neither case nor spaces are forgiven. quoteText makes the
    // empty text and the trailing space visible in a failure.
    EXPECT_EQ(parseOrganization(other), Organization::EnvFirst) << quoteText(other);
  }
}

}  // namespace
}  // namespace keepctl
