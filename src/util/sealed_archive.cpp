// Sealing and opening the backup archive; the layout is in sealed_archive.hpp.

#include "util/sealed_archive.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>

namespace keepctl {
namespace {

constexpr std::size_t kSaltBytes = crypto_pwhash_SALTBYTES;
constexpr std::size_t kStreamHeaderBytes = crypto_secretstream_xchacha20poly1305_HEADERBYTES;
constexpr std::size_t kKeyBytes = crypto_secretstream_xchacha20poly1305_KEYBYTES;
constexpr std::size_t kChunkPlainBytes = 64 * 1024;
// The largest sealed chunk: 65536 plain bytes plus the 17 that secretstream adds, 65553.
constexpr std::size_t kChunkCipherMax = kChunkPlainBytes + crypto_secretstream_xchacha20poly1305_ABYTES;
// The offsets build on each other: magic, one version byte, two 8-byte limits, salt, stream
// header. Changing one field moves all that follow it, so files already written would no longer
// open.
constexpr std::size_t kLimitsOffset = kArchiveMagic.size() + 1;
constexpr std::size_t kSaltOffset = kLimitsOffset + 16;
constexpr std::size_t kStreamHeaderOffset = kSaltOffset + kSaltBytes;
constexpr std::size_t kHeaderBytes = kStreamHeaderOffset + kStreamHeaderBytes;

static_assert(kKeyBytes == 32);

const unsigned char* bytes(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }
unsigned char* bytes(Secret& text) { return reinterpret_cast<unsigned char*>(text.data()); }

// Lowest byte first: 0x0102 at width 2 is written as 02 01. Higher bytes that do not fit the width
// are dropped, so the caller must check the range.
void putLE(std::string& out, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// The same for a Secret, so that the lengths go straight into the plain text without an ordinary
// string in between.
void putLE(Secret& out, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// The caller must have checked that width bytes exist at this offset. The cast to unsigned char
// keeps a byte such as 0xff from being sign-extended over the higher bytes.
std::uint64_t getLE(std::string_view in, std::size_t at, int width) {
  std::uint64_t value = 0;
  for (int i = 0; i < width; ++i)
    value |= static_cast<std::uint64_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
  return value;
}

// Both ends are included. openArchive reads the limits before anything is authenticated, so this
// check bounds the memory and time a damaged header can ask for.
bool withinLimits(const KdfLimits& limits) {
  return limits.ops >= kMinKdfLimits.ops && limits.ops <= kMaxKdfLimits.ops &&
         limits.memBytes >= kMinKdfLimits.memBytes && limits.memBytes <= kMaxKdfLimits.memBytes;
}

// The stream key from the passphrase, in wiping memory.
Result<Secret> deriveKey(const Secret& passphrase, std::string_view salt, const KdfLimits& limits) {
  Secret key;
  key.resize(kKeyBytes);
  // The salt must hold kSaltBytes bytes, since the call takes no length for it. The same
  // passphrase, salt and limits give the same key, which is why the header stores the last two.
  if (crypto_pwhash(bytes(key), kKeyBytes, passphrase.data(), passphrase.size(), bytes(salt), limits.ops,
                    static_cast<std::size_t>(limits.memBytes), crypto_pwhash_ALG_ARGON2ID13) != 0) {
    return fail("deriving the key: out of memory");
  }
  return key;
}

// The secretstream state holds the key: zeroed however the scope is left.
struct StreamState {
  crypto_secretstream_xchacha20poly1305_state state{};
  StreamState() = default;
  StreamState(const StreamState&) = delete;
  StreamState& operator=(const StreamState&) = delete;
  ~StreamState() { sodium_memzero(&state, sizeof state); }
};

// Each member becomes a 2-byte name length, the name, an 8-byte content length and the content,
// with no count in front. Name "a" with content "xyz" takes 10 + 1 + 3 = 14 bytes.
Result<> serializeMembers(const std::vector<ArchiveMember>& members, Secret& plain) {
  std::size_t total = 0;
  for (const auto& member : members) {
    if (member.name.size() > 0xffff) return fail("a member name longer than 65535 bytes");
    total += 10 + member.name.size() + member.content.size();
  }
  plain.reserve(total);
  for (const auto& member : members) {
    putLE(plain, member.name.size(), 2);
    plain.append(member.name);
    putLE(plain, member.content.size(), 8);
    plain.append(member.content.view());
  }
  return {};
}

// Reads until the bytes run out, so empty input gives no members. at never passes the size, which
// keeps each "plain.size() - at" from wrapping.
Result<std::vector<ArchiveMember>> parseMembers(std::string_view plain) {
  const auto unreadable = [] { return fail("damaged file: unreadable contents"); };
  std::vector<ArchiveMember> members;
  std::size_t at = 0;
  while (at < plain.size()) {
    if (plain.size() - at < 2) return unreadable();
    const std::size_t nameSize = getLE(plain, at, 2);
    at += 2;
    if (plain.size() - at < nameSize + 8) return unreadable();
    ArchiveMember member;
    member.name = std::string(plain.substr(at, nameSize));
    at += nameSize;
    const std::uint64_t contentSize = getLE(plain, at, 8);
    at += 8;
    // Compared with what is left, because at + contentSize could overflow with a huge 64-bit
    // length.
    if (contentSize > plain.size() - at) return unreadable();
    member.content.assign(plain.substr(at, contentSize));
    at += contentSize;
    members.push_back(std::move(member));
  }
  return members;
}

}  // namespace

Result<std::string> sealArchive(const std::vector<ArchiveMember>& members, const Secret& passphrase, KdfLimits limits) {
  if (passphrase.empty()) return fail("the passphrase is empty");
  if (!withinLimits(limits)) return fail("limits out of range");
  // sodium_init returns 1 when it has run before, so only a negative value is a failure.
  if (sodium_init() < 0) return fail("libsodium could not be initialized");
  Secret plain;
  TRY(serializeMembers(members, plain));

  std::string out;
  // Rounds up: 65536 bytes make one chunk, 65537 make two. No members still make one empty chunk,
  // because the final tag needs a chunk to carry it.
  const std::size_t chunks = std::max<std::size_t>(1, (plain.size() + kChunkPlainBytes - 1) / kChunkPlainBytes);
  out.reserve(kHeaderBytes + plain.size() + chunks * (4 + crypto_secretstream_xchacha20poly1305_ABYTES));
  out.append(kArchiveMagic);
  out.push_back(static_cast<char>(kArchiveVersion));
  putLE(out, limits.ops, 8);
  putLE(out, limits.memBytes, 8);
  // Makes room for the salt and the stream header, which are then filled in place.
  out.resize(kHeaderBytes);
  randombytes_buf(out.data() + kSaltOffset, kSaltBytes);

  auto key = TRY(deriveKey(passphrase, std::string_view(out).substr(kSaltOffset, kSaltBytes), limits));
  StreamState stream;
  // Writes the stream header into out, so it must run before the header is copied for
  // authentication.
  crypto_secretstream_xchacha20poly1305_init_push(&stream.state,
                                                  reinterpret_cast<unsigned char*>(out.data() + kStreamHeaderOffset),
                                                  bytes(key));
  key.wipe();

  // Every chunk authenticates the header, so no byte of it can change unseen.
  const std::string header = out.substr(0, kHeaderBytes);
  for (std::size_t i = 0; i < chunks; ++i) {
    const std::size_t from = i * kChunkPlainBytes;
    // With 70000 bytes the sizes are 65536 and 4464. The inner min keeps the subtraction from
    // wrapping.
    const std::size_t size = std::min(kChunkPlainBytes, plain.size() - std::min(plain.size(), from));
    const bool last = i + 1 == chunks;
    const std::size_t cipherSize = size + crypto_secretstream_xchacha20poly1305_ABYTES;
    putLE(out, cipherSize, 4);
    const std::size_t at = out.size();
    out.resize(at + cipherSize);
    // Only the last chunk gets the final tag; that lets openArchive notice a file cut off exactly
    // between two chunks.
    crypto_secretstream_xchacha20poly1305_push(&stream.state, reinterpret_cast<unsigned char*>(out.data() + at),
                                               nullptr, bytes(plain.view().substr(std::min(plain.size(), from))), size,
                                               bytes(header), header.size(),
                                               last ? crypto_secretstream_xchacha20poly1305_TAG_FINAL
                                                    : crypto_secretstream_xchacha20poly1305_TAG_MESSAGE);
  }
  return out;
}

Result<> checkArchiveHeader(std::string_view file) {
  // The extra byte makes reading the version below stay inside the file. Success says nothing
  // about what follows the version.
  if (file.size() < kArchiveMagic.size() + 1 || !file.starts_with(kArchiveMagic)) {
    return fail("not a keepctl backup file");
  }
  const auto version = static_cast<unsigned char>(file[kArchiveMagic.size()]);
  if (version != kArchiveVersion) return failf("unsupported backup file version {}", version);
  return {};
}

// Undoes sealArchive in the same order: header, key, chunks, members. Members are parsed only
// after the final chunk has been authenticated, so a failure part way returns no partial contents.
Result<std::vector<ArchiveMember>> openArchive(std::string_view file, const Secret& passphrase) {
  TRY(checkArchiveHeader(file));
  if (file.size() < kHeaderBytes) return fail("damaged file: cut short");
  const KdfLimits limits{getLE(file, kLimitsOffset, 8), getLE(file, kLimitsOffset + 8, 8)};
  if (!withinLimits(limits)) return fail("damaged file: key derivation limits out of range");
  if (sodium_init() < 0) return fail("libsodium could not be initialized");

  auto key = TRY(deriveKey(passphrase, file.substr(kSaltOffset, kSaltBytes), limits));
  StreamState stream;
  const std::string_view header = file.substr(0, kHeaderBytes);
  if (crypto_secretstream_xchacha20poly1305_init_pull(&stream.state, bytes(file.substr(kStreamHeaderOffset)),
                                                      bytes(key)) != 0) {
    return fail("wrong passphrase or damaged file");
  }
  key.wipe();

  Secret plain;
  // The plain text is shorter than the file, so appending chunks stays within this reserve.
  plain.reserve(file.size());
  Secret chunk;
  chunk.reserve(kChunkPlainBytes);
  std::size_t at = kHeaderBytes;
  // A wrong passphrase shows up when the first chunk fails to authenticate. Once one chunk has
  // passed, the key is right and a later failure means damage.
  bool first = true;
  for (;;) {
    if (at == file.size()) return fail("damaged file: cut short");
    if (file.size() - at < 4) return fail("damaged file: cut short");
    const std::uint64_t cipherSize = getLE(file, at, 4);
    at += 4;
    // The lower bound keeps the subtraction below from wrapping, and the upper one keeps the chunk
    // within its reserve. A size of 17 is valid and means an empty chunk.
    if (cipherSize < crypto_secretstream_xchacha20poly1305_ABYTES || cipherSize > kChunkCipherMax) {
      return fail(first ? "wrong passphrase or damaged file" : "damaged file");
    }
    if (file.size() - at < cipherSize) return fail("damaged file: cut short");
    chunk.resize(cipherSize - crypto_secretstream_xchacha20poly1305_ABYTES);
    unsigned char tag = 0;
    // The state advances with each chunk, so swapped, repeated or missing chunks fail here as
    // changed bytes do.
    if (crypto_secretstream_xchacha20poly1305_pull(&stream.state, bytes(chunk), nullptr, &tag, bytes(file.substr(at)),
                                                   cipherSize, bytes(header), header.size()) != 0) {
      return fail(first ? "wrong passphrase or damaged file" : "damaged file");
    }
    at += cipherSize;
    first = false;
    plain.append(chunk.view());
    if (tag == crypto_secretstream_xchacha20poly1305_TAG_FINAL) break;
    // sealArchive writes no other tags.
    if (tag != crypto_secretstream_xchacha20poly1305_TAG_MESSAGE) return fail("damaged file");
  }
  // No tag covers bytes after the final chunk, so they are refused rather than ignored.
  if (at != file.size()) return fail("damaged file: data after its end");
  return parseMembers(plain.view());
}

}  // namespace keepctl
