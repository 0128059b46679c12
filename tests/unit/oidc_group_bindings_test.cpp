// Group bindings against a scripted server: the requests made, the re-run
// paths (existing group, existing alias), a refused alias decided by its
// owner, the question before an alias is replaced, names in any case, and
// the bounds of the listing.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "oidc/group_bindings.hpp"
#include "server_support.hpp"
#include "terminal_support.hpp"

namespace keepctl {
namespace {

using namespace std::chrono_literals;
using testing::PipeInput;
using testing::PlainConsole;
using testing::ScriptedHttp;
using testing::TestConsole;

using testing::kServerAddr;

// The result is the method, one space and the full URL, for example "GET " followed by the server
// address and "/v1/identity/group". A query string or percent-encoding in the path is therefore
// part of what a scripted answer is matched on.
std::string at(std::string_view method, std::string_view path) {
  return std::string(method) + " " + kServerAddr + std::string(path);
}

const std::string kLookup = at("POST", "/v1/identity/lookup/group");
// Serves as the body of the 400 in the rows where an owner is looked up. None of the expected
// messages quotes it, because there the lookup decides the outcome.
const std::string kRefusedAlias = R"({"errors":["combination of mount and group alias name is already in use"]})";

// The order of the members matters: ctx_ is initialised from console_ and http_, so it has to be
// declared after both.
class GroupBindings : public ::testing::Test {
 protected:
  PlainConsole console_;
  ScriptedHttp http_;
  Context ctx_{console_.console(), http_};
};

// The 404 to the read means that there is no such group yet, not that the step failed. The ID g-1
// then comes from the response to the create and has to turn up as canonical_id in the alias
// request.
TEST_F(GroupBindings, NewGroupThenAlias) {
  http_.answer(at("GET", "/v1/identity/group/name/ops"), 404, R"({"errors":[]})");
  http_.answer(at("POST", "/v1/identity/group"), 200, R"({"data":{"id":"g-1","name":"ops"}})");
  http_.answer(at("POST", "/v1/identity/group-alias"), 200, R"({"data":{"id":"a-1","canonical_id":"g-1"}})");
  ASSERT_TRUE(createGroupBinding(ctx_, kServerAddr, "s.root", "auth_oidc_1", "ops", "admin"));
  // This has to be an ASSERT, since the lines below index into sent and would run past its end if
  // a request were not made.
  ASSERT_EQ(http_.sent.size(), 3u);
  // Both sides are parsed, so the order of keys and the spacing of the body do not matter, while
  // an extra or absent field fails the comparison.
  EXPECT_EQ(nlohmann::json::parse(http_.sent[1].body),
            nlohmann::json::parse(R"({"name":"ops","type":"external","policies":["admin"]})"));
  EXPECT_EQ(nlohmann::json::parse(http_.sent[2].body),
            nlohmann::json::parse(R"({"name":"ops","mount_accessor":"auth_oidc_1","canonical_id":"g-1"})"));
  for (const auto& sent : http_.sent) {
    EXPECT_EQ(sent.token(), "s.root");
    EXPECT_GT(sent.timeout.count(), 0);
  }
  // With no alias to replace there is nothing to ask, so the console stays empty.
  EXPECT_EQ(console_.out.str(), "");
}

// The name holds a space and "/..", which have to travel as %20 and %2F. Sent raw, the slash and
// dots would become path segments of their own and address something other than this group.
TEST_F(GroupBindings, ExistingGroupIsReadFirstByItsEncodedName) {
  http_.answer(at("GET", "/v1/identity/group/name/platform%20admins%2F.."), 200,
               R"({"data":{"id":"g-9","name":"platform admins/..","type":"external","alias":{}}})");
  // A 204 carries no body, so the ID for the alias has to come from the earlier read. That is why
  // g-9 is expected as canonical_id.
  http_.answer(at("POST", "/v1/identity/group"), 204, "");
  http_.answer(at("POST", "/v1/identity/group-alias"), 200, R"({"data":{"id":"a-1","canonical_id":"g-9"}})");
  ASSERT_TRUE(createGroupBinding(ctx_, kServerAddr, "s.root", "acc", "platform admins/..", "admin"));
  ASSERT_EQ(http_.sent.size(), 3u);
  EXPECT_EQ(nlohmann::json::parse(http_.sent[2].body)["canonical_id"], "g-9");
}

// The alias already on the group, in another case: the server holds it for
// this name, so it is kept and not sent again.
TEST_F(GroupBindings, AliasAlreadyInPlaceInAnyCaseIsKept) {
  // The name asked for is ops, the group is OPS and its alias is Ops on the same mount acc. All
  // three count as the same name here.
  http_.answer(at("GET", "/v1/identity/group/name/ops"), 200,
               R"({"data":{"id":"g-1","name":"OPS","type":"external","policies":["default"],
                   "alias":{"id":"a-1","name":"Ops","mount_accessor":"acc"}}})");
  http_.answer(at("POST", "/v1/identity/group"), 204, "");
  auto bound = bindGroup(ctx_, kServerAddr, "t", "acc", "ops", "admin");
  // The streamed part is evaluated only when the assertion fails, so error() is not called on a
  // successful result.
  ASSERT_TRUE(bound) << bound.error().message();
  EXPECT_EQ(*bound, GroupBound::Yes);
  // The two requests are the read and the group write, which is still needed to add admin to the
  // policies. An alias request would make it three.
  ASSERT_EQ(http_.sent.size(), 2u);
  EXPECT_EQ(http_.sent[1].url, std::string(kServerAddr) + "/v1/identity/group");
  EXPECT_EQ(console_.out.str(), "");
}

