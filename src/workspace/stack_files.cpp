// The Compose file and the server configuration read, and an image tag set.

#include "workspace/stack_files.hpp"

#include <limits>
#include <regex>
#include <sstream>
#include <vector>

#include <fmt/format.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include "util/strings.hpp"

namespace keepctl {
namespace {

// The lines of the text with surrounding white space removed.
std::vector<std::string> strippedLines(std::string_view text) {
  std::vector<std::string> lines = split(text, '\n');
  for (auto& line : lines) line = std::string(trimSpace(line));
  return lines;
}

std::string_view withoutQuotes(std::string_view text) { return trimChars(text, "\"'"); }

int composePort(std::string_view compose) {
  for (const std::string& line : strippedLines(compose)) {
    if (!line.starts_with("- ") || line.find(":8200") == std::string::npos) continue;
    std::string_view mapping = withoutQuotes(trimPrefix(line, "- "));
    // Deploy publishes on loopback ("127.0.0.1:8951:8200"); that port, or one
    // on every interface, is reached at localhost. Another bind address gives
    // no number here and is passed over.
    for (std::string_view bind : {"127.0.0.1:", "0.0.0.0:"}) {
      if (mapping.starts_with(bind)) {
        mapping.remove_prefix(bind.size());
        break;
      }
    }
    auto port = parseInteger(mapping.substr(0, mapping.find(':')));
    if (port && *port >= std::numeric_limits<int>::min() && *port <= std::numeric_limits<int>::max()) {
      return static_cast<int>(*port);
    }
  }
  return 0;
}

std::string hclSiteURL(std::string_view hcl) {
  for (const std::string& line : strippedLines(hcl)) {
    if (!line.starts_with("api_addr")) continue;
    std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    return std::string(withoutQuotes(trimSpace(std::string_view(line).substr(equals + 1))));
  }
  return {};
}

std::optional<std::string> hclKeyID(std::string_view hcl) {
  static const std::regex kKeyID(R"re(current_key_id\s*=\s*"([^"]*)")re");
  std::match_results<std::string_view::const_iterator> found;
  if (std::regex_search(hcl.begin(), hcl.end(), found, kKeyID)) return found[1].str();
  return std::nullopt;
}

// A scalar given as the value of an `image` key, where the parser found it.
struct ImageScalar {
  YAML::Mark mark;
  std::string value;
};

// Walks the parser's events (no node tree: aliases are never expanded) and
// keeps every scalar that is the value of a mapping's `image` key.
class ImageCollector : public YAML::EventHandler {
 public:
  std::vector<ImageScalar> images;

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t) override { item(); }
  void OnAlias(const YAML::Mark&, YAML::anchor_t) override { item(); }
  void OnScalar(const YAML::Mark& mark, const std::string&, YAML::anchor_t, const std::string& value) override {
    if (!levels_.empty() && levels_.back().isMap && !levels_.back().expectKey && levels_.back().keyIsImage) {
      images.push_back({mark, value});
    }
    item(value == "image");
  }
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {
    levels_.push_back({.isMap = false});
  }
  void OnSequenceEnd() override { closed(); }
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {
    levels_.push_back({.isMap = true});
  }
  void OnMapEnd() override { closed(); }

 private:
  struct Level {
    bool isMap = false;
    bool expectKey = true;
    bool keyIsImage = false;
  };
  std::vector<Level> levels_;

  // One whole item of the enclosing collection: a key or a value in a map.
  void item(bool isImageKey = false) {
    if (levels_.empty() || !levels_.back().isMap) return;
    Level& map = levels_.back();
    if (map.expectKey) map.keyIsImage = isImageKey;
    map.expectKey = !map.expectKey;
  }
  void closed() {
    levels_.pop_back();
    item();
  }
};

std::string lineOf(const YAML::Mark& mark) {
  return mark.is_null() ? std::string() : fmt::format("line {}: ", mark.line + 1);
}

// The one image "<repository>:<tag>" among the `image` values of the
// parsed Compose text, as collector keeps them.
Result<const ImageScalar*> findImage(std::string_view compose, std::string_view repository, ImageCollector& collector) {
  try {
    std::istringstream stream{std::string(compose)};
    YAML::Parser parser(stream);
    while (parser.HandleNextDocument(collector)) {
    }
  } catch (const YAML::Exception& e) {
    return failf("yaml: {}{}", lineOf(e.mark), e.msg);
  }
  const std::string prefix = fmt::format("{}:", repository);
  const ImageScalar* found = nullptr;
  for (const ImageScalar& image : collector.images) {
    if (!image.value.starts_with(prefix) || image.value.size() == prefix.size()) continue;
    if (found != nullptr) return fail("more than one OpenBao image line");
    found = &image;
  }
  if (found == nullptr) return failf("no OpenBao image line (image: {}:<tag>)", repository);
  return found;
}

}  // namespace

ComposeFile readComposeFile(std::string_view text) { return ComposeFile{.port = composePort(text)}; }

ServerConfig readServerConfig(std::string_view text) {
  return ServerConfig{.siteURL = hclSiteURL(text), .keyID = hclKeyID(text)};
}

Result<std::string> imageTag(std::string_view compose, std::string_view repository) {
  ImageCollector collector;
  const ImageScalar* found = TRY(findImage(compose, repository, collector));
  return found->value.substr(repository.size() + 1);
}

Result<std::string> setImageTag(std::string_view compose, std::string_view repository, std::string_view tag,
                                std::string& old) {
  ImageCollector collector;
  const ImageScalar* found = TRY(findImage(compose, repository, collector));
  const std::string prefix = fmt::format("{}:", repository);

  // Only the scalar's own text is replaced, and only where the text at the
  // parser's mark is that scalar as written: plain, or in one pair of quotes.
  const auto notPlain = [&] {
    return failf("line {}: the OpenBao image is not written as one plain or quoted scalar", found->mark.line + 1);
  };
  if (found->mark.pos < 0 || static_cast<std::size_t>(found->mark.pos) >= compose.size()) return notPlain();
  std::size_t start = static_cast<std::size_t>(found->mark.pos);
  const char first = compose[start];
  const bool quoted = first == '"' || first == '\'';
  if (quoted) ++start;
  const std::size_t end = start + found->value.size();
  const bool closed = !quoted || (end < compose.size() && compose[end] == first);
  if (compose.substr(start, found->value.size()) != found->value || !closed) {
    return notPlain();
  }
  old = found->value.substr(prefix.size());
  std::string changed(compose);
  changed.replace(start + prefix.size(), old.size(), tag);
  return changed;
}

}  // namespace keepctl
