// GEOROT resampling and GEOFLIP quarter turns.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "io/io.h"
#include "rotation/rotation.h"
#include "support/test_support.h"

namespace io = devarev::io;
namespace rot = devarev::rotation;
using devarev::kNull;
using devarev::test::load;
using devarev::test::read_bytes;
using devarev::test::ScopedWorkDir;

namespace {

void write_source(const std::string& name, int nx, int ny, const std::vector<float>& values, int row_order = 1,
                  double x0 = 0, double y0 = 0, double dx = 1, double dy = 1) {
  io::Grid g;
  g.header.nx = nx;
  g.header.ny = ny;
  g.header.row_order = row_order;
  g.header.x0 = x0;
  g.header.y0 = y0;
  g.header.dx = dx;
  g.header.dy = dy;
  g.values = values;
  ASSERT_TRUE(io::write_grid(name, g));
}

rot::RotationParams identity(int nx, int ny) {
  rot::RotationParams p;
  p.nxi = p.nxo = nx;
  p.nyi = p.nyo = ny;
  return p;
}

std::vector<float> run(const std::string& in, const rot::RotationParams& p) {
  std::vector<float> row(static_cast<std::size_t>(p.nxo));
  EXPECT_TRUE(rot::GEOROT(in, "out.grd", p, row));
  auto g = io::read_grid("out.grd");
  EXPECT_TRUE(g);
  return g ? g->values : std::vector<float>{};
}

TEST(Georot, ZeroAngleReproducesSourceWithNulls) {
  ScopedWorkDir wd;
  std::vector<float> v = {1, 2, 3, kNull, 5, 6, 7, 8, 9, 10, 11, 12};
  for (int order : {1, -2}) {
    SCOPED_TRACE(order);
    write_source("src.grd", 4, 3, v, order);
    EXPECT_EQ(run("src.grd", identity(4, 3)), v);
  }
}

TEST(Georot, LinearFieldRotatedExactlyUpToRounding) {
  // Bilinear interpolation reproduces a linear field, so a rotated output equals the field at the
  // mapped position: z = 2u - 3v + 1 on a 40 x 30 source.
  ScopedWorkDir wd;
  const int nx = 40, ny = 30;
  std::vector<float> v;
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) v.push_back(2.0f * i - 3.0f * j + 1.0f);
  write_source("src.grd", nx, ny, v, -2);
  rot::RotationParams p = identity(nx, ny);
  p.nxo = 25;
  p.nyo = 20;
  p.xoo = 10;
  p.yoo = 8;
  p.angle = 30;
  p.xc = 20;
  p.yc = 15;
  p.xr = 20;
  p.yr = 15;
  auto out = run("src.grd", p);
  const float s = std::sin(30 * 3.1415925f / 180), c = std::cos(30 * 3.1415925f / 180);
  int inside = 0;
  for (int j = 0; j < p.nyo; ++j)
    for (int i = 0; i < p.nxo; ++i) {
      float x = 10.0f + i, y = 8.0f + j;
      float u = (x - 20) * c - (y - 15) * s + 20, w = (x - 20) * s + (y - 15) * c + 15;
      float got = out[j * p.nxo + i];
      if (u >= 0 && u < nx - 1 && w >= 0 && w < ny - 1) {
        ++inside;
        EXPECT_NEAR(got, 2 * u - 3 * w + 1, 2e-4f) << i << "," << j;  // float rounding of sums up to ~100
      }
    }
  EXPECT_GT(inside, 300);
}

