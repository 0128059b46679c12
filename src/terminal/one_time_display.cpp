#include "terminal/one_time_display.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <optional>
#include <streambuf>

#include "terminal/banner.hpp"
#include "terminal/clipboard.hpp"
#include "terminal/prompts.hpp"
#include "terminal/signal_warning.hpp"
#include "util/control_chars.hpp"
#include "util/strings.hpp"
#include "util/unique_fd.hpp"

namespace keepctl {
namespace {

constexpr std::string_view kEraseLine = "\x1b[A\x1b[2K";

// Two spaces and 40 light horizontal lines.
std::string ruleLine() {
  std::string rule = "  ";
  for (int i = 0; i < 40; ++i) rule += "\u2500";
  return rule;
}

// Clears the terminal's scrollback (xterm and most emulators since).
constexpr std::string_view kClearScrollback = "\x1b[3J";

struct TerminalSize {
  int columns = 0;
  int rows = 0;
};

// The terminal's size now; zeros when unknown.
TerminalSize sizeOf(int fd) {
  winsize size{};
  if (fd < 0 || ::ioctl(fd, TIOCGWINSZ, &size) != 0) return {};
  return {size.ws_col, size.ws_row};
}

void printClipboardNotice(std::ostream& out, std::string_view label) {
  out << "  " << label << " copied to clipboard.\n";
  out << "  Paste it now, then copy something else to clear.\n";
  out.flush();
}

constexpr std::string_view kClipboardFallBack = "  Clipboard unavailable \u2014 falling back to terminal display.\n";

// The secret between two rules; four lines.
void printSecretBlock(std::ostream& out, std::string_view label, const Secret& secret) {
  const std::string rule = ruleLine();
  out << "  " << label << ":\n" << rule << '\n';
  out << "  " << secret.view() << '\n';
  out << rule << '\n';
  out.flush();
}

}  // namespace

void clearLines(Console& console, int count) {
  for (int i = 0; i < count; ++i) console.out() << kEraseLine;
  console.flush();
}

int displaySecret(Console& console, std::string_view label, const Secret& secret, Delivery delivery,
                  std::chrono::milliseconds clipboardTimeout) {
  int lines = 0;
  if (delivery == Delivery::Clipboard) {
    console.flush();
    if (toClipboard(secret.view(), clipboardTimeout)) {
      printClipboardNotice(console.out(), label);
      return 2;
    }
    console.out() << kClipboardFallBack;
    lines = 1;
  }
  printSecretBlock(console.out(), label, secret);
  return lines + 4;
}

// Passes every byte on at once, to the console's stream or to the terminal,
// and tallies it; keeps no buffer of its own, since the bytes are secrets.
class OneTimeDisplay::Sink : public std::streambuf {
 public:
  Sink(std::ostream* stream, int fd, RowTally& tally) : stream_(stream), fd_(fd), tally_(tally) {}

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    xsputn(&byte, 1);
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    const std::string_view text(s, static_cast<std::size_t>(n));
    tally_.feed(text);
    if (stream_ != nullptr) {
      stream_->write(s, n);
    } else {
      writeAll(fd_, text);
    }
    return n;
  }
  int sync() override {
    if (stream_ != nullptr) stream_->flush();
    return 0;
  }

 private:
  std::ostream* stream_;
  int fd_;
  RowTally& tally_;
};

namespace {

// The controlling terminal opened for a display, or -1.
int openControllingTerminal(const ConsoleTerminal& terminal) {
  if (terminal.controllingTerminal.empty() || terminal.toStandardOutput) return -1;
  const int tty = ::open(terminal.controllingTerminal.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty >= 0 && ::isatty(tty) == 0) {
    ::close(tty);
    return -1;
  }
  return tty;
}

}  // namespace

Result<> checkOneTimeDisplay(const Console& console, std::string_view what) {
  const ConsoleTerminal& terminal = console.terminal();
  if (terminal.toStandardOutput || terminal.outputFd < 0 || ::isatty(terminal.outputFd) != 0) return {};
  if (const int tty = openControllingTerminal(terminal); tty >= 0) {
    ::close(tty);
    return {};
  }
  return failf("no terminal to show the {} on: run this in a terminal, or pass {} to write them to standard output",
               what, kCredentialsToStdoutFlag);
}

OneTimeDisplay::OneTimeDisplay(Console& console, std::string_view what)
    : console_(console), what_(what), stream_(nullptr) {
  const ConsoleTerminal& terminal = console.terminal();
  fd_ = terminal.outputFd;
  if (fd_ >= 0 && ::isatty(fd_) == 0) {
    const int tty = terminal.controllingTerminal.empty() || terminal.toStandardOutput
                        ? -1
                        : ::open(terminal.controllingTerminal.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty >= 0 && ::isatty(tty) != 0) {
      target_ = DisplayTarget::ControllingTerminal;
      fd_ = tty;
      ownsFd_ = true;
    } else {
      if (tty >= 0) ::close(tty);
      target_ = DisplayTarget::Unerasable;
    }
  }
  if (target_ == DisplayTarget::ControllingTerminal) {
    sink_ = std::make_unique<Sink>(nullptr, fd_, tally_);
  } else {
    sink_ = std::make_unique<Sink>(&console.out(), -1, tally_);
  }
  stream_.rdbuf(sink_.get());
}

