// The strike filter of the public API in the map frame: the strike is an azimuth clockwise from
// north, whatever the row order of the grid.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "devarev/filters.h"
#include "fields.h"

namespace devarev::test {
namespace {

TEST(ApiStrike, RejectsTheNamedTrendOnlyInBothRowOrders) {
  const Lattice l{96, 500000, 4000000, 50};
  // Ridges striking N30E: the field varies only across the strike, along azimuth 120.
  const double across = 120 * kPi / 180, wavelength = 600;
  auto ridges = [&](double x, double y) {
    return 10 * std::cos(2 * kPi * ((x - l.x0) * std::sin(across) + (y - l.y0) * std::cos(across)) / wavelength);
  };
  for (RowOrder order : {RowOrder::south_up, RowOrder::north_up}) {
    SCOPED_TRACE(order == RowOrder::south_up ? "south_up" : "north_up");
    const Grid t = sample(l, ridges, order);
    Context c;
    // Rejecting the ridges' own strike removes them; rejecting the mirrored strike N30W keeps them
    // (the edge extension of the non-periodic field leaks a few percent either way).
    EXPECT_GT(relative_rms(strike_filter(c, t, 30, 10), l, 12, ridges), 0.8);
    EXPECT_LT(relative_rms(strike_filter(c, t, -30, 10), l, 12, ridges), 0.2);
    // A strike is a line: N210E is N30E.
    EXPECT_GT(relative_rms(strike_filter(c, t, 210, 10), l, 12, ridges), 0.8);
  }
}

}  // namespace
}  // namespace devarev::test
