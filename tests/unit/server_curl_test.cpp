#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "server/curl_client.hpp"
#include "server/http.hpp"
#include "server_support.hpp"

namespace keepctl {
namespace {

using namespace std::chrono_literals;
using testing::EnvGuard;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The fixture script, found next to this source file.
std::string fixtureScript() {
  return (std::filesystem::path(__FILE__).parent_path() / "data" / "server_http_fixture.py").string();
}

// Two loopback HTTP servers in one Python process, shared by all tests here.
// The process ends when its standard input closes.
class LocalServers {
 public:
  LocalServers() {
    const char* python = std::getenv("KEEPCTL_TEST_PYTHON");
    std::string interpreter = python != nullptr && *python != '\0' ? python : "/usr/bin/python3";
    std::string script = fixtureScript();
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], STDIN_FILENO);
      ::dup2(out[1], STDOUT_FILENO);
      ::execl(interpreter.c_str(), interpreter.c_str(), "-u", script.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    std::string line;
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    if (std::sscanf(line.c_str(), "%d %d", &ports_[0], &ports_[1]) != 2) ports_[0] = ports_[1] = 0;
  }
  LocalServers(const LocalServers&) = delete;
  LocalServers& operator=(const LocalServers&) = delete;
  ~LocalServers() {
    ::close(stdin_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  bool ready() const { return ports_[0] > 0 && ports_[1] > 0; }
  // The base URL of server 0 or 1.
  std::string url(int which) const { return "http://127.0.0.1:" + std::to_string(ports_[which]); }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int ports_[2] = {0, 0};
};

class CurlClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { servers = new LocalServers(); }
  static void TearDownTestSuite() {
    delete servers;
    servers = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(servers->ready()) << "the fixture servers did not start"; }

  static HttpRequest request(std::string method, std::string url, Headers headers = {}, std::string body = {}) {
    HttpRequest r;
    r.method = std::move(method);
    r.url = std::move(url);
    r.headers = std::move(headers);
    r.body.assign(body);
    return r;
  }

  // The echo of what reached the server; fails the test when nothing did.
  static nlohmann::json echo(const Result<HttpResponse>& response) {
    EXPECT_TRUE(response.has_value()) << (response ? "" : response.error().message());
    if (!response) return nlohmann::json::object();
    EXPECT_EQ(response->status, 200);
    return nlohmann::json::parse(response->body.view(), nullptr, false);
  }

  // The value of the named header in an echo (any case), if sent.
  static std::optional<std::string> header(const nlohmann::json& echoed, std::string_view name) {
    for (const auto& pair : echoed["headers"]) {
      std::string key = pair[0];
      if (key.size() == name.size() && strncasecmp(key.c_str(), name.data(), name.size()) == 0) return pair[1];
    }
    return std::nullopt;
  }

  // How many requests for path reached server which; asked on a client of its own.
  static long arrivals(int which, const std::string& path) {
    auto response = makeCurlClient()->send(request("GET", servers->url(which) + "/count?path=" + path));
    if (!response) return -1;
    auto parsed = nlohmann::json::parse(response->body.view(), nullptr, false);
    return parsed.is_object() ? parsed.value("count", -1L) : -1L;
  }

  static LocalServers* servers;
  std::unique_ptr<HttpClient> client = makeCurlClient();
};

LocalServers* CurlClientTest::servers = nullptr;

TEST_F(CurlClientTest, SendsExactlyTheGivenHeaders) {
  struct Case {
    const char* name;
    const char* method;
    Headers headers;
    std::string body;
  };
  const std::string bigBody((1 << 20) + 1, 'b');  // large enough for curl to think of Expect: 100-continue
  for (const Case& c : std::initializer_list<Case>{
           {"GET with content type, no token", "GET", {{"Content-Type", "application/json"}}, ""},
           {"GET with token", "GET", {{"Content-Type", "application/json"}, {"X-Vault-Token", "s.tok"}}, ""},
           {"POST with body", "POST", {{"Content-Type", "application/json"}, {"X-Vault-Token", "s.tok"}}, "{\"a\":1}"},
           {"POST without body", "POST", {{"Content-Type", "application/json"}}, ""},
           {"PUT with body", "PUT", {{"Content-Type", "application/json"}}, "{\"policy\":\"p\"}"},
           {"DELETE", "DELETE", {{"X-Vault-Token", "s.tok"}}, ""},
           {"large POST", "POST", {{"Content-Type", "application/json"}}, bigBody},
           {"POST without content type", "POST", {}, "raw"},
       }) {
    auto echoed = echo(client->send(request(c.method, servers->url(0) + "/echo", c.headers, c.body)));
    EXPECT_EQ(echoed["method"], c.method) << c.name;
    EXPECT_EQ(echoed["body_length"], c.body.size()) << c.name;
    if (c.body.size() <= 65536) {
      EXPECT_EQ(echoed["body"], c.body) << c.name;
    }
    for (const auto& [name, value] : c.headers) EXPECT_EQ(header(echoed, name), value) << c.name << ": " << name;
    if (c.headers.size() == 1 && c.headers[0].first == "Content-Type") {
      EXPECT_EQ(header(echoed, "X-Vault-Token"), std::nullopt) << c.name;
    }
    // Nothing of curl's own choosing beyond the transport's needs.
    if (c.headers.empty()) {
      EXPECT_EQ(header(echoed, "Content-Type"), std::nullopt) << c.name;
    }
    EXPECT_EQ(header(echoed, "Expect"), std::nullopt) << c.name;
    EXPECT_EQ(header(echoed, "Accept"), std::nullopt) << c.name;
    bool sendsLength = !c.body.empty() || std::string_view(c.method) == "POST";
    EXPECT_EQ(header(echoed, "Content-Length").has_value(), sendsLength) << c.name;
  }
}

TEST_F(CurlClientTest, ReturnsEveryStatusAsAResponse) {
  for (int code : {204, 400, 403, 404, 429, 500, 501, 503}) {
    // A redirect status without a Location is a plain response too.
    auto response = client->send(request("GET", servers->url(0) + "/redirect?code=" + std::to_string(code) + "&to="));
    ASSERT_TRUE(response.has_value()) << code << ": " << response.error().message();
    EXPECT_EQ(response->status, code);
  }
}

TEST_F(CurlClientTest, KeepsTheConnectionBetweenCalls) {
  auto first = echo(client->send(request("GET", servers->url(0) + "/echo")));
  auto second = echo(client->send(request("GET", servers->url(0) + "/echo")));
  EXPECT_EQ(first["client_port"], second["client_port"]);
}

TEST_F(CurlClientTest, GetFollowsEveryRedirectStatus) {
  struct Case {
    int code;
    bool keepsBody;
  };
  for (const Case& c :
       std::initializer_list<Case>{{301, false}, {302, false}, {303, false}, {307, true}, {308, true}}) {
    const std::string body = "{\"k\":\"v\"}";
    auto url = servers->url(0) + "/redirect?code=" + std::to_string(c.code) + "&to=/echo%3Fhop%3D1";
    auto echoed = echo(client->send(request("GET", url, {{"Content-Type", "application/json"}}, body)));
    EXPECT_EQ(echoed["path"], "/echo?hop=1") << c.code;
    EXPECT_EQ(echoed["method"], "GET") << c.code;
    EXPECT_EQ(echoed["body"], c.keepsBody ? body : "") << c.code;
  }
}

// A redirect answered to a write is never followed, to the same origin or
// another: as a GET the write would be dropped and the read's answer taken
// for it; repeated, it would go where nobody sent it. The error names the
// method, the URL and where the server pointed, and nothing of the body or
// the token.
TEST_F(CurlClientTest, NeverFollowsARedirectOfAWrite) {
  const std::string here = servers->url(0);
  const std::string otherPort = servers->url(1);
  const Headers token = {{"Content-Type", "application/json"}, {"X-Vault-Token", "s.secret"}};
  struct Case {
    int code;
    const char* method;
    std::string targetBase;
  };
  std::vector<Case> cases;
  for (int code : {301, 302, 303, 307, 308}) {
    for (const char* method : {"POST", "PUT", "DELETE"}) cases.push_back({code, method, here});
  }
  cases.push_back({307, "POST", otherPort});
  cases.push_back({308, "PUT", "http://localhost:" + otherPort.substr(17)});
  cases.push_back({301, "POST", otherPort});
  for (const Case& c : cases) {
    static int serial = 0;
    const std::string path = "/echo/write-redirect-" + std::to_string(++serial);
    const std::string target = c.targetBase + path;
    const std::string url = here + "/redirect?code=" + std::to_string(c.code) + "&to=" + target;
    const std::string body = std::string_view(c.method) == "DELETE" ? "" : "{\"data\":{\"pw\":\"hunter2\"}}";
    auto response = client->send(request(c.method, url, token, body));
    const std::string label = std::to_string(c.code) + " " + c.method + " to " + target;
    ASSERT_FALSE(response.has_value()) << label;
    EXPECT_EQ(response.error().message(), std::string(c.method) + " " + url + ": the server redirected to \"" + target +
                                              "\"; not following a redirect for a request other than GET")
        << label;
    EXPECT_THAT(response.error().message(), Not(HasSubstr("hunter2"))) << label;
    EXPECT_THAT(response.error().message(), Not(HasSubstr("s.secret"))) << label;
    EXPECT_EQ(arrivals(c.targetBase == here ? 0 : 1, path), 0) << label << ": the redirect was followed";
  }
  // A relative Location is named as the absolute URL it points to.
  auto relative = client->send(request("POST", here + "/redirect?code=301&to=/v1/sys/init", token, "{}"));
  ASSERT_FALSE(relative.has_value());
  EXPECT_THAT(relative.error().message(), HasSubstr("redirected to \"" + here + "/v1/sys/init\""));
}

TEST_F(CurlClientTest, TokenStaysOnItsOrigin) {
  struct Case {
    const char* name;
    std::string target;
    bool tokenArrives;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"same origin, relative", "/echo", true},
           {"same origin, absolute", servers->url(0) + "/echo", true},
           {"other port", servers->url(1) + "/echo", false},
           {"other host name", "http://localhost:" + servers->url(1).substr(17) + "/echo", false},
       }) {
    // 302: a 307/308 with a token to another origin is not followed at all (see below).
    auto url = servers->url(0) + "/redirect?code=302&to=" + c.target;
    Headers headers = {{"Content-Type", "application/json"},
                       {"X-Vault-Token", "s.secret"},
                       {"Authorization", "Bearer b"}};
    auto echoed = echo(client->send(request("GET", url, headers)));
    EXPECT_EQ(header(echoed, "X-Vault-Token").has_value(), c.tokenArrives) << c.name;
    EXPECT_EQ(header(echoed, "Authorization").has_value(), c.tokenArrives) << c.name;
    EXPECT_EQ(header(echoed, "Content-Type"), "application/json") << c.name;
  }
}

