// Placeholder until the terminal is implemented.
#include "terminal/console.hpp"
#include "terminal/delivery.hpp"
#include "terminal/hardening.hpp"
#include "terminal/prompts.hpp"
namespace keepctl {
// Leaves the string untouched and reports end of input on the first call, so a loop that reads
// until then stops at once.
LineReader::Status LineReader::readLine(std::string&, std::size_t) { return Status::EndOfInput; }
std::string readLine(Console& c, std::string_view prompt) { c.out() << prompt; return {}; }
Result<Secret> readHidden(Console& c, std::string_view prompt) { c.out() << prompt << '\n'; return fail("not available yet"); }
Answer decideAnswer(std::string_view, Answer d) { return d; }
// Reads no input: the prompt is written and d comes straight back, so the caller's default decides
// the outcome.
Answer confirmPrompt(Console& c, std::string_view prompt, Answer d) { c.out() << prompt; return d; }
void clearLines(Console&, int) {}
Result<> toClipboard(std::string_view) { return fail("not available yet"); }
void clearClipboard() {}
int displaySecret(Console&, std::string_view, const Secret&, Delivery) { return 0; }
void hardenProcess() {}
}  // namespace keepctl
