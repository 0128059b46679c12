#include "server/curl_library.hpp"

#include <dlfcn.h>

#include <cstdarg>

// The forwarders below are defined under libcurl's own names; the type-check
// macros of curl.h would rewrite those definitions.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

namespace keepctl {
namespace {

// Every libcurl function the client and the URL parser call. A new call
// elsewhere needs its entry here and a forwarder below, or the link fails.
#define KEEPCTL_CURL_FUNCTIONS(X) \
  X(curl_global_init)             \
  X(curl_global_cleanup)          \
  X(curl_easy_init)               \
  X(curl_easy_cleanup)            \
  X(curl_easy_reset)              \
  X(curl_easy_setopt)             \
  X(curl_easy_perform)            \
  X(curl_easy_getinfo)            \
  X(curl_easy_strerror)           \
  X(curl_slist_append)            \
  X(curl_slist_free_all)          \
  X(curl_free)                    \
  X(curl_url)                     \
  X(curl_url_cleanup)             \
  X(curl_url_get)                 \
  X(curl_url_set)                 \
  X(curl_url_strerror)

struct CurlFunctions {
#define KEEPCTL_CURL_FIELD(name) decltype(&::name) name = nullptr;  // NOLINT(bugprone-macro-parentheses): a declaration
  KEEPCTL_CURL_FUNCTIONS(KEEPCTL_CURL_FIELD)
#undef KEEPCTL_CURL_FIELD
};

std::unexpected<Error> loadError(const char* reason) {
  return failf("cannot load libcurl: {}", reason != nullptr ? reason : "unknown error");
}

// Opens `soname` and resolves every function; the handle is returned so that
// a probe can close it again.
Result<std::pair<void*, CurlFunctions>> open(const char* soname) {
  void* library = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return loadError(::dlerror());
  CurlFunctions table;
#define KEEPCTL_CURL_RESOLVE(name)                                           \
  table.name = reinterpret_cast<decltype(&::name)>(::dlsym(library, #name)); \
  if (table.name == nullptr) {                                               \
    auto error = loadError(::dlerror());                                     \
    ::dlclose(library);                                                      \
    return error;                                                            \
  }
  KEEPCTL_CURL_FUNCTIONS(KEEPCTL_CURL_RESOLVE)
#undef KEEPCTL_CURL_RESOLVE
  return std::pair{library, table};
}

// The process-wide table: opened once, on the first call, and constant from
// then on. The library stays loaded until exit (unloading libcurl and its TLS
// library while their exit handlers are registered is not safe).
const Result<CurlFunctions>& functions() {
  static const Result<CurlFunctions> loaded = []() -> Result<CurlFunctions> {
    auto opened = TRY(open(kCurlLibrary));
    return opened.second;
  }();
  return loaded;
}

// The table when libcurl is loaded, else null; every forwarder falls back to
// libcurl's own failure value for "could not start".
const CurlFunctions* table() {
  const auto& loaded = functions();
  return loaded ? &*loaded : nullptr;
}

}  // namespace

Result<> loadCurl() {
  TRY(functions());
  return {};
}

Result<> probeCurlLibrary(const char* soname) {
  auto opened = TRY(open(soname));
  ::dlclose(opened.first);
  return {};
}

}  // namespace keepctl

// The forwarders, with libcurl's names and signatures. They are not exported
// from the executable, so libcurl's own calls still go to libcurl.
using keepctl::table;

// The parameter names differ between libcurl releases' headers.
// NOLINTBEGIN(readability-inconsistent-declaration-parameter-name)
extern "C" {

CURLcode curl_global_init(long flags) {
  const auto* t = table();
  return t != nullptr ? t->curl_global_init(flags) : CURLE_FAILED_INIT;
}

void curl_global_cleanup(void) {
  if (const auto* t = table()) t->curl_global_cleanup();
}

CURL* curl_easy_init(void) {
  const auto* t = table();
  return t != nullptr ? t->curl_easy_init() : nullptr;
}

void curl_easy_cleanup(CURL* handle) {
  if (const auto* t = table()) t->curl_easy_cleanup(handle);
}

void curl_easy_reset(CURL* handle) {
  if (const auto* t = table()) t->curl_easy_reset(handle);
}

// libcurl's signatures name an enum just before the "...", which clang warns
// of at va_start (the enum would be promoted if passed variadically). The
// named parameter only marks where the variable arguments begin; its type
// plays no part in reading them.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
#endif

// The variadic argument is read back with the type libcurl's option number
// announces (long, pointer, function pointer or curl_off_t) and passed on.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  const auto* t = table();
  if (t == nullptr) return CURLE_FAILED_INIT;
  std::va_list args;
  va_start(args, option);
  CURLcode code;
  // The branches differ in the type va_arg reads, which the clone check
  // does not compare.
  if (option < CURLOPTTYPE_OBJECTPOINT) {  // NOLINT(bugprone-branch-clone)
    code = t->curl_easy_setopt(handle, option, va_arg(args, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    code = t->curl_easy_setopt(handle, option, va_arg(args, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    using AnyFunction = void (*)();
    code = t->curl_easy_setopt(handle, option, va_arg(args, AnyFunction));
  } else if (option < CURLOPTTYPE_BLOB) {
    code = t->curl_easy_setopt(handle, option, va_arg(args, curl_off_t));
  } else {
    code = t->curl_easy_setopt(handle, option, va_arg(args, void*));
  }
  va_end(args);
  return code;
}

CURLcode curl_easy_perform(CURL* handle) {
  const auto* t = table();
  return t != nullptr ? t->curl_easy_perform(handle) : CURLE_FAILED_INIT;
}

// Every CURLINFO takes a pointer to where the answer goes.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
  const auto* t = table();
  if (t == nullptr) return CURLE_FAILED_INIT;
  std::va_list args;
  va_start(args, info);
  void* target = va_arg(args, void*);
  va_end(args);
  return t->curl_easy_getinfo(handle, info, target);
}

#if defined(__clang__)
#pragma clang diagnostic pop
#endif

const char* curl_easy_strerror(CURLcode code) {
  const auto* t = table();
  return t != nullptr ? t->curl_easy_strerror(code) : "libcurl is not loaded";
}

struct curl_slist* curl_slist_append(struct curl_slist* list, const char* text) {
  const auto* t = table();
  return t != nullptr ? t->curl_slist_append(list, text) : nullptr;
}

void curl_slist_free_all(struct curl_slist* list) {
  if (const auto* t = table()) t->curl_slist_free_all(list);
}

void curl_free(void* pointer) {
  if (const auto* t = table()) t->curl_free(pointer);
}

CURLU* curl_url(void) {
  const auto* t = table();
  return t != nullptr ? t->curl_url() : nullptr;
}

void curl_url_cleanup(CURLU* url) {
  if (const auto* t = table()) t->curl_url_cleanup(url);
}

CURLUcode curl_url_get(CURLU* url, CURLUPart part, char** text, unsigned int flags) {
  const auto* t = table();
  return t != nullptr ? t->curl_url_get(url, part, text, flags) : CURLUE_OUT_OF_MEMORY;
}

CURLUcode curl_url_set(CURLU* url, CURLUPart part, const char* text, unsigned int flags) {
  const auto* t = table();
  return t != nullptr ? t->curl_url_set(url, part, text, flags) : CURLUE_OUT_OF_MEMORY;
}

const char* curl_url_strerror(CURLUcode code) {
  const auto* t = table();
  return t != nullptr ? t->curl_url_strerror(code) : "libcurl is not loaded";
}

}  // extern "C"
// NOLINTEND(readability-inconsistent-declaration-parameter-name)
