#pragma once
// A secret shown once, on the terminal or the clipboard, and erased from the
// terminal again once the operator has saved it.

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "terminal/console.hpp"
#include "terminal/row_tally.hpp"
#include "terminal/signal_warning.hpp"
#include "util/error.hpp"
#include "util/secret.hpp"

namespace keepctl {

enum class Delivery { Terminal, Clipboard };

// Erases count lines above the cursor (ESC[A ESC[2K each); nothing for count <= 0.
void clearLines(Console& console, int count);

// Shows the secret once (on the clipboard when asked and possible, the program
// bounded by clipboardTimeout, else between two rules) and returns the number
// of lines printed: 2, 4, or 5 after a clipboard fall-back.
int displaySecret(Console& console, std::string_view label, const Secret& secret, Delivery delivery,
                  std::chrono::milliseconds clipboardTimeout);

// Where a one-time display goes.
enum class DisplayTarget {
  Terminal,             // standard output, a terminal: shown and erased there
  ControllingTerminal,  // standard output is not a terminal: shown and erased on the controlling one
  Unerasable,           // no terminal at all: written to standard output, never erased
};

// The flag that sends one-time secrets to standard output when no terminal can show them.
inline constexpr std::string_view kCredentialsToStdoutFlag = "--credentials-to-stdout";

// Before a step that makes a one-time secret: succeeds when a one-time
// display would reach a terminal (standard output is one, or the controlling
// terminal opens) or the operator chose standard output. Otherwise fails,
// before anything changes, with "no terminal to show the <what> on: run this
// in a terminal, or pass --credentials-to-stdout to write them to standard
// output".
Result<> checkOneTimeDisplay(const Console& console, std::string_view what);

// A secret shown once and taken away again. Standard output takes it when it
// is a terminal, else the controlling terminal, else standard output without
// erasing. Counts the terminal rows written after markErasable(), asks the
// saved-question with a warning printed if a signal ends the process at it,
// and erases those rows (and the scrollback when some of them scrolled off).
class OneTimeDisplay {
 public:
  // `what` names the secret in the notes about where it went ("credentials").
  OneTimeDisplay(Console& console, std::string_view what);
  OneTimeDisplay(const OneTimeDisplay&) = delete;
  OneTimeDisplay& operator=(const OneTimeDisplay&) = delete;
  ~OneTimeDisplay();

  DisplayTarget target() const { return target_; }
  // The stream the display is written to.
  std::ostream& out() { return stream_; }
  void line(std::string_view text = {}) { stream_ << text << '\n'; }
  template <class... Args>
  void print(fmt::format_string<Args...> format, Args&&... args) {
    stream_ << fmt::format(format, std::forward<Args>(args)...);
  }

  // Says once where the secret goes: a line on standard output when that is
  // the controlling terminal, a warning on standard error when nothing can
  // be erased; nothing when standard output is a terminal.
  void announce();
  // What is written from now on, up to the answered question, is erased by erase().
  void markErasable();
  // From now until ask() has put its warning up, SIGINT, SIGTERM, SIGHUP and
  // SIGQUIT wait, so that a change the caller is about to make on a server
  // is shown before the process ends. One that comes is noted on the
  // display; should the wait last `bound` past it, `cut` is written there
  // instead and the process ends by that signal then. Called again, only
  // `cut` changes (as what may be lost changes).
  void holdSignals(std::string_view cut, std::chrono::milliseconds bound);
  // Shows the secret as displaySecret does, announcing it only when it
  // reaches the terminal; the same line count. A signal from here on waits
  // until ask() can warn about it (as after holdSignals(), without a bound
  // unless one was set there), so that a secret the caller has already put
  // in place elsewhere is always handed over first.
  int showSecret(std::string_view label, const Secret& secret, Delivery delivery,
                 std::chrono::milliseconds clipboardTimeout);
  // Asks the question here and returns the trimmed answer from the console's
  // input. Should SIGINT, SIGTERM, SIGHUP or SIGQUIT arrive meanwhile, the
  // warning is written here and the process then ends by that signal. End of
  // input is no answer: fails with no answer to "<question>": end of input
  // (the caller must then neither erase nor claim it did).
  Result<std::string> ask(std::string_view prompt, std::string_view signalWarning);
  // Erases what was written since markErasable() when the display is on a
  // terminal that can move its cursor; true when it was erased.
  bool erase();
  // Erases as erase() does and then writes `cleared`. On a terminal that
  // cannot erase (TERM=dumb) says instead that the screen could not be
  // cleared and asks the operator to clear it; on no terminal, nothing.
  void eraseAndSay(std::string_view cleared);

 private:
  class Sink;

  Console& console_;
  std::string what_;
  DisplayTarget target_ = DisplayTarget::Terminal;
  int fd_ = -1;          // the display's terminal (or standard output); -1 when unknown
  bool ownsFd_ = false;  // the controlling terminal, opened here
  bool announced_ = false;
  RowTally tally_;
  std::unique_ptr<Sink> sink_;
  std::ostream stream_;
  std::optional<SignalHold> hold_;  // from holdSignals() or showSecret() to ask()
};

// The title row of a frame that shows one token.
inline constexpr std::string_view kOneTokenTitle = "  SAVE THIS NOW — IT WILL NEVER BE SHOWN AGAIN              ";

// Writes a blank line, then a credentials frame holding token after label
// (streamed straight out, escaped, never formatted into a temporary); all but
// the frame's top border is marked erasable. Then a blank line, advice and a
// blank line. Never fails.
void showTokenFrame(OneTimeDisplay& display, std::string_view label, const Secret& token, std::string_view advice);

}  // namespace keepctl
