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

void appendJsonString(Secret& body, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  body.push_back('"');
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"': body.append("\\\""); break;
      case '\\': body.append("\\\\"); break;
      case '\n': body.append("\\n"); break;
      case '\r': body.append("\\r"); break;
      case '\t': body.append("\\t"); break;
      default:
        if (c < 0x20) {
          const char code[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0x0F]};
          body.append(std::string_view(code, 6));
        } else {
          body.push_back(ch);
        }
    }
  }
  body.push_back('"');
}

}  // namespace keepctl
