#include "oidc/discovery.hpp"

#include <nlohmann/json.hpp>

#include "util/control_chars.hpp"
#include "util/strings.hpp"

namespace keepctl {
namespace {

constexpr std::string_view kDocumentSuffix = "/.well-known/openid-configuration";

// Removes one trailing slash when there is one.
void dropSlash(std::string_view& text) {
  if (text.ends_with('/')) text.remove_suffix(1);
}

}  // namespace

std::string discoveryDocumentURL(std::string_view input) {
  std::string_view base = trimSpace(input);
  // Each step runs once, in this order: one slash is dropped before the
  // suffix test and one after it.
  dropSlash(base);
  if (base.ends_with(kDocumentSuffix)) {
    base.remove_suffix(kDocumentSuffix.size());
  } else if (base.ends_with(kDocumentSuffix.substr(1))) {
    base.remove_suffix(kDocumentSuffix.size() - 1);
  }
  dropSlash(base);
  return std::string(base) + std::string(kDocumentSuffix);
}

Result<std::string> normalizeDiscoveryURL(HttpClient& http, std::string_view input,
                                          std::chrono::milliseconds timeout) {
  const std::string url = discoveryDocumentURL(input);
  // The URL is the operator's own text, but it is printed in messages.
  const std::string shown = escapeControl(url);
  HttpRequest request;
  request.method = "GET";
  request.url = url;
  request.timeout = timeout;
  auto response = http.send(request);
  if (!response) return wrap("fetching discovery document at " + shown, response.error());
  if (response->status != 200) {
    return failf("discovery document returned HTTP {} (tried {})", response->status, shown);
  }
  return discoveryIssuer(response->body.view(), shown);
}

Result<std::string> discoveryIssuer(std::string_view body, std::string_view shownURL) {
  auto document = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded()) return wrap("parsing discovery document", Error("invalid JSON"));
  if (!document.is_object()) return wrap("parsing discovery document", Error("not a JSON object"));
  auto issuer = document.find("issuer");
  if (issuer == document.end() || !issuer->is_string() || issuer->get_ref<const std::string&>().empty()) {
    return failf("discovery document has no issuer field (tried {})", shownURL);
  }
  return issuer->get<std::string>();
}

}  // namespace keepctl
