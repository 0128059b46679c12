#pragma once
// Text from outside (a server, a file, an identity provider) made safe to put
// on a terminal: no raw control character can move the cursor or recolour it.

#include <ostream>
#include <string>
#include <string_view>

namespace keepctl {

// The one printing rule for outside text: C0 controls other than tab (line
// feed included: outside text never starts a line of its own), DEL, C1 controls (U+0080..U+009F) and every byte that is
// not part of a well-formed UTF-8 character (a raw 0x9b among them) written as "\xNN". Everything else is kept as it
// is, so text without such bytes is unchanged and escaping twice changes nothing. Never fails.
std::string escapeControl(std::string_view text);

// Writes escapeControl(text) to out without building a copy, for secrets.
void writeEscaped(std::ostream& out, std::string_view text);

}  // namespace keepctl
