// Synthetic grids and small helpers shared by the transform tests.
#pragma once

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "io/io.h"
#include "support/test_support.h"
#include "transform/internal.h"

namespace devarev::transform::testing {

// The transform state of the test program: its jobs share it as the entry points share theirs.
inline TransformState& state() {
  static TransformState s;
  return s;
}

// A grid given top-down (presented row 1 = largest y), as the transform road reads it.
struct TopDownGrid {
  int nx = 0, ny = 0;
  float dx = 1, dy = 1;
  std::vector<float> values;  // row-major, presented order
  float& at(int col, int row) { return values[static_cast<std::size_t>(row) * nx + col]; }  // 0-based
  float at(int col, int row) const { return values[static_cast<std::size_t>(row) * nx + col]; }
};

// Samples f(x, y) with x = col·dx and y = (ny - 1 - row)·dy, so that y grows northward.
inline TopDownGrid sample(int nx, int ny, float d, const std::function<double(double, double)>& f) {
  TopDownGrid g{nx, ny, d, d, std::vector<float>(static_cast<std::size_t>(nx) * ny)};
  for (int r = 0; r < ny; ++r)
    for (int c = 0; c < nx; ++c) g.at(c, r) = static_cast<float>(f(c * d, (ny - 1 - r) * d));
  return g;
}

// Writes the grid under row order `code` (-2: top row first; 1: bottom row first).
inline void write_grid_file(const std::string& path, const TopDownGrid& g, int code = -2) {
  io::GridHeader h;
  h.nx = g.nx;
  h.ny = g.ny;
  h.row_order = code;
  h.dx = g.dx;
  h.dy = g.dy;
  const auto header = io::encode_header(h);
  std::vector<unsigned char> bytes(header.begin(), header.end());
  for (int s = 0; s < g.ny; ++s) {
    const int r = code == 1 ? g.ny - 1 - s : s;
    const auto* p = reinterpret_cast<const unsigned char*>(g.values.data() + static_cast<std::size_t>(r) * g.nx);
    bytes.insert(bytes.end(), p, p + 4 * g.nx);
  }
  test::write_bytes(path, bytes.data(), bytes.size());
}

// The rows of a TRS output grid file (code -2, rows in presented order).
inline TopDownGrid read_output(const std::string& path) {
  const auto bytes = test::read_bytes(path);
  TopDownGrid g;
  if (bytes.size() < io::kHeaderBytes) return g;
  g.nx = test::load<std::int32_t>(bytes, 8);
  g.ny = test::load<std::int32_t>(bytes, 12);
  g.values.resize(static_cast<std::size_t>(g.nx) * g.ny);
  if (bytes.size() >= io::kHeaderBytes + g.values.size() * 4)
    std::memcpy(g.values.data(), bytes.data() + io::kHeaderBytes, g.values.size() * 4);
  return g;
}

inline TrsRequest request(const TopDownGrid& g, std::int32_t index, std::int32_t ifft, std::int32_t nwin = 5) {
  TrsRequest q;
  q.infile = "in.grd";
  q.outfile = "out.grd";
  q.nx = g.nx;
  q.ny = g.ny;
  q.dx = g.dx;
  q.dy = g.dy;
  q.index = index;
  q.ifft = ifft;
  q.nwin = nwin;
  return q;
}

// Relative RMS difference of two grids over the interior that lies `margin` nodes inside the edges.
inline double interior_relative_rms(const TopDownGrid& got, const TopDownGrid& want, int margin) {
  double num = 0, den = 0;
  for (int r = margin; r < want.ny - margin; ++r)
    for (int c = margin; c < want.nx - margin; ++c) {
      const double d = got.at(c, r) - want.at(c, r);
      num += d * d;
      den += static_cast<double>(want.at(c, r)) * want.at(c, r);
    }
  return std::sqrt(num / den);
}

}  // namespace devarev::transform::testing
