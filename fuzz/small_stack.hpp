#pragma once
// Runs a reader on a thread with a small stack. Server bodies may be 16 MiB,
// far past the inputs a fuzzer tries, so a reader that recurses once per
// level of JSON nesting would only overflow on a real answer; on this stack
// the fuzzer's own bound of nesting is already enough to show it.

#include <pthread.h>

#include <cstddef>
#include <cstdlib>
#include <utility>

namespace keepctl::fuzz {

// Room for a reader that does not recurse per level, sanitizers included.
inline constexpr std::size_t kSmallStackBytes = 256 * 1024;

template <class Fn>
void onSmallStack(Fn&& fn) {
  auto trampoline = [](void* arg) -> void* {
    (*static_cast<Fn*>(arg))();
    return nullptr;
  };
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, kSmallStackBytes) != 0) std::abort();
  pthread_t thread;
  if (pthread_create(&thread, &attr, trampoline, &fn) != 0) std::abort();
  pthread_attr_destroy(&attr);
  if (pthread_join(thread, nullptr) != 0) std::abort();
}

}  // namespace keepctl::fuzz
