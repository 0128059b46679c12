// The requests: each builds its path and body, sends them through apiRequest
// with the caller's bound, and decodes what the caller acts on.

#include "server/openbao.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "util/control_chars.hpp"
#include "util/path_segment.hpp"
#include "util/secret_json.hpp"

namespace keepctl {

// Turns each server operation into one HTTP exchange and a typed reply. A request goes out through
// call, transfer or getEach; a transport error is passed on as the Result's error, while any HTTP
// status comes back as a value with status and error filled in by replyOf. Operations with nothing
// to decode end in plain, those whose payload matters only on success go through decodedOn200, and
// the rest are written out because they also read other statuses or move the body. Nothing is
// remembered between calls, so values such as a nonce, group ID or mount accessor must be carried
// from one reply to the next request by the caller.
std::string serverError(const Reply& reply) { return escapeControl(reply.error); }
namespace {

// Version 2 matters here: the data/ and metadata/ paths used by the functions on secret/ further
// down exist only on a version 2 mount.
constexpr std::string_view kKVv2Body = R"({"type":"kv","options":{"version":"2"}})";
constexpr std::string_view kOIDCAuthBody = R"({"type":"oidc"})";
// The server's whole refusal of a mount at a path that already has one.
constexpr std::string_view kOIDCInUse = "path is already in use at oidc/";
// no_parent makes the new token an orphan. As a child of bao.token it would be revoked together
// with that token, for instance by revokeSelf.
constexpr std::string_view kRootTokenBody = R"({"policies":["root"],"no_parent":true,"display_name":"root"})";

// Where every request but a snapshot transfer is sent: path is appended to the
// address unchanged.
Result<HttpResponse> call(const OpenBao& bao, std::string_view method, std::string_view path,
                          std::string_view body = {}) {
  // With addr ending in a slash the URL would hold "//v1/", and a path with unescaped user text
  // could reach another endpoint, so names are escaped before they get here.
  return apiRequest(bao.http, method, fmt::format("{}/v1/{}", bao.addr, path), bao.token, body, bao.timeout);
}

// A snapshot transfer: a raw body (not JSON) and a download past the usual
// size limit. The URL is built as call() builds it.
Result<HttpResponse> transfer(const OpenBao& bao, std::string_view method, std::string_view path, std::string_view body,
                              const TransferProgress& progress) {
  HttpRequest request;
  request.method = method;
  request.url = fmt::format("{}/v1/{}", bao.addr, path);
  request.body.assign(body);
  // This bounds the entire transfer, not the wait for the first byte, so the caller needs a far
  // longer bound than for a JSON request; 0 would mean the client's 30 s.
  request.timeout = bao.timeout;
  // 512 MiB instead of the default 16 MiB. It limits only what is received, so it has no bearing
  // on the size of an uploaded snapshot.
  request.maxResponseBytes = kMaxSnapshotBytes;
  request.onProgress = progress;
  // At most two headers follow, so the vector does not reallocate while it holds the token.
  request.headers.reserve(2);
  // The download has an empty body and is labelled as JSON; an upload with content is labelled as
  // raw bytes.
  request.headers.emplace_back("Content-Type", body.empty() ? "application/json" : "application/octet-stream");
  if (!bao.token.empty()) request.headers.emplace_back("X-Vault-Token", bao.token);
  return bao.http.send(request);
}

// The status, and apiError's text for any status but 200.
Reply replyOf(const HttpResponse& response) {
  // A 204 is a success for several endpoints but still goes through apiError, so callers must
  // judge by status and not by whether error is empty.
  Reply reply;
  reply.status = response.status;
  // A 200 may carry credentials; its body never goes into a plain string.
  if (response.status != 200) reply.error = apiError(response);
  return reply;
}

// T must derive from Reply and be default-constructible; its own members keep their defaults until
// the caller fills them.
template <class T>
T replyAs(const HttpResponse& response) {
  T typed;
  // The cast assigns just the Reply part of typed, which leaves the members that T adds untouched.
  static_cast<Reply&>(typed) = replyOf(response);
  return typed;
}

Result<Reply> plain(Result<HttpResponse> response) { return replyOf(TRY(std::move(response))); }

// The typed reply to a request, with decode(reply, response) filling in what
// a 200 answer carries.
template <class T, class Decode>
Result<T> decodedOn200(Result<HttpResponse> response, Decode decode) {
  // Held in a local so that the views decode takes into the body stay valid until it returns.
  const HttpResponse answer = TRY(std::move(response));
  auto reply = replyAs<T>(answer);
  // For other statuses decode is not run: a 404 from readOIDCConfig, for example, leaves settings
  // and stored unset, which differs from a 200 whose body failed to decode.
  if (answer.status == 200) decode(reply, answer);
  return reply;
}

// GET path of every server at once, without a token, each within timeout;
// the answers in the order of addrs.
std::vector<Result<HttpResponse>> getEach(HttpClient& http, std::span<const std::string> addrs, std::string_view path,
                                          std::chrono::milliseconds timeout) {
  std::vector<HttpRequest> requests;
  requests.reserve(addrs.size());
  for (const std::string& addr : addrs) {
    requests.push_back(makeAPIRequest("GET", fmt::format("{}/v1/{}", addr, path), {}, {}, timeout));
  }
  // How long this takes depends on the client: with HttpClient's default sendEach, three silent
  // servers at a 2 s timeout take about 6 s, while a client that sends them together takes about 2
  // s.
  return http.sendEach(requests);
}

// A seal-status answer, decoded whatever its status.
SealStatusReply sealStatusOf(const HttpResponse& response) {
  auto reply = replyAs<SealStatusReply>(response);
  reply.seal = decodeSealStatus(response.body.view());
  // A plain string is acceptable for this body, since a seal status carries no keys or tokens. It
  // is kept for error statuses too.
  reply.body = std::string(response.body.view());
  return reply;
}

// The table is decoded without regard to the status, so check status before concluding that a
// mount is absent: a refusal lists no mounts either.
Result<MountsReply> mounts(const OpenBao& bao, std::string_view path) {
  auto response = TRY(call(bao, "GET", path));
  auto reply = replyAs<MountsReply>(response);
  reply.table = decodeMountTable(response);
  return reply;
}

// A group answer; id is the ID asked for, empty when the group was found
// another way (its own id then stands).
Result<GroupReply> groupAnswer(Result<HttpResponse> response, std::string_view id) {
  // The lambda captures id as a view, which is sound because decodedOn200 runs it before
  // returning.
  return decodedOn200<GroupReply>(std::move(response), [id](GroupReply& reply, const HttpResponse& answer) {
    reply.id = groupIDOf(answer);
    // reply.id must be set before this line, since it stands in when no ID was asked for. With an
    // ID given, external carries that one even if the answer names none.
    reply.external = externalGroupOf(id.empty() ? std::string_view(reply.id) : id, answer);
  });
}

}  // namespace

std::string healthURL(std::string_view addr) { return fmt::format("{}/v1/sys/health", addr); }

// A sealed or standby server answers with a status other than 200; that arrives as a Reply, and
// only an unreachable server is an error.
Result<Reply> readHealth(const OpenBao& bao) { return plain(call(bao, "GET", "sys/health")); }

std::vector<Result<HealthReply>> readHealthEach(HttpClient& http, std::span<const std::string> addrs,
                                                std::chrono::milliseconds timeout) {
  std::vector<Result<HealthReply>> replies;
  replies.reserve(addrs.size());
  for (Result<HttpResponse>& response : getEach(http, addrs, "sys/health", timeout)) {
    if (!response) {
      // A server that gave no answer keeps its place as an error, so reply i still belongs to
      // addrs[i].
      replies.emplace_back(std::unexpected(response.error()));
      continue;
    }
    // Decoding does not depend on the status, so a sealed or standby server can still report its
    // version.
    auto reply = replyAs<HealthReply>(*response);
    // The health answer names the release in the same member seal-status does.
    reply.version = decodeSealStatus(response->body.view()).version;
    replies.emplace_back(std::move(reply));
  }
  return replies;
}

Result<SealStatusReply> readSealStatus(const OpenBao& bao) {
  auto response = TRY(call(bao, "GET", "sys/seal-status"));
  return sealStatusOf(response);
}

std::vector<Result<SealStatusReply>> readSealStatusEach(HttpClient& http, std::span<const std::string> addrs,
                                                        std::chrono::milliseconds timeout) {
  std::vector<Result<SealStatusReply>> replies;
  replies.reserve(addrs.size());
  for (Result<HttpResponse>& response : getEach(http, addrs, "sys/seal-status", timeout)) {
    if (response) {
      // Both branches add exactly one entry, which keeps the replies aligned with addrs.
      replies.emplace_back(sealStatusOf(*response));
    } else {
      replies.emplace_back(std::unexpected(response.error()));
    }
  }
  return replies;
}

Result<InitStatusReply> readInitStatus(const OpenBao& bao) {
  auto response = TRY(call(bao, "GET", "sys/init"));
  auto reply = replyAs<InitStatusReply>(response);
  // An error answer also reads as false here, so the caller must see a 200 before taking false to
  // mean that the server still needs initializing.
  reply.initialized = decodeInitialized(response.body.view());
  return reply;
}

Result<InitReply> initialize(const OpenBao& bao, int shares, int threshold) {
  // Doubled braces are literal ones to fmt: shares 5 and threshold 3 give
  // {"recovery_shares":5,"recovery_threshold":3}.
  const std::string body = fmt::format(R"({{"recovery_shares":{},"recovery_threshold":{}}})", shares, threshold);
  auto response = TRY(call(bao, "POST", "sys/init", body));
  auto reply = replyAs<InitReply>(response);
  if (response.status == 200) {
    // Unset keys mean the server refused; keys holding an error mean it answered 200 but the body
    // could not be decoded. The second case matters because a server initializes only once and the
    // keys are not shown again.
    reply.keys = decodeInitResponse(response.body.view());
  } else {
    // Copied into a plain string only on this branch, as a 200 body holds the recovery keys and
    // root token.
    reply.excerpt = std::string(errorBodyExcerpt(response));
  }
  return reply;
}  // the answer's body, which holds the keys, is wiped here

Result<GenerateRootReply> readGenerateRootStatus(const OpenBao& bao) {
  return decodedOn200<GenerateRootReply>(call(bao, "GET", "sys/generate-root/attempt"),
                                         [](GenerateRootReply& reply, const HttpResponse& response) {
                                           reply.attempt = decodeGenerateRootStatus(response.body.view());
                                         });
}

Result<GenerateRootReply> startGenerateRoot(const OpenBao& bao, const Secret& otp) {
  // Assembled by hand in wiping memory, because a JSON library object would leave the password in
  // ordinary strings. appendJsonString supplies the quotes.
  Secret body("{\"otp\":");
  appendJsonString(body, otp.view());
  body.push_back('}');
  return decodedOn200<GenerateRootReply>(call(bao, "PUT", "sys/generate-root/attempt", body.view()),
                                         [](GenerateRootReply& reply, const HttpResponse& response) {
                                           reply.attempt = decodeGenerateRootStatus(response.body.view());
                                         });
}

// Called once per recovery key with the nonce of the running attempt. With a threshold of 3, the
// first two answers show progress and the third carries the encoded token.
Result<GenerateRootReply> updateGenerateRoot(const OpenBao& bao, const Secret& key, std::string_view nonce) {
  Secret body("{\"key\":");
  appendJsonString(body, key.view());
  body.append(",\"nonce\":");
  appendJsonString(body, nonce);
  body.push_back('}');
  return decodedOn200<GenerateRootReply>(call(bao, "PUT", "sys/generate-root/update", body.view()),
                                         [](GenerateRootReply& reply, const HttpResponse& response) {
                                           reply.attempt = decodeGenerateRootStatus(response.body.view());
                                         });
}  // the answer's body, which holds the encoded token, is wiped here

Result<Reply> cancelGenerateRoot(const OpenBao& bao) { return plain(call(bao, "DELETE", "sys/generate-root/attempt")); }

Result<SnapshotReply> readRaftSnapshot(const OpenBao& bao, const TransferProgress& progress) {
  auto response = TRY(transfer(bao, "GET", "sys/storage/raft/snapshot", {}, progress));
  auto reply = replyAs<SnapshotReply>(response);
  // Moved rather than copied, since a snapshot may be hundreds of megabytes; this is why response
  // is not const.
  if (response.status == 200) reply.snapshot = std::move(response.body);
  return reply;
}

Result<Reply> forceRaftRestore(const OpenBao& bao, std::string_view snapshot) {
  return plain(transfer(bao, "POST", "sys/storage/raft/snapshot-force", snapshot, {}));
}

Result<MountsReply> listSecretMounts(const OpenBao& bao) { return mounts(bao, "sys/mounts"); }
Result<MountsReply> listAuthMounts(const OpenBao& bao) { return mounts(bao, "sys/auth"); }

Result<Reply> enableKVMount(const OpenBao& bao) { return plain(call(bao, "POST", "sys/mounts/secret", kKVv2Body)); }
Result<EnableReply> enableOIDCAuth(const OpenBao& bao) {
  auto response = TRY(call(bao, "POST", "sys/auth/oidc", kOIDCAuthBody));
  auto reply = replyAs<EnableReply>(response);
  if (response.status == 400) {
    // The excerpt is limited in length, so a longer body may be cut and fail to parse. It is then
    // discarded without an exception, and alreadyMounted stays false.
    const auto body = nlohmann::json::parse(errorBodyExcerpt(response), nullptr, /*allow_exceptions=*/false);
    // value() throws on anything but an object, hence the check first; a missing member gives
    // null, which the array test below rejects.
    const nlohmann::json errors = body.is_object() ? body.value("errors", nlohmann::json()) : nlohmann::json();
    if (errors.is_array()) {
      reply.alreadyMounted = std::ranges::any_of(errors, [](const nlohmann::json& error) {
        // The whole text must match: "path is already in use at oidc/team/" does not count. The
        // type test comes first because get_ref throws on a non-string.
        return error.is_string() && error.get_ref<const std::string&>() == kOIDCInUse;
      });
    }
  }
  return reply;
}

Result<Reply> writePolicy(const OpenBao& bao, std::string_view name, std::string_view body) {
  // Escaping keeps a slash or question mark in name from changing which endpoint is addressed.
  return plain(call(bao, "PUT", fmt::format("sys/policies/acl/{}", escapePathSegment(name)), body));
}

Result<TokenLookupReply> lookupSelf(const OpenBao& bao) {
  return decodedOn200<TokenLookupReply>(call(bao, "GET", "auth/token/lookup-self"),
                                        [](TokenLookupReply& reply, const HttpResponse& response) {
                                          // lookup is not optional, so after any other status it
                                          // holds defaults and only status tells the two apart.
                                          reply.lookup = decodeTokenLookup(response.body.view());
                                        });
}

Result<TokenCreateReply> createRootToken(const OpenBao& bao) {
  return decodedOn200<TokenCreateReply>(call(bao, "POST", "auth/token/create", kRootTokenBody),
                                        [](TokenCreateReply& reply, const HttpResponse& response) {
                                          reply.token = createdToken(response.body.view());
                                        });
}

Result<Reply> revokeToken(const OpenBao& bao, const Secret& token) {
  Secret body("{\"token\":");
  appendJsonString(body, token.view());
  body.push_back('}');
  return plain(call(bao, "POST", "auth/token/revoke", body.view()));
}

// bao.token is dead after a success, so this belongs after every other request that uses it.
Result<Reply> revokeSelf(const OpenBao& bao) { return plain(call(bao, "POST", "auth/token/revoke-self")); }

Result<OIDCConfigReply> readOIDCConfig(const OpenBao& bao) {
  return decodedOn200<OIDCConfigReply>(call(bao, "GET", "auth/oidc/config"),
                                       [](OIDCConfigReply& reply, const HttpResponse& response) {
                                         reply.settings = decodeOIDCSettings(response.body.view());
                                         reply.stored = storedOIDCConfig(response.body.view());
                                       });
}

bool oidcConfigured(const Result<OIDCConfigReply>& read) {
  // Each test guards the next dereference: the transport result, the status, the optional, then
  // the decoding result inside it.
  if (!read || read->status != 200 || !read->settings || !*read->settings) return false;
  return !(*read->settings)->discoveryURL.empty();
}

Result<Reply> writeOIDCConfig(const OpenBao& bao, const Secret& body) {
  return plain(call(bao, "POST", "auth/oidc/config", body.view()));
}

Result<Reply> writeOIDCRole(const OpenBao& bao, std::string_view name, std::string_view body) {
  return plain(call(bao, "POST", fmt::format("auth/oidc/role/{}", escapePathSegment(name)), body));
}

Result<GroupIDsReply> listGroupIDs(const OpenBao& bao) {
  // The query string stands in for the LIST method and survives because call leaves the path
  // unescaped. A server without groups answers 404, which leaves ids empty.
  return decodedOn200<GroupIDsReply>(call(bao, "GET", "identity/group/id?list=true"),
                                     [](GroupIDsReply& reply, const HttpResponse& response) {
                                       reply.ids = listedGroupIDs(response);
                                     });
}

Result<GroupReply> readGroupByID(const OpenBao& bao, std::string_view id) {
  return groupAnswer(call(bao, "GET", fmt::format("identity/group/id/{}", escapePathSegment(id))), id);
}

Result<GroupReply> readGroupByName(const OpenBao& bao, std::string_view name) {
  return groupAnswer(call(bao, "GET", fmt::format("identity/group/name/{}", escapePathSegment(name))), {});
}

Result<GroupReply> lookupGroupByAlias(const OpenBao& bao, std::string_view name, std::string_view accessor) {
  const nlohmann::json body = {{"alias_name", name}, {"alias_mount_accessor", accessor}};
  // The 204 for an unknown alias is not decoded, so id is empty and external unset.
  return groupAnswer(call(bao, "POST", "identity/lookup/group", compactJSON(body)), {});
}

Result<GroupReply> createExternalGroup(const OpenBao& bao, std::string_view name,
                                       const std::vector<std::string>& policies) {
  // The type must be external for createGroupAlias to work on the group later, as internal groups
  // take no alias. policies becomes a JSON array.
  const nlohmann::json body = {{"name", name}, {"type", "external"}, {"policies", policies}};
  return decodedOn200<GroupReply>(call(bao, "POST", "identity/group", compactJSON(body)),
                                  [](GroupReply& reply, const HttpResponse& response) {
                                    // After a 204 for an existing name id stays empty;
                                    // readGroupByName can then supply it.
                                    reply.id = groupIDOf(response);
                                  });
}

Result<Reply> deleteGroup(const OpenBao& bao, std::string_view id) {
  return plain(call(bao, "DELETE", fmt::format("identity/group/id/{}", escapePathSegment(id))));
}

// Needs results of earlier requests: canonicalID from creating or reading the group, accessor from
// the auth mount list.
Result<Reply> createGroupAlias(const OpenBao& bao, std::string_view name, std::string_view accessor,
                               std::string_view canonicalID) {
  const nlohmann::json body = {{"name", name}, {"mount_accessor", accessor}, {"canonical_id", canonicalID}};
  return plain(call(bao, "POST", "identity/group-alias", compactJSON(body)));
}

Result<Reply> deleteGroupAlias(const OpenBao& bao, std::string_view id) {
  return plain(call(bao, "DELETE", fmt::format("identity/group-alias/id/{}", escapePathSegment(id))));
}

Result<KVReadReply> readKVData(const OpenBao& bao, std::string_view path) {
  // Not escaped as a whole, because its slashes separate segments: app/db becomes
  // secret/data/app/db.
  auto response = TRY(call(bao, "GET", fmt::format("secret/data/{}", path)));
  auto reply = replyAs<KVReadReply>(response);
  // A 404 is decoded as well, since a deleted secret answers so yet still reports its version:
  // deleted at version 4, it gives version 4 and no values. Other statuses leave secret unset.
  if (response.status == 200 || response.status == 404) reply.secret = decodeKVSecret(response.body.view());
  return reply;
}  // the answer's body, which holds the values, is wiped here

Result<KVWriteReply> writeKVData(const OpenBao& bao, std::string_view path, std::string_view body) {
  return decodedOn200<KVWriteReply>(call(bao, "POST", fmt::format("secret/data/{}", path), body),
                                    [](KVWriteReply& reply, const HttpResponse& response) {
                                      // A write refused by a check-and-set condition in the body
                                      // is not a 200, so version stays unset.
                                      reply.version = writtenKVVersion(response.body.view());
                                    });
}

Result<Reply> deleteKVMetadata(const OpenBao& bao, std::string_view path) {
  // Deleting the metadata removes every version and the history for good, whereas a delete on
  // secret/data would only mark the latest version as deleted.
  return plain(call(bao, "DELETE", fmt::format("secret/metadata/{}", path)));
}

// Suited to polling after enableKVMount: a mount that is not ready yields a Reply with its status,
// not a failed Result.
Result<Reply> readKVConfig(const OpenBao& bao) { return plain(call(bao, "GET", "secret/config")); }

}  // namespace keepctl
