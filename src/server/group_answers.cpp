// The server's answers about identity groups, and the OIDC mount accessor
// their aliases name.

#include "server/group_answers.hpp"

#include "server/api.hpp"

namespace keepctl {
namespace {

// Keeps the order and any duplicates but skips items that are not strings: ["a", 1, "b"] gives a
// and b. A missing member or one that is not an array gives an empty list.
std::vector<std::string> groupStringList(const JsonMembers& members, std::string_view name) {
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
  std::vector<std::string> ids = groupStringList(extractDataEnvelope(listing), "keys");
  // The list helper lets empty strings through, so they are dropped here.
  std::erase_if(ids, [](const std::string& id) { return id.empty(); });
  return ids;
}

// No value means the group's type is not exactly "external"; it is not an error.
std::optional<ExternalGroup> externalGroupOf(std::string_view id, const HttpResponse& read) {
  const JsonMembers details = extractDataEnvelope(read);
  if (memberText(details, "type") != "external") return std::nullopt;
  ExternalGroup group;
  group.id = id;
  group.name = memberText(details, "name");
  group.policies = groupStringList(details, "policies");
  // A group without an alias is still returned, with its alias fields left as they were
  // constructed.
  if (auto alias = details.find("alias"); alias != details.end()) {
    group.aliasName = memberText(alias->second, "name");
    group.aliasID = memberText(alias->second, "id");
    group.aliasMountAccessor = memberText(alias->second, "mount_accessor");
  }
  return group;
}

std::string groupIDOf(const HttpResponse& answer) { return memberText(extractDataEnvelope(answer), "id"); }

// The key must match in full, trailing slash included, so an OIDC method mounted at another path
// is reported as not found. An entry with an empty accessor gets its own error.
Result<std::string> oidcAccessorOf(const MountTable& mounts) {
  auto oidc = mounts.entries.find("oidc/");
  if (oidc == mounts.entries.end()) return fail("OIDC auth method not found");
  if (oidc->second.accessor.empty()) return fail("could not read OIDC mount accessor");
  return oidc->second.accessor;
}

// Only decodes the table; the lookup and both errors come from the overload above.
Result<std::string> oidcAccessorOf(const HttpResponse& mounts) { return oidcAccessorOf(decodeMountTable(mounts)); }

}  // namespace keepctl
