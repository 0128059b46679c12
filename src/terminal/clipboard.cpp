/*
 * Walks a fixed table of programs, runs the first one that PATH has and turns its outcome into a
 * Result; clearing takes the same path with an empty text.
 */
#include "terminal/clipboard.hpp"

#include <array>
#include <initializer_list>
#include <string>

#include "util/process.hpp"
#include "util/secret.hpp"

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

}  // namespace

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
    // Wiped before the result is looked at, so this copy of the text goes on failure as well as on
    // success.
    wipeString(*command.input);
    // A program that was found but failed ends the search: when wl-copy fails, xclip is not tried.
    if (!run) return std::unexpected(run.error());
    return {};
  }
  return fail("no clipboard utility found (install xclip, xsel, or wl-copy)");
}

bool clearClipboard(std::chrono::milliseconds timeout) { return toClipboard("", timeout).has_value(); }

}  // namespace keepctl
