// Upward continuation (TRS index 101) in memory and out of core, against `gmt grdfft -C` on the same
// grid. Each TRS run is made in a child process so that its peak resident memory can be reported.
// Inputs are 1014² and 4086² nodes: with n = 5 the processing lattices are 1024² and 4096².
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "io/io.h"
#include "transform/transform.h"

namespace {

namespace fs = std::filesystem;

// A scratch directory holding the input grid of each size.
struct BenchDir {
  fs::path path = fs::temp_directory_path() / ("devarev-bench-" + std::to_string(getpid()));
  BenchDir() { fs::create_directories(path); }
  ~BenchDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};
BenchDir& bench_dir() {
  static BenchDir d;
  return d;
}

double field(int c, int r) {
  const double x = c - 500.0, y = r - 400.0;
  return 1000.0 * 20.0 / std::pow(x * x + y * y + 400.0, 1.5) + 0.001 * c;
}

std::string input_grid(int n) {
  const std::string name = (bench_dir().path / ("in" + std::to_string(n) + ".grd")).string();
  if (fs::exists(name)) return name;
  devarev::io::Grid g;
  g.header.nx = g.header.ny = n;
  g.header.dx = g.header.dy = 1;
  g.header.row_order = -2;
  g.values.resize(static_cast<std::size_t>(n) * n);
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c) g.values[static_cast<std::size_t>(r) * n + c] = static_cast<float>(field(c, r));
  devarev::io::write_grid(name, g);
  return name;
}

// Runs `body` in a child in the bench directory; returns its wall time and peak RSS (MiB).
template <typename Body>
std::pair<double, double> in_child(Body&& body) {
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    fs::current_path(bench_dir().path);
    _exit(body());
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {-1.0, 0.0};
  return {seconds, usage.ru_maxrss / 1024.0};
}

void BM_TrsContinuation(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const int ifft = static_cast<int>(state.range(1));
  const std::string in = input_grid(n);
  double rss = 0;
  for (auto _ : state) {
    auto [seconds, peak] = in_child([&] {
      devarev::transform::TrsRequest q;
      q.infile = in;
      q.outfile = "out.grd";
      q.nx = q.ny = n;
      q.dx = q.dy = 1;
      q.index = 101;
      q.itrend = 1;
      q.nwin = 5;
      q.ifft = ifft;
      q.par[6] = 10.0f;
      devarev::transform::TransformState ts;
      return devarev::transform::TRS(ts, q, {}).status == 0 ? 0 : 1;
    });
    if (seconds < 0) {
      state.SkipWithError("TRS failed");
      return;
    }
    state.SetIterationTime(seconds);
    rss = peak;
  }
  state.counters["peak_rss_MiB"] = rss;
}

void BM_GmtGrdfft(benchmark::State& state) {
  if (std::system("gmt --version >/dev/null 2>&1") != 0) {
    state.SkipWithError("gmt not installed");
    return;
  }
  const int n = static_cast<int>(state.range(0));
  const std::string dir = bench_dir().path.string();
  const std::string nc = dir + "/in" + std::to_string(n) + ".nc";
  if (!fs::exists(nc)) {
    // The same field as the TRS input, made by GMT itself (row 0 of TRS is the top row: y = n-1).
    const std::string make = "cd " + dir + " && gmt grdmath -R0/" + std::to_string(n - 1) + "/0/" +
                             std::to_string(n - 1) + " -I1 X 500 SUB 2 POW " + std::to_string(n - 1) +
                             " Y SUB 400 SUB 2 POW ADD 400 ADD 1.5 POW INV 20000 MUL X 0.001 MUL ADD = " + nc;
    if (std::system(make.c_str()) != 0) {
      state.SkipWithError("gmt grdmath failed");
      return;
    }
  }
  const std::string run = "cd " + dir + " && gmt grdfft " + nc + " -C10 -Gout.nc";
  double rss = 0;
  for (auto _ : state) {
    auto [seconds, peak] = in_child([&] { return std::system(run.c_str()) == 0 ? 0 : 1; });
    if (seconds < 0) {
      state.SkipWithError("gmt grdfft failed");
      return;
    }
    state.SetIterationTime(seconds);
    rss = peak;
  }
  state.counters["peak_rss_MiB"] = rss;
}

BENCHMARK(BM_TrsContinuation)
    ->Args({1014, 1})
    ->Args({1014, -1})
    ->Args({4086, 1})
    ->Args({4086, -1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GmtGrdfft)->Arg(1014)->Arg(4086)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
