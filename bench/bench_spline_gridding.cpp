// Smoothing-spline gridding of 10^5 and 10^6 scattered points onto 1000 × 1000 nodes, on one thread
// and on all threads, beside `gmt surface` (tension 0) on the same points and lattice when GMT is
// installed. The runs are interleaved round by round (ours on one thread, ours on all threads, GMT)
// and the README rows take the medians; DEVAREV_BENCH_ROUNDS sets the rounds (3).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench_table.h"
#include "parallel/parallel.h"
#include "spline/spline.h"

namespace sp = devarev::spline;

namespace {

// Nodes along each side of the lattice. At unit spacing they sit at 0 to 999, the range the points
// are drawn from. run_gmt's -R0/999/0/999 and size_text's "1000²" repeat this value as literals,
// so all three must change together.
constexpr int kNodes = 1000;
// size_text labels every count other than 100000 as 10^6, so a new entry here needs a label there.
constexpr long kCounts[] = {100000, 1000000};

// Working directory of the benchmark, holding the point files and outputs; removed at exit.
struct WorkDir {
  std::filesystem::path path;
  WorkDir() : path(std::filesystem::temp_directory_path() / ("devarev-bench-spline-" + std::to_string(getpid()))) {
    std::filesystem::create_directories(path);
  }
  ~WorkDir() {
    std::error_code ec;
    // The runs change into this directory, so step out of it before removing it. The error_code
    // overloads keep a failed cleanup from throwing out of a destructor.
    std::filesystem::current_path(std::filesystem::temp_directory_path(), ec);
    std::filesystem::remove_all(path, ec);
  }
};

const std::filesystem::path& workdir() {
  // Created on the first call and destroyed during normal exit, so the directory outlives every
  // benchmark run.
  static const WorkDir dir;
  return dir.path;
}

// Points of a smooth field with a little noise over [0, 999]², as binary x, y, z float32 records.
std::string point_file(long count) {
  const auto path = workdir() / ("pts" + std::to_string(count) + ".bin");
  // The first run for a count writes the file and later rounds reuse it, so both programs read
  // identical points.
  if (std::filesystem::exists(path)) return path.string();
  std::mt19937 rng(12345);
  std::uniform_real_distribution<float> u(0.0f, kNodes - 1.0f), noise(-0.5f, 0.5f);
  std::vector<float> rec;
  rec.reserve(static_cast<std::size_t>(count) * 3);
  for (long k = 0; k < count; ++k) {
    // Separate declarators are evaluated in order, so x is drawn before y and the fixed seed gives
    // a repeatable sequence.
    const float x = u(rng), y = u(rng);
    const float z = 100.0f * std::sin(x / 80.0f) * std::cos(y / 110.0f) + 0.05f * x + noise(rng);
    rec.insert(rec.end(), {x, y, z});
  }
  // The temporary stream closes at the end of this statement, so the data is flushed before the
  // path is returned. 100000 points make 100000 * 3 * 4 = 1200000 bytes.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(rec.data()),
                                              static_cast<std::streamsize>(rec.size() * 4));
  return path.string();
}

bool gmt_available() {
  static const bool ok = std::system("gmt --version > /dev/null 2>&1") == 0;
  return ok;
}

// Seconds of every run, by (what, point count).
std::map<std::pair<std::string, long>, std::vector<double>> seconds;