// One row holds the server's replies to the three steps, read, group write and alias write, and
// the single error message expected from them.
struct BindingFailure {
  const char* name;
  long readStatus;
  long groupStatus;
  // Where the status is 200 this has to carry data.id for the alias step to be reached; without it
  // the binding ends with "no group ID in response".
  std::string groupBody;
  long aliasStatus;
  std::string message;
};

class GroupBindingFailure : public GroupBindings, public ::testing::WithParamInterface<BindingFailure> {};

TEST_P(GroupBindingFailure, ReportsTheStep) {
  const BindingFailure& c = GetParam();
  http_.answer(at("GET", "/v1/identity/group/name/ops"), c.readStatus, R"({"errors":["read\u001b[2J"]})");
  http_.answer(at("POST", "/v1/identity/group"), c.groupStatus, c.groupBody);
  http_.answer(at("POST", "/v1/identity/group-alias"), c.aliasStatus, R"({"errors":["boom\u001b[2J"]})");
  auto bound = createGroupBinding(ctx_, kServerAddr, "t", "acc", "ops", "admin");
  ASSERT_FALSE(bound);
  EXPECT_EQ(bound.error().message(), c.message);
  // A 404 is the normal answer for a new group and leads on to the write. With another failure it
  // is unknown which policies the group holds, so a write could drop some of them.
  if (c.readStatus != 404) {
    EXPECT_EQ(http_.sent.size(), 1u) << "changed the server after a failed read";
  }
}

// In ExistingGroupVanished the write answers 204, which brings no ID although the first read found
// no group. The group is then read a second time, and now the same 404 is reported as an error.
INSTANTIATE_TEST_SUITE_P(
    Table, GroupBindingFailure,
    ::testing::Values(BindingFailure{"ReadRefused", 500, 200, R"({"data":{"id":"g"}})", 200,
                                     "reading identity group: HTTP 500: [read\\x1b[2J]"},
                      BindingFailure{"GroupRefused", 404, 400, R"({"errors":["policy \"root\" cannot be assigned"]})",
                                     200, "creating identity group: HTTP 400: [policy \"root\" cannot be assigned]"},
                      BindingFailure{"NoID", 404, 200, R"({"data":{}})", 200, "no group ID in response"},
                      BindingFailure{"ExistingGroupVanished", 404, 204, "", 200,
                                     "reading identity group: HTTP 404: [read\\x1b[2J]"},
                      BindingFailure{"AliasRefused", 404, 200, R"({"data":{"id":"g"}})", 500,
                                     "creating group alias: HTTP 500: [boom\\x1b[2J]"}),
    [](const auto& row) { return std::string(row.param.name); });

// A 400 to the alias create is read back: it counts only when the server
// names this group as the owner of the alias on this mount.
struct RefusedAlias {
  // Becomes the last part of the test's name, and GoogleTest requires such names to be unique
  // within the table.
  const char* name;
  long lookupStatus;  // 0: no answer
  std::string lookupBody;
  std::string message;  // empty: bound
};

class RefusedAliasOwner : public GroupBindings, public ::testing::WithParamInterface<RefusedAlias> {};

