// Every exported entry point that writes a file, as one small job a host would run: its input files,
// and a call that writes the output under a given name. Shared by the output-safety tests.
#pragma once

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "DEVarev32.h"
#include "io/io.h"
#include "support/test_support.h"
#include "transform/transform.h"

namespace devarev::test::jobs {

// The shared library, loaded once, as a host loads it.
template <typename F>
F* exported(const char* name) {
  static void* handle = dlopen(DEVAREV_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  return handle ? reinterpret_cast<F*>(dlsym(handle, name)) : nullptr;
}

inline double bump(double x, double y, double x0, double y0, double h) {
  const double r2 = (x - x0) * (x - x0) + (y - y0) * (y - y0);
  return 1.0e4 * h / std::pow(r2 + h * h, 1.5);
}

// 400 scattered points of a smooth surface over [0, 40] x [0, 30] (x, y, z records), at fixed places.
inline void write_points(const std::string& path) {
  std::vector<std::vector<float>> records;
  for (int k = 0; k < 400; ++k) {
    const double x = std::fmod(k * 7.31, 40.0), y = std::fmod(k * 3.77 + 0.5 * k / 40.0, 30.0);
    records.push_back({static_cast<float>(x), static_cast<float>(y),
                       static_cast<float>(std::sin(x / 6) + std::cos(y / 5) + 0.01 * x * y)});
  }
  devarev::test::write_points(path, records);
}

// A grid file of nx × ny nodes at spacing d holding a bump over a gentle slope (row order code 1).
inline void write_grid(const std::string& path, int nx, int ny, float d = 1.0f) {
  io::Grid g;
  g.header.nx = nx;
  g.header.ny = ny;
  g.header.dx = g.header.dy = d;
  g.values.resize(static_cast<std::size_t>(nx) * ny);
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i)
      g.values[static_cast<std::size_t>(j) * nx + i] =
          static_cast<float>(10 * bump(i * d, j * d, nx * d / 2, ny * d / 2, 4 * d) + 0.01 * i - 0.02 * j);
  io::write_grid(path, g);
}

inline std::string name_buffer(const std::string& name) { return padded(name, 256, true); }

struct Job {
  const char* what;
  std::function<void()> prepare;                    // input files in the working directory
  std::function<std::int32_t(const std::string&)> run;  // writes the output under the name; the status
  bool has_status = true;                           // GEOROT, GEOFLIP: no status (run gives 0)
  bool reads_grid = false;                          // the input is the grid file "in.grd"
};

inline std::int32_t minc(const std::string& out, float angle, std::int32_t nx, std::int32_t ny, float radius) {
  const std::string ob = name_buffer(out), ib = name_buffer("pts.bin");
  const float x0 = 0, y0 = 0, d = 1, znull = -99999;
  const std::int32_t zch = 1, nch = 1, ztrans = 0, roword = 1;
  float zmin = 0, zmax = 0;
  std::int32_t ier = 0;
  exported<decltype(::MINC)>("MINC")(ob.data(), 256, &x0, &y0, &d, &d, &nx, &ny, &radius, ib.data(), 256, &zch, &znull,
                                     &nch, &ztrans, &roword, &zmin, &zmax, &angle, &ier);
  return ier;
}

inline std::int32_t triangulate(const std::string& out) {
  const std::string ob = name_buffer(out), ib = name_buffer("pts.bin");
  const float x0 = 0, y0 = 0, d = 1, znull = -99999;
  const std::int32_t nx = 40, ny = 30, zch = 1, nch = 1, ztrans = 0, iord = 1;
  float zmin = 0, zmax = 0;
  std::int32_t ier = 12345;
  exported<decltype(::TRIANGULATE)>("TRIANGULATE")(ob.data(), 256, &x0, &y0, &d, &d, &nx, &ny, ib.data(), 256, &zch,
                                                   &znull, &nch, &ztrans, &iord, &zmin, &zmax, &ier);
  return ier;
}

inline std::int32_t spln2g(const std::string& out) {
  const std::string ob = name_buffer(out), ib = name_buffer("pts.bin");
  const float x0 = 0, y0 = 0, d = 1, dist = 0, znull = -99999;
  const std::int32_t nx = 40, ny = 30, zch = 1, nch = 1, ztrans = 0, iord = 1;
  float dxo = 0, dyo = 0, sigma = 0, omega = 0, weight = 0;
  std::int32_t niter = 0, ier = 12345;
  exported<decltype(::SPLN2G)>("SPLN2G")(ob.data(), 256, &x0, &y0, &d, &d, &nx, &ny, &dist, ib.data(), 256, &zch,
                                         &znull, &nch, &ztrans, &iord, nullptr, nullptr, nullptr, &dxo, &dyo, &sigma,
                                         &niter, &omega, &weight, &ier);
  return ier;
}

// One TRS call on "in.grd" of nx × ny nodes (spacing d) with the filter index, window, domain and PAR.
struct Trs {
  std::int32_t nx, ny, index, nwin, ifft;
  std::array<float, 8> par{};
  float d = 1.0f;
  std::int32_t operator()(const std::string& out) const {
    const std::string ib = name_buffer("in.grd"), ob = name_buffer(out);
    std::int32_t ihdr[10] = {};
    ihdr[7] = nx;
    ihdr[8] = ny;
    const float rhdr[6] = {0, 0, 0, 0, d, d};
    std::int32_t n = nwin, itrend = 0;
    const auto need = transform::work_floats(index, nwin, ifft, nx, ny);
    std::vector<float> work(static_cast<std::size_t>(std::max<std::int64_t>(need, 1)));
    float zmin = 0, zmax = 0;
    std::int32_t ier = 12345;
    exported<decltype(::TRS)>("TRS")(ib.data(), 256, ihdr, rhdr, ob.data(), 256, &index, &itrend, &n, &ifft,
                                     work.data(), &par[0], &par[1], &par[2], &par[3], &par[4], &par[5], &par[6],
                                     &par[7], &zmin, &zmax, &ier);
    return ier;
  }
};

inline std::int32_t euler_decon(const std::string& out) {
  // A point source below the middle of a 31 x 31 grid, with its derivatives (SI 2: the field of a sphere).
  const std::int32_t nx = 31, ny = 31, nhalf = 3, nstep = 2;
  const float d = 10, x0 = 0, y0 = 0, si = 2, zhi = 0, zlo = 0, bkmag = 0, thr = 10, sh = 0;
  std::vector<float> layers(5 * nx * ny);
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      const double dx = i * d - 150.0, dy = j * d - 150.0, h = 40.0, k = 1.0e6;
      const double r2 = dx * dx + dy * dy + h * h, r = std::sqrt(r2), r3 = r2 * r, r5 = r3 * r2;
      const double field[5] = {-3 * k * h * dx / r5, -3 * k * h * dy / r5, k * (3 * h * h / r5 - 1 / r3), k * h / r3, 0};
      for (int layer = 0; layer < 5; ++layer)
        layers[static_cast<std::size_t>((layer * ny + j) * nx + i)] = static_cast<float>(field[layer]);
    }
  const std::string ob = name_buffer(out);
  const int unused = 0;
  std::int32_t nsol = -1, ier = 12345;
  exported<decltype(::EULER_DECON)>("EULER_DECON")(ob.data(), 256, &nsol, &nhalf, &nstep, &x0, &unused, &y0, &unused,
                                                   &d, &d, &nx, &ny, layers.data(), &si, &zhi, &zlo, &bkmag, &thr,
                                                   &sh, &ier);
  return ier;
}

