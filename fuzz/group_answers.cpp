// The server's answers about identity groups and auth mounts, each reader fed
// the same body: the LIST of group IDs, one group read, the ID of a created or
// read group, and the sys/auth mount table. Every text they give is a piece of
// the body, so all of it together is never longer than the body; no listed ID
// is empty (it would address the collection); a group read keeps the ID it
// was asked about; the accessor is non-empty or one of two fixed refusals.
// No recursion per level of nesting.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "server/group_answers.hpp"
#include "small_stack.hpp"

namespace {

constexpr std::string_view kAskedID = "5e0d2c1a-group";

void check(std::string_view body) {
  const keepctl::HttpResponse answer(200, body);

  std::size_t listed = 0;
  for (const std::string& id : keepctl::listedGroupIDs(answer)) {
    if (id.empty()) std::abort();
    listed += id.size();
  }
  if (listed > body.size()) std::abort();

  if (auto group = keepctl::externalGroupOf(kAskedID, answer)) {
    if (group->id != kAskedID) std::abort();
    std::size_t read = group->name.size() + group->aliasName.size() + group->aliasID.size();
    for (const std::string& policy : group->policies) read += policy.size();
    if (read > body.size()) std::abort();
  }

  if (keepctl::groupIDOf(answer).size() > body.size()) std::abort();

  auto accessor = keepctl::oidcAccessorOf(answer);
  if (accessor) {
    if (accessor->empty() || accessor->size() > body.size()) std::abort();
  } else if (accessor.error().message() != "OIDC auth method not found" &&
             accessor.error().message() != "could not read OIDC mount accessor") {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  keepctl::fuzz::onSmallStack([body] { check(body); });
  return 0;
}