// In these rows the group write succeeds with the ID g-1 and the alias write is refused. What
// differs is the reply to the owner lookup.
TEST_P(RefusedAliasOwner, DecidesTheBinding) {
  const RefusedAlias& c = GetParam();
  http_.answer(at("GET", "/v1/identity/group/name/ops"), 404, R"({"errors":[]})");
  http_.answer(at("POST", "/v1/identity/group"), 200, R"({"data":{"id":"g-1","name":"ops"}})");
  // The row with a 204 lookup has a refusal text of its own, because with no owner found that text
  // is what the error has to quote.
  http_.answer(at("POST", "/v1/identity/group-alias"), 400,
               c.lookupStatus == 204 ? R"({"errors":["invalid mount accessor \"acc\""]})" : kRefusedAlias);
  // With status 0 no answer is scripted for the lookup, and the request then fails with the
  // connection error that the LookupUnanswered row expects.
  if (c.lookupStatus != 0) http_.answer(kLookup, c.lookupStatus, c.lookupBody);
  auto bound = createGroupBinding(ctx_, kServerAddr, "t", "acc", "ops", "admin");
  if (c.message.empty()) {
    EXPECT_TRUE(bound) << bound.error().message();
  } else {
    ASSERT_FALSE(bound);
    EXPECT_EQ(bound.error().message(), c.message);
  }
  // The owner is looked up exactly once, in the rows that end in an error too.
  ASSERT_EQ(http_.to(kServerAddr + std::string("/v1/identity/lookup/group")).size(), 1u);
  // The lookup is the last request made, so neither a retry nor a clean-up follows it. It asks by
  // alias name and mount accessor, the pair that the refusal is about.
  EXPECT_EQ(nlohmann::json::parse(http_.sent.back().body),
            nlohmann::json::parse(R"({"alias_name":"ops","alias_mount_accessor":"acc"})"));
}

// ThisGroup succeeds because the owner's ID g-1 equals the ID just received from the group write.
// An owner with the ID g-2 is an error that names that group and its policies, joined with a
// comma, or says "no policies" for an empty list.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusedAliasOwner,
    ::testing::Values(
        RefusedAlias{"ThisGroup", 200, R"({"data":{"id":"g-1","name":"ops","type":"external"}})", ""},
        RefusedAlias{"AnotherGroup", 200,
                     R"({"data":{"id":"g-2","name":"ops-team\u001b[2J","type":"external","policies":["default","ops"],
                         "alias":{"id":"a-2","name":"OPS","mount_accessor":"acc"}}})",
                     "creating group alias: 'ops' is already bound to group 'ops-team\\x1b[2J' (policies: default, "
                     "ops); remove that binding first"},
        RefusedAlias{"AnotherGroupWithoutPolicies", 200,
                     R"({"data":{"id":"g-2","name":"ops-team","type":"external","policies":[]}})",
                     "creating group alias: 'ops' is already bound to group 'ops-team' (no policies); remove that "
                     "binding first"},
        // Nobody holds the name: the 400 had another cause, which is the error.
        RefusedAlias{"NoOwner", 204, "", "creating group alias: HTTP 400: [invalid mount accessor \"acc\"]"},
        RefusedAlias{"LookupRefused", 403, R"({"errors":["permission denied"]})",
                     "looking up group alias: HTTP 403: [permission denied]"},
        RefusedAlias{"LookupUnanswered", 0, "", "looking up group alias: Couldn't connect to server"}),
    [](const auto& row) { return std::string(row.param.name); });

// A group bound to another provider group: the new alias would replace that
// one, so the operator is asked first, and only a yes changes anything.
struct Replacement {
  const char* name;
  // The raw input including its newline, so that "\n" stands for pressing Enter without typing
  // anything.
  std::string answer;
  // Compared with acc, the mount being bound: the same accessor gives the wording about a provider
  // group, another one the wording about another auth method.
  std::string aliasAccessor;
  bool replaced;
};

class AliasReplacement : public ::testing::TestWithParam<Replacement> {};

TEST_P(AliasReplacement, IsAskedFirstWithNoAsTheDefault) {
  const Replacement& c = GetParam();
  // The pipe is declared before the console that reads from its descriptor, so it is also
  // destroyed after it.
  PipeInput input(c.answer);
  TestConsole console(input.fd());
  ScriptedHttp http;
  Context ctx(console.console, http);
  // The server spells the group Admins while the caller asks for admins. The question has to show
  // the server's spelling for the group and the caller's for the new alias.
  http.answer(at("GET", "/v1/identity/group/name/admins"), 200,
              R"({"data":{"id":"g-1","name":"Admins","type":"external","policies":["admin"],
                  "alias":{"id":"a-1","name":"old-admins","mount_accessor":")" +
                  c.aliasAccessor + R"("}}})");
  http.answer(at("POST", "/v1/identity/group"), 204, "");
  http.answer(at("POST", "/v1/identity/group-alias"), 200, R"({"data":{"id":"a-2","canonical_id":"g-1"}})");
  auto bound = bindGroup(ctx, kServerAddr, "t", "acc", "admins", "admin");
  ASSERT_TRUE(bound) << bound.error().message();
  // A no is a result of its own and not an error, so bindGroup succeeds in both cases and its
  // caller has to look at the value.
  EXPECT_EQ(*bound, c.replaced ? GroupBound::Yes : GroupBound::Declined);
  // One request means that only the read was made: the question comes before the group write, so
  // after a no the policies are unchanged as well. After a yes the count is read, group write and
  // alias write.
  EXPECT_EQ(http.sent.size(), c.replaced ? 3u : 1u);
  const std::string said = c.aliasAccessor == "acc" ? "  Group 'Admins' is bound to provider group 'old-admins'.\n"
                                                    : "  Group 'Admins' has the alias 'old-admins' on another auth "
                                                      "method.\n";
  // The whole output is compared, from the leading blank line to the prompt with its trailing
  // space, so additional output after the answer would fail here too.
  EXPECT_EQ(console.out.str(), "\n" + said +
                                   "  A group has one alias: binding it to 'admins' replaces that one,\n"
                                   "  and members of 'old-admins' no longer get the group's policies.\n"
                                   "  Replace the alias? [y/N] ");
}