OneTimeDisplay::~OneTimeDisplay() {
  stream_.flush();
  // Released while fd_ is still open: a signal kept back is noted there.
  hold_.reset();
  if (ownsFd_) ::close(fd_);
}

void OneTimeDisplay::announce() {
  if (announced_) return;
  announced_ = true;
  if (target_ == DisplayTarget::ControllingTerminal) {
    console_.print("  [{} shown on the terminal only, not written to standard output]\n", what_);
    console_.flush();
  } else if (target_ == DisplayTarget::Unerasable) {
    console_.err() << "  Warning: no terminal to show the " << what_
                   << " on: they go to standard output and cannot be erased from it.\n";
    console_.err().flush();
  }
}

void OneTimeDisplay::markErasable() {
  stream_.flush();
  tally_.reset();
}

void OneTimeDisplay::holdSignals(std::string_view cut, std::chrono::milliseconds bound) {
  if (hold_) {
    hold_->setCut(cut);
    return;
  }
  // The note is written past both streams: what they hold goes first.
  stream_.flush();
  console_.flush();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(bound);
  const std::string within =
      seconds == bound ? fmt::format("{} s", seconds.count()) : fmt::format("{} ms", bound.count());
  // Says why the process goes on for now.
  hold_.emplace(fd_, fmt::format("\n  Stopping once the server's answer is shown (within {}).\n", within), cut, bound);
}

int OneTimeDisplay::showSecret(std::string_view label, const Secret& secret, Delivery delivery,
                               std::chrono::milliseconds clipboardTimeout) {
  // An operator who gives up on a hanging clipboard program still gets the
  // secret (the fall-back display), and then the warning of ask().
  if (!hold_) hold_.emplace(fd_, "", "", std::chrono::milliseconds(0));
  int lines = 0;
  if (delivery == Delivery::Clipboard) {
    console_.flush();
    stream_.flush();
    if (toClipboard(secret.view(), clipboardTimeout)) {
      printClipboardNotice(stream_, label);
      return 2;
    }
    stream_ << kClipboardFallBack;
    lines = 1;
  }
  announce();
  printSecretBlock(stream_, label, secret);
  return lines + 4;
}

Result<std::string> OneTimeDisplay::ask(std::string_view prompt, std::string_view signalWarning) {
  std::string answer;
  std::optional<Error> unanswered;
  {
    // Before the question: on a slow or stopped terminal writing it can take
    // a while, and the secret is already on the screen.
    SignalWarning warning(fd_, signalWarning);
    stream_ << prompt;
    stream_.flush();
    console_.flush();
    // A signal held back during the hand-off meets the warning now.
    hold_.reset();
    Secret read;
    switch (console_.input().readLine(read, kMaxLineBytes)) {
      case LineReader::Status::Line: answer = std::string(trimSpace(read.view())); break;
      case LineReader::Status::EndOfInput:
        if (!read.empty()) {
          answer = std::string(trimSpace(read.view()));
        } else {
          unanswered = noAnswer(prompt, "end of input");
        }
        break;
      case LineReader::Status::TooLong: break;
      case LineReader::Status::ReadError:
        unanswered = noAnswer(prompt, systemError(console_.input().lastError()).message());
        break;
    }
  }
  if (unanswered) {
    // Nothing echoed a line end: end the question's line here.
    if (target_ != DisplayTarget::Unerasable && fd_ >= 0) {
      stream_ << '\n';
    } else {
      tally_.feed("\n");
    }
    stream_.flush();
    return std::unexpected(std::move(*unanswered));
  }
  if (::isatty(console_.input().fd()) != 0) {
    // The terminal echoed the answer and the line end.
    tally_.feed(answer);
    tally_.feed("\n");
  } else if (target_ != DisplayTarget::Unerasable && fd_ >= 0) {
    // Nothing was echoed: end the question's line ourselves.
    stream_ << '\n';
  } else {
    tally_.feed("\n");
  }
  stream_.flush();
  return answer;
}

bool OneTimeDisplay::erase() {
  if (target_ == DisplayTarget::Unerasable || !console_.terminal().cursorMoves) return false;
  stream_.flush();
  const TerminalSize size = sizeOf(fd_);
  const int rows = tally_.rows(size.columns);
  std::string sequence;
  for (int i = 0; i < rows; ++i) sequence += kEraseLine;
  // Rows above the screen's top are out of reach of cursor moves.
  if (size.rows > 0 && rows >= size.rows) sequence += kClearScrollback;
  stream_ << sequence;
  stream_.flush();
  tally_.reset();
  return true;
}

void OneTimeDisplay::eraseAndSay(std::string_view cleared) {
  if (erase()) {
    line(cleared);
  } else if (target_ != DisplayTarget::Unerasable) {
    line("  [the screen could not be cleared: this terminal cannot move its cursor.");
    line("   Clear the screen and its scrollback yourself now.]");
  }
}

void showTokenFrame(OneTimeDisplay& display, std::string_view label, const Secret& token, std::string_view advice) {
  display.line();
  FramedBox box(display.out(), kCredentialsColumns);
  box.top();
  // The border stays; the rest goes once saved.
  display.markErasable();
  box.row(kOneTokenTitle);
  box.separator();
  box.blank();
  writeEscaped(box.openRow(label), token.view());
  display.out() << '\n';
  box.blank();
  box.bottom();
  display.line();
  display.line(advice);
  display.line();
}

}  // namespace keepctl
