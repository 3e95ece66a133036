// MINC against `gmt surface` (tension 0) on the same scattered points and grids, in the same run:
// 10^5 points on 500 × 500 nodes and 10^6 points on 2000 × 2000 nodes, MINC and GMT in turn in
// every iteration. Reports the medians, our time / GMT's time and the growth of our peak resident
// set while gridding. The entry point solves its blocks in order on one thread (its relaxation
// counter carries from block to block), so there is no "all threads" figure.
#include <benchmark/benchmark.h>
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
#include "minc/minc.h"

namespace {

// The relaxation counter shared by the calls of this file, as a context holds it.
devarev::minc::OverRelaxationState& relaxation() {
  static devarev::minc::OverRelaxationState s;
  return s;
}

struct Size {
  int nodes;
  int points;
};
constexpr Size kSizes[] = {{500, 100000}, {2000, 1000000}};

std::map<int, std::vector<double>> our_seconds, gmt_seconds;
std::map<int, long> our_rss_growth_kb;

std::filesystem::path work_dir() {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("devarev-bench-minc-" + std::to_string(getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

// Scattered points over the grid, values of a smooth field; x, y, z as float32 records.
std::string points_file(const Size& s) {
  const std::string name = (work_dir() / ("pts" + std::to_string(s.nodes) + ".bin")).string();
  if (std::filesystem::exists(name)) return name;
  std::mt19937 gen(42);
  const float extent = static_cast<float>(s.nodes - 1);
  std::uniform_real_distribution<float> u(0.0f, extent);
  std::vector<float> buf;
  buf.reserve(3 * static_cast<std::size_t>(s.points));
  for (int k = 0; k < s.points; ++k) {
    const float x = u(gen), y = u(gen);
    buf.insert(buf.end(), {x, y, 100.0f * std::sin(x / (0.1f * extent)) * std::cos(y / (0.13f * extent)) + 0.05f * x});
  }
  std::ofstream(name, std::ios::binary).write(reinterpret_cast<const char*>(buf.data()),
                                              static_cast<std::streamsize>(buf.size() * 4));
  return name;
}

// Resident set (VmRSS) or its peak (VmHWM) in kB from /proc/self/status.
long status_kb(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key + ":", 0) == 0) return std::atol(line.c_str() + key.size() + 1);
  return -1;
}
// Starts a new peak: writing 5 to clear_refs resets VmHWM to the current resident set.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The peer is the Debian package gmt (tools/bench-packages.d, installed by `make bench`).
bool gmt_available() {
  static const bool ok = std::system("gmt --version > /dev/null 2>&1") == 0;
  return ok;
}

double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  const std::size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

// One iteration: MINC, then gmt surface (when installed) on the same points and grid.
void BM_MincVsGmt(benchmark::State& state) {
  const Size s = kSizes[state.range(0)];
  const std::string pts = points_file(s);
  std::filesystem::current_path(work_dir());
  const std::string extent = std::to_string(s.nodes - 1);
  const std::string cmd = "gmt surface " + pts + " -bi3f -R0/" + extent + "/0/" + extent +
                          " -I1 -T0 -G" + (work_dir() / "gmt.grd").string() + "=bf > /dev/null 2>&1";
  for (auto _ : state) {
    devarev::minc::MincRequest rq;
    rq.output_name = "minc.grd";
    rq.input_name = pts;
    rq.nx = rq.ny = s.nodes;
    rq.znull = -99999.0f;
    reset_peak();
    const long before = status_kb("VmRSS");
    const auto t0 = std::chrono::steady_clock::now();
    const auto r = devarev::minc::MINC(rq, relaxation());
    const double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (r.status != 0) state.SkipWithError("MINC failed");
    state.SetIterationTime(dt);
    our_seconds[s.nodes].push_back(dt);
    our_rss_growth_kb[s.nodes] = status_kb("VmHWM") - before;
    if (gmt_available()) {
      const auto g0 = std::chrono::steady_clock::now();
      const int rc = std::system(cmd.c_str());
      const double dg = std::chrono::duration<double>(std::chrono::steady_clock::now() - g0).count();
      if (rc == 0) gmt_seconds[s.nodes].push_back(dg);
    }
  }
  state.counters["points"] = s.points;
}

BENCHMARK(BM_MincVsGmt)->Arg(0)->Arg(1)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  double load = 0;
  if (getloadavg(&load, 1) != 1) load = -1;
  for (const Size& s : kSizes) {
    if (!our_seconds.count(s.nodes)) continue;
    const double ours = median(our_seconds[s.nodes]);
    const double gmt = gmt_seconds.count(s.nodes) ? median(gmt_seconds[s.nodes]) : -1.0;
    std::printf("MINC %d x %d, %d points: median %.3f s of %zu, peak RSS growth %ld kB", s.nodes, s.nodes, s.points, ours,
                our_seconds[s.nodes].size(), our_rss_growth_kb[s.nodes]);
    if (gmt > 0) std::printf("; gmt surface %.3f s; ratio ours/gmt %.2f", gmt, ours / gmt);
    std::printf(" (load average %.1f)\n", load);
    const std::string size = (s.points == 100000 ? std::string("10^5") : std::string("10^6")) + " points onto " +
                             std::to_string(s.nodes) + "²";
    devarev_bench::table_row("MINC entry point (blocks, serial)", size, 1, ours, -1.0, gmt > 0 ? "gmt surface -T0" : "", gmt);
  }
  std::error_code ec;
  std::filesystem::remove_all(work_dir(), ec);
  benchmark::Shutdown();
  return 0;
}
