// Proof that secrets are wiped before their memory goes back: this binary
// replaces the global allocation functions, and while a test watches, every
// block given back to operator delete is searched for the watched secret. A
// block that still holds it is a copy some code left behind.

#include <fcntl.h>
#include <malloc.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "secrets/import.hpp"
#include "server/api.hpp"
#include "server/cache_record.hpp"
#include "server/curl_client.hpp"
#include "server/http.hpp"
#include "session/kv.hpp"
#include "terminal/console.hpp"
#include "terminal/prompts.hpp"
#include "util/env_file.hpp"
#include "util/secret.hpp"
#include "util/secret_json.hpp"

namespace {

// What the replaced operator delete looks for. Process-wide because operator
// delete is; written only while nothing watches.
struct Watch {
  std::atomic<bool> active{false};
  const char* pattern = nullptr;
  std::size_t length = 0;
  std::atomic<int> freed{0};    // blocks looked at
  std::atomic<int> holding{0};  // of those, blocks that still held the pattern
};
Watch watch;

void inspect(void* block) {
  if (block == nullptr || !watch.active.load(std::memory_order_relaxed)) return;
  watch.freed.fetch_add(1, std::memory_order_relaxed);
  const std::size_t size = ::malloc_usable_size(block);
  if (::memmem(block, size, watch.pattern, watch.length) != nullptr) {
    watch.holding.fetch_add(1, std::memory_order_relaxed);
  }
}

void* allocate(std::size_t size) {
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}

void* allocateAligned(std::size_t size, std::align_val_t alignment) {
  const auto align = static_cast<std::size_t>(alignment);
  const std::size_t rounded = (std::max<std::size_t>(size, 1) + align - 1) / align * align;
  if (void* block = std::aligned_alloc(align, rounded)) return block;
  throw std::bad_alloc();
}

void release(void* block) noexcept {
  inspect(block);
  std::free(block);
}

}  // namespace

// The replaced allocation functions: malloc underneath, every release inspected.
void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t a) { return allocateAligned(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) { return allocateAligned(size, a); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size == 0 ? 1 : size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size == 0 ? 1 : size); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }

namespace keepctl {
namespace {

// The secret every test hands around, kept out of the heap itself (a literal).
// What is looked for is its last 16 bytes: clearing a string writes a zero at
// its start, which must not pass for a wipe.
constexpr std::string_view kSecret = "s.WATCHED-7f3c9a21e5d04b68";
constexpr std::string_view kWatched = kSecret.substr(kSecret.size() - 16);
constexpr std::string_view kPastedLine = "  API_KEY=s.WATCHED-7f3c9a21e5d04b68  \n";

// Watches for kSecret from construction until result() is asked for.
class Watching {
 public:
  Watching() {
    watch.pattern = kWatched.data();
    watch.length = kWatched.size();
    watch.freed = 0;
    watch.holding = 0;
    watch.active = true;
  }
  Watching(const Watching&) = delete;
  Watching& operator=(const Watching&) = delete;
  ~Watching() { watch.active = false; }

