#pragma once
// What a Raft snapshot answer must look like before a backup keeps it: the
// gzip'd tar archive OpenBao streams, complete to its gzip trailer, holding
// the snapshot's metadata and state.

#include <string_view>

#include "util/error.hpp"

namespace keepctl {

// Success when data is one complete gzip stream (its checksum and length
// confirmed, nothing after it) of a tar archive that holds meta.json and
// state.bin. Fails with "the snapshot is empty", "not a snapshot: <why>" or
// "the snapshot is cut short".
Result<> checkRaftSnapshot(std::string_view data);

}  // namespace keepctl
