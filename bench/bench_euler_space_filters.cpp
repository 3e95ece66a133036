// Space-domain convolution (21 × 21 operator, fifteen products of index 205) on a 2000 × 2000 grid and
// EULER_DECON on a 1000 × 1000 five-layer grid (window 21 × 21, step 1). Reports time per output node
// and the peak resident set size of the process (the convolution keeps only its window of rows).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_table.h"
#include "parallel/parallel.h"
#include "euler/euler.h"
#include "io/io.h"
#include "transform/convolution.h"
#include "transform/in_memory.h"
#include "transform/transform.h"

namespace {

using namespace devarev;

double peak_rss_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

float field(double x, double y) {
  return static_cast<float>(100 + 30 * std::sin(x / 37.0) * std::cos(y / 53.0) + 1e5 / (std::pow((x - 900) * (x - 900) + (y - 1100) * (y - 1100) + 400, 1.5) / 20));
}

// The synthetic field as a headerless side × side work file, written row by row.
void write_field_file(const std::string& name, std::int64_t side) {
  io::File f = io::File::create(name);
  std::vector<float> row(static_cast<std::size_t>(side));
  for (std::int64_t r = 0; r < side; ++r) {
    for (std::int64_t c = 0; c < side; ++c) row[static_cast<std::size_t>(c)] = field(c, r);
    f.write_at(r * side * 4, row.data(), row.size() * 4);
  }
}

// 21 × 21 symmetric operator slid in place over a headerless 2000 × 2000 file, on the second
// argument's thread count (0: DEVAREV_THREADS or every hardware thread).
void BM_Symm21On2000(benchmark::State& state) {
  const std::int64_t side = 2000;
  const std::string name = "/tmp/devarev-bench-symm.tmp";
  write_field_file(name, side);
  transform::FilterVector fpar;
  fpar(0) = 1;
  fpar(1) = 1;
  fpar(2) = 1;
  fpar(3) = 1;
  fpar(6) = static_cast<float>(state.range(0));
  std::vector<float> k;
  transform::TransformState ts;
  transform::CLCFLT(ts, 1, 1, 21, 21, k, fpar, nullptr);
  const auto& d = ts.design;
  const std::int32_t threads = state.range(1) > 0 ? static_cast<std::int32_t>(state.range(1)) : parallel::default_threads();
  state.counters["threads"] = threads;
  io::File f = io::File::open_read_write(name);
  const transform::GridFile g{&f, side, side};
  for (auto _ : state) {
    const bool ok = transform::SYMM(static_cast<int>(state.range(0)), k, d.m1, d.m2, 1, 1, kNull, g, g, threads);
    benchmark::DoNotOptimize(ok);
  }
  state.SetItemsProcessed(state.iterations() * (side - 20) * (side - 20));
  state.counters["ns_per_node"] =
      benchmark::Counter(static_cast<double>(state.iterations() * (side - 20) * (side - 20)),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["peak_rss_MB"] = peak_rss_mb();
  io::remove_file(name);
}
BENCHMARK(BM_Symm21On2000)->Args({102, 1})->Args({102, 0})->Args({106, 1})->Args({106, 0})->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_Asymm21On2000(benchmark::State& state) {
  const std::int64_t side = 2000;
  const std::string name = "/tmp/devarev-bench-asymm.tmp";
  write_field_file(name, side);
  transform::FilterVector fpar;
  fpar(0) = 1;
  fpar(3) = 1;
  fpar(5) = 90;
  fpar(6) = 204;
  std::vector<float> k;
  transform::TransformState ts;
  transform::CLCFLT(ts, 1, 1, 21, 21, k, fpar, nullptr);
  const std::int32_t threads = state.range(0) > 0 ? static_cast<std::int32_t>(state.range(0)) : parallel::default_threads();
  state.counters["threads"] = threads;
  io::File f = io::File::open_read_write(name);
  const transform::GridFile g{&f, side, side};
  for (auto _ : state) benchmark::DoNotOptimize(transform::ASYMM(k, 21, 21, kNull, g, g, threads));
  state.counters["ns_per_node"] =
      benchmark::Counter(static_cast<double>(state.iterations() * (side - 20) * (side - 20)),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["peak_rss_MB"] = peak_rss_mb();
  io::remove_file(name);
}
BENCHMARK(BM_Asymm21On2000)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// Peer: GMT's grdfilter with a 21-node boxcar (-Fb21 -D0, Cartesian grid units) on the same grid,
// started as a process; includes reading and writing its netCDF files.
void BM_GmtGrdfilter21On2000(benchmark::State& state) {
  if (std::system("command -v gmt > /dev/null 2>&1") != 0) {
    state.SkipWithError("gmt is not installed");
    return;
  }
  const std::int64_t side = 2000;
  char dir[] = "/tmp/devarev-bench-gmt-XXXXXX";
  if (!mkdtemp(dir)) return;
  const std::string d = dir;
  {
    io::File f = io::File::create(d + "/in.bin");
    std::vector<float> row(side);
    for (std::int64_t r = 0; r < side; ++r) {
      for (std::int64_t c = 0; c < side; ++c) row[c] = field(c, r);
      f.write_at(r * side * 4, row.data(), row.size() * 4);
    }
  }
  // GMT keeps a gmt.history file in its working directory: run it inside the scratch directory.
  const std::string convert = "cd " + d + " && gmt xyz2grd -ZTLf in.bin -R0/1999/0/1999 -I1 -Gin.nc";
  if (std::system(convert.c_str()) != 0) state.SkipWithError("xyz2grd failed");
  const std::string filter = "cd " + d + " && gmt grdfilter in.nc -Fb21 -D0 -Gout.nc > /dev/null 2>&1";
  for (auto _ : state)
    if (std::system(filter.c_str()) != 0) state.SkipWithError("grdfilter failed");
  state.counters["ns_per_node"] = benchmark::Counter(static_cast<double>(state.iterations() * side * side),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  std::filesystem::remove_all(d);
}
BENCHMARK(BM_GmtGrdfilter21On2000)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// README table rows of the space-domain convolution on the 2000 × 2000 file, 21 × 21 operators: SYMM
// (index 102) and ASYMM (d/dx, 204), at one and at all threads in turn, five rounds, medians, against
// gmt grdfilter with a 21-node boxcar on the same grid (a started process with its netCDF files).
void BM_ConvolutionTable(benchmark::State& state) {
  const std::int64_t side = 2000;
  const std::string name = "/tmp/devarev-bench-table.tmp";
  write_field_file(name, side);
  const std::int32_t all = parallel::default_threads();
  char dir[] = "/tmp/devarev-bench-gmt-XXXXXX";
  const bool gmt = std::system("command -v gmt > /dev/null 2>&1") == 0 && mkdtemp(dir) != nullptr;
  std::string filter;
  if (gmt) {
    const std::string d = dir;
    std::filesystem::copy_file(name, d + "/in.bin");
    const std::string convert = "cd " + d + " && gmt xyz2grd -ZTLf in.bin -R0/1999/0/1999 -I1 -Gin.nc";
    if (std::system(convert.c_str()) != 0) state.SkipWithError("xyz2grd failed");
    filter = "cd " + d + " && gmt grdfilter in.nc -Fb21 -D0 -Gout.nc > /dev/null 2>&1";
  }
  struct Job {
    const char* name;
    float index;
  };
  const Job jobs[] = {{"space-domain convolution SYMM 21×21 (102)", 102}, {"space-domain convolution ASYMM 21×21 (204)", 204}};
  using devarev_bench::median;
  using devarev_bench::seconds;
  io::File f = io::File::open_read_write(name);
  const transform::GridFile g{&f, side, side};
  for (auto _ : state) {
    for (const Job& job : jobs) {
      transform::FilterVector fpar;
      fpar(0) = 1;
      fpar(3) = 1;
      fpar(5) = 90;
      fpar(6) = job.index;
      std::vector<float> k;
      transform::TransformState ts;
      transform::CLCFLT(ts, 1, 1, 21, 21, k, fpar, nullptr);
      const auto d = ts.design;
      // The input array kept between calls, as a context keeps it.
      transform::KeptArray kept;
      auto convolve = [&](std::int32_t threads) {
        return job.index < 200 ? transform::SYMM(static_cast<int>(job.index), k, d.m1, d.m2, 1, 1, kNull, g, g, threads, 0, &kept)
                               : transform::ASYMM(k, 21, 21, kNull, g, g, threads, 0, &kept);
      };
      std::vector<double> one, many, peer;
      for (int round = 0; round < 5; ++round) {
        one.push_back(seconds([&] { benchmark::DoNotOptimize(convolve(1)); }));
        many.push_back(seconds([&] { benchmark::DoNotOptimize(convolve(all)); }));
        if (gmt) peer.push_back(seconds([&] {
          if (std::system(filter.c_str()) != 0) state.SkipWithError("grdfilter failed");
        }));
      }
      devarev_bench::table_row(job.name, "2000²", all, median(one), median(many), "gmt grdfilter -Fb21", gmt ? median(peer) : -1.0);
      state.counters[job.index < 200 ? "symm_speedup" : "asymm_speedup"] = median(one) / median(many);
    }
  }
  io::remove_file(name);
  if (gmt) std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ConvolutionTable)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// The test field on side × side nodes at spacing 1, rows stored north first.
io::Grid field_grid(std::int32_t side) {
  io::Grid g;
  g.header.nx = g.header.ny = side;
  g.header.dx = g.header.dy = 1;
  g.header.row_order = -2;
  g.values.resize(static_cast<std::size_t>(side) * side);
  for (int j = 1; j <= side; ++j)
    for (int i = 1; i <= side; ++i) g.at(i, j) = field(i, j);
  return g;
}

// The whole TRS request of index 205 in the space domain (extension, fifteen products, output stack).
void BM_Trs205SpaceOn2000(benchmark::State& state) {
  // TRS writes "trs.log" and its scratch files in the working directory: run it in a fresh one.
  char dir[] = "/tmp/devarev-bench-205-XXXXXX";
  if (!mkdtemp(dir)) return;
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  const std::int32_t side = 2000;
  io::Grid g = field_grid(side);
  io::write_grid("/tmp/devarev-bench-205.grd", g);
  g.values.clear();
  g.values.shrink_to_fit();
  for (auto _ : state) {
    transform::TrsRequest q;
    q.infile = "/tmp/devarev-bench-205.grd";
    q.outfile = "/tmp/devarev-bench-205.out";
    q.nx = q.ny = side;
    q.dx = q.dy = 1;
    q.index = 205;
    q.ifft = 0;
    q.nwin = 21;
    q.par[5] = 1;
    transform::TransformState ts;
    const auto r = transform::TRS(ts, q, {});
    benchmark::DoNotOptimize(r);
  }
  state.counters["ns_per_node_per_product"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * side * side * 15,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["peak_rss_MB"] = peak_rss_mb();
  io::remove_file("/tmp/devarev-bench-205.grd");
  io::remove_file("/tmp/devarev-bench-205.out");
  std::filesystem::current_path(previous);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_Trs205SpaceOn2000)->Unit(benchmark::kSecond)->Iterations(1);

// The whole in-memory TRS job of the space-domain road (the public API's road: input presented,
// edge extension, convolution in place, output formed) on a 2000 × 2000 grid with 21 × 21 operators,
// SYMM (index 102) and ASYMM (d/dx, 204), at one thread and at all, the jobs of one context's state.
// First argument the index, second the thread count (0: DEVAREV_THREADS or every hardware thread).
transform::MemoryResult space_job(const io::Grid& input, std::int32_t index, std::int32_t threads, const std::string& folder,
                                  transform::TransformState& ts) {
  transform::MemoryJob job;
  job.state = &ts;
  job.folder = folder;
  job.input = &input;
  transform::TrsRequest& r = job.request;
  r.nx = input.header.nx;
  r.ny = input.header.ny;
  r.g = {0.0f, static_cast<float>(r.nx - 1), 0.0f, static_cast<float>(r.ny - 1)};
  r.dx = r.dy = 1;
  r.index = index;
  r.nwin = 21;
  r.ifft = 0;
  r.threads = threads;
  r.par[5] = 1;
  r.par[2] = 90;
  return transform::run_in_memory(job);
}

void BM_SpaceJobInMemory2000(benchmark::State& state) {
  char dir[] = "/tmp/devarev-bench-space-XXXXXX";
  if (!mkdtemp(dir)) return;
  const io::Grid g = field_grid(2000);
  const std::int32_t index = static_cast<std::int32_t>(state.range(0));
  const std::int32_t threads = state.range(1) > 0 ? static_cast<std::int32_t>(state.range(1)) : parallel::default_threads();
  state.counters["threads"] = threads;
  transform::TransformState ts;  // one context's state for its jobs, as the API keeps it
  for (auto _ : state) {
    const transform::MemoryResult r = space_job(g, index, threads, dir, ts);
    if (r.status < 0) state.SkipWithError("the job failed");
    benchmark::DoNotOptimize(r.output.values.data());
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SpaceJobInMemory2000)->Args({102, 1})->Args({102, 0})->Args({204, 1})->Args({204, 0})->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// The arithmetic alone of those jobs: the operator's row kernel over every output row of the job's
// extended grid (2080 × 2080 here) held in memory, into another array, on one thread or in chunks of
// eight rows on the kept pool. The whole job should take at most twice this.
struct Arithmetic {
  std::int32_t index = 0;
  std::vector<float> k;
  std::int32_t m1 = 0, m2 = 0;
  std::int64_t nxe = 0, nye = 0;
  std::vector<float> in, out;

  Arithmetic(std::int32_t filter, std::int64_t side) : index(filter), nxe(side + 40 * 2), nye(side + 40 * 2) {
    transform::FilterVector fpar;
    fpar(0) = 1;
    fpar(3) = 1;
    fpar(5) = 90;
    fpar(6) = static_cast<float>(filter);
    transform::TransformState ts;
    transform::CLCFLT(ts, 1, 1, 21, 21, k, fpar, nullptr);
    m1 = ts.design.m1;
    m2 = ts.design.m2;
    in.resize(static_cast<std::size_t>(nxe * nye));
    out.resize(in.size());
    for (std::int64_t r = 0; r < nye; ++r)
      for (std::int64_t c = 0; c < nxe; ++c) in[static_cast<std::size_t>(r * nxe + c)] = field(c, r);
  }
  void rows(std::int64_t r0, std::int64_t r1) {
    const transform::RowSpan rows{in.data(), 1, nxe};
    std::vector<double> sum(static_cast<std::size_t>(2 * nxe));
    for (std::int64_t r = r0; r <= r1; ++r) {
      float* o = &out[static_cast<std::size_t>((r - 1) * nxe)];
      if (index < 200) transform::symm_row(index, k, m1, m2, 1, 1, rows, r, o);
      else transform::asymm_row(k, 21, 21, rows, r, o, sum.data());
    }
  }
  void run(parallel::Pool& pool) {
    const std::int64_t first = 11, last = nye - 10, chunk = 8;
    pool.for_each_index((last - first + chunk) / chunk, [&](std::int64_t c) {
      rows(first + c * chunk, std::min(last, first + (c + 1) * chunk - 1));
    });
  }
};

// README rows of the whole in-memory job of the space road and of its arithmetic alone, at one and at
// all threads, interleaved, seven rounds, medians; the ratios job / arithmetic as counters.
void BM_SpaceJobTable(benchmark::State& state) {
  char dir[] = "/tmp/devarev-bench-space-XXXXXX";
  if (!mkdtemp(dir)) return;
  const io::Grid g = field_grid(2000);
  const std::int32_t all = parallel::default_threads();
  using devarev_bench::median;
  using devarev_bench::seconds;
  for (auto _ : state) {
    for (const std::int32_t index : {102, 204}) {
      Arithmetic a(index, 2000);
      std::vector<double> a1, aall, j1, jall;
      transform::TransformState ts;  // one context's state for its jobs, as the API keeps it
      // The arithmetic on the jobs' kept pool too, so that both meet the same workers.
      auto arithmetic = [&](std::int32_t threads) {
        parallel::KeptPool lease(threads);
        a.run(lease.pool());
      };
      for (int round = 0; round < 7; ++round) {
        a1.push_back(seconds([&] { arithmetic(1); }));
        j1.push_back(seconds([&] { benchmark::DoNotOptimize(space_job(g, index, 1, dir, ts).status); }));
        aall.push_back(seconds([&] { arithmetic(all); }));
        jall.push_back(seconds([&] { benchmark::DoNotOptimize(space_job(g, index, all, dir, ts).status); }));
      }
      const std::string name = index < 200 ? "SYMM 21×21 (102)" : "ASYMM 21×21 (204)";
      devarev_bench::table_row("TRS space-domain " + name + ", whole job in memory", "2000²", all, median(j1), median(jall), "", -1);
      devarev_bench::table_row("TRS space-domain " + name + ", arithmetic alone", "2000²", all, median(a1), median(aall), "", -1);
      const std::string tag = index < 200 ? "symm" : "asymm";
      state.counters[tag + "_job_1t_ms"] = 1e3 * median(j1);
      state.counters[tag + "_job_all_ms"] = 1e3 * median(jall);
      state.counters[tag + "_arith_1t_ms"] = 1e3 * median(a1);
      state.counters[tag + "_arith_all_ms"] = 1e3 * median(aall);
      state.counters[tag + "_job_over_arith_1t"] = median(j1) / median(a1);
      state.counters[tag + "_job_over_arith_all"] = median(jall) / median(aall);
      state.counters[tag + "_job_speedup"] = median(j1) / median(jall);
    }
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SpaceJobTable)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// EULER_DECON core on 1000 × 1000 nodes, half-width 10 (441 equations per window), step 1, on the
// argument's thread count (0: DEVAREV_THREADS or every hardware thread). The one-thread run comes first;
// the all-threads run then writes the README row (medians of its runs; no peer does this job).
double euler_one_thread_s = -1;

void BM_EulerDecon1000(benchmark::State& state) {
  const std::int64_t side = 1000;
  std::vector<float> layers(static_cast<std::size_t>(5 * side * side));
  const double x0 = 500, y0 = 480, h = 40;
  for (std::int64_t j = 0; j < side; ++j)
    for (std::int64_t i = 0; i < side; ++i) {
      const double dx = i - x0, dy = j - y0, r2 = dx * dx + dy * dy + h * h, r = std::sqrt(r2);
      const double r3 = r2 * r, r5 = r3 * r2;
      const std::size_t at = static_cast<std::size_t>(j * side + i), layer = static_cast<std::size_t>(side * side);
      layers[at] = static_cast<float>(-3e6 * h * dx / r5);
      layers[layer + at] = static_cast<float>(-3e6 * h * dy / r5);
      layers[2 * layer + at] = static_cast<float>(1e6 * (3 * h * h / r5 - 1 / r3));
      layers[3 * layer + at] = static_cast<float>(1e6 * h / r3);
      layers[4 * layer + at] = 0.0f;
    }
  euler::EulerSettings s;
  s.structural_index = 2;
  s.threshold = 10;
  s.threads = state.range(0) > 0 ? static_cast<std::int32_t>(state.range(0)) : parallel::default_threads();
  state.counters["threads"] = s.threads;
  const euler::LayeredGrid grid{0, 0, 1, 1, static_cast<std::int32_t>(side), static_cast<std::int32_t>(side)};
  std::int32_t solutions = 0;
  std::vector<double> seconds;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const auto r = euler::EULER_DECON("/tmp/devarev-bench-euler.txt", 10, grid, layers, s);
    seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    solutions = r.solutions;
  }
  const double windows = static_cast<double>((side - 20) * (side - 20));
  state.counters["time_per_window"] = benchmark::Counter(windows * state.iterations(),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["solutions"] = solutions;
  state.counters["peak_rss_MB"] = peak_rss_mb();
  io::remove_file("/tmp/devarev-bench-euler.txt");
  std::sort(seconds.begin(), seconds.end());
  const double median = seconds.empty() ? -1 : seconds[seconds.size() / 2];
  if (state.range(0) == 1) euler_one_thread_s = median;
  else devarev_bench::table_row("EULER_DECON, half-width 10", "1000²", s.threads, euler_one_thread_s, median, "", -1);
}
BENCHMARK(BM_EulerDecon1000)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_EulerDecon1000)->Arg(0)->Iterations(5)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
BENCHMARK_MAIN();
