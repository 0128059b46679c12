// Input that grows with the operator's data: .env files, stack folders and
// server answers.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "server/api.hpp"
#include "session/example_envs.hpp"
#include "util/env_file.hpp"
#include "workspace/stacks.hpp"

namespace {

// Times the env parser, the readers of server answers and the stack scan with Google Benchmark.
// Each function builds its input before the state loop, so only the parsing or scanning is timed,
// and DoNotOptimize keeps the unused results from being optimised away. Where Arg gives a size, it
// arrives as state.range(0) and the function runs once per size, showing how cost grows.
void BM_ParseEnvLines(benchmark::State& state) {
  std::string text;
  for (int i = 0; i < state.range(0); ++i) {
    text += fmt::format("# section {}\nVARIABLE_{}=\"value-{}-with some text\"\n\n", i, i, i);
  }
  for (auto _ : state) benchmark::DoNotOptimize(keepctl::parseEnvLines(text));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseEnvLines)->Arg(10)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_ParseExampleCatalogue(benchmark::State& state) {
  auto files = keepctl::embeddedExampleEnvs();
  for (auto _ : state) {
    // One iteration parses the whole catalogue, so the reported time is for all files together.
    for (const auto& file : files) benchmark::DoNotOptimize(keepctl::parseEnvLines(file.text));
  }
}
BENCHMARK(BM_ParseExampleCatalogue);

void BM_ApiError(benchmark::State& state) {
  // In the raw literal \n and \t stay as two-character JSON escapes, so the body is valid JSON and
  // the parser has to unescape them.
  keepctl::HttpResponse response(403, R"({"errors":["1 error occurred:\n\t* permission denied\n\n"]})");
  for (auto _ : state) benchmark::DoNotOptimize(keepctl::apiError(response));
}
BENCHMARK(BM_ApiError);

// A large error answer (a proxy's HTML page, or many errors): only its head
// is looked at, so the time must not grow with the body.
void BM_ApiErrorLargeBody(benchmark::State& state) {
  std::string errors;
  for (int i = 0; i < state.range(0); ++i)
    errors += fmt::format(R"({}"error number {} occurred")", i == 0 ? "" : ",", i);
  keepctl::HttpResponse response(500, fmt::format(R"({{"errors":[{}]}})", errors));
  for (auto _ : state) benchmark::DoNotOptimize(keepctl::apiError(response));
  // Whole KB, rounded down: 40000 errors make 1188902 bytes, shown as 1161 KB.
  state.SetLabel(fmt::format("{} KB body", response.body.size() / 1024));
}
BENCHMARK(BM_ApiErrorLargeBody)->Arg(40000);

void BM_ExtractDataEnvelope(benchmark::State& state) {
  std::string mounts;
  for (int i = 0; i < state.range(0); ++i) {
    mounts += fmt::format(R"({}"mount{}/":{{"type":"kv","accessor":"kv_{}","options":{{"version":"2"}}}})",
                          i == 0 ? "" : ",", i, i);
  }
  // Doubled braces print as one, and {0} puts the same mounts both at the top level and under
  // data. The count must be at least 1, since with no mounts the object would start with a comma.
  keepctl::HttpResponse response(200, fmt::format(R"({{{0},"data":{{{0}}}}})", mounts));
  for (auto _ : state) benchmark::DoNotOptimize(keepctl::extractDataEnvelope(response));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(response.body.size()));
  state.SetLabel(fmt::format("{} KB body", response.body.size() / 1024));
}
BENCHMARK(BM_ExtractDataEnvelope)->Arg(5)->Arg(200)->Arg(10000)->Unit(benchmark::kMicrosecond);

// Every command that needs a target scans the stacks folder afresh.
void BM_ScanStacks(benchmark::State& state) {
  namespace fs = std::filesystem;
  // The process ID keeps benchmark processes running at the same time out of each other's folders.
  fs::path root = fs::temp_directory_path() / fmt::format("keepctl-bench-{}", ::getpid());
  for (int i = 0; i < state.range(0); ++i) {
    fs::path stack = root / (i == 0 ? std::string("openbao") : fmt::format("openbao-s{}", i));
    fs::create_directories(stack / "config");
    std::FILE* compose = std::fopen((stack / "docker-compose.yml").c_str(), "w");
    std::fprintf(compose, "services:\n  openbao:\n    ports:\n      - %d:8200\n", 8951 + i);
    std::fclose(compose);
    std::FILE* hcl = std::fopen((stack / "config" / "bao.hcl").c_str(), "w");
    std::fprintf(hcl, "ui = true\napi_addr     = \"https://s%d.example.com\"\n", i);
    std::fclose(hcl);
  }
  for (auto _ : state) benchmark::DoNotOptimize(keepctl::scanStacks(root.string()));
  // Every run in this process uses the same root, so stacks left by a larger run would be scanned
  // by a smaller one after it.
  fs::remove_all(root);
}
BENCHMARK(BM_ScanStacks)->Arg(3)->Arg(50)->Arg(500)->Unit(benchmark::kMicrosecond);

}  // namespace
