// Windows solved side by side against DQRDC + DQRSL one at a time, bit for bit, and the table line
// written without strings against the line built from io::real_field.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "euler/euler.h"
#include "euler/lanes.h"
#include "io/io.h"

namespace devarev::euler {
namespace {

constexpr int kLdx = 500;

// One window's system: three columns and the right-hand side, n equations.
struct Window {
  std::vector<double> col[4];
};

// The reference routines on one window; `w` receives the factored columns and the residual vector.
WindowFit reference(Window& w, int n) {
  std::vector<double> a(3 * kLdx, 0.0), y(kLdx, 0.0);
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < n; ++i) a[static_cast<std::size_t>(c * kLdx + i)] = w.col[c][static_cast<std::size_t>(i)];
  for (int i = 0; i < n; ++i) y[static_cast<std::size_t>(i)] = w.col[3][static_cast<std::size_t>(i)];
  double qraux[3] = {0, 0, 0}, dummy = 0;
  WindowFit f;
  DQRDC(a.data(), kLdx, n, 3, qraux, nullptr, nullptr, 0);
  f.info = DQRSL(a.data(), kLdx, n, 3, qraux, y.data(), &dummy, y.data(), f.b, y.data(), &dummy, 110);
  f.r3 = y[2];
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < n; ++i) w.col[c][static_cast<std::size_t>(i)] = a[static_cast<std::size_t>(c * kLdx + i)];
  for (int i = 0; i < n; ++i) w.col[3][static_cast<std::size_t>(i)] = y[static_cast<std::size_t>(i)];
  return f;
}

// The same bits, or both NaN: which NaN an operation with two NaN operands hands on depends on the
// operand order the compiler chooses, in the reference routines too; no NaN reaches a table.
bool same_bits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b) || (std::isnan(a) && std::isnan(b));
}

// Solves the windows side by side and checks every lane that was not sent off against the reference
// (the fit, and for a solved window every element of the factored columns and of the residuals);
// returns how many lanes were sent off.
int check_lanes(const std::array<Window, kLanes>& ws, int n) {
  std::vector<double> a(static_cast<std::size_t>(4 * n * kLanes));
  for (int k = 0; k < kLanes; ++k)
    for (int c = 0; c < 4; ++c)
      for (int i = 0; i < n; ++i) a[lane_index(n, i, c, k)] = ws[static_cast<std::size_t>(k)].col[c][static_cast<std::size_t>(i)];
  std::array<WindowFit, kLanes> fits;
  std::array<bool, kLanes> alone{};
  solve_lanes(a.data(), n, fits.data(), alone.data());
  int off = 0;
  for (int k = 0; k < kLanes; ++k) {
    if (alone[static_cast<std::size_t>(k)]) {
      ++off;
      continue;
    }
    Window factored = ws[static_cast<std::size_t>(k)];
    const WindowFit r = reference(factored, n);
    const WindowFit& f = fits[static_cast<std::size_t>(k)];
    EXPECT_EQ(f.info, r.info) << "lane " << k;
    if (r.info != 0) continue;  // the window is rejected: b and the residual are not used
    int differing = 0;
    for (int c = 0; c < 4; ++c)
      for (int i = 0; i < n; ++i) differing += !same_bits(a[lane_index(n, i, c, k)], factored.col[c][static_cast<std::size_t>(i)]);
    EXPECT_EQ(differing, 0) << "lane " << k;
    for (int c = 0; c < 3; ++c) EXPECT_TRUE(same_bits(f.b[c], r.b[c])) << "lane " << k << " b" << c << " " << f.b[c] << " " << r.b[c];
    EXPECT_TRUE(same_bits(f.r3, r.r3)) << "lane " << k << " r3 " << f.r3 << " " << r.r3;
  }
  return off;
}

Window random_window(std::mt19937& rng, int n) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Window w;
  for (auto& c : w.col) c.resize(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    // float values, as the windows hold them
    w.col[0][static_cast<std::size_t>(i)] = static_cast<float>(3.0 + u(rng));
    w.col[1][static_cast<std::size_t>(i)] = static_cast<float>(u(rng) * 1e3);
    w.col[2][static_cast<std::size_t>(i)] = static_cast<float>(u(rng) * 1e-3);
    w.col[3][static_cast<std::size_t>(i)] = static_cast<float>(u(rng) * 50.0);
  }
  return w;
}

