#pragma once
// The key/value engine at secret/: the presence check and whole-set writes.

#include <chrono>
#include <string>
#include <string_view>

#include "util/env_file.hpp"
#include "server/http.hpp"
#include "terminal/console.hpp"
#include "util/error.hpp"
#include "util/secret.hpp"

namespace keepctl {

// Succeeds when the server's mount listing has a top-level "secret/" member.
// Fails with "checking mounts: <cause>" (transport), "checking mounts:
// <HTTP error>" (any status but 200) or "KV v2 engine not mounted at secret/ — run 'keepctl init' first".
Result<> checkKVEnabled(HttpClient& http, std::string_view addr, const Secret& token);

// Enables KV v2 at secret/ with the root token, printing "Enabling KV v2
// secrets engine..." and then "  KV v2 enabled at secret/" or a warning with the
// HTTP status. Fails only on transport errors, with "enabling KV v2: <cause>".
Result<> enableKV(HttpClient& http, Console& out, std::string_view addr, const Secret& rootToken,
                  std::chrono::milliseconds timeout);

// Writes every variable of the set as the secret at path (writeKVData). Fails with "writing to <path>: <cause>"
// (transport) or "writing to <path>: <HTTP error>" (a status other than 200 or
// 204).
Result<> kvWrite(HttpClient& http, std::string_view addr, const Secret& token, std::string_view path,
                 const VariableSet& variables);

}  // namespace keepctl
