#pragma once
// One-time delivery of a secret to the terminal or the clipboard, and erasing it.

#include <chrono>
#include <string_view>

#include "terminal/console.hpp"
#include "util/error.hpp"
#include "util/secret.hpp"

namespace keepctl {

enum class Delivery { Terminal, Clipboard };

// Erases count lines above the cursor (ESC[A ESC[2K each); nothing for count <= 0.
void clearLines(Console& console, int count);

// Puts text on the clipboard through the first of wl-copy, xclip, xsel, pbcopy
// found on PATH, text on its stdin only. Fails when none is found ("no clipboard
// utility found (install xclip, xsel, or wl-copy)"), or when the program cannot
// start, exits non-zero or runs longer than 10 seconds.
Result<> toClipboard(std::string_view text);

// The same with another bound on the program's run time ("%s timed out" past it).
Result<> toClipboard(std::string_view text, std::chrono::milliseconds timeout);

// Replaces the clipboard's content with the empty text; failures are ignored.
void clearClipboard();

// Shows the secret once (on the clipboard when asked and possible, else between
// two rules) and returns the number of lines printed: 2, 4, or 5 after a
// clipboard fall-back.
int displaySecret(Console& console, std::string_view label, const Secret& secret, Delivery delivery);

}  // namespace keepctl
