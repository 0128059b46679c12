#include "server/api.hpp"

#include "util/control_chars.hpp"
#include "util/format.hpp"
#include "util/strings.hpp"

namespace keepctl {
namespace {

// The body as a JSON object, or a discarded value when it is not one.
nlohmann::json parseObject(std::string_view text) {
  auto value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!value.is_object()) return nlohmann::json(nlohmann::json::value_t::discarded);
  return value;
}

}  // namespace

Result<HttpResponse> apiRequest(HttpClient& http, std::string_view method, std::string_view url, std::string_view token,
                                std::string_view body, std::chrono::milliseconds timeout) {
  return http.send(makeAPIRequest(method, url, token, body, timeout));
}

HttpRequest makeAPIRequest(std::string_view method, std::string_view url, std::string_view token, std::string_view body,
                           std::chrono::milliseconds timeout) {
  HttpRequest request;
  request.method = method;
  request.url = url;
  request.body.assign(body);
  request.timeout = timeout;
  // Built in place, so the token is copied only into the request, which wipes it.
  request.headers.reserve(2);
  request.headers.emplace_back("Content-Type", "application/json");
  if (!token.empty()) request.headers.emplace_back("X-Vault-Token", token);
  return request;
}

std::string_view errorBodyExcerpt(const HttpResponse& response) {
  return response.body.view().substr(0, kErrorBodyBytes);
}

std::string apiError(const HttpResponse& response) {
  std::string_view text = errorBodyExcerpt(response);
  if (text.empty()) return fmt::format("HTTP {} (no response body)", response.status);
  // The server's words end up inside one line of an error; a line feed of
  // theirs must not start a line of its own.
  auto object = parseObject(text);
  if (!object.is_discarded()) {
    for (const char* member : {"errors", "warnings"}) {
      if (auto found = object.find(member); found != object.end()) {
        return fmt::format("HTTP {}: {}", response.status, escapeControl(formatJsonValue(*found)));
      }
    }
  }
  return fmt::format("HTTP {}: {}", response.status, escapeControl(trimSpace(text)));
}

JsonMembers extractDataEnvelope(const HttpResponse& response) {
  auto object = parseObject(response.body.view());
  if (object.is_discarded()) return {};
  auto source = object.find("data");
  if (source == object.end() || !source->is_object() || source->empty()) source = object.end();
  nlohmann::json& members = source == object.end() ? object : *source;
  JsonMembers result;
  // Moved, not copied: copying a value recurses once per level of nesting.
  for (auto it = members.begin(); it != members.end(); ++it) result.emplace(it.key(), std::move(it.value()));
  return result;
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

std::string compactJSON(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace keepctl
