// Space-domain operator design and convolution: closed-form operators and analytic fields.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "io/io.h"
#include "support/test_support.h"
#include "transform/convolution.h"

namespace {

using namespace devarev;
using transform::FilterVector;

FilterVector filter(float index, std::initializer_list<std::pair<int, float>> settings) {
  FilterVector f;
  f(0) = 1.0f;
  f(6) = index;
  for (auto [i, v] : settings) f(i) = v;
  return f;
}

// A headerless nxe × nye grid file with values f(column, row) (1-based), kept open.
struct GridOnFile {
  io::File file;
  transform::GridFile grid;
  GridOnFile(const std::string& name, std::int64_t nxe, std::int64_t nye,
             const std::function<float(std::int64_t, std::int64_t)>& f)
      : file(io::File::create(name)), grid{&file, nxe, nye} {
    std::vector<float> row(static_cast<std::size_t>(nxe));
    for (std::int64_t r = 1; r <= nye; ++r) {
      for (std::int64_t c = 1; c <= nxe; ++c) row[c - 1] = f(c, r);
      file.write_at((r - 1) * nxe * 4, row.data(), row.size() * 4);
    }
  }
  float at(std::int64_t c, std::int64_t r) {
    float v = 0;
    file.read_at(((r - 1) * grid.nxe + (c - 1)) * 4, &v, 4);
    return v;
  }
};

std::vector<std::string> lines_of(const std::vector<unsigned char>& bytes) {
  std::vector<std::string> lines(1);
  for (unsigned char b : bytes) {
    lines.back().push_back(static_cast<char>(b));
    if (b == '\n') lines.emplace_back();
  }
  if (lines.back().empty()) lines.pop_back();
  return lines;
}

TEST(SpaceDesign, SmoothingQuadrantOfSideThree) {
  // Before normalisation K(1,1) = 1, K(2,1) = K(1,2) = 0.5, K(2,2) = 1 − sqrt(0.5); the weight of the
  // 3 × 3 operator is S = 1 + 2 + 4·(1 − sqrt(0.5)) = 4.1715729.
  const double s = 3.0 + 4.0 * (1.0 - std::sqrt(0.5));
  std::vector<float> k;
  ASSERT_EQ(transform::CLCFLT(1, 1, 3, 3, k, filter(100, {{2, 0.0f}, {3, 2.0f}}), nullptr), 0);
  ASSERT_EQ(k.size(), 4u);
  EXPECT_EQ(transform::transform_state().design.m1, 2);
  EXPECT_EQ(transform::transform_state().design.m2, 2);
  // float32 arithmetic on values near 0.2: a few ulps (1e-7) of error.
  EXPECT_NEAR(k[0], 1.0 / s, 3e-7);
  EXPECT_NEAR(k[1], 0.5 / s, 3e-7);
  EXPECT_NEAR(k[2], 0.5 / s, 3e-7);
  EXPECT_NEAR(k[3], (1.0 - std::sqrt(0.5)) / s, 3e-7);
  EXPECT_NEAR(k[0] + 2 * k[1] + 2 * k[2] + 4 * k[3], 1.0, 1e-6);

  ASSERT_EQ(transform::CLCFLT(1, 1, 3, 3, k, filter(100, {{2, 1.0f}, {3, 2.0f}}), nullptr), 0);  // high-pass
  EXPECT_NEAR(k[0], 1.0 - 1.0 / s, 3e-7);
  EXPECT_NEAR(k[3], -(1.0 - std::sqrt(0.5)) / s, 3e-7);
}

TEST(SpaceDesign, StatusesOfTheDesigns) {
  struct Case {
    float index;
    int n;
    int status;
  };
  const Case cases[] = {{115, 5, -3002}, {150, 5, -3002}, {108, 5, -3002}, {99, 5, -3001},
                        {200, 5, 1},     {213, 5, 1},     {101, 503, -1003}, {101, 21, 0}, {204, 503, -1003}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    std::vector<float> k;
    EXPECT_EQ(transform::CLCFLT(1, 1, c.n, c.n, k, filter(c.index, {{1, 1.0f}, {3, 1.0f}}), nullptr), c.status);
  }
  // Without a response the asymmetric operator is the identity.
  std::vector<float> k;
  ASSERT_EQ(transform::CLCFLT(1, 1, 3, 3, k, filter(200, {}), nullptr), 1);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(k[i], i == 4 ? 1.0 : 0.0, 1e-7) << i;
}

TEST(SpaceDesign, AsymmetricDerivativeOfSideThreeAndItsLogLines) {
  // d/dx of order 1 (azimuth 90): the response i·2π·fx sampled at fx = -1/3, 0, 1/3 transforms to the
  // middle row (-2π√3/9, 0, 2π√3/9) and zero rows above and below.
  test::ScopedWorkDir wd;
  const double c = 2.0 * M_PI * std::sqrt(3.0) / 9.0;
  std::vector<float> k;
  {
    io::LogFile log = io::LogFile::create("trs.log");
    ASSERT_EQ(transform::CLCFLT(1, 1, 3, 3, k, filter(204, {{1, 0.0f}, {3, 1.0f}, {5, 90.0f}}), &log), 0);
  }
  const double expected[9] = {0, 0, 0, -c, 0, c, 0, 0, 0};
  // Double sums of float32 samples: the zeros come out near 1e-7.
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(k[i], expected[i], 2e-6) << i;
  const auto lines = lines_of(test::read_bytes("trs.log"));
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "Filter coefficients:\r\n");
  EXPECT_EQ(lines[1], "    0.0000    0.0000    0.0000\r\n");  // j = 3 first
  EXPECT_EQ(lines[2], "   -1.2092    0.0000    1.2092\r\n");
  EXPECT_EQ(lines[3], "    0.0000    0.0000    0.0000\r\n");
  EXPECT_EQ(lines[4], "\r\n");

