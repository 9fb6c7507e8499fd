// State file costs, each as a ratio to a baseline measured in the same run:
// serialising against memcpy of the same bytes, reading back against memcpy,
// and a whole save against a raw write + fsync + rename of the same bytes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>

#include "board/clip_rules.h"
#include "board/shared.h"
#include "board/store.h"

namespace {

using qb::Store;

constexpr std::int64_t kLarge = 64 * 1024;
constexpr std::int64_t kSmall = 100;

// Text that looks like copied writing: lines of about 70 characters, a quoted
// phrase every few lines, now and then a tab-indented line and non-ASCII
// letters, so the escaper meets what it meets in use.
std::string sample_text(std::size_t size, unsigned seed) {
  static const char* const kWords[] = {"the",     "board",       "keeps", "every",  "copied",
                                       "text",    "caf\xc3\xa9", "and",   "pinned", "snippets",
                                       "between", "runs",        "of",    "a",      "program"};
  constexpr unsigned kWordCount = sizeof kWords / sizeof kWords[0];
  std::string text;
  text.reserve(size + 80);
  unsigned state = seed * 2654435761u + 1;
  auto next = [&state] { return (state = state * 1103515245u + 12345u) >> 16; };
  while (text.size() < size) {
    std::string line = next() % 5 == 0 ? "\t" : "";
    while (line.size() < 70) {
      line += kWords[next() % kWordCount];
      line += ' ';
    }
    if (next() % 3 == 0) line += "\"quoted\" ";
    line.back() = '\n';
    text += line;
  }
  text.resize(size);
  while (!text.empty() && static_cast<unsigned char>(text.back()) >= 0x80) text.pop_back();
  return text;
}

Store sample_store(std::size_t clip_size) {
  Store store;
  store.deviceId = "desk-benchbenchbenchbench";
  store.settings = qb::default_settings();
  for (unsigned i = 0; i < qb::MAX_CLIPS; ++i) {
    qb::Clip c;
    c.clientId = "d1766275200" + std::to_string(i) + "-abcdefgh";
    c.text = sample_text(clip_size, i);
    c.createdAt = 1766275200000 - i;
    c.deviceName = "DESKTOP \xc2\xb7 user";
    c.deviceId = store.deviceId;
    store.clips.push_back(std::move(c));
  }
  return store;
}

struct Fixture {
  Store store;
  std::string bytes;
};

const Fixture& fixture(std::size_t clip_size) {
  static std::map<std::size_t, std::unique_ptr<Fixture>> made;
  auto& slot = made[clip_size];
  if (!slot) {
    slot = std::make_unique<Fixture>();
    slot->store = sample_store(clip_size);
    qb::store_to_json(slot->bytes, slot->store);
  }
  return *slot;
}

std::filesystem::path bench_folder() {
  static const std::filesystem::path folder = [] {
    char name[] = "/tmp/qb-store-bench-XXXXXX";
    if (!::mkdtemp(name)) std::abort();
    return std::filesystem::path(name);
  }();
  return folder;
}

void set_bytes(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}

void BM_Memcpy(benchmark::State& state) {
  const std::string& src = fixture(static_cast<std::size_t>(state.range(0))).bytes;
  std::string dst(src.size(), '\0');
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  set_bytes(state, src.size());
}

void BM_Serialise(benchmark::State& state) {
  const Fixture& f = fixture(static_cast<std::size_t>(state.range(0)));
  std::string out;
  for (auto _ : state) {
    qb::store_to_json_reusing(out, f.store);  // as the state writer does with its buffer
    benchmark::DoNotOptimize(out.data());
  }
  if (out != f.bytes) state.SkipWithError("serialised bytes differ");
  set_bytes(state, f.bytes.size());
}

void BM_ReadStore(benchmark::State& state) {
  const Fixture& f = fixture(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto store = std::make_unique<Store>();
    std::string error;
    if (!qb::read_store(f.bytes, *store, error)) state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(store->clips.data());
    state.PauseTiming();  // freeing is not reading
    store.reset();
    state.ResumeTiming();
  }
  set_bytes(state, f.bytes.size());
}

// load_store end to end: open, read, parse, normalise and the start-up write,
// which leaves an owner-only file in the current form alone.
void BM_LoadStore(benchmark::State& state) {
  const Fixture& f = fixture(static_cast<std::size_t>(state.range(0)));
  const std::string path = (bench_folder() / ("load-" + std::to_string(state.range(0)) + ".json"));
  qb::write_store_file(f.store, path);
  for (auto _ : state) {
    auto loaded = std::make_unique<qb::Loaded>(qb::load_store(path));
    benchmark::DoNotOptimize(loaded->store.clips.data());
    state.PauseTiming();
    loaded.reset();
    state.ResumeTiming();
  }
  set_bytes(state, f.bytes.size());
}

void raw_replace(const std::string& temp, const std::string& path, const std::string& bytes) {
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) std::abort();
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(temp.c_str(), path.c_str()) != 0)
    std::abort();
}

