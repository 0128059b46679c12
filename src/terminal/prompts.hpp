#pragma once
// The only readers of standard input: visible, hidden and yes/no questions.

#include <string>
#include <string_view>

#include "terminal/console.hpp"
#include "terminal/echo_off.hpp"
#include "util/error.hpp"
#include "util/secret.hpp"

namespace keepctl {

enum class Answer { No, Yes };

// Longest line a prompt accepts, line end included; longer answers read as empty.
inline constexpr std::size_t kMaxLineBytes = 65536;

// The question a prompt asks, as errors name it: the prompt without the
// white space around it, its trailing colon and its bracketed default or
// choices ("  Port [8200]: " is "Port", "Go on? [Y/n] " is "Go on?").
std::string questionOf(std::string_view prompt);

// The error of a question that got no answer: no answer to "<question>": <why>,
// of kind NoAnswer.
Error noAnswer(std::string_view prompt, std::string_view why);

// The answer with surrounding Unicode white space removed, trimmed in place in
// wiping memory, for a visible answer that may be a secret (a pasted
// KEY=VALUE line); empty for an empty line. A last line without a line feed
// still counts. End of input before any character is no answer (a closed
// input must not take the default): fails with no answer to "<question>": end
// of input, and likewise on a read error or a line over kMaxLineBytes ("the
// answer is longer than 65536 bytes"; the next line is read intact).
Result<Secret> readSecretLine(Console& console, std::string_view prompt);

// The same answer as an ordinary string, for answers that are not secret
// (names, paths, choices). Fails as readSecretLine does.
Result<std::string> readLine(Console& console, std::string_view prompt);

// The answer typed with echo off, untrimmed; always ends the prompt's line.
// Fails when standard input is not a terminal, on a read error, or at end of
// input before any character (no answer to "<question>": end of input).
Result<Secret> readHidden(Console& console, std::string_view prompt);

// Lines read with echo off for as long as this lives, for pasted text: it
// arrives all at once, and would show if echo came back between two lines.
class HiddenLines {
 public:
  explicit HiddenLines(Console& console) : console_(console) {}

  // Switches echo off when standard input is a terminal (elsewhere nothing
  // echoes). Fails only when it is one and echo stays on.
  Result<> start();
  // Writes the prompt and reads one line exactly as typed, untrimmed, into
  // line, as LineReader::readLine does (its status); the caller ends the
  // prompt's line on screen.
  LineReader::Status next(std::string_view prompt, Secret& line);
  // True when more lines have arrived, or arrive within a moment, as when a
  // paste goes on past an empty line (a terminal may deliver a long paste in
  // pieces); always false when standard input is not a terminal.
  bool morePending() const;

 private:
  Console& console_;
  EchoOff echoOff_;
  bool terminal_ = false;
};

// How many times confirmPrompt asks before an unclear answer counts as the default.
inline constexpr int kConfirmAsks = 3;

// Yes or no: y/yes/1/true and n/no/0/false in any case; an empty line gives
// the default. Anything else asks again, up to kConfirmAsks times in all, and
// then gives the default. Fails as readLine does: end of input is no answer.
Result<Answer> confirmPrompt(Console& console, std::string_view prompt, Answer defaultAnswer);

// The decision for one trimmed answer text, as confirmPrompt makes it.
Answer decideAnswer(std::string_view answer, Answer defaultAnswer);

}  // namespace keepctl