TEST_F(CurlClientTest, NeverRepeatsABodyOrTokenToAnotherOrigin) {
  const std::string here = servers->url(0);
  const std::string otherPort = servers->url(1);
  const std::string otherName = "http://localhost:" + otherPort.substr(17);
  struct Case {
    const char* name;
    int code;
    const char* method;
    std::string body;
    Headers headers;
    std::string targetBase;
    bool followed;
  };
  const Headers token = {{"Content-Type", "application/json"}, {"X-Vault-Token", "s.secret"}};
  const Headers plain = {{"Content-Type", "application/json"}};
  // Writes are never redirected at all (NeverFollowsARedirectOfAWrite); a
  // GET may carry a token, or even a body.
  for (const Case& c : std::initializer_list<Case>{
           {"body without token, 307, other port", 307, "GET", "{\"pw\":\"hunter2\"}", plain, otherPort, false},
           {"body without token, 308, other host name", 308, "GET", "{\"pw\":\"hunter2\"}", plain, otherName, false},
           {"token without body, 307", 307, "GET", "", token, otherPort, false},
           {"authorization header, 308", 308, "GET", "", {{"Authorization", "Bearer b"}}, otherPort, false},
           {"neither body nor token, 307", 307, "GET", "", plain, otherPort, true},
           {"body and token, same origin", 307, "GET", "{\"pw\":\"hunter2\"}", token, here, true},
       }) {
    static int serial = 0;
    const std::string path = "/echo/cross-origin-" + std::to_string(++serial);
    const std::string target = c.targetBase + path;
    auto response = client->send(
        request(c.method, here + "/redirect?code=" + std::to_string(c.code) + "&to=" + target, c.headers, c.body));
    const int targetServer = c.targetBase == here ? 0 : 1;
    if (c.followed) {
      auto echoed = echo(response);
      EXPECT_EQ(echoed["body"], c.body) << c.name;
      EXPECT_EQ(arrivals(targetServer, path), 1) << c.name;
      continue;
    }
    ASSERT_FALSE(response.has_value()) << c.name;
    const std::string& message = response.error().message();
    EXPECT_THAT(message, HasSubstr("redirect from http://127.0.0.1:" + here.substr(17))) << c.name;
    std::string otherOrigin = c.targetBase.starts_with("http://localhost") ? c.targetBase : otherPort;
    EXPECT_THAT(message, HasSubstr("to another origin " + otherOrigin)) << c.name;
    EXPECT_THAT(message, Not(HasSubstr("hunter2"))) << c.name;
    EXPECT_THAT(message, Not(HasSubstr("s.secret"))) << c.name;
    EXPECT_EQ(arrivals(targetServer, path), 0) << c.name << ": the other origin was reached";
  }
}

