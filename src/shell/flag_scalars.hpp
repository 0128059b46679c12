#pragma once
// Boolean and integer flag values: which spellings are accepted, and the
// error text for one that is not.

#include <string_view>

#include "util/error.hpp"

namespace keepctl {

// The boolean in text: 1, t, T, TRUE, true or True, and 0, f, F, FALSE, false
// or False; nothing else. Fails with `strconv.ParseBool: parsing "<text>": invalid syntax`.
Result<bool> parseFlagBool(std::string_view text);

// The integer in text: optional sign, 0x/0o/0b/0 prefixes, underscores between
// digits, no blanks. Fails with `strconv.ParseInt: parsing "<text>": invalid syntax`
// or `...: value out of range` (range: a C++ int).
Result<int> parseFlagInt(std::string_view text);

}  // namespace keepctl