// Runs the body once with the portable code and once with the processor's own (AVX2 where present).
class EulerLanes : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { previous_ = portable_lanes(GetParam()); }
  void TearDown() override { portable_lanes(previous_); }

 private:
  bool previous_ = false;
};
INSTANTIATE_TEST_SUITE_P(Roads, EulerLanes, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Portable" : "Native"; });

TEST_P(EulerLanes, EveryLaneHasTheBitsOfTheReferenceRoutines) {
  std::mt19937 rng(7);
  for (int n : {4, 5, 17, 441}) {
    SCOPED_TRACE(n);
    for (int trial = 0; trial < 20; ++trial) {
      std::array<Window, kLanes> ws;
      for (auto& w : ws) w = random_window(rng, n);
      EXPECT_EQ(check_lanes(ws, n), 0);
    }
  }
}

// Lanes where the reference routines skip an update, meet a zero diagonal or leave the plain norm:
// the others keep their bits, the skipped updates are honoured, and the lanes off the road are named.
TEST_P(EulerLanes, SkippedUpdatesZeroDiagonalsAndLanesOffTheRoad) {
  std::mt19937 rng(11);
  const int n = 30;
  std::array<Window, kLanes> ws;
  for (auto& w : ws) w = random_window(rng, n);
  // Lane 0: Ty orthogonal to the first reflection, so that its multiplier is -0: the reference skips
  // the update, which would turn the -0 of Ty into +0 where the reflection is negative.
  for (int i = 0; i < n; ++i) {
    ws[0].col[0][static_cast<std::size_t>(i)] = i % 2 == 0 ? (i == 0 ? 1.0 : -1.0 - i) : 0.0;
    ws[0].col[1][static_cast<std::size_t>(i)] = i % 2 == 0 ? -0.0 : 1.0 + i;
  }
  // Lane 1: Tz a copy of Tx, R(3,3) comes out zero or tiny.
  ws[1].col[2] = ws[1].col[0];
  // Lane 2: an infinite right-hand side (the solution may be NaN but the ops are the same).
  ws[2].col[3][5] = std::numeric_limits<double>::infinity();
  // Lane 3: a zero column, lane 4 a huge one, lane 5 a tiny one, lane 6 a NaN: the norm leaves its plain form.
  std::fill(ws[3].col[1].begin(), ws[3].col[1].end(), 0.0);
  for (auto& v : ws[4].col[0]) v *= 1e200;
  for (auto& v : ws[5].col[2]) v *= 1e-160;
  ws[6].col[0][3] = std::numeric_limits<double>::quiet_NaN();
  // Lane 7: a negative zero on the first diagonal (the reference keeps the norm positive there).
  ws[7].col[0][0] = -0.0;

  std::vector<double> a(static_cast<std::size_t>(4 * n * kLanes));
  for (int k = 0; k < kLanes; ++k)
    for (int c = 0; c < 4; ++c)
      for (int i = 0; i < n; ++i) a[lane_index(n, i, c, k)] = ws[static_cast<std::size_t>(k)].col[c][static_cast<std::size_t>(i)];
  std::array<WindowFit, kLanes> fits;
  std::array<bool, kLanes> alone{};
  solve_lanes(a.data(), n, fits.data(), alone.data());
  EXPECT_EQ(alone, (std::array<bool, kLanes>{false, false, false, true, true, true, true, false}));
  EXPECT_EQ(check_lanes(ws, n), 4);
  // A plain copy of a column: DQRSL meets the zero diagonal in both forms alike.
  std::array<Window, kLanes> same;
  for (auto& w : same) {
    w = random_window(rng, n);
    w.col[1] = w.col[0];
  }
  EXPECT_EQ(check_lanes(same, n), 0);
}

// One node row of eight neighbouring windows against the window assembly's own single-precision
// formula, element by element, including a null height difference and large values.
TEST_P(EulerLanes, FilledRowHasTheAssemblyValues) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  const int side = 21, count = side + kLanes - 1, n = 3 * side;
  std::vector<float> tx(count), ty(count), tz(count), t(count), h(count);
  for (int c = 0; c < count; ++c) {
    tx[c] = u(rng) * 1e3f;
    ty[c] = u(rng);
    tz[c] = u(rng) * 1e-2f;
    t[c] = 1e4f + u(rng) * 100.0f;
    h[c] = u(rng) * 30.0f;
  }
  tx[4] = 3.0e38f;
  float centre_height[kLanes];
  for (int k = 0; k < kLanes; ++k) centre_height[k] = h[static_cast<std::size_t>(k + side / 2)];
  const float y = -7.0f * 2.5f, dx = 2.5f, si = 1.5f, background = 37.25f;
  std::vector<double> a(static_cast<std::size_t>(4 * n * kLanes), -1.0);
  fill_lane_row(tx.data(), ty.data(), tz.data(), t.data(), h.data(), side, y, dx, centre_height, si, background, a.data(), n, side);
  int differing = 0;
  for (int k = 0; k < kLanes; ++k)
    for (int c = 0; c < side; ++c) {
      const std::size_t at = static_cast<std::size_t>(c + k);
      const float x = static_cast<float>(c - side / 2) * dx;
      const float z = h[at] - centre_height[k];
      float rhs = x * tx[at];
      rhs += y * ty[at];
      rhs += z * tz[at];
      rhs += si * (t[at] - background);
      const double want[4] = {tx[at], ty[at], tz[at], rhs};
      for (int col = 0; col < 4; ++col) differing += !same_bits(a[lane_index(n, side + c, col, k)], want[col]);
      // rows outside the filled band stay as they were
      differing += a[lane_index(n, c, 0, k)] != -1.0;
    }
  EXPECT_EQ(differing, 0);
}

