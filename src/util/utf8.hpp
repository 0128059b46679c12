#pragma once
// The one UTF-8 decoder and encoder every text helper shares.

#include <cstddef>
#include <string>
#include <string_view>

namespace keepctl {

// One decoded character: a code point and the bytes it took.
struct Utf8Char {
  static constexpr char32_t kInvalid = char32_t(-1);
  char32_t code = kInvalid;
  std::size_t length = 1;
  // True when the bytes were a well-formed UTF-8 sequence.
  bool valid() const { return code != kInvalid; }
};

// The character starting at text[i] (i < text.size()). A byte that does not
// begin a well-formed sequence (a stray continuation byte, an overlong form, a
// surrogate, a value past U+10FFFF or a cut-off sequence) gives
// {kInvalid, 1}, so the caller steps over exactly that byte. Never fails.
Utf8Char decodeUtf8(std::string_view text, std::size_t i);

// Appends the UTF-8 form of the code point (at most U+10FFFF) to out.
void appendUtf8(std::string& out, char32_t code);

}  // namespace keepctl
