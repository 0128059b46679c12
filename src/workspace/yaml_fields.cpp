#include "workspace/yaml_fields.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <sstream>

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

namespace keepctl::yamlfields {
namespace {

std::string at(const YAML::Mark& mark) {
  return mark.is_null() ? std::string() : fmt::format("line {}: ", mark.line + 1);
}

// Walks the parser's events instead of building a node tree, so a large or
// deeply shared document costs no more memory than its text. Only the top
// level is looked at; nested values are skipped.
class FieldCollector : public YAML::EventHandler {
 public:
  explicit FieldCollector(std::span<const std::string_view> wanted) : wanted_(wanted) {}

  const std::optional<std::string>& error() const { return error_; }
  Fields take() { return std::move(fields_); }

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}

  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    if (anchor != YAML::NullAnchor) scalarAnchors_[anchor] = std::nullopt;
    single(mark, std::nullopt);
  }

  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    if (depth_ == 1 && !expectKey_ && isWanted(key_) && collectionAnchors_.contains(anchor)) {
      setError(mark, fmt::format("{} must be a single value, not a list or mapping", key_));
    }
    auto found = scalarAnchors_.find(anchor);
    single(mark, found != scalarAnchors_.end() ? found->second : std::nullopt);
  }

  void OnScalar(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor, const std::string& value) override {
    if (anchor != YAML::NullAnchor) scalarAnchors_[anchor] = value;
    single(mark, value);
  }

  void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    open(mark, anchor, "a list");
  }
  void OnSequenceEnd() override { close(); }

  void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    open(mark, anchor, "a mapping");
  }
  void OnMapEnd() override { close(); }

 private:
  bool isWanted(std::string_view key) const {
    return keyIsText_ && std::find(wanted_.begin(), wanted_.end(), key) != wanted_.end();
  }

  void setError(const YAML::Mark& mark, const std::string& message) {
    if (!error_) error_ = at(mark) + message;
  }

  // A scalar, null or alias event.
  void single(const YAML::Mark& mark, const std::optional<std::string>& value) {
    if (depth_ == 0) {
      // The whole document is one value: only a null stands for an empty file.
      if (value) setError(mark, "the document is a single value, not a mapping");
      return;
    }
    if (depth_ > 1) return;
    if (expectKey_) {
      keyIsText_ = value.has_value();
      key_ = value.value_or("");
      expectKey_ = false;
      return;
    }
    expectKey_ = true;
    if (!isWanted(key_)) return;
    if (!seen_.insert(key_).second) {
      setError(mark, fmt::format("key {} appears more than once", key_));
      return;
    }
    fields_[key_] = value;
  }

  void open(const YAML::Mark& mark, YAML::anchor_t anchor, std::string_view kind) {
    if (anchor != YAML::NullAnchor) collectionAnchors_.insert(anchor);
    if (depth_ == 0) {
      if (kind != "a mapping") setError(mark, fmt::format("the document is {}, not a mapping", kind));
    } else if (depth_ == 1) {
      nestedIsKey_ = expectKey_;
      if (!expectKey_ && isWanted(key_)) {
        setError(mark, fmt::format("{} must be a single value, not {}", key_, kind));
      }
    }
    ++depth_;
  }

  void close() {
    --depth_;
    if (depth_ != 1) return;
    // A nested collection just ended at the top level: it was a key (never
    // a text one) or a value.
    if (nestedIsKey_) {
      keyIsText_ = false;
      expectKey_ = false;
    } else {
      expectKey_ = true;
    }
  }

  std::span<const std::string_view> wanted_;
  Fields fields_;
  std::set<std::string, std::less<>> seen_;
  std::map<YAML::anchor_t, std::optional<std::string>> scalarAnchors_;
  std::set<YAML::anchor_t> collectionAnchors_;
  std::optional<std::string> error_;
  int depth_ = 0;
  bool expectKey_ = true;
  bool keyIsText_ = false;
  bool nestedIsKey_ = false;
  std::string key_;
};

}  // namespace

Result<Fields> read(std::string_view content, std::span<const std::string_view> wanted) {
  FieldCollector collector(wanted);
  try {
    std::istringstream stream{std::string(content)};
    YAML::Parser parser(stream);
    // Only the first document counts, as for any single-record YAML file.
    parser.HandleNextDocument(collector);
  } catch (const YAML::Exception& e) {
    if (e.mark.is_null()) return failf("yaml: {}", e.msg);
    return failf("yaml: line {}, column {}: {}", e.mark.line + 1, e.mark.column + 1, e.msg);
  } catch (const std::exception& e) {
    return failf("yaml: {}", e.what());
  }
  if (collector.error()) return fail("yaml: " + *collector.error());
  return collector.take();
}

bool needsQuotes(std::string_view value) {
  // Words that YAML 1.1 or 1.2 readers take as booleans or null.
  static constexpr std::array<std::string_view, 29> kWords = {"y",    "Y",     "yes",   "Yes",   "YES",  "n",
                                                              "N",    "no",    "No",    "NO",    "true", "True",
                                                              "TRUE", "false", "False", "FALSE", "on",   "On",
                                                              "ON",   "off",   "Off",   "OFF",   "null", "Null",
                                                              "NULL", "~",     "<<",    "=",     ""};
  if (std::find(kWords.begin(), kWords.end(), value) != kWords.end()) return true;
  // Anything that starts like a number (ints, floats, hex, octal, times,
  // dates) or is one of the special floats. Quoting more than strictly needed
  // is harmless.
  std::string_view rest = value;
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) rest.remove_prefix(1);
  if (!rest.empty() && rest.front() >= '0' && rest.front() <= '9') return true;
  if (rest.size() >= 2 && rest[0] == '.' && rest[1] >= '0' && rest[1] <= '9') return true;
  static constexpr std::array<std::string_view, 6> kSpecial = {".inf", ".Inf", ".INF", ".nan", ".NaN", ".NAN"};
  return std::find(kSpecial.begin(), kSpecial.end(), rest) != kSpecial.end();
}

}  // namespace keepctl::yamlfields
