// Throughput of the grid writer, grid rotation and the index sort.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench_table.h"
#include "io/io.h"
#include "parallel/parallel.h"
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

// GEOROT of a 2000 × 2000 grid file about its centre (args: angle in degrees, threads; 0 threads:
// DEVAREV_THREADS or every hardware thread). The medians at 30° are kept for the README row.
double georot30_s[2] = {-1, -1};  // one thread, all threads
int georot_threads = 0;

double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void BM_Georot2000(benchmark::State& state) {
  auto v = field();
  devarev::io::GEOOUT(nullptr, "/tmp/devarev-bench-src.grd", kSide, kSide, v, 0, 0, 1, 1, 0, 1, -99.0f);
  devarev::rotation::RotationParams p;
  p.nxi = p.nyi = p.nxo = p.nyo = kSide;
  p.angle = static_cast<float>(state.range(0));
  p.xc = p.yc = p.xr = p.yr = kSide / 2.0f;
  p.threads = state.range(1) > 0 ? static_cast<std::int32_t>(state.range(1)) : devarev::parallel::default_threads();
  state.counters["threads"] = p.threads;
  std::vector<float> row(kSide);
  std::vector<double> seconds;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    devarev::rotation::GEOROT("/tmp/devarev-bench-src.grd", "/tmp/devarev-bench-rot.grd", p, row);
    seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kSide) * kSide);
  devarev::io::remove_file("/tmp/devarev-bench-src.grd");
  devarev::io::remove_file("/tmp/devarev-bench-rot.grd");
  if (state.range(0) == 30) {
    georot30_s[state.range(1) == 1 ? 0 : 1] = median(seconds);
    if (state.range(1) != 1) georot_threads = p.threads;
  }
}
BENCHMARK(BM_Georot2000)
    ->Args({0, 1})
    ->Args({30, 1})
    ->Args({45, 1})
    ->Args({0, 0})
    ->Args({30, 0})
    ->Args({45, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Peer: gdalwarp (bilinear, all threads) resampling the same rotated-frame grid onto true axes, started
// as a process. The source is our grid file itself, described by a VRT whose geotransform places source
// node (ix, iy) at the centre plus the inverse rotation of its frame offset; the output is a 2000 × 2000
// Float32 GeoTIFF of the same extent and spacing as GEOROT's. Writes the README row with our medians.
void BM_GdalwarpRotate2000(benchmark::State& state) {
  if (std::system("command -v gdalwarp > /dev/null 2>&1") != 0) {
    state.SkipWithError("gdalwarp is not installed");
    return;
  }
  char dir[] = "/tmp/devarev-bench-gdal-XXXXXX";
  if (!mkdtemp(dir)) return;
  const std::string d = dir;
  auto v = field();
  devarev::io::GEOOUT(nullptr, d + "/src.grd", kSide, kSide, v, 0, 0, 1, 1, 0, 1, -99.0f);
  // Node (ix, iy) of the source frame (u, v) = (ix - c, iy - c) lies at x = c + u·cos + v·sin,
  // y = c − u·sin + v·cos for GEOROT's map u = (x−c)·cos − (y−c)·sin, v = (x−c)·sin + (y−c)·cos.
  const double a = 30.0 * 3.14159265358979 / 180.0, c = kSide / 2.0, cs = std::cos(a), sn = std::sin(a);
  // Pixel centres at integer offsets: the geotransform's origin is the corner half a cell before node 0.
  const double gt0 = c + (-c - 0.5) * cs + (-c - 0.5) * sn, gt3 = c - (-c - 0.5) * sn + (-c - 0.5) * cs;
  char vrt[2048];
  std::snprintf(vrt, sizeof vrt,
                "<VRTDataset rasterXSize=\"%d\" rasterYSize=\"%d\">\n"
                "  <GeoTransform>%.17g, %.17g, %.17g, %.17g, %.17g, %.17g</GeoTransform>\n"
                "  <VRTRasterBand dataType=\"Float32\" band=\"1\" subClass=\"VRTRawRasterBand\">\n"
                "    <NoDataValue>-1e32</NoDataValue>\n"
                "    <SourceFilename relativeToVRT=\"1\">src.grd</SourceFilename>\n"
                "    <ImageOffset>512</ImageOffset><PixelOffset>4</PixelOffset><LineOffset>%d</LineOffset>\n"
                "    <ByteOrder>LSB</ByteOrder>\n"
                "  </VRTRasterBand>\n</VRTDataset>\n",
                kSide, kSide, gt0, cs, sn, gt3, -sn, cs, kSide * 4);
  {
    std::FILE* f = std::fopen((d + "/src.vrt").c_str(), "w");
    if (f == nullptr) return;
    std::fputs(vrt, f);
    std::fclose(f);
  }
  const std::string warp = "cd " + d +
                           " && gdalwarp -q -overwrite -r bilinear -multi -wo NUM_THREADS=ALL_CPUS -ot Float32"
                           " -te -0.5 -0.5 1999.5 1999.5 -ts 2000 2000 -dstnodata -1e32 src.vrt out.tif";
  std::vector<double> seconds;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (std::system(warp.c_str()) != 0) state.SkipWithError("gdalwarp failed");
    seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kSide) * kSide);
  std::filesystem::remove_all(d);
  devarev_bench::table_row("GEOROT, 30°", "2000²", georot_threads, georot30_s[0], georot30_s[1],
                           "gdalwarp -r bilinear -multi (all threads)", median(seconds));
}
BENCHMARK(BM_GdalwarpRotate2000)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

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
