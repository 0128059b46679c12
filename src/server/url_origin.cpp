#include "server/url_origin.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <memory>

#include <curl/curl.h>

#include "server/curl_library.hpp"
#include "util/strings.hpp"

namespace keepctl {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// One part of a parsed URL, or empty when it is missing.
std::string urlPart(CURLU* url, CURLUPart part, unsigned int flags) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr) return {};
  std::string value(text);
  curl_free(text);
  return value;
}

}  // namespace

Result<UrlOrigin> parseOrigin(std::string_view url) {
  // The parser is libcurl's, so this is where a request first needs it.
  TRY(loadCurl());
  std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
  if (!handle) return fail("out of memory");
  // Non-web schemes are parsed too, so that the caller can name them in its refusal.
  std::string text(url);
  CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (code != CURLUE_OK) return failf("parse {}: {}", quoteText(url), curl_url_strerror(code));
  UrlOrigin origin;
  origin.scheme = toLower(urlPart(handle.get(), CURLUPART_SCHEME, 0));
  origin.host = toLower(urlPart(handle.get(), CURLUPART_HOST, 0));
  origin.port = urlPart(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (origin.host.empty() && isFetchableScheme(origin.scheme)) return failf("parse {}: no host in URL", quoteText(url));
  return origin;
}

bool isFetchableScheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

bool isLoopbackHost(std::string_view host) {
  std::string name = toLower(host);
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  if (name == "localhost") return true;
  in_addr v4{};
  if (::inet_pton(AF_INET, name.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, name.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
  }
  return false;
}

}  // namespace keepctl