// Returns -1 for no timings, which main reads as "not measured". An even count averages the middle
// pair: {1, 2, 4, 10} gives 3.
double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// Linux gives ru_maxrss in kB. It is a high-water mark that never falls, so a run's figure also
// covers earlier, larger runs in this process; for RUSAGE_CHILDREN it is the largest child waited
// for so far.
double peak_rss_mib(int who) {
  rusage ru{};
  getrusage(who, &ru);
  return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

void run_spln2g(benchmark::State& state, long count, std::int32_t threads, const std::string& what) {
  // Made before the timed loop, so generating the points is not counted.
  const std::string input = point_file(count);
  // The job's output name is relative, so the grid lands in the scratch directory.
  std::filesystem::current_path(workdir());
  sp::JobReport report;
  for (auto _ : state) {
    sp::SplineJob job;
    job.output = "spline.grd";
    job.input = input;
    job.nx = job.ny = kNodes;
    job.coverage = 20;
    job.znull = -1e32f;
    job.threads = threads;
    sp::SplineOptions options;
    // Start from an empty report, so the level counters below describe the last run only.
    report = sp::JobReport{};
    const auto t0 = std::chrono::steady_clock::now();
    const auto status = sp::SPLN2G(job, options, &report);
    const double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (status != 0) state.SkipWithError("SPLN2G failed");
    state.SetIterationTime(dt);
    seconds[{what, count}].push_back(dt);
  }
  for (const auto& level : report.levels)
    state.counters["s_level_h" + std::to_string(level.h)] = level.seconds;
  state.counters["threads"] = threads;
  state.counters["peak_rss_MiB"] = peak_rss_mib(RUSAGE_SELF);
}

// GMT's surface on the same binary points and lattice, tension 0, written as native binary floats,
// run as a separate process.
void run_gmt(benchmark::State& state, long count) {
  if (!gmt_available()) {
    state.SkipWithError("gmt is not installed");
    // After SkipWithError this loop runs zero times. No "gmt" timing is stored, so main omits the
    // ratio.
    for (auto _ : state) {
    }
    return;
  }
  const std::string input = point_file(count);
  // -bi3f matches the three float32 columns that point_file writes. The timing covers the whole
  // command, including process start and file reading and writing.
  const std::string cmd = "gmt surface " + input + " -bi3f -R0/999/0/999 -I1 -T0 -G" +
                          (workdir() / "gmt.grd").string() + "=bf > /dev/null 2>&1";
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = std::system(cmd.c_str());
    const double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (rc != 0) state.SkipWithError("gmt surface failed");
    state.SetIterationTime(dt);
    seconds[{"gmt", count}].push_back(dt);
  }
  state.counters["peak_rss_MiB"] = peak_rss_mib(RUSAGE_CHILDREN);
}

std::string size_text(long count) {
  std::string text = count == 100000 ? "10^5" : "10^6";
  text += " points → 1000²";
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const char* text = std::getenv("DEVAREV_BENCH_ROUNDS");
  // atoi yields 0 for text that is not a number, so "abc", "0" and "-2" all fall back to 3 rounds,
  // while "5" gives 5.
  const int rounds = text && std::atoi(text) > 0 ? std::atoi(text) : 3;
  const std::int32_t all = devarev::parallel::default_threads();
  // Registration order is what interleaves the runs. Each benchmark has one iteration, so the
  // medians come from `seconds`, which collects across rounds. The lambdas copy count because they
  // run after these loops end.
  for (int round = 1; round <= rounds; ++round) {
    for (const long count : kCounts) {
      std::string suffix(1, '/');
      suffix += std::to_string(count);
      suffix += "/round";
      suffix += std::to_string(round);
      benchmark::RegisterBenchmark(("SPLN2G_1_thread" + suffix).c_str(),
                                   [count](benchmark::State& s) { run_spln2g(s, count, 1, "one"); })
          ->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
      benchmark::RegisterBenchmark(("SPLN2G_" + std::to_string(all) + "_threads" + suffix).c_str(),
                                   [count, all](benchmark::State& s) { run_spln2g(s, count, all, "all"); })
          ->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
      benchmark::RegisterBenchmark(("GmtSurface" + suffix).c_str(), [count](benchmark::State& s) { run_gmt(s, count); })
          ->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  for (const long count : kCounts) {
    // A filter given on the command line can leave a key without runs; operator[] then creates an
    // empty vector and median returns -1.
    const double one = median(seconds[{"one", count}]), alln = median(seconds[{"all", count}]);
    const double gmt = median(seconds[{"gmt", count}]);
    if (one < 0 && alln < 0) continue;
    std::printf("SPLN2G %s: 1 thread %.3f s, %d threads %.3f s", size_text(count).c_str(), one, all, alln);
    if (gmt > 0) std::printf("; gmt surface %.3f s; ratio ours/gmt %.2f (1 thread %.2f)", gmt, alln / gmt, one / gmt);
    std::printf(" (medians of %d rounds)\n", rounds);
    devarev_bench::table_row("SPLN2G", size_text(count), all, one, alln, gmt > 0 ? "gmt surface" : "", gmt);
  }
  benchmark::Shutdown();
  return 0;
}
