/*
 * Shows a secret once, through a clipboard program or as a block on the console, and erases
 * printed lines again. When the clipboard is asked for, displaySecret tries toClipboard first and
 * falls through to the block if that fails. The count it returns can be passed to clearLines,
 * provided nothing was printed in between and no line wrapped.
 */
#include "terminal/delivery.hpp"

#include <array>
#include <initializer_list>

#include "util/process.hpp"

namespace keepctl {
namespace {

struct ClipboardProgram {
  const char* name;
  std::initializer_list<const char*> args;
};

// Tried in this order; only PATH decides, not the display server in use.
constexpr std::array<ClipboardProgram, 4> kClipboardPrograms = {{
    {"wl-copy", {}},
    {"xclip", {"-selection", "clipboard"}},
    {"xsel", {"--clipboard", "--input"}},
    {"pbcopy", {}},
}};

constexpr std::chrono::seconds kClipboardTimeout{10};

// Moves the cursor up one line, then clears that whole line, so erasing has to start with the
// cursor on the line just below the output.
constexpr std::string_view kEraseLine = "\x1b[A\x1b[2K";

// Two spaces and 40 light horizontal lines.
std::string ruleLine() {
  std::string rule = "  ";
  for (int i = 0; i < 40; ++i) rule += "\u2500";
  return rule;
}

}  // namespace

void clearLines(Console& console, int count) {
  for (int i = 0; i < count; ++i) console.out() << kEraseLine;
  console.flush();
}

Result<> toClipboard(std::string_view text) { return toClipboard(text, kClipboardTimeout); }

Result<> toClipboard(std::string_view text, std::chrono::milliseconds timeout) {
  for (const ClipboardProgram& program : kClipboardPrograms) {
    std::string path = findInPath(program.name);
    if (path.empty()) continue;
    ProcessOptions command;
    command.argv.push_back(std::move(path));
    for (const char* arg : program.args) command.argv.emplace_back(arg);
    // The text reaches the program on its standard input only.
    command.input.emplace(text);
    command.stdoutMode = Stream::Discard;
    command.stderrMode = Stream::Discard;
    command.timeout = timeout;
    auto run = runChecked(command);
    // Comes before the error return, so a failed run leaves no unwiped input here either.
    wipeString(*command.input);
    if (!run) return std::unexpected(run.error());
    return {};
  }
  return fail("no clipboard utility found (install xclip, xsel, or wl-copy)");
}

void clearClipboard() { (void)toClipboard(""); }

int displaySecret(Console& console, std::string_view label, const Secret& secret, Delivery delivery) {
  int lines = 0;
  if (delivery == Delivery::Clipboard) {
    // Pushes out earlier output first, since the clipboard program may then hold things up for as
    // long as 10 seconds.
    console.flush();
    if (toClipboard(secret.view())) {
      console.print("  {} copied to clipboard.\n", label);
      console.line("  Paste it now, then copy something else to clear.");
      console.flush();
      return 2;
    }
    console.line("  Clipboard unavailable \u2014 falling back to terminal display.");
    // The fall-back notice takes a line of its own: with the block's four, the result is 5.
    lines = 1;
  }
  const std::string rule = ruleLine();
  console.print("  {}:\n", label);
  console.line(rule);
  console.out() << "  " << secret.view() << '\n';
  console.line(rule);
  console.flush();
  return lines + 4;
}

}  // namespace keepctl
