// Closed-form potential fields and grids of them for the filter and Euler tests of the API (SI units;
// x east, y north, z down, observations at z = 0 unless given).
#pragma once

#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "devarev/grid.h"

namespace devarev::test {

constexpr double kPi = 3.14159265358979323846;

inline std::array<double, 3> unit(double inclination, double declination) {
  const double i = inclination * kPi / 180, d = declination * kPi / 180;
  return {std::cos(i) * std::sin(d), std::cos(i) * std::cos(d), std::sin(i)};
}

// A buried sphere magnetised along the main field by `magnetisation` A/m, of density contrast
// `density` kg/m³.
struct Sphere {
  double x, y, depth, radius, magnetisation = 1, density = 0;
  double volume() const { return 4.0 / 3.0 * kPi * radius * radius * radius; }
  // Total-field anomaly, nT, at (px, py, pz): ΔT = Cm·M·V·F̂·(3(F̂·r̂)r̂ − F̂)/r³, Cm = 1e-7 H/m.
  double anomaly(double px, double py, double inclination, double declination, double pz = 0) const {
    const auto f = unit(inclination, declination);
    const double r[3] = {px - x, py - y, pz - depth};
    const double len = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
    const double fr = (f[0] * r[0] + f[1] * r[1] + f[2] * r[2]) / len;
    double t = 0;
    for (int k = 0; k < 3; ++k) t += f[k] * (3 * fr * r[k] / len - f[k]);
    return 1e9 * 1e-7 * magnetisation * volume() * t / (len * len * len);
  }
  // Vertical gravity (down positive), mGal: g = G·ρ·V·(depth − pz)/r³.
  double gravity(double px, double py, double pz = 0) const {
    const double dz = depth - pz, r2 = (px - x) * (px - x) + (py - y) * (py - y) + dz * dz;
    return 1e5 * 6.674e-11 * density * volume() * dz / (r2 * std::sqrt(r2));
  }
};

// A square lattice of n × n nodes.
struct Lattice {
  int n;
  double x0, y0, spacing;
  double x(int i) const { return x0 + i * spacing; }  // 0-based
  double y(int j) const { return y0 + j * spacing; }
  GridGeometry geometry() const { return {n, n, x0, y0, spacing, spacing, ""}; }
};

// f sampled on the lattice, rows stored in `order`.
inline Grid sample(const Lattice& l, const std::function<double(double, double)>& f,
                   RowOrder order = RowOrder::south_up) {
  Grid g = Grid::blank(l.geometry(), order);
  for (int j = 0; j < l.n; ++j)
    for (int i = 0; i < l.n; ++i) g.at(i, j) = static_cast<float>(f(l.x(i), l.y(j)));
  return g;
}

// Central difference of f along the azimuth (degrees clockwise from north), per metre.
inline std::function<double(double, double)> along(const std::function<double(double, double)>& f, double azimuth,
                                                   double h = 0.01) {
  const double sx = std::sin(azimuth * kPi / 180), sy = std::cos(azimuth * kPi / 180);
  return [=](double x, double y) { return (f(x + h * sx, y + h * sy) - f(x - h * sx, y - h * sy)) / (2 * h); };
}

// Relative RMS of got − want over the interior (`trim` nodes left out at each edge), optionally
// after removing each side's mean.
inline double relative_rms(const Grid& got, const Lattice& l, int trim, const std::function<double(double, double)>& want,
                           bool remove_means = false) {
  std::vector<double> a, b;
  for (int j = trim; j < l.n - trim; ++j)
    for (int i = trim; i < l.n - trim; ++i) {
      a.push_back(got.at(i, j));
      b.push_back(want(l.x(i), l.y(j)));
    }
  double ma = 0, mb = 0;
  if (remove_means) {
    for (std::size_t k = 0; k < a.size(); ++k) ma += a[k], mb += b[k];
    ma /= static_cast<double>(a.size());
    mb /= static_cast<double>(b.size());
  }
  double num = 0, den = 0;
  for (std::size_t k = 0; k < a.size(); ++k) {
    const double w = b[k] - mb, e = a[k] - ma - w;
    num += e * e;
    den += w * w;
  }
  return den > 0 ? std::sqrt(num / den) : 1e9;
}

}  // namespace devarev::test