// An empty line takes the default, which is no. Both "y" and "yes" are accepted as consent.
INSTANTIATE_TEST_SUITE_P(Table, AliasReplacement,
                         ::testing::Values(Replacement{"EnterKeepsIt", "\n", "acc", false},
                                           Replacement{"YesReplaces", "y\n", "acc", true},
                                           Replacement{"OnAnotherMount", "yes\n", "auth_ldap_1", true},
                                           Replacement{"OnAnotherMountKept", "n\n", "auth_ldap_1", false}),
                         [](const auto& row) { return std::string(row.param.name); });

// End of input is no answer: nothing is replaced and the question is named.
TEST(AliasReplacementUnanswered, ChangesNothing) {
  PlainConsole console;
  ScriptedHttp http;
  Context ctx(console.console(), http);
  // This alias has no mount_accessor. It still counts as an alias that would be replaced, so the
  // question is asked.
  http.answer(at("GET", "/v1/identity/group/name/admins"), 200,
              R"({"data":{"id":"g-1","name":"admins","type":"external","alias":{"id":"a-1","name":"x"}}})");
  auto bound = bindGroup(ctx, kServerAddr, "t", "acc", "admins", "admin");
  ASSERT_FALSE(bound);
  EXPECT_EQ(bound.error().message(), "no answer to \"Replace the alias?\": end of input");
  EXPECT_EQ(http.sent.size(), 1u);
}

// The input is the same empty line that gives Declined from bindGroup. createGroupBinding turns
// that result into an error, so a caller that goes on to rely on the binding cannot mistake it for
// success.
TEST(AliasReplacementRefused, IsAnErrorForACallerThatNeedsTheBinding) {
  PipeInput input("\n");
  TestConsole console(input.fd());
  ScriptedHttp http;
  Context ctx(console.console, http);
  http.answer(at("GET", "/v1/identity/group/name/admins"), 200,
              R"({"data":{"id":"g-1","name":"admins","type":"external","alias":{"id":"a-1","name":"x"}}})");
  auto bound = createGroupBinding(ctx, kServerAddr, "t", "acc", "admins", "admin");
  ASSERT_FALSE(bound);
  EXPECT_EQ(bound.error().message(), "group 'admins' keeps its alias; nothing changed");
  EXPECT_EQ(http.sent.size(), 1u);
}

// Four IDs are listed and two groups remain, in the order of the keys: the internal group is
// filtered out, and the one that answers 404 is skipped without failing the listing.
TEST_F(GroupBindings, ListingKeepsExternalGroupsInOrder) {
  http_.answer(at("GET", "/v1/identity/group/id?list=true"), 200, R"({"data":{"keys":["b","a/x","int","gone"]}})");
  http_.answer(at("GET", "/v1/identity/group/id/b"), 200,
               R"({"data":{"name":"ops","type":"external","policies":["admin","x"],"alias":{}}})");
  // The ID a/x is encoded as a%2Fx in the request, yet is expected back in its raw form in the
  // result.
  http_.answer(
      at("GET", "/v1/identity/group/id/a%2Fx"), 200,
      R"({"data":{"name":"devs","type":"external","policies":["default"],"alias":{"id":"al","name":"Developers"}}})");
  http_.answer(at("GET", "/v1/identity/group/id/int"), 200, R"({"data":{"name":"staff","type":"internal"}})");
  http_.answer(at("GET", "/v1/identity/group/id/gone"), 404, R"({"errors":[]})");
  auto listing = listExternalGroups(ctx_, kServerAddr, "t");
  ASSERT_TRUE(listing);
  const auto& groups = listing->groups;
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].id, "b");
  EXPECT_EQ(groups[0].policies, (std::vector<std::string>{"admin", "x"}));
  // An empty alias object gives empty alias fields, just as if the group had no alias.
  EXPECT_EQ(groups[0].aliasID, "");
  EXPECT_EQ(groups[1].id, "a/x");
  EXPECT_EQ(groups[1].aliasName, "Developers");
  EXPECT_EQ(groups[1].aliasID, "al");
  // Both counters cover IDs, not the groups kept: the internal and the vanished group are
  // included, so 4 of 4 is a whole listing although it returns two groups.
  EXPECT_EQ(listing->listed, 4u);
  EXPECT_EQ(listing->read, 4u);
  EXPECT_FALSE(listing->cut());
}