TEST_F(CurlClientTest, RefusesCredentialsInTheAddress) {
  const std::string port0 = servers->url(0).substr(17);
  struct Case {
    const char* name;
    std::string url;
    const char* path;  // where a request would have arrived on server 0
  };
  for (const Case& c : std::initializer_list<Case>{
           {"user and password", "http://admin:hunter2@127.0.0.1:" + port0 + "/echo/userinfo-1", "/echo/userinfo-1"},
           {"user only", "http://hunter2@127.0.0.1:" + port0 + "/echo/userinfo-2", "/echo/userinfo-2"},
           {"redirect to a URL with a password",
            // %68 is "h": the password arrives whole only in the Location header.
            servers->url(0) + "/redirect?code=302&to=http://admin:%68unter2@127.0.0.1:" + port0 + "/echo/userinfo-3",
            "/echo/userinfo-3"},
       }) {
    auto response = client->send(request("POST", c.url, {{"Content-Type", "application/json"}}, "{}"));
    ASSERT_FALSE(response.has_value()) << c.name;
    EXPECT_THAT(response.error().message(), HasSubstr("carries a user name or password")) << c.name;
    EXPECT_THAT(response.error().message(), Not(HasSubstr("hunter2"))) << c.name;
    EXPECT_EQ(arrivals(0, c.path), 0) << c.name;
  }
}

