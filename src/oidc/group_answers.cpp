/*
 * Picks plain values out of the server's group and mount answers: each public function unwraps the
 * data envelope, then looks members up by name. The HTTP status is not tested here, so callers
 * check it first.
 */
#include "oidc/group_answers.hpp"

#include "oidc/request.hpp"

namespace keepctl {
namespace {

// A missing or non-array member gives an empty list, and non-string items are skipped: ["a", 7,
// "b"] yields a and b.
std::vector<std::string> stringList(const JsonMembers& members, std::string_view name) {
  std::vector<std::string> items;
  auto it = members.find(std::string(name));
  if (it == members.end() || !it->second.is_array()) return items;
  for (const auto& item : it->second) {
    if (item.is_string()) items.push_back(item.get<std::string>());
  }
  return items;
}

}  // namespace

std::vector<std::string> listedGroupIDs(const HttpResponse& listing) {
  std::vector<std::string> ids = stringList(extractDataEnvelope(listing), "keys");
  std::erase_if(ids, [](const std::string& id) { return id.empty(); });
  return ids;
}

std::optional<externalGroup> externalGroupOf(std::string_view id, const HttpResponse& read) {
  const JsonMembers details = extractDataEnvelope(read);
  if (memberText(details, "type") != "external") return std::nullopt;
  externalGroup group;
  group.ID = id;
  group.Name = memberText(details, "name");
  group.Policies = stringList(details, "policies");
  // The alias is optional: a group without one is still returned, so callers test AliasID before
  // using it.
  if (auto alias = details.find("alias"); alias != details.end()) {
    group.AliasName = memberText(alias->second, "name");
    group.AliasID = memberText(alias->second, "id");
  }
  return group;
}

std::string groupIDOf(const HttpResponse& answer) { return memberText(extractDataEnvelope(answer), "id"); }

Result<std::string> oidcAccessorOf(const HttpResponse& mounts) {
  const JsonMembers table = extractDataEnvelope(mounts);
  // The key includes the trailing slash, and a mount at another path is not found.
  auto oidc = table.find("oidc/");
  if (oidc == table.end()) return fail("OIDC auth method not found");
  std::string accessor = memberText(oidc->second, "accessor");
  if (accessor.empty()) return fail("could not read OIDC mount accessor");
  return accessor;
}

}  // namespace keepctl