// The old line: each field from io::real_field placed on a 49-byte CR LF line.
std::string io_line(float x, float y, float z, float fit) {
  return io::LogLine(49)
      .put(1, io::real_field(x, 9, 1))
      .put(10, io::real_field(y, 10, 1))
      .put(20, io::real_field(z, 14, 4))
      .put(34, io::real_field(fit, 14, 4))
      .bytes();
}

TEST(EulerTableLine, SameBytesAsTheFieldsOfRealField) {
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<float> special = {0.0f, -0.0f, 0.05f, -0.05f, 0.25f, -0.25f, 0.75f, 0.03125f, -0.03125f,
                                      0.00005f, -0.00004f, 0.00015f, 1e-45f, -1e-45f, 1e-38f, 0.95f, 9.95f,
                                      99999.95f, 999999.9f, 9999999.0f, -999999.9f, -99999.95f, 1e7f, 1e8f,
                                      99999999.0f, 1e12f, -1e12f, 1e13f, 3.4e38f, -3.4e38f, inf, -inf,
                                      std::numeric_limits<float>::quiet_NaN(), 123.45f, -123.45f, 1.0f, -1.0f,
                                      999999999.0f, 99999.99995f, 4294967296.0f, 1099511627776.0f};
  for (float a : special)
    for (float b : {0.0f, a, -a, 7.25f})
      EXPECT_EQ(table_line(a, b, a, b), io_line(a, b, a, b)) << a << " " << b;
  std::mt19937 rng(3);
  for (int k = 0; k < 200000; ++k) {
    // Random bit patterns over all magnitudes, and values of the table's usual sizes.
    const float x = std::bit_cast<float>(static_cast<std::uint32_t>(rng()));
    const float s = std::ldexp(static_cast<float>(rng() % 100000) - 50000.0f, static_cast<int>(rng() % 40) - 30);
    const float y = static_cast<float>(static_cast<std::int32_t>(rng() % 2000001) - 1000000) / 10000.0f;
    const float z = static_cast<float>(static_cast<std::int32_t>(rng() % 2000001) - 1000000) / 20.0f;
    ASSERT_EQ(table_line(x, s, y, z), io_line(x, s, y, z)) << x << " " << s << " " << y << " " << z;
    ASSERT_EQ(table_line(s, z, x, y), io_line(s, z, x, y)) << s << " " << z << " " << x << " " << y;
  }
}

}  // namespace
}  // namespace devarev::euler
