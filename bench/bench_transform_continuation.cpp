// Upward continuation (TRS index 101) in memory and out of core, against `gmt grdfft -C` on the same
// grid. Each TRS run is made in a child process so that its peak resident memory can be reported.
// Inputs are 1014² and 4086² nodes: with n = 5 the processing lattices are 1024² and 4096².
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench_table.h"
#include "devarev/devarev.h"
#include "io/io.h"
#include "parallel/parallel.h"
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

// The filters of the public API over a grid in memory (the road of Python and the command), 4086²
// nodes with a 5-node margin: a 4096² lattice. Ours at one and at all threads and the peer are run in
// turn, five rounds, medians; the README table gets one row per job. Peers: gmt grdfft -C (upward
// continuation) and -D (vertical derivative) on the same field; GMT has no Fourier reduction to the
// pole, so that row's peer is grdfft's continuation (the same transform pair and one response).
void BM_FiltersInMemoryTable(benchmark::State& state) {
  const bool gmt = std::system("gmt --version >/dev/null 2>&1") == 0;
  const int n = 4086;
  const std::string dir = bench_dir().path.string();
  devarev::Grid g;
  g.nx = g.ny = n;
  g.values.resize(static_cast<std::size_t>(n) * n);
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c) g.values[static_cast<std::size_t>(r) * n + c] = static_cast<float>(field(c, r));
  const std::string nc = dir + "/table" + std::to_string(n) + ".nc";
  if (gmt) {
    // The same values as a grid file for GMT (rows from the south, as `g`).
    const std::string bin = dir + "/table.bin";
    {
      devarev::io::File f = devarev::io::File::create(bin);
      f.write_at(0, g.values.data(), g.values.size() * 4);
    }
    const std::string convert = "cd " + dir + " && gmt xyz2grd -ZBLf " + bin + " -R0/" + std::to_string(n - 1) + "/0/" +
                                std::to_string(n - 1) + " -I1 -G" + nc;
    if (std::system(convert.c_str()) != 0) state.SkipWithError("gmt xyz2grd failed");
  }
  struct Job {
    const char* key;
    const char* name;
    const char* peer_name;
    const char* peer_option;
    std::function<devarev::Grid(devarev::Context&)> ours;
  };
  devarev::FilterOptions options;
  options.window = 5;
  const Job jobs[] = {
      {"continuation", "TRS upward continuation (101), in memory", "gmt grdfft -C100", "-C100",
       [&](devarev::Context& c) { return devarev::upward_continuation(c, g, 100.0, options); }},
      {"derivative", "TRS vertical derivative, in memory", "gmt grdfft -D", "-D",
       [&](devarev::Context& c) { return devarev::vertical_derivative(c, g, 1.0, 0.0, options); }},
      {"pole", "TRS reduction to the pole (I 60, D 25), in memory", "gmt grdfft -C100 (no RTP)", "-C100",
       [&](devarev::Context& c) {
         devarev::MagneticDirections d;
         d.inclination = 60;
         d.declination = 25;
         return devarev::reduction_to_pole(c, g, d, devarev::Stabilisation::automatic, options);
       }},
  };
  const std::int32_t all = devarev::parallel::default_threads();
  using devarev_bench::median;
  using devarev_bench::seconds;
  for (auto _ : state) {
    for (const Job& job : jobs) {
      std::vector<double> one, many, peer;
      for (int round = 0; round < 5; ++round) {
        devarev::Context c1(bench_dir().path), cn(bench_dir().path);
        c1.set_threads(1);
        cn.set_threads(all);
        one.push_back(seconds([&] { benchmark::DoNotOptimize(job.ours(c1)); }));
        many.push_back(seconds([&] { benchmark::DoNotOptimize(job.ours(cn)); }));
        if (gmt) {
          const std::string run = "cd " + dir + " && gmt grdfft " + nc + " " + job.peer_option + " -Gpeer.nc";
          peer.push_back(seconds([&] {
            if (std::system(run.c_str()) != 0) state.SkipWithError("gmt grdfft failed");
          }));
        }
      }
      const double p = gmt ? median(peer) : -1.0;
      devarev_bench::table_row(job.name, "4096²", all, median(one), median(many), job.peer_name, p);
      state.counters[std::string(job.key) + "_ratio"] = p > 0 ? median(many) / p : -1.0;
    }
  }
}
BENCHMARK(BM_FiltersInMemoryTable)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
