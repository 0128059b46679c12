#pragma once
// Readers of the KV version 2 answers on secret/: a stored secret, parsed in
// wiping memory because every value in it is one, and the version a write made.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"
#include "util/secret.hpp"

namespace keepctl {

// One value of a stored secret: text as it is, any other JSON value (a
// number, an object) as its compact JSON text, so that it can be compared
// and written back unchanged. Either may be a secret.
struct StoredValue {
  bool text = true;
  Secret value;
};
using StoredValues = std::map<std::string, StoredValue>;

// What a read of secret/data/<path> tells: the current version
// (data.metadata.version; nothing when the answer has none, as for a path
// never written) and that version's values (data.data; none when it is
// deleted or destroyed).
struct KVSecret {
  std::optional<long long> version;
  StoredValues values;
};

// The secret in a read answer, parsed in wiping memory. Fails with "a stored
// value nests deeper than 64 levels"; never quotes the body.
Result<KVSecret> decodeKVSecret(std::string_view body);

// The version a write answer reports (data.version); nothing when it has none.
std::optional<long long> writtenKVVersion(std::string_view body);

}  // namespace keepctl