TEST(Georot, EdgesNullCornersAndExtrapolation) {
  ScopedWorkDir wd;
  // 3 x 3 source, z = 10·ix + iy, with one null corner at (2, 2).
  std::vector<float> v;
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) v.push_back(10.0f * i + j);
  v[2 * 3 + 2] = kNull;
  write_source("src.grd", 3, 3, v);
  rot::RotationParams p = identity(3, 3);
  p.nxo = 6;
  p.nyo = 1;
  p.dxo = 0.5f;
  p.xoo = -1.5f;  // output x = -1.5, -1, -0.5, 0, 0.5, 1.0 at y = 0
  p.yoo = 1.5f;   // row between source rows 1 and 2
  auto out = run("src.grd", p);
  EXPECT_EQ(out[0], kNull);         // one cell or more before the source
  EXPECT_EQ(out[1], kNull);         // p = -1 exactly truncates to -1: outside
  EXPECT_FLOAT_EQ(out[2], -5.0f + 1.5f);  // p = -0.5: extrapolated from the first cell
  EXPECT_FLOAT_EQ(out[3], 1.5f);
  EXPECT_FLOAT_EQ(out[4], 6.5f);
  EXPECT_EQ(out[5], 11.0f);  // the cell from (1, 1) has the null corner (2, 2): Z00
  // The cell (1, 1) has the null corner (2, 2): the value is Z00 of the cell, not an average.
  p.xoo = 1.5f;
  p.nxo = 2;
  p.dxo = 1.0f;
  out = run("src.grd", p);
  EXPECT_EQ(out[0], 11.0f);  // Z00 = (1, 1)
  EXPECT_EQ(out[1], 21.0f);  // last source column: Z00 without interpolation
  // Last source row, no interpolation along it either.
  p.yoo = 2.0f;
  p.xoo = 0.5f;
  out = run("src.grd", p);
  EXPECT_EQ(out[0], 2.0f);
}

TEST(Georot, HeaderRangeAndRowOrder) {
  ScopedWorkDir wd;
  write_source("src.grd", 2, 2, {1, 2, 3, 4});
  rot::RotationParams p = identity(2, 2);
  p.iord = 0;
  p.zmin = -3.5f;
  p.zmax = 99.0f;
  p.xoo = 100;  // wholly outside: every node null
  std::vector<float> row(2);
  ASSERT_TRUE(rot::GEOROT("src.grd", "out.grd", p, row));
  auto b = read_bytes("out.grd");
  ASSERT_EQ(b.size(), 512u + 16);
  EXPECT_EQ(load<int32_t>(b, 16), -2);
  EXPECT_EQ(load<double>(b, 36), 100.0);
  EXPECT_EQ(load<double>(b, 52), 0.0);
  EXPECT_EQ(load<float>(b, 160), -3.5f);
  EXPECT_EQ(load<float>(b, 164), 99.0f);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(load<float>(b, 512 + 4 * k), kNull);
  // IORD = 0 stores the last output row (largest y) first.
  p.xoo = 0;
  ASSERT_TRUE(rot::GEOROT("src.grd", "out.grd", p, row));
  b = read_bytes("out.grd");
  EXPECT_EQ(load<float>(b, 512), 3.0f);
  EXPECT_EQ(load<float>(b, 524), 2.0f);
}

// Replaces the bytes-per-value and storage codes of a grid file's header.
void set_codes(const std::string& name, int32_t value_bytes, int32_t storage) {
  auto bytes = read_bytes(name);
  std::memcpy(bytes.data(), &value_bytes, 4);
  std::memcpy(bytes.data() + 4, &storage, 4);
  devarev::test::write_bytes(name, bytes.data(), bytes.size());
}

