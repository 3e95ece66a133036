// Distance mask of gridded results.
#include "api/distance.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace devarev {

// Blanks grid nodes in two passes. The first turns each finite point into one covered span per row
// and records only the two ends of it; the second keeps a running sum along each row and writes
// NaN wherever no span is open. Overlapping points simply add up, so their order does not matter.
// With no finite points, every node becomes NaN.
void null_beyond_distance(Grid& g, std::span<const double> px, std::span<const double> py, double d) {
  const double d2 = d * d;
  const std::int64_t nx = g.nx, ny = g.ny;
  if (nx < 1 || ny < 1) return;
  // Row j holds nx + 1 differences: +1 where a covered span starts, -1 just after it ends.
  std::vector<std::int32_t> marks(static_cast<std::size_t>((nx + 1) * ny), 0);
  const auto inside = [&](std::int64_t i, double x, double dy2) {
    const double ex = g.x(i) - x;
    return ex * ex + dy2 <= d2;
  };
  // Surplus coordinates in the longer of the two arrays are ignored.
  const std::size_t count = std::min(px.size(), py.size());
  for (std::size_t k = 0; k < count; ++k) {
    const double x = px[k], y = py[k];
    if (!std::isfinite(x) || !std::isfinite(y)) continue;
    const double jlo = std::max(0.0, std::floor((y - d - g.y0) / g.dy));
    const double jhi = std::min(static_cast<double>(ny - 1), std::ceil((y + d - g.y0) / g.dy));
    for (std::int64_t j = static_cast<std::int64_t>(jlo); j <= static_cast<std::int64_t>(jhi); ++j) {
      const double ey = g.y(j) - y, dy2 = ey * ey;
      if (dy2 > d2) continue;
      const double w = std::sqrt(d2 - dy2);
      // A first guess of the span from the half-width, then settled by the exact test at its ends.
      double lo = std::floor((x - w - g.x0) / g.dx), hi = std::ceil((x + w - g.x0) / g.dx);
      // Limiting to -1..nx before the conversion to integer keeps a far-off point from overflowing
      // it; the loops below trim both outer values away.
      lo = std::clamp(lo, -1.0, static_cast<double>(nx));
      hi = std::clamp(hi, -1.0, static_cast<double>(nx));
      // With x0 = 0, dx = 1, x = 2.5 and w = 1 the guess is 1..4, and the exact test trims it to
      // 2..3.
      std::int64_t i0 = static_cast<std::int64_t>(lo), i1 = static_cast<std::int64_t>(hi);
      while (i0 <= i1 && (i0 < 0 || !inside(i0, x, dy2))) ++i0;
      while (i1 >= i0 && (i1 >= nx || !inside(i1, x, dy2))) --i1;
      if (i0 > i1) continue;
      std::int32_t* row = marks.data() + j * (nx + 1);
      row[i0] += 1;
      // For a span reaching the last node, i1 + 1 is nx, which is why each row has one extra
      // entry.
      row[i1 + 1] -= 1;
    }
  }
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (std::int64_t j = 0; j < ny; ++j) {
    const std::int32_t* row = marks.data() + j * (nx + 1);
    std::int64_t covered = 0;
    for (std::int64_t i = 0; i < nx; ++i) {
      covered += row[i];
      if (covered == 0) g.at(i, j) = nan;
    }
  }
}

}  // namespace devarev
