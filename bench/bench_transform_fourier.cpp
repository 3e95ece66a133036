// FOURN against FFTW (single precision, FFTW_ESTIMATE, in place) on square complex arrays.
// FFTW is loaded at run time so that the library itself never depends on it.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <complex>
#include <random>
#include <vector>

#include "parallel/parallel.h"
#include "transform/transform.h"

namespace {

using Plan = void*;
struct Fftw {
  void* lib = dlopen("libfftw3f.so.3", RTLD_NOW | RTLD_LOCAL);
  Plan (*plan_2d)(int, int, void*, void*, int, unsigned) = nullptr;
  void (*execute)(Plan) = nullptr;
  void (*destroy)(Plan) = nullptr;
  Fftw() {
    if (!lib) return;
    plan_2d = reinterpret_cast<decltype(plan_2d)>(dlsym(lib, "fftwf_plan_dft_2d"));
    execute = reinterpret_cast<decltype(execute)>(dlsym(lib, "fftwf_execute"));
    destroy = reinterpret_cast<decltype(destroy)>(dlsym(lib, "fftwf_destroy_plan"));
  }
  bool ok() const { return plan_2d && execute && destroy; }
};
constexpr int kFftwForward = -1;
constexpr unsigned kFftwEstimate = 1u << 6;

std::vector<float> random_data(std::size_t n) {
  std::mt19937 gen(1);
  std::uniform_real_distribution<float> u(-1, 1);
  std::vector<float> v(2 * n);
  for (float& x : v) x = u(gen);
  return v;
}

// FOURN at the second argument's thread count (0: DEVAREV_THREADS or every hardware thread).
void BM_FOURN(benchmark::State& state) {
  const std::int32_t n = static_cast<std::int32_t>(state.range(0));
  const std::int32_t threads =
      state.range(1) > 0 ? static_cast<std::int32_t>(state.range(1)) : devarev::parallel::default_threads();
  state.counters["threads"] = threads;
  std::vector<float> data = random_data(static_cast<std::size_t>(n) * n);
  const std::int32_t nn[2] = {n, n};
  for (auto _ : state) {
    devarev::transform::FOURN(data.data(), 2, nn, 1, threads);
    benchmark::ClobberMemory();
  }
}

void BM_FFTW(benchmark::State& state) {
  static Fftw fftw;
  if (!fftw.ok()) {
    state.SkipWithError("libfftw3f.so.3 not found");
    return;
  }
  const int n = static_cast<int>(state.range(0));
  std::vector<float> data = random_data(static_cast<std::size_t>(n) * n);
  Plan plan = fftw.plan_2d(n, n, data.data(), data.data(), kFftwForward, kFftwEstimate);
  for (auto _ : state) {
    fftw.execute(plan);
    benchmark::ClobberMemory();
  }
  fftw.destroy(plan);
}

BENCHMARK(BM_FOURN)->Args({1024, 1})->Args({1024, 0})->Args({4096, 1})->Args({4096, 0})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FFTW)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
