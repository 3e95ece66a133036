// Accuracy of minimum curvature across a data gap, against `gmt surface` (tension 0) on the same
// points in the same run: a smooth closed-form surface sampled at about one random point per node
// except inside a round hole, gridded by the block solver (MINC), by the converged mode and by GMT.
// Reports the RMS error inside the hole and outside it for holes of 24 and 40 nodes radius, then
// the time of the converged mode through the devarev command against GMT on 10^6 scattered points
// onto 2000 × 2000 and 4000 × 4000 nodes, at one thread and at every hardware thread, with the RMS
// error of both grids against the closed-form surface. Runs are interleaved (ours at 1, ours at N,
// GMT) and the medians reported, with the load average.
// Run: bench_minc_convergence [--no-timing | --timing-only] [--tolerance T] [--threads N] [--repeats N]
// (--threads N: the "all threads" count for the command and the core's count in the accuracy runs;
// 0, the default: every hardware thread for the command, one for the core)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_table.h"
#include "io/io.h"
#include "minc/minc.h"

namespace {

// The relaxation counter shared by the calls of this file, as a context holds it.
devarev::minc::OverRelaxationState& relaxation() {
  static devarev::minc::OverRelaxationState s;
  return s;
}

namespace fs = std::filesystem;

fs::path work_dir() {
  static const fs::path dir = [] {
    auto d = fs::temp_directory_path() / ("devarev-bench-mincconv-" + std::to_string(getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// The closed-form surface on a grid of n nodes per side (node spacing 1, first node at 0).
double surface(double x, double y, int n) {
  const double e = n - 1;
  return 100.0 * std::sin(x / (0.1 * e)) * std::cos(y / (0.13 * e)) + 0.05 * x;
}

struct Fixture {
  int n = 0;
  double cx = 0, cy = 0, radius = 0;  // the hole, node units
  std::string points;
};

// n² uniform random points over the grid, none within `radius` of the centre; x, y, z float32.
Fixture make_fixture(int n, double radius, std::size_t count, unsigned seed) {
  Fixture f;
  f.n = n;
  f.cx = f.cy = 0.5 * (n - 1);
  f.radius = radius;
  f.points = (work_dir() / ("pts_" + std::to_string(n) + "_" + std::to_string(static_cast<int>(radius)) + ".bin")).string();
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> u(0.0f, static_cast<float>(n - 1));
  std::vector<float> buf;
  buf.reserve(3 * count);
  while (buf.size() < 3 * count) {
    const float x = u(gen), y = u(gen);
    if (std::hypot(x - f.cx, y - f.cy) < radius) continue;
    buf.insert(buf.end(), {x, y, static_cast<float>(surface(x, y, n))});
  }
  std::ofstream(f.points, std::ios::binary)
      .write(reinterpret_cast<const char*>(buf.data()), static_cast<std::streamsize>(buf.size() * 4));
  return f;
}

struct Errors {
  double hole = -1, outside = -1;
};

// RMS error of an n × n grid (row of smallest y first) inside and outside the hole.
Errors errors(const Fixture& f, const std::vector<float>& g) {
  double sh = 0, so = 0;
  long nh = 0, no = 0;
  for (int j = 0; j < f.n; ++j)
    for (int i = 0; i < f.n; ++i) {
      const double d = g[static_cast<std::size_t>(j) * f.n + i] - surface(i, j, f.n);
      if (std::hypot(i - f.cx, j - f.cy) < f.radius) {
        sh += d * d;
        ++nh;
      } else {
        so += d * d;
        ++no;
      }
    }
  return {std::sqrt(sh / nh), std::sqrt(so / no)};
}

devarev::minc::MincRequest request(const Fixture& f) {
  devarev::minc::MincRequest rq;
  rq.output_name = "out.grd";
  rq.input_name = f.points;
  rq.nx = rq.ny = f.n;
  rq.znull = -99999.0f;
  return rq;
}

std::vector<float> read_ours() {
  auto g = devarev::io::read_grid("out.grd");
  return g ? g->values : std::vector<float>{};
}

bool gmt_available() {
  static const bool ok = std::system("gmt --version > /dev/null 2>&1") == 0;
  return ok;
}

// Runs gmt surface on the fixture; returns its seconds (the gridding only) and the grid.
double run_gmt(const Fixture& f, std::vector<float>* grid) {
  const std::string e = std::to_string(f.n - 1), nc = (work_dir() / "gmt.nc").string();
  const std::string cmd = "gmt surface " + f.points + " -bi3f -R0/" + e + "/0/" + e + " -I1 -T0 -G" + nc + " > /dev/null 2>&1";
  const auto t0 = std::chrono::steady_clock::now();
  if (std::system(cmd.c_str()) != 0) return -1;
  const double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (grid) {
    const std::string raw = (work_dir() / "gmt.bin").string();
    if (std::system(("gmt grd2xyz " + nc + " -ZBLf > " + raw).c_str()) != 0) return -1;
    grid->assign(static_cast<std::size_t>(f.n) * f.n, 0.0f);
    std::ifstream(raw, std::ios::binary).read(reinterpret_cast<char*>(grid->data()), static_cast<std::streamsize>(grid->size() * 4));
  }
  return dt;
}

// RMS difference of an n × n grid (row of smallest y first) from the closed-form surface; -1 without a grid.
double rms_against_surface(int n, const std::vector<float>& g) {
  if (g.size() != static_cast<std::size_t>(n) * n) return -1;
  double s = 0;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      const double d = g[static_cast<std::size_t>(j) * n + i] - surface(i, j, n);
      s += d * d;
    }
  return std::sqrt(s / (static_cast<double>(n) * n));
}

std::vector<float> read_grid(const std::string& name) {
  auto g = devarev::io::read_grid(name);
  return g ? g->values : std::vector<float>{};
}

double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  const std::size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

double load_average() {
  double load = 0;
  return getloadavg(&load, 1) == 1 ? load : 0.0;
}

int hardware_threads() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

template <typename F>
double seconds(F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  bool timing = true, accuracy = true;
  int repeats = 5;
  devarev::minc::ConvergedOptions options;
  for (int k = 1; k < argc; ++k) {
    if (std::strcmp(argv[k], "--no-timing") == 0) timing = false;
    if (std::strcmp(argv[k], "--timing-only") == 0) accuracy = false;
    if (std::strcmp(argv[k], "--tolerance") == 0 && k + 1 < argc) options.tolerance = std::atof(argv[++k]);
    if (std::strcmp(argv[k], "--threads") == 0 && k + 1 < argc) options.threads = std::atoi(argv[++k]);
    if (std::strcmp(argv[k], "--repeats") == 0 && k + 1 < argc) repeats = std::max(1, std::atoi(argv[++k]));
  }
  fs::current_path(work_dir());
  if (!gmt_available()) std::printf("gmt not available: our figures only\n");
  for (double radius : {24.0, 40.0}) {
    if (!accuracy) break;
    const Fixture f = make_fixture(400, radius, 400 * 400, 7);
    devarev::minc::MincRequest rq = request(f);
    devarev::minc::MincResult lr;
    const double tl = seconds([&] { lr = devarev::minc::MINC(rq, relaxation()); });
    const Errors literal = lr.status == 0 ? errors(f, read_ours()) : Errors{};
    devarev::minc::ConvergedReport report;
    devarev::minc::MincResult cr;
    const double tc = seconds([&] { cr = devarev::minc::minc_converged(rq, options, &report); });
    const Errors conv = cr.status == 0 ? errors(f, read_ours()) : Errors{};
    std::printf("hole radius %.0f nodes on 400 x 400 (%d points):\n", radius, 400 * 400);
    std::printf("  MINC literal    hole RMS %.4f  outside RMS %.5f  (%.2f s)\n", literal.hole, literal.outside, tl);
    std::printf("  MINC converged  hole RMS %.4f  outside RMS %.5f  (%.2f s; sweeps per grid:", conv.hole, conv.outside, tc);
    for (const auto& l : report.levels) std::printf(" %d@%d", l.sweeps, l.spacing);
    std::printf(")\n");
    if (gmt_available()) {
      std::vector<float> g;
      const double tg = run_gmt(f, &g);
      if (tg >= 0) {
        const Errors gmt = errors(f, g);
        std::printf("  gmt surface     hole RMS %.4f  outside RMS %.5f  (%.2f s)\n", gmt.hole, gmt.outside, tg);
        std::printf("  ratios converged/gmt: hole %.2f, outside %.2f\n", conv.hole / gmt.hole, conv.outside / gmt.outside);
      }
    }
  }
  if (timing) {
    // 10^6 scattered points (no hole) onto n × n nodes: the command (which reads the points, runs
    // the core and writes the grid) at one thread and at N, and gmt surface, run in turn.
    const fs::path cli = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "devarev";
    const bool have_cli = fs::exists(cli), have_gmt = gmt_available();
    if (!have_cli) std::printf("devarev command not built: no timing\n");
    for (int n : {2000, 4000}) {
      if (!have_cli) break;
      const Fixture f = make_fixture(n, 0.0, 1000000, 42);
      const int all = options.threads > 0 ? options.threads : hardware_threads();
      const std::string e = std::to_string(n - 1);
      auto command = [&](int threads, const std::string& out) {
        std::string c = "'";
        c += cli.string();
        c += "' -q grid minc " + f.points + " --spacing 1 --region 0," + e + ",0," + e;
        c += " --threads " + std::to_string(threads) + " -o " + out + " > /dev/null 2>&1";
        return c;
      };
      std::vector<double> one, many, peer;
      int rc = 0;
      double load_sum = 0;
      for (int k = 0; k < repeats; ++k) {
        load_sum += load_average();
        one.push_back(seconds([&] { rc |= std::system(command(1, "one.grd").c_str()); }));
        many.push_back(seconds([&] { rc |= std::system(command(all, "many.grd").c_str()); }));
        if (have_gmt) {
          const double t = run_gmt(f, nullptr);
          if (t > 0) peer.push_back(t);
        }
      }
      const double t1 = median(one), tn = median(many), tg = peer.empty() ? -1.0 : median(peer);
      const std::vector<float> ours = read_grid("many.grd");
      const bool same = ours == read_grid("one.grd");
      std::printf("%d x %d, 10^6 points, medians of %d interleaved runs (load average %.1f, %u hardware threads):\n", n,
                  n, repeats, load_sum / repeats, std::thread::hardware_concurrency());
      std::printf("  devarev grid minc  1 thread %.2f s, %d threads %.2f s (exit %d; the two grids %s)\n", t1, all, tn, rc,
                  same ? "byte-identical" : "DIFFER");
      std::printf("  RMS against the surface: ours %.5f", rms_against_surface(n, ours));
      if (tg > 0) {
        std::vector<float> g;
        run_gmt(f, &g);
        std::printf(", gmt %.5f\n  gmt surface %.2f s; ratio ours/gmt %.3f at 1 thread, %.3f at %d", rms_against_surface(n, g), tg,
                    t1 / tg, tn / tg, all);
      }
      std::printf("\n");
      devarev_bench::table_row("MINC converged (grid minc)", "10^6 points onto " + std::to_string(n) + "²", all, t1, tn,
                               have_gmt ? "gmt surface -T0" : "", tg);
    }
  }
  std::error_code ec;
  fs::current_path(fs::temp_directory_path());
  fs::remove_all(work_dir(), ec);
  return 0;
}
