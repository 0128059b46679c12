// Test driver: runs one terminal operation the way keepctl does at start-up,
// and prints its outcome in a form the end-to-end tests can match.
//
//   prompt_driver hidden PROMPT         HIDDEN-HEX:<hex of the answer> | HIDDEN-ERROR:<message>
//   prompt_driver line PROMPT...        LINE:<quoted answer> for each prompt, or
//                                       LINE-ERROR:<message> and exit 1
//   prompt_driver confirm y|n PROMPT    CONFIRM:yes | CONFIRM:no | CONFIRM-ERROR:<message>
//   prompt_driver mixed                 a visible, a hidden and a visible prompt in turn
//   prompt_driver display LABEL terminal|clipboard
//                                       shows a fixed test value, asks "  Saved? [y/N] ",
//                                       then erases the display and the prompt line
//
// Every mode first prints "PID:<pid>" so a test can signal it.

#include <unistd.h>

#include <csignal>
#include <iostream>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "session/bounds.hpp"
#include "terminal/console.hpp"
#include "terminal/hardening.hpp"
#include "terminal/one_time_display.hpp"
#include "terminal/prompts.hpp"
#include "util/strings.hpp"

namespace {

using namespace keepctl;

// A value that only exists in this driver; tests look for it on the screen.
constexpr std::string_view kDisplayedValue = "drv-shown-once-5e1f";

std::string hex(std::string_view text) {
  std::string out;
  for (unsigned char c : text) out += fmt::format("{:02x}", c);
  return out;
}

int usage() {
  std::cerr << "usage: prompt_driver hidden|line|confirm|mixed|display ...\n";
  return 2;
}

int hidden(Console& console, std::string_view prompt) {
  auto answer = readHidden(console, prompt);
  if (!answer) {
    console.line("HIDDEN-ERROR:" + answer.error().message());
    return 1;
  }
  console.line("HIDDEN-HEX:" + hex(answer->view()));
  return 0;
}

// Prints the answer; false (after printing the error) when there was none.
bool line(Console& console, std::string_view prompt) {
  auto answer = readLine(console, prompt);
  console.line(answer ? "LINE:" + quoteText(*answer) : "LINE-ERROR:" + answer.error().message());
  return answer.has_value();
}

int display(Console& console, std::string_view label, std::string_view where) {
  const Delivery delivery = where == "clipboard" ? Delivery::Clipboard : Delivery::Terminal;
  console.line("ABOVE-THE-DISPLAY");
  const int lines = displaySecret(console, label, Secret(kDisplayedValue), delivery, Bounds{}.clipboard);
  (void)readLine(console, "  Saved? [y/N] ");
  // The display, and the prompt line the operator answered.
  clearLines(console, lines + 1);
  console.line(fmt::format("DISPLAYED-LINES:{}", lines));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  hardenProcess();
  std::signal(SIGPIPE, SIG_IGN);
  Console console(STDIN_FILENO, std::cout, std::cerr);
  console.line(fmt::format("PID:{}", ::getpid()));
  console.flush();

  if (argc < 2) return usage();
  const std::string_view mode = argv[1];
  int status = 0;
  if (mode == "hidden" && argc == 3) {
    status = hidden(console, argv[2]);
  } else if (mode == "line") {
    for (int i = 2; i < argc && status == 0; ++i) status = line(console, argv[i]) ? 0 : 1;
  } else if (mode == "confirm" && argc == 4) {
    const Answer fallback = std::string_view(argv[2]) == "y" ? Answer::Yes : Answer::No;
    const auto answer = confirmPrompt(console, argv[3], fallback);
    if (!answer) {
      console.line("CONFIRM-ERROR:" + answer.error().message());
      status = 1;
    } else {
      console.line(*answer == Answer::Yes ? "CONFIRM:yes" : "CONFIRM:no");
    }
  } else if (mode == "mixed") {
    (void)line(console, "Visible: ");
    status = hidden(console, "Hidden: ");
    (void)line(console, "Again: ");
  } else if (mode == "display" && argc == 4) {
    status = display(console, argv[2], argv[3]);
  } else {
    return usage();
  }
  console.flush();
  return status;
}
