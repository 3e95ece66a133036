// Triangulation gridding benchmarks: mesh construction for 10^5, 10^6 and 4·10^6 random points, and the
// whole TRIANGULATE job for 10^5 points onto 1000 x 1000 nodes, timed against the two peers a user
// would pick instead (gmt triangulate, scipy griddata linear) on the same point file in the same run.
#include <benchmark/benchmark.h>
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

#include "triangulation/mesh_internal.h"

namespace tri = devarev::triangulation;

namespace {

// The triangulation state shared by the calls of this file, as a context holds it.
tri::TriangulationState& mesh_state() {
  static tri::TriangulationState s;
  return s;
}

struct Cloud {
  std::vector<float> x, y, z;
};

// Uniform random points on [0, 999]^2 with a smooth value field.
Cloud make_cloud(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(0.0f, 999.0f);
  Cloud c;
  c.x.resize(n), c.y.resize(n), c.z.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    c.x[i] = d(rng);
    c.y[i] = d(rng);
    c.z[i] = 100.0f * std::sin(c.x[i] / 50.0f) * std::cos(c.y[i] / 70.0f);
  }
  return c;
}

void BM_TRMESH(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const Cloud cloud = make_cloud(n, 1);
  std::vector<std::int32_t> adj(6 * n), link(6 * n), last(n);
  double seconds = 0;
  for (auto _ : state) {
    std::vector<float> x = cloud.x, y = cloud.y;
    auto count = static_cast<std::int32_t>(n);
    tri::Adjacency mesh{adj.data(), link.data(), last.data()};
    const auto t0 = std::chrono::steady_clock::now();
    const std::int32_t status = tri::TRMESH(count, x.data(), y.data(), nullptr, mesh, mesh_state());
    const auto t1 = std::chrono::steady_clock::now();
    if (status != 0) state.SkipWithError("TRMESH failed");
    seconds = std::chrono::duration<double>(t1 - t0).count();
    state.SetIterationTime(seconds);
    benchmark::DoNotOptimize(adj.data());
  }
  // Constant for an O(N log N) construction.
  state.counters["ns_per_node_log2n"] = seconds * 1e9 / (static_cast<double>(n) * std::log2(static_cast<double>(n)));
}
BENCHMARK(BM_TRMESH)->Arg(100000)->Arg(1000000)->Arg(4000000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// A scratch directory holding the point file of the gridding job.
struct Workspace {
  std::filesystem::path dir;
  Workspace() {
    dir = std::filesystem::temp_directory_path() / ("devarev-bench-tri-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const Cloud c = make_cloud(100000, 2);
    std::ofstream out(dir / "points.dat", std::ios::binary);
    for (std::size_t i = 0; i < c.x.size(); ++i) {
      const float rec[3] = {c.x[i], c.y[i], c.z[i]};
      out.write(reinterpret_cast<const char*>(rec), sizeof rec);
    }
  }
  ~Workspace() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Workspace& workspace() {
  static Workspace w;
  return w;
}

double seconds_of(const std::string& command) {
  const auto t0 = std::chrono::steady_clock::now();
  const int rc = std::system(command.c_str());
  const auto t1 = std::chrono::steady_clock::now();
  return rc == 0 ? std::chrono::duration<double>(t1 - t0).count() : -1.0;
}

// Peer runs on the same file and grid: node (i, j) at (i-1, j-1), 1000 x 1000 nodes.
double gmt_seconds() {
  static const double s = seconds_of("cd '" + workspace().dir.string() +
                                     "' && gmt triangulate -bi3f points.dat -R0/999/0/999 -I1 -Ggmt.grd "
                                     "> /dev/null 2>&1");
  return s;
}
double scipy_seconds() {
  static const double s = seconds_of(
      "cd '" + workspace().dir.string() +
      "' && /usr/bin/python3 -c \"import numpy as np; from scipy.interpolate import griddata; "
      "p = np.fromfile('points.dat', dtype='<f4').reshape(-1, 3); "
      "g = np.arange(1000, dtype=np.float64); gx, gy = np.meshgrid(g, g); "
      "griddata(p[:, :2].astype(float), p[:, 2].astype(float), (gx, gy), method='linear')"
      ".astype('<f4').tofile('scipy.f32')\" > /dev/null 2>&1");
  return s;
}

void BM_TRIANGULATE_1e5_points_1000x1000(benchmark::State& state) {
  Workspace& w = workspace();
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(w.dir);
  tri::TriangulateJob job;
  job.output = "ours.grd";
  job.input = "points.dat";
  job.x0 = 0, job.y0 = 0, job.dx = 1, job.dy = 1, job.nx = 1000, job.ny = 1000;
  job.zch = 1, job.nch = 1, job.znull = -1.0e30f;
  double total = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const tri::TriangulateResult r = tri::TRIANGULATE(job, mesh_state());
    const auto t1 = std::chrono::steady_clock::now();
    if (r.status < -2) state.SkipWithError("TRIANGULATE failed");
    const double s = std::chrono::duration<double>(t1 - t0).count();
    state.SetIterationTime(s);
    total += s;
  }
  std::filesystem::current_path(previous);
  const double ours = total / static_cast<double>(state.iterations());
  const double gmt = gmt_seconds(), scipy = scipy_seconds();
  state.counters["gmt_s"] = gmt;
  state.counters["scipy_s"] = scipy;
  double faster = -1;
  if (gmt > 0) faster = gmt;
  if (scipy > 0 && (faster < 0 || scipy < faster)) faster = scipy;
  if (faster > 0) state.counters["ours_over_faster_peer"] = ours / faster;
}
BENCHMARK(BM_TRIANGULATE_1e5_points_1000x1000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
