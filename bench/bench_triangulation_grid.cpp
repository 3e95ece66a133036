// Triangulation gridding benchmarks: mesh construction for 10^5, 10^6 and 4·10^6 random points (against
// qhull through scipy.spatial.Delaunay at 4·10^6), and the whole TRIANGULATE job for 10^5 points onto
// 1000 x 1000 nodes and 10^6 points onto 2000 x 2000 nodes at one thread and at all threads, against
// scipy griddata linear (and gmt triangulate at 10^5) on the same point file, interleaved in one run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench_table.h"
#include "parallel/parallel.h"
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

// Uniform random points on [0, extent]^2 with a smooth value field.
Cloud make_cloud(std::size_t n, std::uint32_t seed, float extent = 999.0f) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(0.0f, extent);
  Cloud c;
  c.x.resize(n), c.y.resize(n), c.z.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    c.x[i] = d(rng);
    c.y[i] = d(rng);
    c.z[i] = 100.0f * std::sin(c.x[i] / 50.0f) * std::cos(c.y[i] / 70.0f);
  }
  return c;
}

double median(std::vector<double> v) {
  if (v.empty()) return -1.0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A scratch directory for the point files and the grids.
struct Workspace {
  std::filesystem::path dir;
  Workspace() {
    dir = std::filesystem::temp_directory_path() / ("devarev-bench-tri-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
  }
  ~Workspace() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  // Writes float32 records (x, y, z), or (x, y) without values.
  std::string write(const std::string& name, const Cloud& c, bool values) const {
    std::ofstream out(dir / name, std::ios::binary);
    for (std::size_t i = 0; i < c.x.size(); ++i) {
      const float rec[3] = {c.x[i], c.y[i], c.z[i]};
      out.write(reinterpret_cast<const char*>(rec), values ? sizeof rec : 2 * sizeof(float));
    }
    return (dir / name).string();
  }
};

Workspace& workspace() {
  static Workspace w;
  return w;
}

// Runs a command in the workspace; its standard output is the seconds it measured itself (the peer's
// own call, without start-up and file reading), or -1 when it failed.
double peer_seconds(const std::string& command) {
  const std::string full = "cd '" + workspace().dir.string() + "' && " + command + " 2>/dev/null";
  std::FILE* p = ::popen(full.c_str(), "r");
  if (!p) return -1.0;
  double s = -1.0;
  if (std::fscanf(p, "%lf", &s) != 1) s = -1.0;
  return ::pclose(p) == 0 ? s : -1.0;
}

double seconds_of(const std::string& command) {
  const auto t0 = std::chrono::steady_clock::now();
  const int rc = std::system(("cd '" + workspace().dir.string() + "' && " + command).c_str());
  const auto t1 = std::chrono::steady_clock::now();
  return rc == 0 ? std::chrono::duration<double>(t1 - t0).count() : -1.0;
}

// scipy griddata linear of the point file onto nodes (i-1, j-1), n x n.
double scipy_griddata(const std::string& points, int n) {
  return peer_seconds("/usr/bin/python3 -c \"import time, numpy as np; from scipy.interpolate import griddata; "
                      "p = np.fromfile('" + points + "', dtype='<f4').reshape(-1, 3); "
                      "g = np.arange(" + std::to_string(n) + ", dtype=np.float64); gx, gy = np.meshgrid(g, g); "
                      "t = time.perf_counter(); "
                      "r = griddata(p[:, :2].astype(float), p[:, 2].astype(float), (gx, gy), method='linear'); "
                      "print(time.perf_counter() - t)\"");
}

// qhull's Delaunay triangulation through scipy.spatial.
double qhull_delaunay(const std::string& points) {
  return peer_seconds("/usr/bin/python3 -c \"import time, numpy as np; from scipy.spatial import Delaunay; "
                      "p = np.fromfile('" + points + "', dtype='<f4').reshape(-1, 2).astype(float); "
                      "t = time.perf_counter(); Delaunay(p); print(time.perf_counter() - t)\"");
}

double trmesh_seconds(const Cloud& cloud, std::int32_t threads) {
  const std::size_t n = cloud.x.size();
  std::vector<std::int32_t> adj(6 * n), link(6 * n), last(n);
  std::vector<float> x = cloud.x, y = cloud.y;
  auto count = static_cast<std::int32_t>(n);
  tri::Adjacency mesh{adj.data(), link.data(), last.data()};
  const auto t0 = std::chrono::steady_clock::now();
  const std::int32_t status = tri::TRMESH(count, x.data(), y.data(), nullptr, mesh, mesh_state(), threads);
  const auto t1 = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(adj.data());
  return status == 0 ? std::chrono::duration<double>(t1 - t0).count() : -1.0;
}

void BM_TRMESH(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const Cloud cloud = make_cloud(n, 1);
  const bool peer = n >= 4000000;
  const std::string points = peer ? workspace().write("mesh.xy", cloud, false) : std::string();
  // The entry point builds on one thread (see src/abi/trmesh.cpp).
  double seconds = 0, qhull = -1;
  for (auto _ : state) {
    seconds = trmesh_seconds(cloud, 1);
    if (seconds < 0) state.SkipWithError("TRMESH failed");
    state.SetIterationTime(std::max(seconds, 0.0));
    if (peer) qhull = qhull_delaunay(points);
  }
  // Constant for an O(N log N) construction.
  state.counters["ns_per_node_log2n"] = seconds * 1e9 / (static_cast<double>(n) * std::log2(static_cast<double>(n)));
  if (peer) {
    state.counters["qhull_s"] = qhull;
    devarev_bench::table_row("TRMESH (file order)", "4·10^6 points", 1, seconds, -1.0, "qhull (scipy.spatial.Delaunay)",
                             qhull);
  }
}
BENCHMARK(BM_TRMESH)->Arg(100000)->Arg(1000000)->Arg(4000000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// One TRIANGULATE job of the point file onto n x n nodes at spacing 1 from (0, 0), on `threads` threads.
double triangulate_seconds(const std::string& points, int n, std::int32_t threads) {
  tri::TriangulateJob job;
  job.folder = workspace().dir.string() + "/";
  job.output = (workspace().dir / "ours.grd").string();
  job.input = points;
  job.x0 = 0, job.y0 = 0, job.dx = 1, job.dy = 1, job.nx = n, job.ny = n;
  job.zch = 1, job.nch = 1, job.znull = -1.0e30f;
  job.threads = threads;
  const auto t0 = std::chrono::steady_clock::now();
  const tri::TriangulateResult r = tri::TRIANGULATE(job, mesh_state());
  const auto t1 = std::chrono::steady_clock::now();
  return r.status < -2 ? -1.0 : std::chrono::duration<double>(t1 - t0).count();
}

// Rounds of ours at 1 thread, ours at all threads and scipy, interleaved; medians.
void triangulate_benchmark(benchmark::State& state, std::size_t points_count, int n, float extent, int rounds,
                           const std::string& size) {
  const std::string points =
      workspace().write("points-" + std::to_string(points_count) + ".dat", make_cloud(points_count, 2, extent), true);
  const std::int32_t all = devarev::parallel::default_threads();
  std::vector<double> one, many, scipy;
  for (auto _ : state) {
    for (int r = 0; r < rounds; ++r) {
      one.push_back(triangulate_seconds(points, n, 1));
      many.push_back(triangulate_seconds(points, n, all));
      scipy.push_back(scipy_griddata(points, n));
    }
    if (median(one) < 0 || median(many) < 0) state.SkipWithError("TRIANGULATE failed");
    state.SetIterationTime(std::max(median(many), 0.0));
  }
  state.counters["ours_1_thread_s"] = median(one);
  state.counters["ours_all_threads_s"] = median(many);
  state.counters["threads"] = all;
  state.counters["scipy_s"] = median(scipy);
  if (median(scipy) > 0) state.counters["ours_over_scipy"] = median(many) / median(scipy);
  devarev_bench::table_row("TRIANGULATE", size, all, median(one), median(many), "scipy griddata linear",
                           median(scipy));
}

void BM_TRIANGULATE_1e5_points_1000x1000(benchmark::State& state) {
  triangulate_benchmark(state, 100000, 1000, 999.0f, 3, "10^5 points → 1000²");
  const double gmt = seconds_of("gmt triangulate -bi3f points-100000.dat -R0/999/0/999 -I1 -Ggmt.grd > /dev/null 2>&1");
  state.counters["gmt_s"] = gmt;
}
BENCHMARK(BM_TRIANGULATE_1e5_points_1000x1000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_TRIANGULATE_1e6_points_2000x2000(benchmark::State& state) {
  triangulate_benchmark(state, 1000000, 2000, 1999.0f, 1, "10^6 points → 2000²");
}
BENCHMARK(BM_TRIANGULATE_1e6_points_2000x2000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
