// Local spectral slopes: bands, a random field of known radial power, window coverage, nulls and statuses.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "io/io.h"
#include "support/test_support.h"
#include "transform/power_slopes.h"

namespace {

using namespace devarev;

// Writes the input grid (row order code -2: presented row p is stored p-th) and the filled work grid
// with the same presented rows; `value(column, presented_row)`.
void write_grids(std::int32_t nx, std::int32_t ny, const std::function<float(int, int)>& input,
                 const std::function<float(int, int)>& filled) {
  io::Grid g;
  g.header.nx = nx;
  g.header.ny = ny;
  g.header.dx = g.header.dy = 1;
  g.header.row_order = -2;
  g.values.resize(static_cast<std::size_t>(nx) * ny);
  for (int j = 1; j <= ny; ++j)
    for (int i = 1; i <= nx; ++i) g.at(i, j) = input(i, ny - j + 1);
  ASSERT_TRUE(io::write_grid("in.grd", g));
  io::File work = io::File::create("filled.tmp");
  std::vector<float> row(static_cast<std::size_t>(nx));
  for (int p = 1; p <= ny; ++p) {
    for (int i = 1; i <= nx; ++i) row[i - 1] = filled(i, p);
    work.write_at(static_cast<std::int64_t>(p - 1) * nx * 4, row.data(), row.size() * 4);
  }
}

std::int32_t run(const transform::SlopeRequest& q, std::int32_t nx, std::int32_t ny) {
  auto input = io::InputGrid::open("in.grd", nx, ny);
  EXPECT_TRUE(input.has_value());
  io::File filled = io::File::open_read_write("filled.tmp");
  return transform::SPCSLP(q, *input, filled);
}

TEST(SpectralSlope, Bands) {
  struct Case {
    int h, b1, b2, b3;
  };
  // h = 32 (n = 65): 4..4, 4..8, 8..16. Below 32 the low band is raised to end at 5.
  for (const Case c : {Case{16, 5, 6, 8}, Case{32, 4, 8, 16}, Case{64, 8, 16, 32}, Case{512, 64, 128, 256}}) {
    SCOPED_TRACE(c.h);
    const auto b = transform::slope_bands(c.h);
    EXPECT_EQ(b[0], c.b1);
    EXPECT_EQ(b[1], c.b2);
    EXPECT_EQ(b[2], c.b3);
  }
}

TEST(SpectralSlope, RecoversTheSlopesOfAPowerLawSpectrum) {
  // A random-phase field whose radial bin i (|κ| in [i-1, i)) carries exactly P(i) = i^-3: the
  // expected slopes follow from the smoothed powers S(i) = P(i)/2 + (P(i-1) + P(i+1))/4 (P(17) = 0,
  // the bin beyond the Nyquist radius), S(i) − S(i−1) in log10, averaged per band, times 10.
  test::ScopedWorkDir wd;
  const int h = 32, half = 16;
  auto P = [](int i) { return i <= half ? std::pow(static_cast<double>(i), -3.0) : 0.0; };
  auto bin = [](int kx, int ky) { return static_cast<int>(std::sqrt(static_cast<double>(kx * kx + ky * ky))) + 1; };
  std::vector<int> count(half + 2, 0);
  for (int ky = -half + 1; ky < half; ++ky)
    for (int kx = -half + 1; kx < half; ++kx)
      if (bin(kx, ky) <= half) ++count[bin(kx, ky)];
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> phase(0, 2 * M_PI);
  std::vector<std::complex<double>> spectrum(static_cast<std::size_t>(h * h));
  auto at = [&](int kx, int ky) -> std::complex<double>& { return spectrum[((ky + h) % h) * h + (kx + h) % h]; };
  for (int ky = -half + 1; ky < half; ++ky)
    for (int kx = -half + 1; kx < half; ++kx) {
      const int i = bin(kx, ky);
      if (i > half || (ky < 0) || (ky == 0 && kx < 0)) continue;  // the other half is the conjugate
      const double amplitude = std::sqrt(P(i) / count[i]);
      const std::complex<double> v = (kx == 0 && ky == 0) ? amplitude : std::polar(amplitude, phase(rng));
      at(kx, ky) = v;
      at(-kx, -ky) = std::conj(v);
    }
  std::vector<float> field(static_cast<std::size_t>(h * h));
  for (int row = 0; row < h; ++row)
    for (int col = 0; col < h; ++col) {
      std::complex<double> s = 0;
      for (int ky = 0; ky < h; ++ky)
        for (int kx = 0; kx < h; ++kx)
          s += spectrum[ky * h + kx] * std::polar(1.0, -2 * M_PI * (kx * col + ky * row) / h);
      field[row * h + col] = static_cast<float>(s.real() / (h * h) * 1.0e4);
    }
  auto value = [&](int col, int p) { return field[(p - 1) * h + (col - 1)]; };
  write_grids(h, h, value, value);
  transform::SlopeRequest q;
  q.outfile = "slopes.txt";
  q.h = h;
  ASSERT_EQ(run(q, h, h), 0);
  const auto lines = test::file_lines("slopes.txt");
  ASSERT_EQ(lines.size(), 3u);  // one window position in a 32 × 32 grid
  auto S = [&](int i) { return 0.5 * P(i) + 0.25 * P(i - 1) + 0.25 * P(i + 1); };
  auto slope = [&](int from, int to) { return 10 * (std::log10(S(to)) - std::log10(S(from - 1))) / (to - from + 1); };
  // Printed with 4 decimals; float32 transforms of the window keep the powers to about 1e-6.
  EXPECT_NEAR(std::stod(lines[2].substr(21, 12)), slope(4, 4), 2e-3);
  EXPECT_NEAR(std::stod(lines[2].substr(34, 12)), slope(4, 8), 2e-3);
  EXPECT_NEAR(std::stod(lines[2].substr(47, 12)), slope(8, 16), 2e-3);
}

TEST(SpectralSlope, WindowPositionsNullsAndLineLayout) {
  test::ScopedWorkDir wd;
  const int nx = 40, ny = 36, h = 16;
  std::mt19937 rng(3);
  std::normal_distribution<float> noise(0, 1);
  std::vector<float> values(static_cast<std::size_t>(nx * ny));
  for (float& v : values) v = noise(rng);
  auto value = [&](int col, int p) { return values[(p - 1) * nx + (col - 1)]; };
  transform::SlopeRequest q;
  q.outfile = "slopes.txt";
  q.h = h;
  q.dx = 2;
  q.dy = 3;
  q.g1 = 100;
  q.g4 = 500;
  write_grids(nx, ny, value, value);
  ASSERT_EQ(run(q, nx, ny), 0);
  auto lines = test::file_lines("slopes.txt");
  // Step 1: centre rows 8..28 and columns 8..32, every window inside the grid.
  ASSERT_EQ(lines.size(), 2u + 21u * 25u);
  EXPECT_EQ(lines[0], "Log spectral slope computed using fft of   16  points\r\n");
  EXPECT_EQ(lines[1], "X,Y,slope_low,slope_med,slope_high\r\n");
  for (std::size_t i = 2; i < lines.size(); ++i) ASSERT_EQ(lines[i].size(), 61u);
  // First window: X = (8 + 0.5)·2 + 100, Y = 500 − (8 + 0.5)·3.
  EXPECT_EQ(lines[2].substr(0, 21), "    117.0      474.5 ");
  EXPECT_EQ(lines[2][33], ' ');
  EXPECT_EQ(lines[2][46], ' ');

  // A null in the filled grid at (20, 20) removes the 16 × 16 windows covering it; a null centre
  // node of the input grid at (10, 10) removes its window only.
  auto holed = [&](int col, int p) { return (col == 20 && p == 20) ? kNull : value(col, p); };
  auto centre = [&](int col, int p) { return (col == 10 && p == 10) ? kNull : value(col, p); };
  write_grids(nx, ny, centre, holed);
  ASSERT_EQ(run(q, nx, ny), 0);
  lines = test::file_lines("slopes.txt");
  EXPECT_EQ(lines.size(), 2u + 21u * 25u - 16u * 16u - 1u);

  q.step = 4;  // rows 8, 12, .. 28 and columns 8, 12, .. 32
  write_grids(nx, ny, value, value);
  ASSERT_EQ(run(q, nx, ny), 0);
  EXPECT_EQ(test::file_lines("slopes.txt").size(), 2u + 6u * 7u);
}

TEST(SpectralSlope, RejectsStepsAndWindowSidesOutOfRange) {
  struct Case {
    int h, step;
  };
  for (const Case c : {Case{16, 0}, Case{16, -2}, Case{8, 1}, Case{24, 1}, Case{1024, 1}}) {
    SCOPED_TRACE(c.h * 100 + c.step);
    test::ScopedWorkDir wd;
    write_grids(40, 40, [](int, int) { return 1.0f; }, [](int, int) { return 1.0f; });
    transform::SlopeRequest q;
    q.outfile = "slopes.txt";
    q.h = c.h;
    q.step = c.step;
    EXPECT_EQ(run(q, 40, 40), -996);
    EXPECT_FALSE(io::file_exists("slopes.txt"));
  }
}

}  // namespace
