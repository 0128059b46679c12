// The answer to POST /v1/auth/token/create: the new token is read into a
// Secret, or refused with one of two fixed texts that quote nothing. A token is
// never longer than the body and fits the X-Vault-Token header it is sent in
// (visible ASCII only). Under the sanitizers no block freed while the token is
// decoded, or when its Secret goes away, still holds it: the parse leaves no
// copy behind. No recursion per level of nesting.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "server/answers.hpp"
#include "small_stack.hpp"

// The sanitizers' allocator hooks; absent (null) in a build without them.
extern "C" {
__attribute__((weak)) int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, std::size_t),
                                                                    void (*)(const volatile void*));
__attribute__((weak)) std::size_t __sanitizer_get_allocated_size(const volatile void*);
}

namespace {

// What the free hook looks for; set only while nothing is watched.
struct Watch {
  bool active = false;
  const char* pattern = nullptr;
  std::size_t length = 0;
};
Watch watch;

void onMalloc(const volatile void*, std::size_t) {}

void onFree(const volatile void* block) {
  if (!watch.active || block == nullptr) return;
  const void* start = const_cast<const void*>(block);
  const std::size_t size = __sanitizer_get_allocated_size(block);
  // A freed block still holding the token: a copy some code left behind.
  if (::memmem(start, size, watch.pattern, watch.length) != nullptr) std::abort();
}

bool hooksInstalled() {
  static const bool installed = __sanitizer_install_malloc_and_free_hooks != nullptr &&
                                __sanitizer_get_allocated_size != nullptr &&
                                __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0;
  return installed;
}

bool visibleASCII(std::string_view text) {
  for (const unsigned char c : text) {
    if (c <= 0x20 || c >= 0x7f) return false;
  }
  return true;
}

// Occurrences of needle in text, stopping at two.
int occurrences(std::string_view text, std::string_view needle) {
  const std::size_t first = text.find(needle);
  if (first == std::string_view::npos) return 0;
  return text.find(needle, first + 1) == std::string_view::npos ? 1 : 2;
}

void check(std::string_view body) {
  auto token = keepctl::createdToken(body);
  if (!token) {
    const std::string& message = token.error().message();
    if (message != "no token in response" && message != "invalid token in response") std::abort();
    return;
  }
  if (token->empty() || token->size() > body.size() || !visibleASCII(token->view())) std::abort();

  // Decode again while every freed block is searched for the token. Only a
  // token long enough not to match by chance, and written once in the body
  // (so no other member has its text), is watched.
  if (!hooksInstalled() || token->size() < 8 || occurrences(body, token->view()) != 1) return;
  watch.pattern = token->data();
  watch.length = token->size();
  watch.active = true;
  {
    auto again = keepctl::createdToken(body);
    if (!again || again->view() != token->view()) std::abort();
  }
  watch.active = false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  keepctl::fuzz::onSmallStack([body] { check(body); });
  return 0;
}
