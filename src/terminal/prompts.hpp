#pragma once
// The only readers of standard input: visible, hidden and yes/no questions.

#include <string>
#include <string_view>

#include "terminal/console.hpp"
#include "util/error.hpp"
#include "util/secret.hpp"

namespace keepctl {

enum class Answer { No, Yes };

// Longest line a prompt accepts, line end included; longer answers read as empty.
inline constexpr std::size_t kMaxLineBytes = 65536;

// The answer with surrounding Unicode white space removed, trimmed in place in
// wiping memory, for a visible answer that may be a secret (a pasted
// KEY=VALUE line); empty at end of input, on a read error or for an over-long
// line. Never fails.
Secret readSecretLine(Console& console, std::string_view prompt);

// The same answer as an ordinary string, for answers that are not secret
// (names, paths, choices). Never fails.
std::string readLine(Console& console, std::string_view prompt);

// The answer typed with echo off, untrimmed; always ends the prompt's line.
// Fails when standard input is not a terminal, on a read error, or at end of
// input before any character.
Result<Secret> readHidden(Console& console, std::string_view prompt);

// Yes or no: y/yes/1/true and n/no/0/false in any case; empty or anything else
// gives the default. Never asks again.
Answer confirmPrompt(Console& console, std::string_view prompt, Answer defaultAnswer);

// The decision for one trimmed answer text, as confirmPrompt makes it.
Answer decideAnswer(std::string_view answer, Answer defaultAnswer);

}  // namespace keepctl
