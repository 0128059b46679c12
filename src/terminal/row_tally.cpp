/*
 * Measures text in terminal columns, so that the rows it fills can be counted after it was
 * written. feed() runs the bytes through a small state machine for escape sequences, UTF-8
 * sequences and plain characters, and a line feed stores the finished line's width. rows() divides
 * the stored widths by the terminal's columns only when asked. State carries over between feed()
 * calls, so a text may be split anywhere.
 */
#include "terminal/row_tally.hpp"

#include <algorithm>
#include <span>

#include "util/secret.hpp"
#include "util/utf8.hpp"

namespace keepctl {
namespace {

struct Range {
  char32_t first, last;
};

constexpr Range kZeroWidth[] = {
    {0x0000, 0x001F}, {0x007F, 0x009F}, {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x1AB0, 0x1AFF},
    {0x1DC0, 0x1DFF}, {0x200B, 0x200F}, {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F},
};
constexpr Range kWide[] = {
    {0x1100, 0x115F}, {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},
    {0xA000, 0xA4CF}, {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE30, 0xFE4F},   {0xFF00, 0xFF60},
    {0xFFE0, 0xFFE6}, {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x3FFFD},
};

bool within(char32_t code, std::span<const Range> ranges) {
  for (const Range& r : ranges) {
    if (code >= r.first && code <= r.last) return true;
  }
  return false;
}

// The bytes a UTF-8 sequence takes, from its first byte; 1 for a byte that
// cannot start one (it shows as one replacement character).
std::size_t sequenceLength(unsigned char lead) {
  // 0xC0 and 0xC1 could only begin overlong forms, and bytes above 0xF4 only code points past
  // U+10FFFF, so they count as invalid.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 1;
}

}  // namespace

int terminalColumns(char32_t code) {
  if (within(code, kZeroWidth)) return 0;
  if (within(code, kWide)) return 2;
  return 1;
}

void RowTally::add(int width) { column_ += width; }

void RowTally::endLine() {
  // A carriage return leaves the earlier characters on screen, so the furthest column counts: six
  // letters, a return and two more letters give 6, not 2.
  widths_.push_back(std::max(widest_, column_));
  column_ = 0;
  widest_ = 0;
}

void RowTally::feed(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (escape_ == Escape::Start) {
      // ESC [ starts a control sequence; any other ESC pair is complete.
      escape_ = byte == '[' ? Escape::Sequence : Escape::None;
      continue;
    }
    if (escape_ == Escape::Sequence) {
      // The final byte lies in this range; parameters such as the 31 in ESC[31m are below it.
      if (byte >= 0x40 && byte <= 0x7E) escape_ = Escape::None;
      continue;
    }
    if (pendingSize_ > 0) {
      if ((byte & 0xC0) == 0x80) {
        pending_[pendingSize_++] = c;
        if (pendingSize_ < pendingLength_) continue;
        const Utf8Char decoded = decodeUtf8(std::string_view(pending_.data(), pendingSize_), 0);
        add(decoded.valid() && decoded.length == pendingSize_ ? terminalColumns(decoded.code) : 1);
        wipeMemory(pending_.data(), pending_.size());
        pendingSize_ = 0;
        continue;
      }
      // Cut short: what came so far shows as one replacement character.
      add(1);
      // Wiped because the text may be secret. The byte that cut the sequence short is then handled
      // below as itself.
      wipeMemory(pending_.data(), pending_.size());
      pendingSize_ = 0;
    }
    if (byte >= 0x80) {
      pendingLength_ = sequenceLength(byte);
      if (pendingLength_ == 1) {
        add(1);
      } else {
        pending_[0] = c;
        pendingSize_ = 1;
      }
      continue;
    }
    switch (byte) {
      case '\n': endLine(); break;
      case '\r':
        widest_ = std::max(widest_, column_);
        column_ = 0;
        break;
      case '\t': column_ = (column_ / 8 + 1) * 8; break;
      case 0x1B: escape_ = Escape::Start; break;
      default: add(terminalColumns(byte));
    }
  }
}

int RowTally::rows(int columns) const {
  int total = 0;
  for (int width : widths_) {
    // Rounds up: at 80 columns a width of 80 takes (80 + 79) / 80 = 1 row and 81 takes 2.
    total += columns <= 0 || width <= columns ? 1 : (width + columns - 1) / columns;
  }
  return total;
}

void RowTally::reset() {
  widths_.clear();
  column_ = 0;
  widest_ = 0;
  escape_ = Escape::None;
  wipeMemory(pending_.data(), pending_.size());
  pendingSize_ = 0;
}

}  // namespace keepctl
