// The OpenID discovery document: any body gives the issuer or one of the
// reader's own errors. The issuer is the document's non-empty `issuer` text
// unchanged, so never longer than the body nor than kMaxIssuerBytes, and as
// the setup prints it (escaped) it carries no raw control character but the
// line feed and tab that the printing rule keeps. An error names only the
// document URL, never a byte of the body. No recursion per level of nesting.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "oidc/provider.hpp"
#include "small_stack.hpp"
#include "util/control_chars.hpp"

namespace {

constexpr std::string_view kShown = "https://idp.test/.well-known/openid-configuration";

// A control character that escapeControl would not have let through.
bool hasControl(std::string_view text) {
  for (const unsigned char c : text) {
    if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7f) return true;
  }
  return false;
}

void check(std::string_view body) {
  auto issuer = keepctl::discoveryIssuer(body, kShown);
  if (!issuer) {
    const std::string& message = issuer.error().message();
    if (message != "parsing discovery document: invalid JSON" &&
        message != "parsing discovery document: not a JSON object" &&
        message != "discovery document has no issuer field (tried " + std::string(kShown) + ")" &&
        message != "discovery document names an issuer longer than 4096 bytes (tried " + std::string(kShown) + ")") {
      std::abort();
    }
    return;
  }
  if (issuer->empty() || issuer->size() > body.size() || issuer->size() > keepctl::kMaxIssuerBytes) std::abort();
  if (hasControl(keepctl::escapeControl(*issuer))) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  keepctl::fuzz::onSmallStack([body] { check(body); });
  return 0;
}
