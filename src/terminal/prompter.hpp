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

  // A visible answer that is not secret (a name, a path, a choice), trimmed;
  // readLine's rules. Never fails.
  virtual std::string line(std::string_view prompt) = 0;

  // A visible answer that may be a secret, trimmed in wiping memory;
  // readSecretLine's rules. Never fails.
  virtual Secret secretLine(std::string_view prompt) = 0;

  // An answer typed with echo off; readHidden's rules. Fails as readHidden does.
  virtual Result<Secret> hidden(std::string_view prompt) = 0;

  // Yes or no, with the default for an empty answer; confirmPrompt's rules.
  // Never fails.
  virtual Answer confirm(std::string_view prompt, Answer defaultAnswer) = 0;
};

// Questions asked on the console, answered on its input.
class ConsolePrompter final : public Prompter {
 public:
  explicit ConsolePrompter(Console& console) : console_(console) {}

  std::string line(std::string_view prompt) override { return readLine(console_, prompt); }
  Secret secretLine(std::string_view prompt) override { return readSecretLine(console_, prompt); }
  Result<Secret> hidden(std::string_view prompt) override { return readHidden(console_, prompt); }
  Answer confirm(std::string_view prompt, Answer defaultAnswer) override {
    return confirmPrompt(console_, prompt, defaultAnswer);
  }

 private:
  Console& console_;
};

}  // namespace keepctl
