// FOURN against FFTW (single precision, in place, FFTW_MEASURE plans made before the timing) on square
// complex arrays, at one thread and at all threads (DEVAREV_THREADS or the hardware) for both. The four
// runs alternate within each iteration so that both see the same load; the counters are medians.
// FFTW is loaded at run time so that the library itself never depends on it.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "bench_table.h"
#include "parallel/parallel.h"
#include "transform/transform.h"

namespace {

using Plan = void*;
struct Fftw {
  void* lib = nullptr;
  Plan (*plan_2d)(int, int, void*, void*, int, unsigned) = nullptr;
  void (*execute)(Plan) = nullptr;
  void (*destroy)(Plan) = nullptr;
  int (*init_threads)() = nullptr;
  void (*plan_with_nthreads)(int) = nullptr;
  bool threaded = false;
  Fftw() {
    lib = dlopen("libfftw3f_threads.so.3", RTLD_NOW | RTLD_LOCAL);  // brings libfftw3f.so.3 with it
    if (!lib) lib = dlopen("libfftw3f.so.3", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return;
    plan_2d = reinterpret_cast<decltype(plan_2d)>(dlsym(lib, "fftwf_plan_dft_2d"));
    execute = reinterpret_cast<decltype(execute)>(dlsym(lib, "fftwf_execute"));
    destroy = reinterpret_cast<decltype(destroy)>(dlsym(lib, "fftwf_destroy_plan"));
    init_threads = reinterpret_cast<decltype(init_threads)>(dlsym(lib, "fftwf_init_threads"));
    plan_with_nthreads = reinterpret_cast<decltype(plan_with_nthreads)>(dlsym(lib, "fftwf_plan_with_nthreads"));
    threaded = init_threads && plan_with_nthreads && init_threads() != 0;
  }
  bool ok() const { return plan_2d && execute && destroy; }
  Plan plan(int n, float* data, int threads) {
    if (threaded) plan_with_nthreads(threads);
    return plan_2d(n, n, data, data, kForward, kMeasure);
  }
  static constexpr int kForward = -1;
  static constexpr unsigned kMeasure = 0;
};

std::vector<float> random_data(std::size_t n) {
  std::mt19937 gen(1);
  std::uniform_real_distribution<float> u(-1, 1);
  std::vector<float> v(2 * n);
  for (float& x : v) x = u(gen);
  return v;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1.0 : v[v.size() / 2];
}

// One iteration: FOURN and FFTW at one thread, then both at all threads, each on a fresh copy of the data.
void BM_FOURN_vs_FFTW(benchmark::State& state) {
  static Fftw fftw;
  if (!fftw.ok()) {
    state.SkipWithError("libfftw3f.so.3 not found");
    return;
  }
  const int n = static_cast<int>(state.range(0));
  const std::int32_t all = devarev::parallel::default_threads();
  const std::int32_t fftw_all = fftw.threaded ? all : 1;
  const std::vector<float> input = random_data(static_cast<std::size_t>(n) * n);
  std::vector<float> ours(input.size()), theirs(input.size());
  Plan plan_one = fftw.plan(n, theirs.data(), 1);
  Plan plan_all = fftw.plan(n, theirs.data(), fftw_all);
  const std::int32_t nn[2] = {n, n};
  std::vector<double> ours_one, ours_all, fftw_one, fftw_many;
  auto timed = [](auto&& run) {
    const auto t0 = std::chrono::steady_clock::now();
    run();
    benchmark::ClobberMemory();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  };
  for (auto _ : state) {
    double total = 0;
    ours = input;
    total += ours_one.emplace_back(timed([&] { devarev::transform::FOURN(ours.data(), 2, nn, 1, 1); }));
    theirs = input;
    total += fftw_one.emplace_back(timed([&] { fftw.execute(plan_one); }));
    ours = input;
    total += ours_all.emplace_back(timed([&] { devarev::transform::FOURN(ours.data(), 2, nn, 1, all); }));
    theirs = input;
    total += fftw_many.emplace_back(timed([&] { fftw.execute(plan_all); }));
    state.SetIterationTime(total);
  }
  fftw.destroy(plan_one);
  fftw.destroy(plan_all);
  const double o1 = median(ours_one), f1 = median(fftw_one), on = median(ours_all), fn = median(fftw_many);
  state.counters["threads"] = all;
  state.counters["ours_1_ms"] = 1e3 * o1;
  state.counters["fftw_1_ms"] = 1e3 * f1;
  state.counters["ratio_1"] = o1 / f1;
  state.counters["ours_all_ms"] = 1e3 * on;
  state.counters["fftw_all_ms"] = 1e3 * fn;
  state.counters["ratio_all"] = on / fn;
  const std::string size = std::to_string(n) + "²";
  devarev_bench::table_row("FOURN 2-D forward, 1 thread", size, 1, o1, -1, "FFTW float MEASURE, 1 thread", f1);
  devarev_bench::table_row("FOURN 2-D forward, all threads", size, all, o1, on,
                           "FFTW float MEASURE, " + std::to_string(fftw_all) + " threads", fn);
}

BENCHMARK(BM_FOURN_vs_FFTW)->Arg(1024)->Iterations(41)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_FOURN_vs_FFTW)->Arg(4096)->Iterations(9)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_FOURN_vs_FFTW)->Arg(8192)->Iterations(5)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