  // Slid over f = x, the operator gives 2c in the interior; the first and last column and row are null.
  GridOnFile g("ramp.tmp", 6, 5, [](std::int64_t col, std::int64_t) { return static_cast<float>(col); });
  ASSERT_TRUE(transform::ASYMM(k, 3, 3, kNull, g.grid, g.grid));
  for (std::int64_t r = 1; r <= 5; ++r)
    for (std::int64_t col = 1; col <= 6; ++col) {
      const bool border = r == 1 || r == 5 || col == 1 || col == 6;
      if (border)
        EXPECT_EQ(g.at(col, r), kNull);
      else
        EXPECT_NEAR(g.at(col, r), 2 * c, 1e-5);
    }
}

TEST(SpaceConvolution, ConstantGridThroughLowPassAndFlatThetaMap) {
  test::ScopedWorkDir wd;
  const int n = 5, h = 2;
  struct Case {
    float index;
    float expected;
  };
  // Low-pass keeps the constant (weight 1); theta of a field without gradient is 0 (A = 0 or the
  // horizontal part is exactly 0).
  for (const Case c : {Case{100, 3.5f}, Case{109, 0.0f}}) {
    SCOPED_TRACE(c.index);
    std::vector<float> k;
    const FilterVector f = filter(c.index, {{2, 0.0f}, {3, c.index == 100 ? 2.0f : 1.0f}, {4, 0.0f}});
    ASSERT_EQ(transform::CLCFLT(1, 1, n, n, k, f, nullptr), 0);
    GridOnFile g("flat.tmp", 12, 10, [](std::int64_t, std::int64_t) { return 3.5f; });
    const auto& d = transform::transform_state().design;
    ASSERT_TRUE(transform::SYMM(static_cast<int>(c.index), k, d.m1, d.m2, 1, 1, kNull, g.grid, g.grid));
    for (std::int64_t r = 1; r <= 10; ++r)
      for (std::int64_t col = 1; col <= 12; ++col) {
        const bool border = r <= h || r > 10 - h || col <= h || col > 12 - h;
        if (border)
          EXPECT_EQ(g.at(col, r), kNull) << col << "," << r;
        else if (c.index == 109)
          EXPECT_EQ(g.at(col, r), 0.0f);
        else
          EXPECT_NEAR(g.at(col, r), c.expected, 4e-6);  // 25 float products summed: a few ulps of 3.5
      }
  }
}

}  // namespace
