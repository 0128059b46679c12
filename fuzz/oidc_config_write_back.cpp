// The OIDC configuration read back for a rotation, as the members written
// again: refused with one of four fixed texts, or members that make one JSON
// object together with the new secret, holding neither status nor a client
// secret nor a null, each setting as deep as allowed at most. No recursion
// per level of nesting, however deep the answer.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/answers.hpp"
#include "small_stack.hpp"

namespace {

using nlohmann::json;

int depthOf(const json& value) {
  int deepest = 0;
  std::vector<std::pair<const json*, int>> pending{{&value, 0}};
  while (!pending.empty()) {
    const auto [node, depth] = pending.back();
    pending.pop_back();
    deepest = std::max(deepest, depth);
    if (node->is_structured()) {
      for (const json& item : *node) pending.emplace_back(&item, depth + 1);
    }
  }
  return deepest;
}

void check(std::string_view body) {
  auto stored = keepctl::storedOIDCConfig(body);
  if (!stored) {
    const std::string& message = stored.error().message();
    if (message != "invalid JSON" && message != "not a JSON object" && message != "no settings under data" &&
        message != "a setting nested deeper than 32 levels") {
      std::abort();
    }
    return;
  }
  const std::string written = "{" + *stored + (stored->empty() ? "" : ",") + R"("oidc_client_secret":"new"})";
  const json object = json::parse(written, nullptr, false);
  if (!object.is_object() || object.value("oidc_client_secret", "") != "new") std::abort();
  if (object.contains("status")) std::abort();
  for (const auto& [name, value] : object.items()) {
    if (value.is_null()) std::abort();
  }
  // The written object stands where data stood: the same bound.
  if (depthOf(object) > keepctl::kMaxOIDCConfigDepth) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  keepctl::fuzz::onSmallStack([body] { check(body); });
  return 0;
}