void BM_RawWriteFsyncRename(benchmark::State& state) {
  const std::string& bytes = fixture(static_cast<std::size_t>(state.range(0))).bytes;
  const auto folder = bench_folder();
  const std::string path = folder / ("raw-" + std::to_string(state.range(0)) + ".json");
  const std::string temp = folder / ("raw-" + std::to_string(state.range(0)) + ".tmp");
  for (auto _ : state) raw_replace(temp, path, bytes);
  set_bytes(state, bytes.size());
}

// Each save differs from the last by one character, so none is skipped as identical.
void BM_SaveStore(benchmark::State& state) {
  const Fixture& f = fixture(static_cast<std::size_t>(state.range(0)));
  const std::string path = bench_folder() / ("save-" + std::to_string(state.range(0)) + ".json");
  qb::Shared shared(f.store, path, "bench");
  std::size_t round = 0;
  for (auto _ : state) {
    {
      std::lock_guard<std::mutex> hold(shared.storeLock);
      shared.store.clips[round % shared.store.clips.size()].text[0] ^= 1;
    }
    ++round;
    qb::save_store(shared);
  }
  set_bytes(state, f.bytes.size());
}

BENCHMARK(BM_Memcpy)->Arg(kLarge)->Arg(kSmall);
BENCHMARK(BM_Serialise)->Arg(kLarge)->Arg(kSmall);
BENCHMARK(BM_ReadStore)->Arg(kLarge)->Arg(kSmall);
BENCHMARK(BM_LoadStore)->Arg(kLarge)->Arg(kSmall);
BENCHMARK(BM_RawWriteFsyncRename)->Arg(kLarge)->Arg(kSmall)->UseRealTime();
BENCHMARK(BM_SaveStore)->Arg(kLarge)->Arg(kSmall)->UseRealTime();

// The ratios are measured apart from the table above: the machine's load
// drifts between benchmarks, so each ratio alternates its two sides round by
// round and compares the fastest round of each.
// after_round runs outside the timing, e.g. to free what the measured side made.
template <class Measured, class Baseline, class AfterRound = void (*)()>
double paired_ratio(
    Measured measured, Baseline baseline, int batch, int rounds, AfterRound after_round = [] {}) {
  using clock = std::chrono::steady_clock;
  double best_measured = 1e300, best_baseline = 1e300;
  for (int round = 0; round < rounds; ++round) {
    auto t0 = clock::now();
    for (int i = 0; i < batch; ++i) baseline();
    auto t1 = clock::now();
    for (int i = 0; i < batch; ++i) measured();
    auto t2 = clock::now();
    after_round();
    best_baseline = std::min(best_baseline, std::chrono::duration<double>(t1 - t0).count());
    best_measured = std::min(best_measured, std::chrono::duration<double>(t2 - t1).count());
  }
  return best_measured / best_baseline;
}

struct RatioLine {
  std::string what;
  double ratio;
  double target;
};