// A 404 to the list request means that there are no groups and is a success, whereas a 403 is
// reported as an error.
TEST_F(GroupBindings, NoGroupsIsAnEmptyList) {
  http_.answer(at("GET", "/v1/identity/group/id?list=true"), 404, R"({"errors":[]})");
  auto listing = listExternalGroups(ctx_, kServerAddr, "t");
  ASSERT_TRUE(listing);
  EXPECT_TRUE(listing->groups.empty());
  EXPECT_FALSE(listing->cut());
  // Uses the same method and URL as above, so the second listing receives this answer instead of
  // the 404.
  http_.answer(at("GET", "/v1/identity/group/id?list=true"), 403, R"({"errors":["permission denied"]})");
  EXPECT_EQ(listExternalGroups(ctx_, kServerAddr, "t").error().message(),
            "listing groups: HTTP 403: [permission denied]");
}

// n external groups g0..g<n-1>, group gi named "group-i".
void serveGroups(ScriptedHttp& http, int n) {
  // Created explicitly as an array, since a default json value is null and n = 0 would otherwise
  // send null instead of an empty list.
  nlohmann::json keys = nlohmann::json::array();
  for (int i = 0; i < n; ++i) {
    const std::string id = "g" + std::to_string(i);
    keys.push_back(id);
    http.answer(at("GET", "/v1/identity/group/id/" + id), 200,
                R"({"data":{"type":"external","name":"group-)" + std::to_string(i) + R"(","policies":["p"]}})");
  }
  // Each inner pair that starts with a string becomes an object member, which makes the body
  // {"data":{"keys":[...]}}.
  http.answer(at("GET", "/v1/identity/group/id?list=true"), 200, nlohmann::json{{"data", {{"keys", keys}}}}.dump());
}

// With the limit of 200 that the menu test spells out, 205 IDs are listed and 201 requests are
// made: one for the list and one for each group read.
TEST_F(GroupBindings, ListingReadsAtMostItsCount) {
  serveGroups(http_, kMaxListedGroups + 5);
  auto listing = listExternalGroups(ctx_, kServerAddr, "t");
  ASSERT_TRUE(listing);
  EXPECT_EQ(http_.sent.size(), 1 + kMaxListedGroups);
  EXPECT_EQ(listing->groups.size(), kMaxListedGroups);
  EXPECT_EQ(listing->listed, kMaxListedGroups + 5);
  EXPECT_TRUE(listing->cut());
  // A listing can be cut by count or by time, and this flag tells the two apart.
  EXPECT_FALSE(listing->timedOut);
}

// Every answer takes a while, and some never come before their bound.
class SlowHttp : public ScriptedHttp {
 public:
  // Sleeps for the shorter of the two times, as a real client would. With a delay of 20ms, a
  // request allowed 150ms is answered after 20ms, while one allowed 10ms fails after 10ms.
  Result<HttpResponse> send(const HttpRequest& request) override {
    std::this_thread::sleep_for(std::min(request.timeout, delay));
    if (request.timeout < delay) {
      // The base class is not reached on this path, so the request is recorded here. Without it
      // the check of the timeouts would miss the very request that ran out of time.
      sent.push_back(Sent{request});
      return fail("Operation timed out");
    }
    return ScriptedHttp::send(request);
  }
  std::chrono::milliseconds delay = 20ms;
};

// At 20ms a request, a 150ms bound leaves room for the list and about six groups; all 100 would
// take over two seconds. Running out of time is still a success and returns the groups read so
// far.
TEST(GroupListingBound, StopsTheWholeListingInTime) {
  PlainConsole console;
  SlowHttp http;
  Context ctx(console.console(), http);
  ctx.bounds.groupList = 150ms;
  serveGroups(http, 100);
  const auto started = std::chrono::steady_clock::now();
  auto listing = listExternalGroups(ctx, kServerAddr, "t");
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(listing);
  EXPECT_TRUE(listing->cut());
  EXPECT_TRUE(listing->timedOut);
  EXPECT_LT(listing->read, 10u);
  // The read that timed out must not be counted, or read would be one more than the number of
  // groups.
  EXPECT_EQ(listing->groups.size(), listing->read);
  EXPECT_LT(took, 1s);
  // No request may outlast what was left of the listing's bound.
  for (const auto& sent : http.sent) EXPECT_LE(sent.timeout, 150ms);
}

