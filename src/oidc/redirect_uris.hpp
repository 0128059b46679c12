#pragma once
// Where the identity provider may send a signed-in operator back to.

#include <string>
#include <string_view>
#include <vector>

#include "workspace/config.hpp"

namespace keepctl {

// The public site URL of the stack behind a local target address
// ("http://localhost:" or "http://127.0.0.1:" prefix): the first stack in the
// configured stacks folder with a site URL whose port ends the address, else
// the configuration's default site URL. Empty for any other address. Never fails.
std::string findSiteURLByAddr(std::string_view addr, const Config& config);

// The redirect URIs for addr: the UI and API callbacks under addr, the CLI
// loopback callback on port 8250, and the two callbacks under the stack's site
// URL when it has one that differs from addr. Never fails.
std::vector<std::string> buildRedirectURIs(std::string_view addr);

}  // namespace keepctl