// GEOROT of "in.grd" (40 x 30) turned 30 degrees about its centre onto a grid of the same size.
inline std::int32_t georot(const std::string& out) {
  const std::string ib = name_buffer("in.grd"), ob = name_buffer(out);
  const float one = 1, zero = 0, angle = 30, xc = 20, yc = 15, null = -99, zmin = 0, zmax = 1;
  const std::int32_t nx = 40, ny = 30, iord = 1;
  std::vector<float> row(nx);
  exported<decltype(::GEOROT)>("GEOROT")(ib.data(), 256, ob.data(), 256, &one, &one, &zero, &zero, &nx, &ny, &one,
                                         &one, &zero, &zero, &nx, &ny, row.data(), &angle, &xc, &yc, &xc, &yc, &one,
                                         &one, &iord, &null, &zmin, &zmax);
  return 0;
}

inline std::int32_t geoflip(const std::string& out) {
  const std::string ib = name_buffer("in.grd"), ob = name_buffer(out);
  exported<decltype(::GEOFLIP)>("GEOFLIP")(ib.data(), 256, ob.data(), 256);
  return 0;
}

inline std::array<float, 8> par(std::initializer_list<std::pair<int, float>> set) {
  std::array<float, 8> p{};
  for (auto [k, v] : set) p[static_cast<std::size_t>(k - 1)] = v;  // PAR1..PAR8
  return p;
}

