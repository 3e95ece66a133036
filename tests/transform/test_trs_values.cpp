// TRS on grids holding values no transform can carry, and on results that overflow: the output
// never holds NaN, infinities or stray values at or below -1.0e30 under a success status.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "DEVarev32.h"
#include "fixtures.h"

namespace devarev::transform {
namespace {

using testing::TopDownGrid;

// A smooth field on spacing 1, large enough for the out-of-core road when asked.
TopDownGrid field(int n) {
  return testing::sample(n, n, 1.0f, [](double x, double y) { return 50.0 * std::sin(x / 9.0) * std::cos(y / 7.0) + 0.1 * x; });
}

// Every node of an output is finite, and at or below -1.0e30 (a null) only where the input is null.
void expect_values_where_the_input_has_them(const TopDownGrid& out, const TopDownGrid& in) {
  ASSERT_EQ(out.values.size(), in.values.size());
  long bad = 0;
  for (std::size_t k = 0; k < out.values.size(); ++k)
    if (!std::isfinite(out.values[k]) || (out.values[k] <= kNullThreshold && in.values[k] > kNullThreshold)) ++bad;
  EXPECT_EQ(bad, 0);
}

struct Product {
  std::int32_t index;
  std::int32_t ifft;
};

// Nodes beyond the data range (1e38, 3e38, 1e20, -1e16, infinity) are read like nulls: the output is
// the one of the same grid with those nodes null, byte for byte, on every road. Nodes of -1e38 and
// -3e38 are nulls already (at or below -1.0e30) and stay as they are.
TEST(TrsValues, OverflowingNodesAreReadAsNulls) {
  const float huge[] = {1.0e38f, -1.0e38f, 3.0e38f, -3.0e38f, 1.0e20f, -1.0e16f,
                        std::numeric_limits<float>::infinity()};
  const int at[][2] = {{10, 12}, {40, 33}, {63, 0}, {0, 63}, {31, 31}, {20, 50}, {5, 5}};
  const Product products[] = {{102, 1}, {102, -1}, {106, 1}, {106, -1}, {101, 1}, {112, 1}, {102, 0}};
  for (const Product& p : products) {
    SCOPED_TRACE(::testing::Message() << "index " << p.index << " ifft " << p.ifft);
    test::ScopedWorkDir wd;
    const int n = p.ifft < 0 ? 256 : 64;  // the out-of-core road needs 65536 values or more
    TopDownGrid with_huge = field(n), with_nulls = field(n);
    for (std::size_t k = 0; k < std::size(huge); ++k) {
      with_huge.at(at[k][0], at[k][1]) = huge[k];
      with_nulls.at(at[k][0], at[k][1]) = huge[k] <= kNullThreshold ? huge[k] : kNull;
    }
    auto run = [&](const TopDownGrid& g) {
      testing::write_grid_file("in.grd", g);
      TrsRequest q = testing::request(g, p.index, p.ifft);
      q.par[5] = 1.0f;  // derivative order (102)
      q.par[6] = 2.0f;  // continuation height (101)
      EXPECT_EQ(TRS(testing::state(), q, {}).status, 0);
      return test::read_bytes("out.grd");
    };
    const auto huge_bytes = run(with_huge);
    expect_values_where_the_input_has_them(testing::read_output("out.grd"), with_nulls);
    EXPECT_TRUE(huge_bytes == run(with_nulls)) << "the outputs differ";
  }
}

// Data values within range whose result exceeds float32: the total gradient of a field of 5e14 on a
// spacing of 1e-6 is about 1e20, whose square overflows. Such a job fails with -998 instead of
// returning 0 with thousands of infinite nodes (106), or with infinite products among the fifteen
// (205); on spacing 1 the same field is written in full.
TEST(TrsValues, ResultBeyondFloat32IsAFailure) {
  const Product products[] = {{106, 1}, {106, 0}, {205, 1}, {205, 0}};
  for (const Product& p : products) {
    for (float spacing : {1.0e-6f, 1.0f}) {
      SCOPED_TRACE(::testing::Message() << "index " << p.index << " ifft " << p.ifft << " spacing " << spacing);
      test::ScopedWorkDir wd;
      TopDownGrid g = field(64);
      for (float& v : g.values) v *= 1.0e13f;
      g.dx = g.dy = spacing;
      testing::write_grid_file("in.grd", g);
      TrsRequest q = testing::request(g, p.index, p.ifft);
      q.par[5] = 1.0f;  // order of the products (205)
      const std::int32_t status = TRS(testing::state(), q, {}).status;
      if (spacing < 1.0f) {
        EXPECT_EQ(status, DEVAREV_OUTPUT_FAILURE);
      } else {
        ASSERT_EQ(status, 0);
        if (p.index == 106) {
          expect_values_where_the_input_has_them(testing::read_output("out.grd"), g);
          continue;
        }
        // Index 205 writes the input area and fifteen products, headerless, one after the other.
        const auto bytes = test::read_bytes("out.grd");
        ASSERT_EQ(bytes.size(), 16u * 4096 * 4);
        for (std::size_t k = 0; k < 16; ++k) {
          TopDownGrid product = g;
          std::memcpy(product.values.data(), bytes.data() + k * 4096 * 4, 4096 * 4);
          expect_values_where_the_input_has_them(product, g);
        }
      }
    }
  }
}

}  // namespace
}  // namespace devarev::transform
