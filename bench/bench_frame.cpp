// Throughput of the grid writer, grid rotation and the index sort.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "io/io.h"
#include "rotation/rotation.h"
#include "triangulation/sort.h"

namespace {

constexpr int kSide = 2000;

std::vector<float> field() {
  std::vector<float> v(static_cast<std::size_t>(kSide) * kSide);
  for (int j = 0; j < kSide; ++j)
    for (int i = 0; i < kSide; ++i) v[static_cast<std::size_t>(j) * kSide + i] = 0.01f * i - 0.02f * j;
  return v;
}

void BM_Geoout2000(benchmark::State& state) {
  auto v = field();
  for (auto _ : state) {
    auto r = devarev::io::GEOOUT(nullptr, "/tmp/devarev-bench-geoout.grd", kSide, kSide, v, 0, 0, 1, 1,
                                 static_cast<int>(state.range(0)), 1, -99.0f);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(v.size()) * 4);
  devarev::io::remove_file("/tmp/devarev-bench-geoout.grd");
}
BENCHMARK(BM_Geoout2000)->Arg(0)->Arg(3)->Unit(benchmark::kMillisecond);

void BM_Georot2000(benchmark::State& state) {
  auto v = field();
  devarev::io::GEOOUT(nullptr, "/tmp/devarev-bench-src.grd", kSide, kSide, v, 0, 0, 1, 1, 0, 1, -99.0f);
  devarev::rotation::RotationParams p;
  p.nxi = p.nyi = p.nxo = p.nyo = kSide;
  p.angle = static_cast<float>(state.range(0));
  p.xc = p.yc = p.xr = p.yr = kSide / 2.0f;
  std::vector<float> row(kSide);
  for (auto _ : state) devarev::rotation::GEOROT("/tmp/devarev-bench-src.grd", "/tmp/devarev-bench-rot.grd", p, row);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kSide) * kSide);
  devarev::io::remove_file("/tmp/devarev-bench-src.grd");
  devarev::io::remove_file("/tmp/devarev-bench-rot.grd");
}
BENCHMARK(BM_Georot2000)->Arg(0)->Arg(30)->Arg(45)->Unit(benchmark::kMillisecond);

void BM_Reordr1e6(benchmark::State& state) {
  std::mt19937 rng(1);
  std::vector<float> keys(1000000);
  for (auto& k : keys) k = std::uniform_real_distribution<float>(0, 1)(rng);
  std::vector<float> a1, a2(keys.size()), a3(keys.size());
  std::vector<int32_t> ind(keys.size());
  for (auto _ : state) {
    a1 = keys;
    devarev::triangulation::REORDR(3, a1, a2, a3, ind);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys.size()));
}
BENCHMARK(BM_Reordr1e6)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
