// Raft snapshots: what the two requests send, and which answers pass for a
// snapshot (a whole gzip'd tar with the metadata and state in it).

#include <gtest/gtest.h>

#include <string>

#include "server/openbao.hpp"
#include "server/raft_snapshot.hpp"
#include "server_support.hpp"

namespace keepctl {
namespace {

using testing::gzipOf;
using testing::kServerAddr;
using testing::ScriptedHttp;
using testing::tarEntry;
using testing::tarOf;
using namespace std::chrono_literals;

// Checks which bytes pass for a Raft snapshot, and how snapshots are fetched and restored over
// HTTP. One good archive is built up front; the tests cut, alter or extend copies of it, or wrap
// other content in gzip, and compare the error texts. The same archive then serves as the scripted
// answer and as the body of a restore.
const std::string kState(5000, 's');
// Built from kState, so it must stay below it: constants in one file are initialised from top to
// bottom.
const std::string kGood = testing::raftSnapshotOf(kState);

TEST(RaftSnapshot, AWholeSnapshotPasses) { EXPECT_TRUE(checkRaftSnapshot(kGood).has_value()); }

TEST(RaftSnapshot, EmptyCutOrForeignAnswersFail) {
  std::string flipped = kGood;
  // Flips one bit in the middle of the compressed data. Where the damage is noticed depends on the
  // bytes hit, so this copy is kept out of the table and only its failure is checked.
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x20);
  std::string badTrailer = kGood;
  // A gzip stream ends in eight bytes, four of checksum and four of length. Counting back 6 from
  // the end lands in the checksum.
  badTrailer[badTrailer.size() - 6] = static_cast<char>(badTrailer[badTrailer.size() - 6] ^ 1);  // CRC
  // Cutting 4 bytes takes off just the length field, so even a nearly whole stream must be
  // refused.
  const std::pair<std::string, std::string> cases[] = {
      {"", "the snapshot is empty"},
      {R"({"errors":["permission denied"]})", "not a snapshot: no gzip data"},
      {kGood.substr(0, kGood.size() / 2), "the snapshot is cut short"},
      {kGood.substr(0, kGood.size() - 4), "the snapshot is cut short"},
      {badTrailer, "not a snapshot: the gzip data is damaged"},
      {kGood + "junk", "not a snapshot: data after the gzip stream"},
      {gzipOf("just some text that is no tar archive at all, long enough" + std::string(600, 'x')),
       "not a snapshot: not a tar archive"},
      {gzipOf(tarOf({{"meta.json", "{}"}})), "not a snapshot: no state.bin in it"},
      // The tar is cut before its end marker, though the gzip around it is whole.
      {gzipOf(tarEntry("meta.json", "{}") + tarEntry("state.bin", kState)), "the snapshot is cut short"},
  };
  for (const auto& [data, error] : cases) {
    SCOPED_TRACE(error);
    auto checked = checkRaftSnapshot(data);
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().message(), error);
  }
  EXPECT_FALSE(checkRaftSnapshot(flipped).has_value());
}

TEST(RaftSnapshot, TheRequestsCarryTheTokenTheBoundAndTheRawBody) {
  ScriptedHttp http;
  http.answer(200, kGood);
  http.answer(204, "");
  const OpenBao bao{.http = http, .addr = kServerAddr, .token = "s.tok", .timeout = 1234ms};
  // The callback does nothing; the test only checks that one was handed on with the request.
  auto read = readRaftSnapshot(bao, [](std::size_t, std::size_t) {});
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->status, 200);
  EXPECT_EQ(read->snapshot, kGood);
  auto restored = forceRaftRestore(bao, kGood);
  ASSERT_TRUE(restored.has_value());
  EXPECT_EQ(restored->status, 204);

  ASSERT_EQ(http.sent.size(), 2u);
  EXPECT_EQ(http.sent[0].method, "GET");
  EXPECT_EQ(http.sent[0].url, std::string(kServerAddr) + "/v1/sys/storage/raft/snapshot");
  EXPECT_TRUE(http.sent[0].body.empty());
  // The read carries its own limit on the size of the answer.
  EXPECT_EQ(http.sent[0].maxResponseBytes, kMaxSnapshotBytes);
  EXPECT_TRUE(static_cast<bool>(http.sent[0].onProgress));
  EXPECT_EQ(http.sent[1].method, "POST");
  EXPECT_EQ(http.sent[1].url, std::string(kServerAddr) + "/v1/sys/storage/raft/snapshot-force");
  EXPECT_EQ(http.sent[1].body, kGood);
  EXPECT_EQ(http.sent[1].header("Content-Type"), "application/octet-stream");
  for (const auto& sent : http.sent) {
    EXPECT_EQ(sent.token(), "s.tok");
    EXPECT_EQ(sent.timeout, 1234ms);
  }
}

TEST(RaftSnapshot, OnlyA200CarriesTheSnapshot) {
  ScriptedHttp http;
  http.answer(403, R"({"errors":["permission denied"]})");
  auto read = readRaftSnapshot(OpenBao{.http = http, .addr = kServerAddr, .token = "s.tok"});
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->status, 403);
  // The body of a refusal must not end up in snapshot, where it could be saved as one; its text is
  // read through serverError instead.
  EXPECT_TRUE(read->snapshot.empty());
  EXPECT_EQ(serverError(*read), "HTTP 403: [permission denied]");
}

}  // namespace
}  // namespace keepctl
