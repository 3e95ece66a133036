// Smoothing-spline gridding of 10^5 and 10^6 scattered points onto 1000 × 1000 nodes, beside
// `gmt surface` (tension 0) on the same points and lattice when GMT is installed.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "spline/spline.h"

namespace sp = devarev::spline;

namespace {

constexpr int kNodes = 1000;

// Working directory of the benchmark, holding the point files and outputs; removed at exit.
struct WorkDir {
  std::filesystem::path path;
  WorkDir() : path(std::filesystem::temp_directory_path() / ("devarev-bench-spline-" + std::to_string(getpid()))) {
    std::filesystem::create_directories(path);
  }
  ~WorkDir() {
    std::error_code ec;
    std::filesystem::current_path(std::filesystem::temp_directory_path(), ec);
    std::filesystem::remove_all(path, ec);
  }
};

const std::filesystem::path& workdir() {
  static const WorkDir dir;
  return dir.path;
}

// Points of a smooth field with a little noise over [0, 999]², as binary x, y, z float32 records.
std::string point_file(long count) {
  const auto path = workdir() / ("pts" + std::to_string(count) + ".bin");
  if (std::filesystem::exists(path)) return path.string();
  std::mt19937 rng(12345);
  std::uniform_real_distribution<float> u(0.0f, kNodes - 1.0f), noise(-0.5f, 0.5f);
  std::vector<float> rec;
  rec.reserve(static_cast<std::size_t>(count) * 3);
  for (long k = 0; k < count; ++k) {
    const float x = u(rng), y = u(rng);
    const float z = 100.0f * std::sin(x / 80.0f) * std::cos(y / 110.0f) + 0.05f * x + noise(rng);
    rec.insert(rec.end(), {x, y, z});
  }
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(rec.data()),
                                              static_cast<std::streamsize>(rec.size() * 4));
  return path.string();
}

double peak_rss_mib(int who) {
  rusage ru{};
  getrusage(who, &ru);
  return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

void BM_Spln2g(benchmark::State& state) {
  const long count = state.range(0);
  const std::string input = point_file(count);
  std::filesystem::current_path(workdir());
  sp::JobReport report;
  for (auto _ : state) {
    sp::SplineJob job;
    job.output = "spline.grd";
    job.input = input;
    job.nx = job.ny = kNodes;
    job.coverage = 20;
    job.znull = -1e32f;
    sp::SplineOptions options;
    report = sp::JobReport{};
    const auto status = sp::SPLN2G(job, options, &report);
    if (status != 0) state.SkipWithError("SPLN2G failed");
  }
  for (const auto& level : report.levels)
    state.counters["s_level_h" + std::to_string(level.h)] = level.seconds;
  state.counters["peak_rss_MiB"] = peak_rss_mib(RUSAGE_SELF);
}

// GMT's surface on the same binary points and lattice, tension 0, run as a separate process.
void BM_GmtSurface(benchmark::State& state) {
  if (std::system("command -v gmt > /dev/null 2>&1") != 0) {
    state.SkipWithError("gmt is not installed");
    return;
  }
  const long count = state.range(0);
  const std::string input = point_file(count);
  const std::string cmd = "gmt surface " + input + " -bi3f -R0/999/0/999 -I1 -T0 -G" +
                          (workdir() / "gmt.nc").string() + " > /dev/null 2>&1";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("gmt surface failed");
  }
  state.counters["peak_rss_MiB"] = peak_rss_mib(RUSAGE_CHILDREN);
}

}  // namespace

BENCHMARK(BM_Spln2g)->Arg(100000)->Arg(1000000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_GmtSurface)->Arg(100000)->Arg(1000000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

BENCHMARK_MAIN();
