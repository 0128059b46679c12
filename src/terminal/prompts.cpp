#include "terminal/prompts.hpp"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <cerrno>

#include <array>

#include <fmt/format.h>

#include "terminal/echo_off.hpp"
#include "util/strings.hpp"

namespace keepctl {

std::string questionOf(std::string_view prompt) {
  std::string_view question = trimSpace(prompt);
  if (question.ends_with(':')) question = trimSpace(question.substr(0, question.size() - 1));
  if (question.ends_with(']')) {
    if (const std::size_t open = question.rfind('['); open != std::string_view::npos && open > 0) {
      question = trimSpace(question.substr(0, open));
    }
  }
  return std::string(question);
}

Error noAnswer(std::string_view prompt, std::string_view why) {
  return Error(fmt::format("no answer to {}: {}", quoteText(questionOf(prompt)), why), ErrorKind::NoAnswer);
}

Result<Secret> readSecretLine(Console& console, std::string_view prompt) {
  std::ostream& ask = console.questions();
  ask << prompt;
  ask.flush();
  Secret line;
  switch (console.input().readLine(line, kMaxLineBytes)) {
    case LineReader::Status::EndOfInput:
      if (line.empty()) {
        // Nothing echoed a line end: end the prompt's line before the error.
        ask << '\n';
        ask.flush();
        return std::unexpected(noAnswer(prompt, "end of input"));
      }
      [[fallthrough]];
    case LineReader::Status::Line:
      // Moved down in place: trimming leaves no copy of the answer behind.
      line.assign(trimSpace(line.view()));
      return line;
    case LineReader::Status::TooLong:
      // Never an empty answer: that would take the default ("yes" for some).
      line.wipe();
      return std::unexpected(noAnswer(prompt, fmt::format("the answer is longer than {} bytes", kMaxLineBytes)));
    case LineReader::Status::ReadError: break;
  }
  line.wipe();
  ask << '\n';
  ask.flush();
  return std::unexpected(noAnswer(prompt, systemError(console.input().lastError()).message()));
}

Result<std::string> readLine(Console& console, std::string_view prompt) {
  auto answer = TRY(readSecretLine(console, prompt));
  return std::string(answer.view());
}

Result<Secret> readHidden(Console& console, std::string_view prompt) {
  LineReader& input = console.input();
  EchoOff echoOff;
  // Echo goes off before the prompt appears, so nothing typed after it shows.
  auto started = echoOff.start(input.fd());
  std::ostream& ask = console.questions();
  ask << prompt;
  ask.flush();
  if (!started) {
    ask << '\n';
    ask.flush();
    return std::unexpected(started.error());
  }

  Secret answer;
  const LineReader::Status status = input.readLine(answer, kMaxLineBytes);
  echoOff.restore();
  // Enter was not echoed: end the prompt's line ourselves.
  ask << '\n';
  ask.flush();

  switch (status) {
    case LineReader::Status::Line: return answer;
    case LineReader::Status::EndOfInput:
      if (!answer.empty()) return answer;
      return std::unexpected(noAnswer(prompt, "end of input"));
    case LineReader::Status::TooLong: return fail("input line too long");
    case LineReader::Status::ReadError: break;
  }
  return std::unexpected(systemError(input.lastError()));
}

Result<> HiddenLines::start() {
  const int fd = console_.input().fd();
  if (::isatty(fd) == 0) return {};
  TRY(echoOff_.start(fd));
  terminal_ = true;
  return {};
}

LineReader::Status HiddenLines::next(std::string_view prompt, Secret& line) {
  console_.out() << prompt;
  console_.flush();
  return console_.input().readLine(line, kMaxLineBytes);
}

bool HiddenLines::morePending() const {
  // Long enough for the next piece of one paste, too short for a person to notice.
  constexpr int kPasteGapMs = 100;
  if (!terminal_) return false;
  if (console_.input().hasBuffered()) return true;
  // In line mode both count only complete lines, so a half-typed one does not.
  int waiting = 0;
  if (::ioctl(console_.input().fd(), FIONREAD, &waiting) == 0 && waiting > 0) return true;
  pollfd input{.fd = console_.input().fd(), .events = POLLIN, .revents = 0};
  int ready;
  do {
    ready = ::poll(&input, 1, kPasteGapMs);
  } while (ready < 0 && errno == EINTR);
  return ready > 0 && (input.revents & POLLIN) != 0;
}

Answer decideAnswer(std::string_view answer, Answer defaultAnswer) {
  static constexpr std::array<std::string_view, 4> kYes = {"y", "yes", "1", "true"};
  static constexpr std::array<std::string_view, 4> kNo = {"n", "no", "0", "false"};
  const std::string word = toLower(trimSpace(answer));
  if (word.empty()) return defaultAnswer;
  for (std::string_view yes : kYes) {
    if (word == yes) return Answer::Yes;
  }
  for (std::string_view no : kNo) {
    if (word == no) return Answer::No;
  }
  return defaultAnswer;
}

Result<Answer> confirmPrompt(Console& console, std::string_view prompt, Answer defaultAnswer) {
  // A stray word or a pasted URL is no answer: taking it as the default
  // would also shift every later question by one.
  for (int asked = 1;; ++asked) {
    auto answer = TRY(readLine(console, prompt));
    const std::string word = toLower(trimSpace(answer));
    if (word.empty() || asked == kConfirmAsks || decideAnswer(word, Answer::Yes) == decideAnswer(word, Answer::No)) {
      return decideAnswer(word, defaultAnswer);
    }
    console.questions() << "  Please answer y or n (Enter takes the default).\n";
  }
}

}  // namespace keepctl
