/*
 * Escapes a reply's error text so it cannot steer the terminal.
 */
#include "oidc/request.hpp"

#include "util/control_chars.hpp"

namespace keepctl {

std::string serverError(const Reply& reply) { return escapeControl(reply.error); }

}  // namespace keepctl
