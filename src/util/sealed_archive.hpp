#pragma once
// A passphrase-sealed archive of named members: what a stack backup file
// holds. The layout, all integers little-endian:
//
//   "KEEPCTLB" (8)  version (1)  Argon2id ops limit (8)  memory limit (8)
//   salt (16)  secretstream header (24)
//   then chunks, each: ciphertext length (4) and ciphertext
//
// The key comes from the passphrase by Argon2id with the salt and limits of
// the header; the chunks are crypto_secretstream_xchacha20poly1305 messages,
// each authenticating the whole header, the last one tagged FINAL. A file cut
// at a chunk boundary therefore lacks its FINAL chunk, and bytes after it are
// refused. The plaintext is the members in order, each: name length (2), name,
// content length (8), content.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "util/secret.hpp"

namespace keepctl {

struct ArchiveMember {
  std::string name;
  Secret content;
};

// The cost of deriving the key; stored in the file, so opening uses what
// sealing chose.
struct KdfLimits {
  std::uint64_t ops = 0;
  std::uint64_t memBytes = 0;
};

// What backups are sealed with: Argon2id's interactive class (2 passes,
// 64 MiB).
inline constexpr KdfLimits kBackupKdfLimits{2, 64ULL * 1024 * 1024};

// The limits a file may ask for when it is opened: a damaged or hostile
// header must not make the run spend minutes or gigabytes.
inline constexpr KdfLimits kMinKdfLimits{1, 8ULL * 1024};
inline constexpr KdfLimits kMaxKdfLimits{16, 1024ULL * 1024 * 1024};

inline constexpr std::string_view kArchiveMagic = "KEEPCTLB";
inline constexpr std::uint8_t kArchiveVersion = 1;

// The sealed file for members under passphrase. Fails with "the passphrase is
// empty", "limits out of range", "a member name longer than 65535 bytes",
// "libsodium could not be initialized" or "deriving the key: out of memory".
Result<std::string> sealArchive(const std::vector<ArchiveMember>& members, const Secret& passphrase,
                                KdfLimits limits = kBackupKdfLimits);

// Success when file starts like a sealed archive of a version this build
// reads; touches no secret. Fails with "not a keepctl backup file" or
// "unsupported backup file version <n>".
Result<> checkArchiveHeader(std::string_view file);

// The members of file. Fails as checkArchiveHeader does, or with "wrong
// passphrase or damaged file" (the first chunk does not open), "damaged file"
// (a later one does not), "damaged file: cut short", "damaged file: data after
// its end", "damaged file: key derivation limits out of range" or "damaged
// file: unreadable contents". No message names the key or the content.
Result<std::vector<ArchiveMember>> openArchive(std::string_view file, const Secret& passphrase);

}  // namespace keepctl
