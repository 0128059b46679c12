#pragma once
// The questions a workflow asks, behind one interface, so that the rules for
// answering them (what a terminal, end of input or a script may answer)
// live in one place.

#include <memory>
#include <ostream>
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

  // True when an operator answers on a terminal; false for a script's
  // answers on standard input.
  virtual bool interactive() const { return false; }
};

// Questions asked on the console, answered on its input: the rules both
// prompters share. What differs is where a question is written.
class ConsolePrompter : public Prompter {
 public:
  explicit ConsolePrompter(Console& console) : console_(console) {}

  Result<std::string> line(std::string_view prompt) override {
    Asking asking(*this);
    return readLine(console_, prompt);
  }
  Result<Secret> secretLine(std::string_view prompt) override {
    Asking asking(*this);
    return readSecretLine(console_, prompt);
  }
  Result<Secret> hidden(std::string_view prompt) override {
    Asking asking(*this);
    return readHidden(console_, prompt);
  }
  Result<Answer> confirm(std::string_view prompt, Answer defaultAnswer) override {
    Asking asking(*this);
    return confirmPrompt(console_, prompt, defaultAnswer);
  }

 protected:
  // The stream a question goes to; nullptr for standard output.
  virtual std::ostream* questionStream() { return nullptr; }
  Console& console_;

 private:
  // Points the console's questions at questionStream() for one question.
  class Asking {
   public:
    explicit Asking(ConsolePrompter& prompter) : console_(prompter.console_) {
      std::ostream* stream = prompter.questionStream();
      // What was printed before the question shows before it.
      if (stream != nullptr) console_.flush();
      console_.askOn(stream);
    }
    Asking(const Asking&) = delete;
    Asking& operator=(const Asking&) = delete;
    ~Asking() { console_.askOn(nullptr); }

   private:
    Console& console_;
  };
};

// No terminal to ask on (standard input is a file or a pipe, as in a
// script): questions go to standard output, answers come from standard
// input, and end of input fails the question. Hidden answers need a terminal.
class ScriptPrompter : public ConsolePrompter {
 public:
  using ConsolePrompter::ConsolePrompter;
};

// Standard input is a terminal: the operator answers there, so questions
// are written where the operator sees them: standard output when it is a
// terminal, else the controlling terminal (standard output may go to a file
// or a pipe), else standard error.
class TerminalPrompter final : public ConsolePrompter {
 public:
  explicit TerminalPrompter(Console& console);
  TerminalPrompter(const TerminalPrompter&) = delete;
  TerminalPrompter& operator=(const TerminalPrompter&) = delete;
  ~TerminalPrompter() override;
  bool interactive() const override { return true; }

 protected:
  std::ostream* questionStream() override;

 private:
  class TerminalStream;
  std::unique_ptr<TerminalStream> terminal_;
  bool opened_ = false;
};

// The prompter for this console: TerminalPrompter when its input is a
// terminal, else ScriptPrompter.
std::unique_ptr<Prompter> makePrompter(Console& console);

}  // namespace keepctl
