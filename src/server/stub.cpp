// Placeholder until the server layer is implemented.
#include "server/api.hpp"
#include "server/token_cache.hpp"
namespace keepctl {
namespace {
// Answers any request with an error and sends nothing, so callers take their failure path.
class NoClient : public HttpClient {
 public:
  Result<HttpResponse> send(const HttpRequest&) override { return fail("not available yet"); }
};
}  // namespace
// The caller owns the client; each call makes a new one.
std::unique_ptr<HttpClient> makeCurlClient() { return std::make_unique<NoClient>(); }
// Passes the request to whichever client it is given and returns that client's result unchanged.
Result<HttpResponse> apiRequest(HttpClient& http, std::string_view method, std::string_view url, std::string_view, std::string_view body) {
  HttpRequest r; r.method = method; r.url = url; r.body = body; return http.send(r);
}
// Built from the status alone, so 403 gives "HTTP 403" whatever the body says.
std::string apiError(const HttpResponse& r) { return "HTTP " + std::to_string(r.status); }
JsonMembers extractDataEnvelope(const HttpResponse&) { return {}; }
// dump writes JSON text, so a string value keeps its quotes.
std::string formatGoValue(const nlohmann::json& v) { return v.dump(); }
std::string tokenCacheDir() { return {}; }
std::string tokenCacheFile(std::string_view) { return {}; }
// Fails for any address, so no caller gets a token from here.
Result<cachedToken> loadCachedToken(std::string_view) { return fail("not available yet"); }
Result<> saveCachedToken(std::string_view, const Secret&, TimePoint) { return fail("not available yet"); }
Result<Secret> acquireToken(Context&, std::string_view) { return fail("not available yet"); }
std::string formatDuration(std::chrono::nanoseconds) { return {}; }
}  // namespace keepctl
