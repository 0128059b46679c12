// A new OIDC client secret from the system's secure random source.

#include <sodium.h>

#include <array>

#include "oidc/rotate.hpp"

namespace keepctl {

Secret generateClientSecret() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::array<unsigned char, 64> bytes{};
  ::randombytes_buf(bytes.data(), bytes.size());
  Secret secret;
  for (unsigned char byte : bytes) {
    secret.push_back(kHex[byte >> 4]);
    secret.push_back(kHex[byte & 0x0F]);
  }
  ::sodium_memzero(bytes.data(), bytes.size());
  return secret;
}

}  // namespace keepctl
