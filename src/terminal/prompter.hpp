#pragma once
// The questions a workflow asks, behind one interface, so that the rules for
// answering them (what a terminal, end of input or a script may answer)
// live in one place.

#include <string>
#include <string_view>

#include "terminal/console.hpp"
#include "terminal/prompts.hpp"
#include "util/error.hpp"
#include "util/secret.hpp"

namespace keepctl {

class Prompter {
 public:
  virtual ~Prompter() = default;

  // Every question fails when it meets end of input (or a read error) instead
  // of an answer: a closed input is never taken for the default, and the
  // error names the question. An empty line still takes the default.

  // A visible answer that is not secret (a name, a path, a choice), trimmed;
  // readLine's rules.
  virtual Result<std::string> line(std::string_view prompt) = 0;

  // A visible answer that may be a secret, trimmed in wiping memory;
  // readSecretLine's rules.
  virtual Result<Secret> secretLine(std::string_view prompt) = 0;

  // An answer typed with echo off; readHidden's rules.
  virtual Result<Secret> hidden(std::string_view prompt) = 0;

  // Yes or no, with the default for an empty answer; confirmPrompt's rules.
  virtual Result<Answer> confirm(std::string_view prompt, Answer defaultAnswer) = 0;
};

// Questions asked on the console, answered on its input.
class ConsolePrompter final : public Prompter {
 public:
  explicit ConsolePrompter(Console& console) : console_(console) {}

  Result<std::string> line(std::string_view prompt) override { return readLine(console_, prompt); }
  Result<Secret> secretLine(std::string_view prompt) override { return readSecretLine(console_, prompt); }
  Result<Secret> hidden(std::string_view prompt) override { return readHidden(console_, prompt); }
  Result<Answer> confirm(std::string_view prompt, Answer defaultAnswer) override {
    return confirmPrompt(console_, prompt, defaultAnswer);
  }

 private:
  Console& console_;
};

}  // namespace keepctl