std::vector<RatioLine> measure_ratios(std::size_t clip_size, const char* label) {
  const Fixture& f = fixture(clip_size);
  const int batch = clip_size < 1024 ? 200 : 1;
  std::string copy(f.bytes.size(), '\0');
  auto memcpy_once = [&] {
    std::memcpy(copy.data(), f.bytes.data(), f.bytes.size());
    benchmark::ClobberMemory();
  };
  // What putting the same bytes into newly allocated memory costs: a load must
  // fill fresh pages with the clips, and on some machines faulting them in
  // costs more than the copying.
  auto fresh_memcpy_once = [&] {
    std::unique_ptr<char[]> fresh(new char[f.bytes.size()]);
    std::memcpy(fresh.get(), f.bytes.data(), f.bytes.size());
    benchmark::DoNotOptimize(fresh.get());
    benchmark::ClobberMemory();
  };
  std::string out;
  auto serialise_once = [&] {
    qb::store_to_json_reusing(out, f.store);
    benchmark::DoNotOptimize(out.data());
  };
  // What the reader makes is freed between rounds: freeing is not reading.
  std::vector<Store> made;
  made.reserve(static_cast<std::size_t>(batch));
  auto free_made = [&] { made.clear(); };
  auto read_once = [&] {
    Store& store = made.emplace_back();
    std::string error;
    if (!qb::read_store(f.bytes, store, error)) std::abort();
    benchmark::DoNotOptimize(store.clips.data());
  };
  const auto folder = bench_folder();
  const std::string tag = std::to_string(clip_size);
  const std::string load_path = folder / ("paired-load-" + tag + ".json");
  qb::write_store_file(f.store, load_path);
  auto load_once = [&] {
    made.push_back(qb::load_store(load_path).store);
    benchmark::DoNotOptimize(made.back().clips.data());
  };
  const std::string raw_path = folder / ("paired-raw-" + tag + ".json");
  const std::string raw_temp = folder / ("paired-raw-" + tag + ".tmp");
  auto raw_once = [&] { raw_replace(raw_temp, raw_path, f.bytes); };
  qb::Shared shared(f.store, folder / ("paired-save-" + tag + ".json"), "bench");
  std::size_t round = 0;
  auto save_once = [&] {
    {
      std::lock_guard<std::mutex> hold(shared.storeLock);
      shared.store.clips[round++ % shared.store.clips.size()].text[0] ^= 1;
    }
    qb::save_store(shared);
  };
  const std::string l = std::string(" (") + label + ")";
  // The reading targets are set for the large file only.
  const double read_target = clip_size == kLarge ? 10.0 : 0.0;
  return {
      {"serialise / memcpy" + l, paired_ratio(serialise_once, memcpy_once, batch, 30), 3.0},
      {"read_store / memcpy" + l, paired_ratio(read_once, memcpy_once, batch, 30, free_made),
       read_target},
      {"load_store / memcpy" + l, paired_ratio(load_once, memcpy_once, batch, 30, free_made),
       read_target},
      {"save_store / write+fsync+rename" + l, paired_ratio(save_once, raw_once, 1, 30), 1.5},
      {"read_store / memcpy into new memory" + l,
       paired_ratio(read_once, fresh_memcpy_once, batch, 30, free_made), 0.0},
  };
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::vector<RatioLine> lines = measure_ratios(kLarge, "200 clips of 64 KB");
  for (RatioLine& line : measure_ratios(kSmall, "200 clips of 100 B")) lines.push_back(line);
  std::printf("\nRatios, best of 30 alternating rounds (target in brackets):\n");
  for (const RatioLine& line : lines) {
    if (line.target == 0) {
      std::printf("  %-60s %7.2fx  [no target]\n", line.what.c_str(), line.ratio);
      continue;
    }
    const bool met = line.ratio <= line.target;
    std::printf("  %-60s %7.2fx  [<= %.1fx] %s\n", line.what.c_str(), line.ratio, line.target,
                met ? "met" : "NOT MET");
  }
  std::filesystem::remove_all(bench_folder());
  return 0;  // a figure over its target is reported, not a failure of the run
}
