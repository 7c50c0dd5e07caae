// Base64 throughput on 10 MB against coreutils `base64` on the same bytes.
// Prints the usual benchmark table, then one "ratio" line per direction:
// our time / coreutils time, as the other benchmarks print theirs, so 1.0 or
// less means at least its throughput.
// (coreutils' times include starting the process and reading the file from
// the page cache, about a millisecond; ours are the in-memory calls the
// programs make.)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/pairs.h"
#include "contentkit/base64.h"
#include "platform/files.h"


namespace {

constexpr size_t kSize = 10 * 1000 * 1000;

std::string g_bytes, g_text, g_bytes_file, g_text_file;

bool run_quiet(const std::vector<std::string>& args) { return bench::run(args); }

void BM_Encode(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(contentkit::base64_encode(g_bytes));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

void BM_Decode(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(contentkit::base64_decode(g_text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

void BM_CoreutilsEncode(benchmark::State& state) {
  for (auto _ : state)
    if (!run_quiet({"base64", "-w0", g_bytes_file})) state.SkipWithError("base64 did not run");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

void BM_CoreutilsDecode(benchmark::State& state) {
  for (auto _ : state)
    if (!run_quiet({"base64", "-d", g_text_file})) state.SkipWithError("base64 -d did not run");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

BENCHMARK(BM_Encode)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_CoreutilsEncode)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_CoreutilsDecode)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

// Keeps the median real time of each benchmark while printing as usual.
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> median_ms;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs)
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median" && !run.error_occurred)
        median_ms[run.run_name.function_name] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  g_bytes.resize(kSize);
  std::mt19937_64 rng(42);
  for (size_t i = 0; i < kSize; i += 8) {
    const uint64_t v = rng();
    for (size_t k = 0; k < 8 && i + k < kSize; ++k) g_bytes[i + k] = static_cast<char>(v >> (8 * k));
  }
  g_text = contentkit::base64_encode(g_bytes);
  auto bytes_file = platform::write_temp_file(".bin", g_bytes);
  auto text_file = platform::write_temp_file(".b64", g_text);
  if (!bytes_file || !text_file) {
    std::fprintf(stderr, "cannot write the test files\n");
    return 1;
  }
  g_bytes_file = *bytes_file;
  g_text_file = *text_file;

  benchmark::Initialize(&argc, argv);
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  ::unlink(g_bytes_file.c_str());
  ::unlink(g_text_file.c_str());

  for (const char* dir : {"Encode", "Decode"}) {
    const auto ours = reporter.median_ms.find(std::string("BM_") + dir);
    const auto theirs = reporter.median_ms.find(std::string("BM_Coreutils") + dir);
    if (ours == reporter.median_ms.end() || theirs == reporter.median_ms.end() || theirs->second <= 0) {
      std::printf("ratio %s: not measured\n", dir);
      continue;
    }
    const double ratio = ours->second / theirs->second;
    std::printf("ratio %s (ours / coreutils base64, 10 MB): %.2f (limit 1.0) %s\n", dir, ratio,
                ratio <= 1.0 ? "ok" : "OVER");
  }
  return 0;
}
