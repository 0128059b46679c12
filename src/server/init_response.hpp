#pragma once
// The answer to POST /v1/sys/init: the recovery keys and the root token. It
// lives only in memory, in strings that wipe themselves.

#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "util/secret.hpp"

namespace keepctl {

// What init asks the server for; also assumed when its answer leaves them out.
inline constexpr int kRecoveryShares = 5;
inline constexpr int kRecoveryThreshold = 3;

// The server's answer to the initialization request. Lives only in memory.
struct InitResponse {
  std::vector<Secret> recoveryKeysB64;
  int recoveryShares = kRecoveryShares;
  int recoveryThreshold = kRecoveryThreshold;
  Secret rootToken;

  // Empties every recovery key and the root token, wiping their memory.
  void clear();
};

// The decoded answer: keys from "recovery_keys_base64" (else "recovery_keys_b64"),
// counts defaulting to 5 and 3. Fails when the body is not a JSON object or a
// key or the token is not text; the message never quotes the body.
Result<InitResponse> decodeInitResponse(std::string_view body);

// Nothing when the answer holds what init needs to show: a non-empty root
// token, and recovery keys when askedShares is above 0. Fails with "no root
// token in the answer" or "no recovery keys in the answer, though <n> were
// asked for"; the message never quotes the answer.
Result<> checkInitCredentials(const InitResponse& response, int askedShares);

}  // namespace keepctl