TEST_F(CurlClientTest, NeverResendsAChangeOnADroppedConnection) {
  // A GET leaves a kept-alive connection; the server then drops the next
  // request on it unanswered. libcurl would send that request again on a new
  // connection without a word.
  for (const char* method : {"POST", "PUT", "DELETE"}) {
    const std::string path = std::string("/drop/") + method;
    auto warmUp = client->send(request("GET", servers->url(0) + "/drop/warm-up-" + method));
    ASSERT_TRUE(warmUp.has_value()) << warmUp.error().message();
    auto change = client->send(request(method, servers->url(0) + path, {{"Content-Type", "application/json"}}, "{}"));
    EXPECT_TRUE(change.has_value()) << method << ": " << (change ? "" : change.error().message());
    EXPECT_EQ(arrivals(0, path), 1) << method << " reached the server more than once";
  }
}

TEST_F(CurlClientTest, BoundsATricklingServer) {
  using Clock = std::chrono::steady_clock;
  struct Case {
    const char* name;
    std::chrono::milliseconds requestBound;
  };
  // One byte every 100 ms keeps any idle time-out quiet; only a total bound ends it.
  auto shortDefault = makeCurlClient(700ms);
  for (const Case& c : {Case{"bound given by the request", 700ms}, Case{"client's default bound", 0ms}}) {
    auto r = request("GET", servers->url(0) + "/trickle");
    r.timeout = c.requestBound;
    auto started = Clock::now();
    auto response = shortDefault->send(r);
    auto took = Clock::now() - started;
    ASSERT_FALSE(response.has_value()) << c.name << ": the whole trickle was waited for";
    EXPECT_THAT(response.error().message(), HasSubstr("Timeout was reached")) << c.name;
    EXPECT_LT(took, 3s) << c.name;
  }
}

TEST_F(CurlClientTest, FetchesOnlyHttpAndHttps) {
  struct Case {
    std::string url;
    const char* error;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"file:///etc/hostname", "unsupported protocol scheme \"file\""},
           {"ftp://127.0.0.1:1/x", "unsupported protocol scheme \"ftp\""},
           {servers->url(0) + "/redirect?code=302&to=file:///etc/hostname",
            "redirect to \"file:///etc/hostname\" refused"},
           {servers->url(0) + "/redirect?code=307&to=ftp://127.0.0.1/x", "redirect to \"ftp://127.0.0.1/x\" refused"},
       }) {
    auto response = client->send(request("GET", c.url));
    ASSERT_FALSE(response.has_value()) << c.url;
    EXPECT_THAT(response.error().message(), HasSubstr(c.error)) << c.url;
  }
}

TEST_F(CurlClientTest, GivesUpAfterTenRedirects) {
  auto response = client->send(request("GET", servers->url(0) + "/loop"));
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().message(), "GET " + servers->url(0) + "/loop: stopped after 10 redirects");
}