  struct Seen {
    int freed;
    int holding;
  };
  Seen stop() {
    watch.active = false;
    return {watch.freed.load(), watch.holding.load()};
  }
};

// Checks what a watch saw: blocks were freed (so the hook was live) and none
// of them still held the secret.
void expectNoCopyLeft(Watching::Seen seen, std::string_view what) {
  EXPECT_GT(seen.freed, 0) << what << ": no block was freed while watching";
  EXPECT_EQ(seen.holding, 0) << what << ": " << seen.holding << " freed block(s) still held the secret";
}

// A pipe holding text and then end of input; small enough to be written at once.
class Input {
 public:
  explicit Input(std::string_view text) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
    readFd_ = fds[0];
    if (::write(fds[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::abort();
    ::close(fds[1]);
  }
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;
  ~Input() { ::close(readFd_); }
  int fd() const { return readFd_; }

 private:
  int readFd_ = -1;
};

// An HttpClient that keeps what it is sent in wiping memory, and answers with
// a body that repeats the token, as a token lookup does.
class CapturingHttp : public HttpClient {
 public:
  Result<HttpResponse> send(const HttpRequest& request) override {
    for (const auto& [name, value] : request.headers) {
      if (name == "X-Vault-Token") token.assign(value.view());
    }
    body.assign(request.body.view());
    HttpResponse response;
    response.status = 200;
    response.body.append(R"({"data":{"id":")");
    response.body.append(token.view());
    response.body.append(R"(","ttl":3600}})");
    return response;
  }
  Secret token;
  Secret body;
};

// ---- the control: the hook sees a copy that is not wiped ----------------------

TEST(WipingHook, SeesAPlainStringThatHeldTheSecret) {
  Watching watching;
  {
    std::string plain(kSecret);
    plain.append(100, '-');  // on the heap, not in the small-string buffer
  }
  auto seen = watching.stop();
  EXPECT_GT(seen.freed, 0);
  // The first buffer, left behind when the string grew, and the last one.
  EXPECT_EQ(seen.holding, 2) << "the hook must catch an unwiped copy, or the tests below prove nothing";
}

// ---- (a) the secret type itself -------------------------------------------------

TEST(WipingSecret, GrowingLeavesNoCopyInTheOldBuffers) {
  bool kept = false;
  Watching watching;
  {
    Secret secret(kSecret);
    for (int i = 0; i < 5000; ++i) secret.push_back('x');  // several reallocations
    secret.append(std::string_view("-tail"));
    Secret appended;
    appended.append(kSecret);
    appended.append(std::string(300, 'y'));  // a second growth, through append
    // Read, so that the compiler cannot drop the buffers as unused.
    kept = secret.view().starts_with(kSecret) && secret.size() == kSecret.size() + 5005 &&
           appended.view().starts_with(kSecret);
  }
  expectNoCopyLeft(watching.stop(), "growth");
  EXPECT_TRUE(kept);
}

TEST(WipingSecret, CopiesMovesAndAssignmentsLeaveNoCopy) {
  bool kept = false;
  Watching watching;
  {
    Secret original(kSecret);
    Secret copy = original;  // copy construction
    Secret assigned;
    assigned = copy;                 // copy assignment
    Secret moved = std::move(copy);  // move construction
    Secret target("something else entirely, long enough to be on the heap");
    target = std::move(moved);  // move assignment over a live buffer
    assigned.assign("short");   // assigning over the secret
    Secret reused = std::move(target);
    target.append(kSecret);  // a moved-from secret written again
    target.append(std::string(200, 'z'));
    kept = original == kSecret && reused == kSecret && assigned == "short" && target.view().starts_with(kSecret);
  }
  expectNoCopyLeft(watching.stop(), "copy and move");
  EXPECT_TRUE(kept);
}

TEST(WipingSecret, TrimmingAndTakingLeaveNoCopy) {
  bool kept = false;
  Watching watching;
  {
    // Moved down by more than its length, so a missed wipe leaves a whole copy.
    Secret padded(std::string_view("                                        "));
    padded.append(kSecret);
    padded.append("   ");
    padded.assign(padded.view().substr(40, kSecret.size()));  // trimmed in place
    std::string typed;
    typed.reserve(100);  // one buffer: a regrowth would leave a copy of its own
    typed.append(kSecret);
    Secret taken = Secret::take(typed);  // the source string is wiped before it goes
    // Read, so that the compiler cannot drop the buffers as unused.
    kept = padded == kSecret && taken == kSecret && typed.empty();
  }
  expectNoCopyLeft(watching.stop(), "trim and take");
  EXPECT_TRUE(kept);
}

// ---- (b) a request carrying a token ---------------------------------------------

TEST(WipingRequest, ApiRequestLeavesNoCopyOfTheToken) {
  bool delivered = false;
  Watching watching;
  {
    CapturingHttp http;
    {
      Secret token(kSecret);
      Secret body(R"({"token":")");
      body.append(kSecret);
      body.append(R"("})");
      auto response = apiRequest(http, "POST", "http://127.0.0.1:8200/v1/auth/token/lookup", token.view(), body.view(),
                                 std::chrono::seconds(5));
      delivered = response && response->body.view().find(kSecret) != std::string_view::npos;
      Result<HttpResponse> handedOn = std::move(response);  // as a workflow passes it up
    }
    delivered = delivered && http.token == kSecret && http.body.view().find(kSecret) != std::string_view::npos;
  }
  expectNoCopyLeft(watching.stop(), "apiRequest");
  EXPECT_TRUE(delivered) << "the token did not make the round trip";
}

TEST(WipingRequest, CurlClientLeavesNoCopyOfTheToken) {
  bool refused = false;
  Watching watching;
  {
    auto client = makeCurlClient();
    HttpRequest request;
    request.method = "GET";
    request.url = "http://127.0.0.1:1/v1/auth/token/lookup-self";  // refused at once
    request.headers.emplace_back("X-Vault-Token", kSecret);
    request.timeout = std::chrono::seconds(5);
    refused = !client->send(request).has_value();  // nothing listens on port 1
  }
  expectNoCopyLeft(watching.stop(), "curl client");
  EXPECT_TRUE(refused);
}

// ---- (b2) an answer that carries a token, parsed ---------------------------------

TEST(WipingJson, ParsedAnswerLeavesNoCopyOfTheToken) {
  bool read = false;
  Watching watching;
  {
    // The token last, as nothing read after it overwrites the reader's scratch copy.
    Secret body(R"({"data":null,"auth":{"policies":["root"],"client_token":")");
    body.append(kSecret);
    body.append(R"("}})");
    ScopedSecretJson document(body.view());
    const Secret token(ScopedSecretJson::text(document.value()["auth"]["client_token"]));
    read = token.view() == kSecret;
  }
  expectNoCopyLeft(watching.stop(), "parsed answer");
  EXPECT_TRUE(read);
}