TEST(Georot, MissingOrShortSourceGivesFullSizeNullOutput) {
  ScopedWorkDir wd;
  rot::RotationParams p = identity(3, 3);
  auto out = run("absent.grd", p);
  EXPECT_EQ(out, std::vector<float>(9, kNull));
  // A source that does not hold float32 values (header codes other than 4 and 2) is read like a
  // missing one, whatever its values.
  for (auto [value_bytes, storage] : {std::pair{8, 2}, std::pair{4, 99}}) {
    SCOPED_TRACE(::testing::Message() << value_bytes << " " << storage);
    write_source("foreign.grd", 3, 3, std::vector<float>(9, 1.0f));
    set_codes("foreign.grd", value_bytes, storage);
    EXPECT_EQ(run("foreign.grd", p), std::vector<float>(9, kNull));
  }
  write_source("src.grd", 3, 1, {1, 2, 3});  // one row where the caller says three
  out = run("src.grd", p);
  EXPECT_EQ(out[0], 1.0f);  // row 0 is readable, but its cell's upper corners are not
  EXPECT_EQ(out[2], 3.0f);
  EXPECT_EQ(out[3], kNull);
  EXPECT_EQ(out[8], kNull);
  EXPECT_EQ(io::file_length("out.grd"), 512 + 36);
}

// Output rows formed on several threads a band at a time and written as blocks (here two bands, the
// file stored first row first or last row first): the same file bytes, the same values in memory and
// the same last row left in ROW for every thread count, all as the in-memory road forms them on one
// thread.
TEST(Georot, EveryThreadCountGivesTheSameBytes) {
  ScopedWorkDir wd;
  const int nxi = 1603, nyi = 1501;
  std::vector<float> south(static_cast<std::size_t>(nxi) * nyi);  // row of smallest y first
  for (int iy = 0; iy < nyi; ++iy)
    for (int i = 0; i < nxi; ++i) {
      const bool hole = (i / 40 + iy / 40) % 7 == 0;
      south[static_cast<std::size_t>(iy) * nxi + i] =
          hole ? kNull : std::sin(0.013f * static_cast<float>(i)) * 50.0f + 0.01f * static_cast<float>(iy);
    }
  write_source("src.grd", nxi, nyi, south, -2);  // stored last row first

  rot::RotationParams p;
  p.nxi = nxi;
  p.nyi = nyi;
  p.nxo = 1500;
  p.nyo = 1450;  // more values than one band of rows
  p.xoi = -800;
  p.yoi = -750;
  p.xoo = -750;
  p.yoo = -720;
  p.angle = 17.0f;
  p.xdiv = 1.1f;
  const std::size_t nx = static_cast<std::size_t>(p.nxo);
  std::vector<float> expected(nx * static_cast<std::size_t>(p.nyo));
  ASSERT_TRUE(rot::GEOROT(south, p, expected));
  std::size_t nulls = 0;
  for (float v : expected) nulls += v == kNull;
  ASSERT_GT(nulls, expected.size() / 20);  // outside nodes and holes
  ASSERT_LT(nulls, expected.size() / 2);

  for (int iord : {1, 0}) {
    p.iord = iord;
    for (int threads : {1, 2, 3, 8}) {
      SCOPED_TRACE(::testing::Message() << "iord " << iord << ", threads " << threads);
      p.threads = threads;
      std::vector<float> row(nx, 7.0f);
      ASSERT_TRUE(rot::GEOROT("src.grd", "out.grd", p, row));
      const auto b = read_bytes("out.grd");
      ASSERT_EQ(b.size(), 512 + expected.size() * 4);
      int differing_rows = 0;
      for (int j = 1; j <= p.nyo; ++j) {
        const std::size_t at = static_cast<std::size_t>(iord == 1 ? j - 1 : p.nyo - j);
        differing_rows += std::memcmp(b.data() + 512 + at * nx * 4, expected.data() + (j - 1) * nx, nx * 4) != 0;
      }
      EXPECT_EQ(differing_rows, 0);
      EXPECT_TRUE(std::equal(row.begin(), row.end(), expected.end() - static_cast<std::ptrdiff_t>(nx)));

      io::File source = io::File::open_read("src.grd");
      io::Grid g;
      std::vector<float> row2(nx);
      ASSERT_TRUE(rot::GEOROT(source, g, p, row2));
      EXPECT_TRUE(g.values == expected);
      EXPECT_TRUE(row2 == row);
      std::vector<float> in_memory(expected.size());
      ASSERT_TRUE(rot::GEOROT(south, p, in_memory));
      EXPECT_TRUE(in_memory == expected);
    }
  }
}

