/*
 * Zeroes memory through sodium_memzero: raw blocks, and strings over their full capacity.
 */
#include "util/secret.hpp"

#include <sodium.h>

namespace keepctl {

void wipeMemory(void* p, std::size_t n) {
  if (p != nullptr && n > 0) sodium_memzero(p, n);
}

void wipeString(std::string& text) {
  if (text.capacity() > 0) wipeMemory(text.data(), text.capacity());
  text.clear();
}

}  // namespace keepctl
