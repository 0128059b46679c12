#pragma once
// Handing a text to the clipboard program found on PATH, and clearing it.

#include <chrono>
#include <string_view>

#include "util/error.hpp"

namespace keepctl {

// Puts text on the clipboard through the first of wl-copy, xclip, xsel, pbcopy
// found on PATH, text on its stdin only. Fails when none is found ("no clipboard
// utility found (install xclip, xsel, or wl-copy)"), or when the program cannot
// start, exits non-zero or runs longer than timeout ("<program> timed out").
Result<> toClipboard(std::string_view text, std::chrono::milliseconds timeout);

// Replaces the clipboard's content with the empty text, the program bounded
// by timeout; true when that worked, false (never an error) when no program
// did it, so the caller can say so.
bool clearClipboard(std::chrono::milliseconds timeout);

}  // namespace keepctl
