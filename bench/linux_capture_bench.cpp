// The board's screen picture: a monitor's pixels scaled to a third, against
// memcpy of the same pixels (the least any pass over them costs).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/linux/util.h"

namespace {

// Builds a packed picture of four bytes a pixel. Each byte is bits 24 to 31 of its index times the
// constant, so byte 1 is 0x9E and the pixels are the same on every run.
std::vector<std::uint8_t> screen(int width, int height) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(width) * height * 4);
  for (std::size_t i = 0; i < px.size(); ++i)
    px[i] = static_cast<std::uint8_t>(i * 2654435761u >> 24);
  return px;
}

void BM_MemcpyMonitor(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  auto px = screen(w, h);
  std::vector<std::uint8_t> out(px.size());
  for (auto _ : state) {
    std::memcpy(out.data(), px.data(), px.size());
    // Without these two calls the compiler could drop a copy whose result nobody reads.
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * px.size()));
}

void BM_DownscaleThird(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  auto px = screen(w, h);
  for (auto _ : state) {
    // The picture is made and freed inside the timed loop, so both costs count.
    auto c = qb::lx::downscale_third(px.data(), w, h, w * 4);
    benchmark::DoNotOptimize(c.bgra.data());
  }
  // Counts the source bytes, not the smaller result, so the rate compares directly with the memcpy
  // one.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * px.size()));
}

BENCHMARK(BM_MemcpyMonitor)->Args({1920, 1080})->Args({3840, 2160});
BENCHMARK(BM_DownscaleThird)->Args({1920, 1080})->Args({3840, 2160});

}  // namespace

BENCHMARK_MAIN();
