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

// The file audit device's file_path: the first one after the device's two
// labels. An empty path still declares the device.
std::optional<std::string> hclAuditLogPath(std::string_view hcl) {
  static const std::regex kDevice(R"re((^|\n)\s*audit\s+"file"\s+"[^"]*"\s*\{)re");
  static const std::regex kFilePath(R"re(file_path\s*=\s*"([^"]*)")re");
  std::match_results<std::string_view::const_iterator> found;
  if (!std::regex_search(hcl.begin(), hcl.end(), found, kDevice)) return std::nullopt;
  std::match_results<std::string_view::const_iterator> path;
  if (std::regex_search(found[0].second, hcl.end(), path, kFilePath)) return path[1].str();
  return std::string();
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

// A service's image and the items of its volumes list, where the parser
// found them.
struct ServiceEntries {
  std::string image;
  bool hasVolumes = false;
  bool blockVolumes = true;
  std::vector<ImageScalar> volumes;  // the scalar items; a mapping item is one with an empty mark
};

// Walks the parser's events and keeps, for each entry of the top-level
// `services` mapping, its `image` scalar and the items of its `volumes`.
class ServiceCollector : public YAML::EventHandler {
 public:
  std::vector<ServiceEntries> services;

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark& mark, YAML::anchor_t) override { node(mark, nullptr, false); }
  void OnAlias(const YAML::Mark& mark, YAML::anchor_t) override { node(mark, nullptr, false); }
  void OnScalar(const YAML::Mark& mark, const std::string&, YAML::anchor_t, const std::string& value) override {
    node(mark, &value, false);
  }
  void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t,
                       YAML::EmitterStyle::value style) override {
    if (inService() && key() == "volumes" && levels_.size() == 3) {
      services.back().hasVolumes = true;
      services.back().blockVolumes = style != YAML::EmitterStyle::Flow;
    }
    node(mark, nullptr, true);
    levels_.push_back({.isMap = false, .expectKey = true, .key = {}});
  }
  void OnSequenceEnd() override { levels_.pop_back(); }
  void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {
    if (levels_.size() == 2 && levels_[0].key == "services" && !levels_.back().expectKey) services.emplace_back();
    node(mark, nullptr, true);
    levels_.push_back({.isMap = true, .expectKey = true, .key = {}});
  }
  void OnMapEnd() override { levels_.pop_back(); }

 private:
  struct Level {
    bool isMap = false;
    bool expectKey = true;
    std::string key;
  };
  std::vector<Level> levels_;

  std::string_view key() const { return levels_.empty() ? std::string_view() : levels_.back().key; }
  // Inside one service's own mapping (services: <name>: {...}).
  bool inService() const {
    return levels_.size() >= 3 && levels_[0].key == "services" && levels_[1].isMap && levels_[2].isMap &&
           !services.empty();
  }

  // One node: a key or a value in a mapping, an item in a list. A collection
  // is seen at its start; its contents come on deeper levels.
  void node(const YAML::Mark& mark, const std::string* scalar, bool collection) {
    if (levels_.empty()) return;
    Level& level = levels_.back();
    if (!level.isMap) {
      // An item of a service's volumes list.
      if (levels_.size() == 4 && levels_[2].key == "volumes" && levels_[0].key == "services" && !services.empty()) {
        services.back().volumes.push_back(
            {collection || scalar == nullptr ? YAML::Mark::null_mark() : mark, scalar ? *scalar : std::string()});
      }
      return;
    }
    if (level.expectKey) {
      level.key = scalar ? *scalar : std::string();
      level.expectKey = false;
      return;
    }
    if (scalar != nullptr && levels_.size() == 3 && level.key == "image" && inService())
      services.back().image = *scalar;
    level.expectKey = true;
  }
};

std::string lineOf(const YAML::Mark& mark) {
  return mark.is_null() ? std::string() : fmt::format("line {}: ", mark.line + 1);
}

// A Compose file is one document, a few at most; the parser can also
// report empty documents without end on some malformed text, so it is asked
// for no more than this many.
constexpr int kMaxDocuments = 64;

// Feeds the documents of text to handler. Fails with "yaml: line <n>:
// <what>" when the text does not parse, or "yaml: more than 64 documents".
Result<> parseDocuments(std::string_view text, YAML::EventHandler& handler) {
  try {
    std::istringstream stream{std::string(text)};
    YAML::Parser parser(stream);
    for (int documents = 0; parser.HandleNextDocument(handler);) {
      if (++documents > kMaxDocuments) return failf("yaml: more than {} documents", kMaxDocuments);
    }
  } catch (const YAML::Exception& e) {
    return failf("yaml: {}{}", lineOf(e.mark), e.msg);
  }
  return {};
}

// The one image "<repository>:<tag>" among the `image` values of the
// parsed Compose text, as collector keeps them.
Result<const ImageScalar*> findImage(std::string_view compose, std::string_view repository, ImageCollector& collector) {
  TRY(parseDocuments(compose, collector));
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
  return ServerConfig{.siteURL = hclSiteURL(text), .keyID = hclKeyID(text), .auditLogPath = hclAuditLogPath(text)};
}

Result<std::string> addServiceVolume(std::string_view compose, std::string_view repository, std::string_view volume) {
  ServiceCollector collector;
  TRY(parseDocuments(compose, collector));
  const std::string prefix = fmt::format("{}:", repository);
  const ServiceEntries* found = nullptr;
  for (const ServiceEntries& service : collector.services) {
    if (!service.image.starts_with(prefix) || service.image.size() == prefix.size()) continue;
    if (found != nullptr) return fail("more than one OpenBao service");
    found = &service;
  }
  if (found == nullptr) return failf("no OpenBao service (image: {}:<tag>)", repository);
  if (!found->hasVolumes) return fail("the OpenBao service has no volumes list");
  for (const ImageScalar& item : found->volumes) {
    if (item.value == volume) return std::string(compose);
  }
  const auto notBlock = [&](const YAML::Mark& mark) {
    return failf("line {}: the OpenBao service's volumes are not a block list of one-line entries",
                 mark.is_null() ? 0 : mark.line + 1);
  };
  if (!found->blockVolumes || found->volumes.empty()) return notBlock(YAML::Mark::null_mark());
  const YAML::Mark first = found->volumes.front().mark;
  const YAML::Mark last = found->volumes.back().mark;
  if (first.is_null() || last.is_null() || first.pos < 0 || last.pos < 0)
    return notBlock(first.is_null() ? last : first);
  // The first item's line up to its text: indentation, a dash, spaces.
  const auto itemStart = static_cast<std::size_t>(first.pos);
  const std::size_t firstLine = compose.rfind('\n', itemStart == 0 ? 0 : itemStart - 1);
  const std::size_t lineStart = firstLine == std::string_view::npos ? 0 : firstLine + 1;
  const std::string_view lead = compose.substr(lineStart, itemStart - lineStart);
  const std::string_view dashed = trimSpace(lead);
  if (dashed != "-" || lead.find_first_not_of(" -") != std::string_view::npos) return notBlock(first);
  // The new item goes after the line that ends the last one, which must be
  // that one line (its value found there as written).
  const auto lastStart = static_cast<std::size_t>(last.pos);
  const std::size_t lineEnd = compose.find('\n', lastStart);
  if (lineEnd == std::string_view::npos) return notBlock(last);
  if (compose.substr(lastStart, lineEnd - lastStart).find(found->volumes.back().value) == std::string_view::npos) {
    return notBlock(last);
  }
  std::string changed(compose);
  changed.insert(lineEnd + 1, fmt::format("{}{}\n", lead, volume));
  return changed;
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
