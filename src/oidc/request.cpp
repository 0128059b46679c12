#include "oidc/request.hpp"

#include "server/api.hpp"
#include "util/control_chars.hpp"

namespace keepctl {

Result<HttpResponse> timedRequest(HttpClient& http, std::string_view method, std::string_view url,
                                  std::string_view token, std::string_view body) {
  return apiRequest(http, method, url, token, body, kOIDCRequestTimeout);
}

std::string serverError(const HttpResponse& response) { return escapeControl(apiError(response)); }

std::string compactJSON(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string memberText(const JsonMembers& members, std::string_view name) {
  auto it = members.find(std::string(name));
  if (it == members.end() || !it->second.is_string()) return {};
  return it->second.get<std::string>();
}

std::string memberText(const nlohmann::json& object, std::string_view name) {
  if (!object.is_object()) return {};
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

}  // namespace keepctl
