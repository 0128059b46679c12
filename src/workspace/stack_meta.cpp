/*
 * Keeps one true-or-false fact about a stack in a small YAML file in the stack's folder. Loading
 * reads the text under a size limit, has yamlfields pick the one wanted key out of the top-level
 * mapping and turns its value into a bool. Saving builds the whole file anew from StackMeta, so
 * other keys or comments in it are not carried over. Both directions share kKey, which is how a
 * saved value is found again.
 */
#include "workspace/stack_meta.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include <yaml-cpp/emitter.h>
#include <yaml-cpp/emittermanip.h>

#include "util/file_io.hpp"
#include "util/paths.hpp"
#include "util/strings.hpp"
#include "workspace/path_error.hpp"
#include "workspace/stack_layout.hpp"
#include "workspace/yaml_fields.hpp"

namespace keepctl {
namespace {

constexpr std::string_view kKey = "has_recovery_keys";
constexpr std::size_t kMaxMetaBytes = 1 << 20;

// YAML's true and false, with the older yes/no/on/off forms that hand-edited
// files may use.
std::optional<bool> parseBool(std::string_view text) {
  static constexpr std::array<std::string_view, 11> kTrue = {"true", "True", "TRUE", "yes", "Yes", "YES",
                                                             "on",   "On",   "ON",   "y",   "Y"};
  static constexpr std::array<std::string_view, 11> kFalse = {"false", "False", "FALSE", "no", "No", "NO",
                                                              "off",   "Off",   "OFF",   "n",  "N"};
  // Matching is exact: "yEs" or "1" is in neither list and gives nullopt, which loadStackMeta
  // reports as an error instead of taking it as false.
  if (std::find(kTrue.begin(), kTrue.end(), text) != kTrue.end()) return true;
  if (std::find(kFalse.begin(), kFalse.end(), text) != kFalse.end()) return false;
  return std::nullopt;
}

}  // namespace

Result<StackMeta> loadStackMeta(const std::string& dir) {
  const std::string path = joinPath(dir, kStackMetaFile);
  auto content = readFileLimited(path, kMaxMetaBytes);
  if (!content) {
    // A missing file is the normal state of a stack without metadata; other read errors are passed
    // on so that they do not pass for "no recovery keys".
    if (content.error().is(ErrorKind::NotFound)) return StackMeta{};
    return std::unexpected(pathError("open", path, content.error()));
  }
  const std::array<std::string_view, 1> wanted = {kKey};
  auto fields = TRY(yamlfields::read(*content, wanted));
  StackMeta meta;
  auto found = fields.find(kKey);
  // The key may be absent, or present with a null value ("has_recovery_keys:"); both leave the
  // default false.
  if (found != fields.end() && found->second) {
    auto value = parseBool(*found->second);
    if (!value) return failf("yaml: cannot read {} as true or false for {}", quoteText(*found->second), kKey);
    meta.hasRecoveryKeys = *value;
  }
  return meta;
}

Result<> saveStackMeta(const std::string& dir, const StackMeta& meta) {
  YAML::Emitter out;
  out << YAML::BeginMap << YAML::Key << std::string(kKey) << YAML::Value << meta.hasRecoveryKeys << YAML::EndMap;
  // The emitter records a failure in its state, so it is checked before the text is used.
  if (!out.good()) return fail(out.GetLastError());
  const std::string path = joinPath(dir, kStackMetaFile);
  auto written = writeFileAtomic(path, std::string(out.c_str()) + "\n", 0644);
  if (!written) return std::unexpected(pathError("open", path, written.error()));
  return {};
}

}  // namespace keepctl