TEST(WipingJson, TokenCacheRecordLeavesNoCopyOfTheToken) {
  bool read = false;
  Watching watching;
  {
    Secret record(R"({"expires":"2030-01-01T00:00:00Z","addr":"http://127.0.0.1:8200","token":")");
    record.append(kSecret);
    record.append(R"("})");
    auto entry = decodeCachedToken(record.view());
    read = entry && entry->token.view() == kSecret;
  }
  expectNoCopyLeft(watching.stop(), "token cache record");
  EXPECT_TRUE(read);
}

// ---- (b3) a .env text parsed, and a stored secret read and merged ---------------

TEST(WipingEnv, QuotedValuesParsedLeaveNoCopy) {
  bool parsed = false;
  Watching watching;
  {
    // Escapes and line feeds make the value be built piece by piece.
    Secret text("PLAIN=");
    text.append(kSecret);
    text.append("\nQUOTED=\"first line\\n\r\nsecond \\\"");
    text.append(kSecret);
    text.append("\\\" \"\nSINGLE='");
    text.append(kSecret);
    text.append("\\' literal'\n");
    auto variables = parseEnvLines(text.view());
    parsed = variables && variables->at("PLAIN") == kSecret &&
             variables->at("QUOTED").view().find(kSecret) != std::string_view::npos &&
             variables->at("QUOTED").view().ends_with("\" ") && variables->at("SINGLE").view().starts_with(kSecret);
  }
  expectNoCopyLeft(watching.stop(), ".env text");
  EXPECT_TRUE(parsed);
}

// A server that answers a read with a stored secret holding the watched
// value, as text and inside an object, and keeps what it is sent.
class StoredSecretHttp : public HttpClient {
 public:
  Result<HttpResponse> send(const HttpRequest& request) override {
    HttpResponse response;
    response.status = 200;
    if (request.method == "GET") {
      response.body.append(R"({"data":{"metadata":{"version":2},"data":{"KEPT":")");
      response.body.append(kSecret);
      response.body.append(R"(","NESTED":{"inner":")");
      response.body.append(kSecret);
      response.body.append(R"("}}}})");
    } else {
      sent.assign(request.body.view());
      response.body.append(R"({"data":{"version":3}})");
    }
    return response;
  }
  Secret sent;
};

TEST(WipingKV, StoredSecretReadAndMergedLeavesNoCopy) {
  bool merged = false;
  Watching watching;
  {
    StoredSecretHttp http;
    const Secret token("s.operator");
    auto stored = kvRead(http, "http://127.0.0.1:8200", token, "prod/shop");
    VariableSet set;
    set.emplace("NEW", Secret(kSecret));
    auto written = stored ? kvWrite(http, "http://127.0.0.1:8200", token, "prod/shop", set,
                                    {.cas = stored->version, .kept = &stored->values})
                          : Result<long long>(std::unexpected(stored.error()));
    std::size_t copies = 0;
    for (std::size_t at = http.sent.view().find(kSecret); at != std::string_view::npos;
         at = http.sent.view().find(kSecret, at + 1)) {
      ++copies;
    }
    merged = written && *written == 3 && copies == 3;
  }
  expectNoCopyLeft(watching.stop(), "stored secret merged");
  EXPECT_TRUE(merged);
}

// ---- (c) a line read from a prompt ------------------------------------------

TEST(WipingPrompt, PastedVisibleLineLeavesNoCopy) {
  Input input(kPastedLine);
  bool trimmed = false;
  Watching watching;
  {
    std::ostringstream out;
    Console console(input.fd(), out, out);
    auto line = readSecretLine(console, "  ");
    trimmed = line && line->view().starts_with("API_KEY=") && line->view().substr(8) == kSecret;
  }
  expectNoCopyLeft(watching.stop(), "visible line");
  EXPECT_TRUE(trimmed);
}

TEST(WipingPrompt, PastedKeyValueLinesImportedLeaveNoCopy) {
  Input input(std::string("2\n").append(kPastedLine).append("\n"));
  bool imported = false;
  Watching watching;
  {
    std::ostringstream out;
    Console console(input.fd(), out, out);
    CapturingHttp http;
    Context ctx{console, http};
    auto variables = importVariables(ctx, "");
    imported = variables && variables->size() == 1 && variables->begin()->second == kSecret;
  }
  expectNoCopyLeft(watching.stop(), "pasted KEY=VALUE lines");
  EXPECT_TRUE(imported);
}

TEST(WipingPrompt, HiddenAnswerLeavesNoCopy) {
  int master = -1;
  int slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const std::string typed = std::string(kSecret) + "\n";
  ASSERT_EQ(::write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  bool read = false;
  Watching watching;
  {
    std::ostringstream out;
    Console console(slave, out, out);
    auto answer = readHidden(console, "  Token: ");
    read = answer && *answer == kSecret;
  }
  auto seen = watching.stop();
  ::close(master);
  ::close(slave);
  expectNoCopyLeft(seen, "hidden answer");
  EXPECT_TRUE(read);
}

}  // namespace
}  // namespace keepctl
