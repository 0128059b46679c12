// The answer to GET /v1/auth/oidc/config: any body gives the settings or one
// of two fixed errors that quote nothing. Every text read is a piece of the
// body, so all of them together are never longer than it, and an answer read
// as configured has a discovery URL. No recursion per level of nesting, also
// inside `data`.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "server/openbao.hpp"
#include "small_stack.hpp"

namespace {

void check(std::string_view body) {
  auto settings = keepctl::decodeOIDCSettings(body);
  if (!settings) {
    const std::string& message = settings.error().message();
    if (message != "invalid JSON" && message != "not a JSON object") std::abort();
    return;
  }
  const std::size_t read = settings->discoveryURL.size() + settings->clientID.size() + settings->defaultRole.size();
  if (read > body.size()) std::abort();

  keepctl::OIDCConfigReply reply;
  reply.status = 200;
  reply.settings = std::move(settings);
  if (keepctl::oidcConfigured(reply) == reply.settings->value().discoveryURL.empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  keepctl::fuzz::onSmallStack([body] { check(body); });
  return 0;
}