// Levels 0, 4, 8 (PAR6 = 0, PAR7 = 10, PAR3 = 4); Euler step 2, threshold 20 %, SI 2; slope step 8.
inline const std::array<float, 8> kLevels = par({{6, 0}, {7, 10}, {3, 4}});
inline const std::array<float, 8> kEuler = par({{6, 2}, {5, 20}, {8, 2}});

// The jobs that read the grid "in.grd" and write a file from it.
inline std::vector<Job> grid_jobs() {
  auto grid = [](int nx, int ny, float d = 1) { return [=] { write_grid("in.grd", nx, ny, d); }; };
  return {
      {"TRS 101 in memory", grid(40, 30), Trs{40, 30, 101, 5, 1, par({{6, 2}})}, true, true},
      {"TRS 101 out of core", grid(130, 130), Trs{130, 130, 101, 5, -1, par({{6, 2}})}, true, true},
      {"TRS 101 space domain", grid(40, 30), Trs{40, 30, 101, 7, 0, par({{6, 2}})}, true, true},
      // Hole filling works on a grid of the input's size: its scratch grid is smaller than the output.
      {"TRS 112 hole filling", grid(40, 30), Trs{40, 30, 112, 5, 0, par({{6, -1}})}, true, true},
      {"TRS 114 space domain", grid(40, 30), Trs{40, 30, 114, 7, 0, kLevels}, true, true},
      {"TRS 205 in memory", grid(40, 30), Trs{40, 30, 205, 5, 1, par({{6, 1}})}, true, true},
      {"TRS 107 Euler table", grid(64, 64, 5), Trs{64, 64, 107, 11, 0, kEuler, 5}, true, true},
      {"TRS 108 slope table", grid(64, 64), Trs{64, 64, 108, 33, 0, par({{6, 8}})}, true, true},
      {"GEOROT", grid(40, 30), georot, false, true},
      {"GEOFLIP", grid(40, 30), geoflip, false, true},
  };
}

// Every job that writes a file: the gridding jobs, EULER_DECON and the grid jobs above.
inline std::vector<Job> all_jobs() {
  auto points = [] { write_points("pts.bin"); };
  std::vector<Job> jobs = {
      {"MINC", points, [](const std::string& o) { return minc(o, 0, 40, 30, 3); }},
      // Rotated: the data cover a small part of a large output grid, so GEOROT writes the biggest file.
      {"MINC rotated", points, [](const std::string& o) { return minc(o, 30, 120, 100, 0); }},
      {"TRIANGULATE", points, triangulate},
      {"SPLN2G", points, spln2g},
      {"EULER_DECON", [] {}, euler_decon},
  };
  for (Job& j : grid_jobs()) jobs.push_back(j);
  return jobs;
}

}  // namespace devarev::test::jobs
