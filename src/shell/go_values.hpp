#pragma once
// Flag values read the way Go tools read them, with the same error texts, so
// operators see the messages they know from other Go-style command lines.

#include <string_view>

#include "util/error.hpp"

namespace keepctl::shell {

// The boolean in text (1, t, T, TRUE, true, True and their false forms).
// Fails with `strconv.ParseBool: parsing "x": invalid syntax`.
Result<bool> parseGoBool(std::string_view text);

// The integer in text: optional sign, 0x/0o/0b/0 prefixes, underscores between
// digits. Fails with `strconv.ParseInt: parsing "x": invalid syntax` or
// `...: value out of range` (range: a C++ int).
Result<int> parseGoInt(std::string_view text);

}  // namespace keepctl::shell
