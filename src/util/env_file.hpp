#pragma once
// .env text turned into a set of variables. Values are secrets and stay in Secret.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "util/secret.hpp"

namespace keepctl {

// Variable name to value; names are not secret, values are. Listings of it
// have no meaningful order.
using VariableSet = std::map<std::string, Secret>;

// The variables of .env text, by the syntax of a project's .env file, so a
// value is stored as the project's containers get it from that file:
//  - blank lines and lines whose first visible character is "#" are skipped;
//    a UTF-8 byte-order mark before the first line is ignored; CR LF line
//    ends read as LF;
//  - every other line is [export ]NAME=value; NAME is made of ASCII letters,
//    digits and "_", ".", "-", "[", "]", with blanks allowed around it;
//  - an unquoted value runs to the line end, without the blanks around it,
//    and a blank followed by "#" starts a comment;
//  - a value in double quotes may span lines (their line feeds kept) and
//    knows the escapes \n, \r, \t, \", \\ and \$ (a backslash before any
//    other character stays); a value in single quotes may span lines and is
//    literal, except that \' stands for a single quote (a doubled backslash
//    stays doubled and escapes nothing); after the closing quote only blanks
//    and a comment may follow;
//  - a later line for the same name replaces the earlier value; nothing is
//    expanded ("$OTHER" stays as written).
// Any line that cannot be read fails the whole text, naming its line and never
// quoting a value: "line N: ..." for a line without "=", an empty or invalid
// name, text after a closing quote, a quote that is never closed, or a value
// that is not valid UTF-8. Fails with "no valid KEY=VALUE pairs found" when
// the text defines no variable.
Result<VariableSet> parseEnvLines(std::string_view text);

// The variables of the .env file at path. Fails with the file system's error
// ("open <path>: ..."), when the file is larger than kMaxEnvFileBytes, or with
// parseEnvLines' error.
Result<VariableSet> parseEnvFile(const std::string& path);

// Largest .env file read; a bigger one (or a device such as /dev/zero) is refused.
inline constexpr std::size_t kMaxEnvFileBytes = 1024 * 1024;

// How far .env text that is still being typed or pasted has got: the name of
// every variable it defines, in the order their lines start (repeats kept),
// up to the first line that cannot be read; and whether the text ends inside
// a quoted value, whose name is then the last one. Never fails.
struct EnvTextProgress {
  std::vector<std::string> names;
  bool valueOpen = false;
};
EnvTextProgress envTextProgress(std::string_view text);

// Wipes every value of the set, keeping the names. Never fails.
void wipeValues(VariableSet& variables);

}  // namespace keepctl