// The removal: names in any case, exact ones first; past a cut list the
// server finds the name.
struct Removal {
  const char* name;
  // The name typed at the prompt, without its newline. It is also put into the URL of the read by
  // name as it stands, so a row's name must not need encoding.
  std::string answer;
  bool cut;
  long serverStatus;    // the read by name past a cut list; 0: none expected
  std::string deleted;  // the group ID deleted; empty: none
  std::string said;
};

// Fills the four fields that the removal matches and deletes by; the others keep their defaults.
ExternalGroup listedGroup(std::string id, std::string name, std::string aliasName, std::string aliasID) {
  ExternalGroup group;
  group.id = std::move(id);
  group.name = std::move(name);
  group.aliasName = std::move(aliasName);
  group.aliasID = std::move(aliasID);
  return group;
}

class GroupRemoval : public ::testing::TestWithParam<Removal> {};

TEST_P(GroupRemoval, FindsTheNameAsTheServerDoes) {
  const Removal& c = GetParam();
  PipeInput input(c.answer + "\n");
  TestConsole console(input.fd());
  ScriptedHttp http;
  Context ctx(console.console, http);
  GroupListing shown;
  // Ops and ops differ only in case, and the inexact one comes first, so a search that ignored
  // case from the start would remove the wrong group.
  shown.groups = {listedGroup("g-1", "Ops", "ops-idp", ""), listedGroup("g-2", "ops", "", ""),
                  listedGroup("g-3", "devs", "Developers", "a-3")};
  shown.listed = shown.read = 3;
  // With 500 listed and 3 read the list counts as cut, which is what permits asking the server for
  // a name that is not shown.
  if (c.cut) shown.listed = 500;
  http.answer(at("GET", "/v1/identity/group/name/" + c.answer), c.serverStatus,
              R"({"data":{"id":"g-9","name":"Far","type":"external","alias":{"id":"a-9","name":"far"}}})");
  // A shown group is read again before it is removed.
  http.answer(at("GET", "/v1/identity/group/id/g-1"), 200,
              R"({"data":{"name":"Ops","type":"external","policies":["admin"],"alias":{"name":"ops-idp"}}})");
  http.answer(at("GET", "/v1/identity/group/id/g-2"), 200, R"({"data":{"name":"ops","type":"external"}})");
  http.answer(at("GET", "/v1/identity/group/id/g-3"), 200,
              R"({"data":{"name":"devs","type":"external","alias":{"id":"a-3","name":"Developers"}}})");
  http.answer(at("DELETE", "/v1/identity/group/id/" + c.deleted), 204, "");
  // Only g-3 and g-9 carry an alias ID, so these two alias deletions are the ones given an answer.
  http.answer(at("DELETE", "/v1/identity/group-alias/id/a-3"), 204, "");
  http.answer(at("DELETE", "/v1/identity/group-alias/id/a-9"), 204, "");
  // A name that is not found is told to the operator and is not an error, so this holds for all
  // rows.
  ASSERT_TRUE(removeGroupBinding(ctx, kServerAddr, "t", shown));
  EXPECT_NE(console.out.str().find(c.said), std::string::npos) << console.out.str();
  EXPECT_EQ(http.to(kServerAddr + std::string("/v1/identity/group/name/") + c.answer).size(),
            c.serverStatus != 0 ? 1u : 0u);
  std::string deleted;
  for (const auto& sent : http.sent) {
    // The URL of an alias deletion contains "/group-alias/id/" and not "/group/id/", so it is not
    // mistaken for the deletion of a group.
    if (sent.method == "DELETE" && sent.url.find("/group/id/") != std::string::npos) deleted = sent.url;
  }
  EXPECT_EQ(deleted, c.deleted.empty() ? "" : kServerAddr + std::string("/v1/identity/group/id/") + c.deleted);
}

// OPS matches no name exactly and falls to the first match in any case, g-1, while developers is
// found through the alias of g-3. The name far is looked up at the server only when the list is
// cut; in a whole list it is simply not found.
INSTANTIATE_TEST_SUITE_P(
    Table, GroupRemoval,
    ::testing::Values(Removal{"ExactNameFirst", "ops", false, 0, "g-2", "  Group 'ops' removed.\n"},
                      Removal{"OtherCaseOfAName", "OPS", false, 0, "g-1", "  Group 'Ops' removed.\n"},
                      Removal{"OtherCaseOfAnAlias", "developers", false, 0, "g-3", "  Group 'devs' removed.\n"},
                      Removal{"UnknownInAWholeList", "far", false, 0, "", "  Group 'far' not found.\n"},
                      Removal{"PastACutList", "far", true, 200, "g-9", "  Group 'Far' removed.\n"},
                      Removal{"UnknownPastACutList", "nobody", true, 404, "", "  Group 'nobody' not found.\n"}),
    [](const auto& row) { return std::string(row.param.name); });

