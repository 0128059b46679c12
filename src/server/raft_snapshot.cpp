// The snapshot check: inflate the whole stream (zlib confirms the trailer's
// CRC and length) and walk the tar headers as they come out, keeping nothing.

#include "server/raft_snapshot.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <set>
#include <string>

namespace keepctl {
namespace {

constexpr std::size_t kBlock = 512;
// A gzip bomb costs time, not memory, since nothing is kept; this ends it.
constexpr std::uint64_t kMaxInflatedBytes = 16ULL * 1024 * 1024 * 1024;

// Reads the tar stream block by block: headers are looked at, file data skipped.
class TarWalk {
 public:
  void feed(const unsigned char* p, std::size_t n) {
    while (n > 0 && !broken_) {
      if (skip_ > 0) {
        const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(skip_, n));
        skip_ -= step;
        p += step;
        n -= step;
        continue;
      }
      const std::size_t step = std::min(kBlock - filled_, n);
      std::copy(p, p + step, header_.begin() + static_cast<std::ptrdiff_t>(filled_));
      filled_ += step;
      p += step;
      n -= step;
      if (filled_ == kBlock) {
        filled_ = 0;
        header();
      }
    }
  }
  bool broken() const { return broken_; }
  bool ended() const { return zeroBlocks_ >= 1 && skip_ == 0 && filled_ == 0; }
  bool holds(const std::string& name) const { return names_.contains(name); }

 private:
  void header() {
    if (std::all_of(header_.begin(), header_.end(), [](unsigned char c) { return c == 0; })) {
      ++zeroBlocks_;
      return;
    }
    if (zeroBlocks_ > 0) {
      broken_ = true;  // an entry after the end marker
      return;
    }
    // Every header carries a checksum of itself, its own field read as blanks.
    unsigned sum = 0;
    for (std::size_t i = 0; i < kBlock; ++i) sum += (i >= 148 && i < 156) ? ' ' : header_[i];
    std::uint64_t stored = 0;
    std::uint64_t size = 0;
    if (!octal(148, 8, stored) || stored != sum || !octal(124, 12, size)) {
      broken_ = true;
      return;
    }
    const char type = static_cast<char>(header_[156]);
    if (type == '0' || type == '\0') {
      const auto* name = reinterpret_cast<const char*>(header_.data());
      names_.insert(std::string(name, std::find(name, name + 100, '\0')));
    }
    skip_ = (size + kBlock - 1) / kBlock * kBlock;
  }

  bool octal(std::size_t at, std::size_t width, std::uint64_t& value) const {
    value = 0;
    bool digits = false;
    for (std::size_t i = at; i < at + width; ++i) {
      const unsigned char c = header_[i];
      if (c >= '0' && c <= '7') {
        value = value * 8 + (c - '0');
        digits = true;
      } else if (c == ' ' || c == '\0') {
        if (digits) break;
      } else {
        return false;
      }
    }
    return digits;
  }

  std::array<unsigned char, kBlock> header_{};
  std::size_t filled_ = 0;
  std::uint64_t skip_ = 0;
  int zeroBlocks_ = 0;
  bool broken_ = false;
  std::set<std::string> names_;
};

// A zlib stream freed however the scope is left.
struct Inflater {
  z_stream stream{};
  bool open = false;
  Inflater() = default;
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  ~Inflater() {
    if (open) inflateEnd(&stream);
  }
};

}  // namespace

Result<> checkRaftSnapshot(std::string_view data) {
  if (data.empty()) return fail("the snapshot is empty");
  if (data.size() < 18 || static_cast<unsigned char>(data[0]) != 0x1f || static_cast<unsigned char>(data[1]) != 0x8b) {
    return fail("not a snapshot: no gzip data");
  }
  Inflater z;
  // 16 + MAX_WBITS: a gzip wrapper, and only that.
  if (inflateInit2(&z.stream, 16 + MAX_WBITS) != Z_OK) return fail("not a snapshot: zlib could not be initialized");
  z.open = true;
  z.stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.stream.avail_in = 0;
  std::size_t offered = 0;
  std::array<unsigned char, 64 * 1024> out{};
  TarWalk tar;
  std::uint64_t inflated = 0;
  int code = Z_OK;
  while (code != Z_STREAM_END) {
    if (z.stream.avail_in == 0 && offered < data.size()) {
      // avail_in is 32 bits wide; feed the input in pieces.
      const std::size_t piece = std::min<std::size_t>(data.size() - offered, 1U << 30);
      z.stream.avail_in = static_cast<uInt>(piece);
      offered += piece;
    }
    z.stream.next_out = out.data();
    z.stream.avail_out = static_cast<uInt>(out.size());
    code = inflate(&z.stream, Z_NO_FLUSH);
    if (code == Z_DATA_ERROR || code == Z_NEED_DICT || code == Z_MEM_ERROR || code == Z_STREAM_ERROR) {
      return fail("not a snapshot: the gzip data is damaged");
    }
    const std::size_t produced = out.size() - z.stream.avail_out;
    inflated += produced;
    if (inflated > kMaxInflatedBytes) return fail("not a snapshot: it inflates past 16 GiB");
    tar.feed(out.data(), produced);
    if (tar.broken()) return fail("not a snapshot: not a tar archive");
    if (code == Z_BUF_ERROR ||
        (produced == 0 && z.stream.avail_in == 0 && offered == data.size() && code != Z_STREAM_END)) {
      return fail("the snapshot is cut short");
    }
  }
  if (z.stream.avail_in != 0 || offered != data.size()) return fail("not a snapshot: data after the gzip stream");
  if (!tar.ended()) return fail("the snapshot is cut short");
  for (const std::string name : {"meta.json", "state.bin"}) {
    if (!tar.holds(name)) return failf("not a snapshot: no {} in it", name);
  }
  return {};
}

}  // namespace keepctl