std::vector<float> flip_values(const std::string& in, const std::string& out) {
  EXPECT_TRUE(rot::GEOFLIP(in, out));
  auto g = io::read_grid(out);
  EXPECT_TRUE(g);
  return g ? g->values : std::vector<float>{};
}

TEST(Geoflip, TwoByTwoAndHeader) {
  ScopedWorkDir wd;
  // Bottom row a b = 1 2, top row c d = 3 4.
  write_source("in.grd", 2, 2, {1, 2, 3, 4}, 1, 10, 20, 0.5, 0.25);
  EXPECT_EQ(flip_values("in.grd", "out.grd"), (std::vector<float>{3, 1, 4, 2}));
  auto b = read_bytes("out.grd");
  EXPECT_EQ(b.size(), 512u + 16);
  EXPECT_EQ(load<int32_t>(b, 16), -2);
  EXPECT_EQ(load<double>(b, 20), 0.25);
  EXPECT_EQ(load<double>(b, 28), 0.5);
  EXPECT_EQ(load<double>(b, 36), 20.25);  // Y0 + (NY-1)·DY
  EXPECT_EQ(load<double>(b, 44), 10.0);
  EXPECT_EQ(load<float>(b, 160), 0.0f);
  EXPECT_EQ(load<float>(b, 164), 0.0f);
}

TEST(Geoflip, RowOrderIndependentAndFourTurnsGiveBackTheGrid) {
  ScopedWorkDir wd;
  std::vector<float> v;
  for (int k = 0; k < 15; ++k) v.push_back(static_cast<float>(k * k));
  write_source("a.grd", 5, 3, v, 1);
  write_source("b.grd", 5, 3, v, -2);
  ASSERT_TRUE(rot::GEOFLIP("a.grd", "fa.grd"));
  ASSERT_TRUE(rot::GEOFLIP("b.grd", "fb.grd"));
  EXPECT_EQ(read_bytes("fa.grd"), read_bytes("fb.grd"));
  ASSERT_TRUE(rot::GEOFLIP("fa.grd", "t2.grd"));
  ASSERT_TRUE(rot::GEOFLIP("t2.grd", "t3.grd"));
  auto g = io::read_grid("t3.grd");
  auto four = flip_values("t3.grd", "t4.grd");
  auto h = io::read_grid("t4.grd");
  ASSERT_TRUE(h);
  EXPECT_EQ(h->header.nx, 5);
  EXPECT_EQ(h->header.ny, 3);
  EXPECT_EQ(four, v);
}

TEST(Geoflip, UnreadableInputWritesNothing) {
  ScopedWorkDir wd;
  EXPECT_FALSE(rot::GEOFLIP("absent.grd", "out.grd"));
  EXPECT_FALSE(io::file_exists("out.grd"));
  write_source("in.grd", 4, 4, std::vector<float>(16, 1.0f));
  auto bytes = read_bytes("in.grd");
  devarev::test::write_bytes("cut.grd", bytes.data(), bytes.size() - 4);
  EXPECT_FALSE(rot::GEOFLIP("cut.grd", "out.grd"));
  EXPECT_FALSE(io::file_exists("out.grd"));
  // Header codes other than 4 bytes per value and storage code 2: the values are not float32.
  for (auto [value_bytes, storage] : {std::pair{8, 2}, std::pair{4, 99}, std::pair{0, 0}}) {
    SCOPED_TRACE(::testing::Message() << value_bytes << " " << storage);
    write_source("foreign.grd", 4, 4, std::vector<float>(16, 1.0f));
    set_codes("foreign.grd", value_bytes, storage);
    EXPECT_FALSE(rot::GEOFLIP("foreign.grd", "out.grd"));
    EXPECT_FALSE(io::file_exists("out.grd"));
  }
}

}  // namespace
