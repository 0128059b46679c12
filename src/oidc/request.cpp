#include "oidc/request.hpp"

namespace keepctl {

std::string compactJSON(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace keepctl
