#pragma once
// Which stack and server a command acts on: resolved once per run, the stack
// and its address together, and passed on from there.

#include <optional>
#include <string>
#include <string_view>

#include "session/context.hpp"
#include "workspace/stacks.hpp"

namespace keepctl {

// What a command was told and what it needs.
struct TargetQuery {
  std::string_view addr = {};  // --addr; not looked at with stackFolder
  std::string_view name = {};  // --name ("root" names the root instance)
  // The command acts on a stack's folder (upgrade, remove, logs): a stack
  // is required, and the order of sources is the folder's (see resolveTarget).
  bool stackFolder = false;
  // The health probe of a site URL that --name gave (see resolveTarget).
  bool probeSiteURL = true;
};

// The stack and the server a command acts on.
struct Target {
  std::optional<StackInfo> stack;  // the stack on this host behind addr, when one is
  std::string addr;                // without a trailing '/'; may be empty with stackFolder
};

// The target of a run, resolved once.
//
// Without stackFolder the address is the first of: --addr; the stack named by
// --name; the stack holding the working folder; $BAO_ADDR; the configured
// default_site_url; the built-in default. A stack gives its site URL, else
// its local address (ctx.host). Any trailing '/' is removed and the address
// must pass checkServerAddr. The stack is the one --name or the working
// folder gave, else the one serving the address (findStackByAddr). Fails with
// `no stack named "<name>" (stacks: <names>)` (or `no stack named "<name>":
// no stacks found in the stacks folder`) or `stack "<name>" has neither a
// port nor a site URL` for --name: a mistyped name never falls through to
// another server; or with checkServerAddr's error. When --name gave a site
// URL and the stack publishes a port, one health probe (ctx.bounds.statusProbe,
// no token) checks it answers, unless probeSiteURL is off: else "cannot reach
// stack <name> at its site URL <addr>: <cause>" and a line naming --addr
// with the local address.
//
// With stackFolder the stack is the one called --name; else the one holding
// the working folder, else the root instance, else the only one; its address
// is its local address when it publishes a port, else its site URL. Fails
// with the configuration's error, the unknown-name error above, "no stacks
// found in the stacks folder: deploy one with 'keepctl deploy'", or "several
// stacks and none chosen: use --name (stacks: <names>)".
Result<Target> resolveTarget(Context& ctx, const TargetQuery& query);

}  // namespace keepctl