// A group keeps the policies it has: the server replaces them with those sent.
struct Union {
  const char* name;
  std::string held;  // the group's policies as read; empty: no such group
  std::string sent;  // the policies of the write
};

class GroupPolicyUnion : public GroupBindings, public ::testing::WithParamInterface<Union> {};

TEST_P(GroupPolicyUnion, SendsThePoliciesItHasAndTheNewOne) {
  const Union& c = GetParam();
  // An empty string means that the group does not exist, whereas "[]" is an existing group without
  // policies.
  if (c.held.empty()) {
    http_.answer(at("GET", "/v1/identity/group/name/ops"), 404, R"({"errors":[]})");
  } else {
    http_.answer(at("GET", "/v1/identity/group/name/ops"), 200,
                 R"({"data":{"id":"g-1","name":"ops","type":"external","policies":)" + c.held +
                     R"(,"alias":{"id":"a-1","name":"ops","mount_accessor":"acc"}}})");
  }
  // A new group is answered with 200 and an ID, an existing one with 204, after which the ID from
  // the read applies.
  http_.answer(at("POST", "/v1/identity/group"), c.held.empty() ? 200 : 204, R"({"data":{"id":"g-1"}})");
  http_.answer(at("POST", "/v1/identity/group-alias"), 200, R"({"data":{"id":"a-1"}})");
  ASSERT_TRUE(createGroupBinding(ctx_, kServerAddr, "t", "acc", "ops", "admin"));
  // The second request is the group write, which is made even if the policy is already there.
  // Arrays compare in order, so the policies held must stay in place with the new one at the end.
  EXPECT_EQ(nlohmann::json::parse(http_.sent[1].body)["policies"], nlohmann::json::parse(c.sent));
}

// AnotherCase shows that Admin counts as admin: it is neither added a second time nor respelled.
INSTANTIATE_TEST_SUITE_P(Table, GroupPolicyUnion,
                         ::testing::Values(Union{"NewGroup", "", R"(["admin"])"},
                                           Union{"OthersKept", R"(["default","ops"])", R"(["default","ops","admin"])"},
                                           Union{"AlreadyThere", R"(["admin","ops"])", R"(["admin","ops"])"},
                                           Union{"AnotherCase", R"(["Admin"])", R"(["Admin"])"},
                                           Union{"NoneYet", "[]", R"(["admin"])"}),
                         [](const auto& row) { return std::string(row.param.name); });

// A group with several policies loses only the one named; the group and its
// alias stay.
struct Unbinding {
  const char* name;
  std::string typed;  // the policy answer
  long writeStatus;
  std::string sent;  // the policies written; empty: no write
  // The text expected directly after the prompt; it stays empty in the rows that end in an error.
  std::string said;
  std::string error;          // empty: success
  std::string readBack = {};  // the policies the group reads with after the write; empty: those sent
};

class PolicyUnbinding : public ::testing::TestWithParam<Unbinding> {};

TEST_P(PolicyUnbinding, KeepsTheOtherPolicies) {
  const Unbinding& c = GetParam();
  // The first line answers the question for the group and the second the one for the policy. Here
  // ops finds the group Ops, whose own spelling is used from then on.
  PipeInput input("ops\n" + c.typed + "\n");
  TestConsole console(input.fd());
  ScriptedHttp http;
  Context ctx(console.console, http);
  GroupListing shown;
  shown.groups = {listedGroup("g-1", "Ops", "ops", "a-1")};
  shown.listed = shown.read = 1;
  http.answer(at("GET", "/v1/identity/group/id/g-1"), 200,
              R"({"data":{"name":"Ops","type":"external","policies":["admin","default","x\u001b[2J"],)"
              R"("alias":{"id":"a-1","name":"ops"}}})");
  http.answer(at("POST", "/v1/identity/group"), c.writeStatus, R"({"errors":["storage"]})");
  // A successful write is confirmed by reading the group again. The reply holds the policies just
  // sent unless the row gives others, as StillHeld does to imitate a write that had no effect.
  http.answer(at("GET", "/v1/identity/group/name/Ops"), 200,
              R"({"data":{"id":"g-1","name":"Ops","type":"external","policies":)" +
                  (c.readBack.empty() ? c.sent : c.readBack) + R"(,"alias":{"id":"a-1","name":"ops"}}})");
  auto removed = removeGroupBinding(ctx, kServerAddr, "t", shown);
  if (c.error.empty()) {
    EXPECT_TRUE(removed) << removed.error().message();
  } else {
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().message(), c.error);
  }
  const std::string out = console.out.str();
  EXPECT_NE(out.find("  Group 'Ops' has more than one policy: admin, default, x\\x1b[2J\n"
                     "  Policy to unbind (empty to cancel): " +
                     c.said),
            std::string::npos)
      << out;
  // Neither the group nor its alias may be deleted while other policies remain.
  for (const auto& sent : http.sent) EXPECT_NE(sent.method, "DELETE");
  // The count relies on the whole URL being matched, because the reads of this group go to longer
  // URLs that start the same way.
  const auto writes = http.to(kServerAddr + std::string("/v1/identity/group"));
  ASSERT_EQ(writes.size(), c.sent.empty() ? 0u : 1u);
  if (!c.sent.empty()) {
    // The write has to carry all remaining policies, since the server replaces the list. The
    // escape byte is kept in the request, though it is shown as \x1b on the console.
    EXPECT_EQ(nlohmann::json::parse(writes[0].body),
              nlohmann::json::parse(R"({"name":"Ops","type":"external","policies":)" + c.sent + "}"));
  }
}

