// The initialization request to a new server and its answer checked.

#include "stackdir/server_init.hpp"

#include "stackdir/audit_log.hpp"
#include "util/control_chars.hpp"

namespace keepctl {

std::expected<InitResponse, InitFailure> requestCredentials(const OpenBao& bao, const std::string& stackDir) {
  if (auto writable = checkAuditFolder(stackDir); !writable) {
    return std::unexpected(InitFailure{writable.error(), false});
  }
  auto answer = initialize(bao, kRecoveryShares, kRecoveryThreshold);
  if (!answer) return std::unexpected(InitFailure{wrap("initializing", answer.error()).error(), true});
  if (answer->status != 200) {
    return std::unexpected(
        InitFailure{failf("init failed (HTTP {}): {}", answer->status, escapeControl(answer->excerpt)).error(), false});
  }
  auto& decoded = *answer->keys;
  if (!decoded) return std::unexpected(InitFailure{wrap("parsing init response", decoded.error()).error(), true});
  // A 200 without the credentials (a proxy's page, an answer meant for
  // another request) must not pass for success: the server may have been
  // initialized, and what it sent back is all there will ever be.
  if (auto complete = checkInitCredentials(*decoded, kRecoveryShares); !complete) {
    decoded->clear();
    return std::unexpected(
        InitFailure{failf("init answer incomplete: {}; OpenBao may now be initialized, but its keys could not be read",
                          complete.error().message())
                        .error(),
                    true});
  }
  return std::move(*decoded);
}

Result<Secret> temporaryInit(const OpenBao& bao, const std::string& stackDir) {
  auto received = requestCredentials(bao, stackDir);
  if (!received) return std::unexpected(received.error().error);
  Secret token = std::move(received->rootToken);
  received->clear();
  return token;
}

}  // namespace keepctl