TEST_F(CurlClientTest, CapsTheResponseBody) {
  auto atCap = client->send(request("GET", servers->url(0) + "/big?n=" + std::to_string(kMaxResponseBytes)));
  ASSERT_TRUE(atCap.has_value()) << atCap.error().message();
  EXPECT_EQ(atCap->body.size(), kMaxResponseBytes);

  // Over the limit, whether the length is announced or not.
  for (const char* extra : {"", "&unannounced=1"}) {
    std::string url = servers->url(0) + "/big?n=" + std::to_string(kMaxResponseBytes + 1) + extra;
    auto over = client->send(request("GET", url));
    ASSERT_FALSE(over.has_value()) << url;
    EXPECT_EQ(over.error().message(), "GET " + url + ": response body larger than 16777216 bytes");
  }
}

TEST_F(CurlClientTest, HonoursTheTimeOut) {
  auto r = request("GET", servers->url(0) + "/hang");
  r.timeout = 300ms;
  auto response = client->send(r);
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().message(), "GET " + servers->url(0) + "/hang: Timeout was reached");
  // The client is still usable afterwards.
  echo(client->send(request("GET", servers->url(0) + "/echo")));
}

// A batch is sent at once: the gathering requests are answered only when all
// of them wait together, which one-after-another sending never achieves.
// Answers keep the order of the requests, failures included.
TEST_F(CurlClientTest, SendsABatchAtOnceAndAnswersInOrder) {
  constexpr int kGathered = 6;
  const std::string gather = servers->url(1) + "/gather?group=batch&n=" + std::to_string(kGathered);
  std::vector<HttpRequest> batch;
  for (int i = 0; i < kGathered; ++i) batch.push_back(request("GET", gather));
  batch.push_back(request("GET", "http://127.0.0.1:1/v1/sys/seal-status"));
  batch.push_back(request("GET", servers->url(0) + "/echo?last"));

  auto responses = client->sendEach(batch);

  ASSERT_EQ(responses.size(), batch.size());
  for (int i = 0; i < kGathered; ++i) {
    ASSERT_TRUE(responses[i].has_value()) << responses[i].error().message();
    EXPECT_EQ(responses[i]->status, 200) << responses[i]->body.view();
  }
  ASSERT_FALSE(responses[kGathered].has_value());
  EXPECT_EQ(responses[kGathered].error().message(),
            "GET http://127.0.0.1:1/v1/sys/seal-status: Couldn't connect to server");
  EXPECT_EQ(echo(responses[kGathered + 1])["path"], "/echo?last");
  // The client's own handle still works afterwards.
  echo(client->send(request("GET", servers->url(0) + "/echo")));
}

TEST_F(CurlClientTest, ReportsARefusedConnection) {
  auto response = client->send(request("GET", "http://127.0.0.1:1/v1/sys/health"));
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().message(), "GET http://127.0.0.1:1/v1/sys/health: Couldn't connect to server");
}

TEST_F(CurlClientTest, NeverSendsLoopbackTrafficThroughAProxy) {
  // A proxy that refuses everything: a request that went through it would fail.
  EnvGuard proxy("http_proxy", "http://127.0.0.1:1");
  EnvGuard noProxy("no_proxy", std::nullopt);
  EnvGuard noProxyUpper("NO_PROXY", std::nullopt);
  echo(client->send(request("GET", servers->url(0) + "/echo")));
}

TEST_F(CurlClientTest, RefusesRequestsThatCannotBeBuilt) {
  struct Case {
    const char* name;
    HttpRequest request;
    const char* error;
  };
  auto withHeader = [&](std::string name, std::string value) {
    Headers headers;
    headers.emplace_back(std::move(name), value);
    return request("GET", servers->url(0) + "/echo", std::move(headers));
  };
  for (const Case& c : std::initializer_list<Case>{
           {"bad method", request("G ET", servers->url(0) + "/echo"), "invalid method \"G ET\""},
           {"empty method", request("", servers->url(0) + "/echo"), "invalid method \"\""},
           {"header line injection", withHeader("X-Vault-Token", "s.tok\r\nX-Evil: 1"),
            "invalid header field value for \"X-Vault-Token\""},
           {"bad header name", withHeader("X Vault", "v"), "invalid header field name \"X Vault\""},
           {"no URL", request("GET", "not a url"), "parse \"not a url\": "},
       }) {
    auto response = client->send(c.request);
    ASSERT_FALSE(response.has_value()) << c.name;
    EXPECT_THAT(response.error().message(), StartsWith(c.error)) << c.name;
    EXPECT_THAT(response.error().message(), Not(HasSubstr("s.tok"))) << c.name;
  }
}

}  // namespace
}  // namespace keepctl
