// The state payload with a full history, against memcpy of as many bytes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "board/payload.h"
#include "board/shared.h"

namespace {

// Text like a copied document: lines of words, a quote now and then.
std::string clip_text(std::size_t size, unsigned seed) {
  std::string text;
  text.reserve(size);
  unsigned x = seed * 2654435761u + 1;
  while (text.size() < size) {
    x = x * 1664525u + 1013904223u;
    const unsigned r = x >> 24;
    if (text.size() % 80 == 79)
      text += '\n';
    else if (r < 3)
      text += '"';
    else if (r < 40)
      text += ' ';
    else
      text += static_cast<char>('a' + r % 26);
  }
  return text;
}

std::unique_ptr<qb::Shared> full_board(std::size_t clip_size) {
  qb::Store store;
  store.deviceId = "bench-device";
  store.token = "token";
  for (unsigned i = 0; i < qb::MAX_CLIPS; ++i) {
    qb::Clip c;
    c.clientId = "clip" + std::to_string(i) + "abcdefghijklmnop";
    c.text = clip_text(clip_size, i);
    c.createdAt = 1'700'000'000'000 + i;
    c.deviceName = "Bench PC";
    c.deviceId = "bench-device";
    store.clips.push_back(std::move(c));
  }
  return std::make_unique<qb::Shared>(std::move(store), "/nonexistent/state.json", "Bench PC");
}

void BM_StatePayload(benchmark::State& state) {
  auto shared = full_board(static_cast<std::size_t>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string payload = qb::state_payload(*shared);
    bytes = payload.size();
    benchmark::DoNotOptimize(payload.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
}

void BM_MemcpySameBytes(benchmark::State& state) {
  auto shared = full_board(static_cast<std::size_t>(state.range(0)));
  const std::string payload = qb::state_payload(*shared);
  std::string target(payload.size(), '\0');
  for (auto _ : state) {
    std::memcpy(target.data(), payload.data(), payload.size());
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(payload.size() * state.iterations()));
}

// Several repetitions each; the ratio uses the fastest of each, the least
// disturbed by whatever else the machine is doing.
BENCHMARK(BM_StatePayload)->Arg(64 * 1024)->Arg(100)->Repetitions(5)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemcpySameBytes)
    ->Arg(64 * 1024)
    ->Arg(100)
    ->Repetitions(5)
    ->Unit(benchmark::kMicrosecond);

// Keeps each benchmark's fastest repetition so the ratios can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;
      const std::string name = run.run_name.function_name + "/" + run.run_name.args;
      const double t = run.GetAdjustedRealTime();
      auto [it, fresh] = times.emplace(name, t);
      if (!fresh && t < it->second) it->second = t;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* size : {"65536", "100"}) {
    const auto payload = reporter.times.find(std::string("BM_StatePayload/") + size);
    const auto copy = reporter.times.find(std::string("BM_MemcpySameBytes/") + size);
    if (payload == reporter.times.end() || copy == reporter.times.end()) continue;
    const double ratio = payload->second / copy->second;
    std::printf("state_payload, 200 clips of %s bytes: %.2fx memcpy (goal <= 4x)%s\n", size, ratio,
                ratio <= 4.0 ? "" : "  OVER GOAL");
  }
  benchmark::Shutdown();
  // A missed goal is reported, like the other benchmarks; only a crash fails the run.
  return 0;
}