// Typing ADMIN removes the policy admin, and the message uses the group's spelling. An unknown
// policy and an empty answer both end without a write and without an error.
INSTANTIATE_TEST_SUITE_P(
    Table, PolicyUnbinding,
    ::testing::Values(Unbinding{"OneOfThree", "default", 204, R"(["admin","x\u001b[2J"])",
                                "  Policy 'default' unbound from group 'Ops'; it keeps: admin, x\\x1b[2J\n", ""},
                      Unbinding{"AnyCase", "ADMIN", 204, R"(["default","x\u001b[2J"])",
                                "  Policy 'admin' unbound from group 'Ops'; it keeps: default, x\\x1b[2J\n", ""},
                      Unbinding{"Unknown", "ops", 204, "", "  Group 'Ops' has no policy 'ops'.\n", ""},
                      Unbinding{"Cancelled", "", 204, "", "  Cancelled.\n", ""},
                      Unbinding{"Refused", "admin", 500, R"(["default","x\u001b[2J"])", "",
                                "unbinding policy: HTTP 500: [storage]"},
                      // Acknowledged, yet the group still holds it: not said unbound.
                      Unbinding{"StillHeld", "admin", 204, R"(["default","x\u001b[2J"])", "",
                                "unbinding policy: group 'Ops' still holds policy 'admin'", R"(["admin","default"])"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(GroupMenu, SaysWhenTheListIsCut) {
  PipeInput input("3\n");
  TestConsole console(input.fd());
  ScriptedHttp http;
  Context ctx(console.console, http);
  http.answer(at("GET", "/v1/sys/auth"), 200, R"({"data":{"oidc/":{"type":"oidc","accessor":"acc"}}})");
  // One group more than the limit gives 201. Numbering starts at 0, so the last group shown is
  // group-199.
  serveGroups(http, kMaxListedGroups + 1);
  ASSERT_TRUE(manageGroupBindings(ctx, kServerAddr, "t"));
  const std::string out = console.out.str();
  // The nine characters of the name and 17 spaces put the policies 26 columns after the start of
  // the name. The numbers are written out, so a change of kMaxListedGroups has to be followed
  // here.
  EXPECT_NE(out.find("  group-199" + std::string(17, ' ') +
                     "p\n\n"
                     "  List cut: only the first 200 of 201 identity groups are read.\n"
                     "  A group not shown can still be removed by its name.\n\n"
                     "  Visible in OpenBao UI: Access → Groups\n"),
            std::string::npos)
      << out;
}

TEST_F(GroupBindings, AccessorOfTheOIDCMount) {
  // Answers without a method and URL are handed out in the order given, so the four calls below
  // must stay in the same order as these four lines.
  http_.answer(200, R"({"data":{"oidc/":{"type":"oidc","accessor":"auth_oidc_42"}}})");
  http_.answer(200, R"({"data":{"token/":{"accessor":"t"}}})");
  // A mount that exists but has no accessor gets a message of its own, different from the one for
  // an absent mount.
  http_.answer(200, R"({"data":{"oidc/":{"type":"oidc"}}})");
  http_.answer(503, R"({"errors":["Vault is sealed"]})");
  EXPECT_EQ(getOIDCAccessor(ctx_, kServerAddr, "t").value(), "auth_oidc_42");
  EXPECT_EQ(getOIDCAccessor(ctx_, kServerAddr, "t").error().message(), "OIDC auth method not found");
  EXPECT_EQ(getOIDCAccessor(ctx_, kServerAddr, "t").error().message(), "could not read OIDC mount accessor");
  EXPECT_EQ(getOIDCAccessor(ctx_, kServerAddr, "t").error().message(),
            "reading auth mounts: HTTP 503: [Vault is sealed]");
}

}  // namespace
}  // namespace keepctl
