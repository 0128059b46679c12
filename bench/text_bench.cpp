// Text helpers run on every prompt answer, every .env line and every error message.
#include <benchmark/benchmark.h>

#include <string>

#include "util/paths.hpp"
#include "util/strings.hpp"

namespace {

// Times the text helpers on fixed inputs chosen to reach their less simple cases, each built
// before the timed loop.
void BM_TrimSpace(benchmark::State& state) {
  // The outermost spaces, U+3000 and U+00A0, are not ASCII, so a byte-wise ASCII trim would stop
  // at once.
  std::string text = "\u3000  \t some answer typed by the operator \t \u00a0";
  for (auto _ : state) benchmark::DoNotOptimize(keepctl::trimSpace(text));
}
BENCHMARK(BM_TrimSpace);

void BM_ToLower(benchmark::State& state) {
  std::string text(static_cast<std::size_t>(state.range(0)), 'A');
  text += "ÄÖÜ-Straße";
  for (auto _ : state) benchmark::DoNotOptimize(keepctl::toLower(text));
  // Counts the non-ASCII tail too, so Arg(16) processes more than 16 bytes per iteration.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ToLower)->Arg(16)->Arg(4096);

void BM_QuoteText(benchmark::State& state) {
  // The space after \x01 ends the escape; without it the c of control would be read as a hex
  // digit.
  std::string text = "unknown \"command\"\twith\x01 control and ünïcode";
  for (auto _ : state) benchmark::DoNotOptimize(keepctl::quoteText(text));
}
BENCHMARK(BM_QuoteText);

void BM_CleanPath(benchmark::State& state) {
  std::string path = "/srv//stacks/./openbao-dev/../openbao-prod/config/";
  for (auto _ : state) benchmark::DoNotOptimize(keepctl::cleanPath(path));
}
BENCHMARK(BM_CleanPath);

}  // namespace
