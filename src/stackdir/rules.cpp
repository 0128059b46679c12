// Pure planning rules of deploy: default site URLs, port texts, and the checks
// that keep operator input from breaking the files a stack is made of.

#include <fmt/format.h>

#include "stackdir/rules.hpp"
#include "util/server_addr.hpp"
#include "util/strings.hpp"
#include "workspace/ports.hpp"

namespace keepctl {
namespace {

// The documentation domain used when nothing better is known.
constexpr std::string_view kPlaceholderDomain = "example.com";

bool isAsciiAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

std::unexpected<Error> invalidName(std::string_view name) {
  return failf("invalid stack name {}: use letters, digits, '-', '_' and '.'", quoteText(name));
}

std::unexpected<Error> invalidURL(std::string_view url, std::string_view why) {
  return failf("invalid site URL {}: {}", quoteText(url), why);
}

// True for C0 controls, DEL, and C1 controls (U+0080..U+009F, "\xC2\x80".."\xC2\x9F").
bool hasControlCharacter(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) return true;
    if (c == 0xc2 && i + 1 < text.size()) {
      auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9f) return true;
    }
  }
  return false;
}

}  // namespace

std::string buildDefaultSiteURL(const Config& config, std::string_view name) {
  // The stored URL is used as it would be typed, without a trailing '/'.
  std::string site = normalizeServerAddr(config.defaultSiteURL);
  if (name.empty()) {
    if (!site.empty()) return site;
    return fmt::format("https://secrets.{}", kPlaceholderDomain);
  }
  if (!site.empty()) {
    std::string rest = extractSubdomainPattern(site);
    if (auto dot = rest.find('.'); dot != std::string::npos) {
      return fmt::format("https://{}-{}.{}", name, rest.substr(0, dot), rest.substr(dot + 1));
    }
  }
  return fmt::format("https://{}-secrets.{}", name, kPlaceholderDomain);
}

std::string formatPorts(const std::vector<int>& ports) { return fmt::format("{}", fmt::join(ports, ", ")); }

std::string extractSubdomainPattern(std::string_view url) {
  return std::string(trimPrefix(trimPrefix(url, "https://"), "http://"));
}

Result<> validateStackName(std::string_view name) {
  if (name.empty() || !isAsciiAlnum(name.front())) return invalidName(name);
  for (char c : name) {
    if (!isAsciiAlnum(c) && c != '-' && c != '_' && c != '.') return invalidName(name);
  }
  if (name.find("..") != std::string_view::npos) return invalidName(name);
  return {};
}

Result<> validateSiteURL(std::string_view url) {
  // The URL lands verbatim between double quotes in bao.hcl.
  if (url.find('"') != std::string_view::npos) return invalidURL(url, "it must not contain a double quote");
  if (url.find('\\') != std::string_view::npos) return invalidURL(url, "it must not contain a backslash");
  if (hasControlCharacter(url)) return invalidURL(url, "it must not contain control characters");
  if (url.find("${") != std::string_view::npos || url.find("%{") != std::string_view::npos) {
    return invalidURL(url, R"(it must not contain "${" or "%{")");
  }
  return {};
}

Result<> validatePortFlag(int port) {
  if (port < 0 || port > kLastPort) return failf("invalid port: {}", port);
  return {};
}

Result<int> parsePortAnswer(std::string_view answer) {
  auto value = parseInteger(answer);
  if (!value || *value < 1 || *value > kLastPort) return failf("invalid port: {}", answer);
  return static_cast<int>(*value);
}

}  // namespace keepctl
