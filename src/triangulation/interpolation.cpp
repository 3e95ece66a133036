// Piecewise-linear interpolation on a triangulation, with the nearest hull value extended outside it.
#include <cmath>

#include "triangulation/mesh_internal.h"

namespace devarev::triangulation {

std::int32_t COORDS(float xp, float yp, float x1, float x2, float x3, float y1, float y2, float y3,
                    float b[3]) {
  const float u32 = x3 - x2, u13 = x1 - x3, u21 = x2 - x1;
  const float v32 = y3 - y2, v13 = y1 - y3, v21 = y2 - y1;
  const float area = u32 * v13 - u13 * v32;  // twice the signed area
  if (area == 0.0f) return 1;
  const float b1 = ((yp - y2) * u32 - (xp - x2) * v32) / area;
  const float x1p = xp - x1, y1p = yp - y1;
  b[0] = b1;
  b[1] = (y1p * u13 - x1p * v13) / area;
  b[2] = (y1p * u21 - x1p * v21) / area;
  return 0;
}

namespace {

// True when the single-precision area of COORDS lies within its rounding bound (the differences round
// by 2^-24 relative, the two products and their difference by as much again: 5·2^-24 of the terms'
// magnitudes), so that neither its sign nor its size can be trusted: a sliver along a line of samples.
bool area_undecided(const Nodes& nodes, const Location& loc) {
  const float u32 = nodes.X(loc.i3) - nodes.X(loc.i2), u13 = nodes.X(loc.i1) - nodes.X(loc.i3);
  const float v32 = nodes.Y(loc.i3) - nodes.Y(loc.i2), v13 = nodes.Y(loc.i1) - nodes.Y(loc.i3);
  const float p = u32 * v13, q = u13 * v32;
  return !(std::fabs(p - q) > 5.0f / 16777216.0f * (std::fabs(p) + std::fabs(q)));
}

// Barycentric coordinates in a triangle whose single-precision area cannot be trusted although the
// triangle is not degenerate: the same ratios of areas in double precision, rounded to single. False
// when the triangle is degenerate.
bool sliver_coordinates(float px, float py, const Nodes& nodes, const Location& loc, float b[3]) {
  const double x1 = nodes.X(loc.i1), x2 = nodes.X(loc.i2), x3 = nodes.X(loc.i3);
  const double y1 = nodes.Y(loc.i1), y2 = nodes.Y(loc.i2), y3 = nodes.Y(loc.i3);
  if (exact::orientation(nodes.X(loc.i1), nodes.Y(loc.i1), nodes.X(loc.i2), nodes.Y(loc.i2), nodes.X(loc.i3),
                         nodes.Y(loc.i3)) == 0)
    return false;
  const double area = (x3 - x2) * (y1 - y3) - (x1 - x3) * (y3 - y2);
  if (area == 0.0) return false;
  const double b1 = ((py - y2) * (x3 - x2) - (px - x2) * (y3 - y2)) / area;
  const double b2 = ((py - y1) * (x1 - x3) - (px - x1) * (y1 - y3)) / area;
  const double b3 = ((py - y1) * (x2 - x1) - (px - x1) * (y2 - y1)) / area;
  b[0] = static_cast<float>(b1);
  b[1] = static_cast<float>(b2);
  b[2] = static_cast<float>(b3);
  return true;
}

}  // namespace

Interpolation INTRC0(std::int32_t n, float px, float py, const Nodes& nodes, const float* z,
                     const Adjacency& mesh, std::int32_t& ist, TriangulationState& state) {
  Interpolation out;
  if (ist > n || n < 3 || ist < 1) {
    out.status = -1;
    return out;
  }
  const auto Z = [&](std::int32_t k) { return z[k - 1]; };
  const Location loc = TRLOC(ist, px, py, n, nodes, mesh, state);
  if (loc.failed || loc.i1 == 0) {
    out.status = -2;
    return out;
  }
  ist = loc.i1;

  if (loc.i3 != 0) {
    float b[3];
    const bool rounded = COORDS(px, py, nodes.X(loc.i1), nodes.X(loc.i2), nodes.X(loc.i3), nodes.Y(loc.i1),
                                nodes.Y(loc.i2), nodes.Y(loc.i3), b) == 0;
    if ((!rounded || area_undecided(nodes, loc)) && !sliver_coordinates(px, py, nodes, loc, b)) {
      out.status = -2;
      return out;
    }
    out.value = (b[0] * Z(loc.i1) + b[1] * Z(loc.i2)) + b[2] * Z(loc.i3);
    return out;
  }

  // Outside the hull: walk the hull clockwise from the counterclockwise end of the visible chain to the
  // edge or vertex nearest to P. Each step gets strictly nearer in exact arithmetic; the bound stops a
  // rounding loop.
  std::int32_t n2 = loc.i1;
  for (std::int32_t steps = 0; steps <= n; ++steps) {
    const std::int32_t n1 = n2;
    n2 = -mesh.ADJ(mesh.LAST(n1));
    const float ex = nodes.X(n2) - nodes.X(n1), ey = nodes.Y(n2) - nodes.Y(n1);
    const float dp = static_cast<float>(static_cast<double>(ex) * (px - nodes.X(n1)) +
                                        static_cast<double>(ey) * (py - nodes.Y(n1)));
    if (dp <= 0.0f) {
      out.value = Z(n1);
      out.status = 1;
      return out;
    }
    const float bx = nodes.X(n1) - nodes.X(n2), by = nodes.Y(n1) - nodes.Y(n2);
    if (static_cast<double>(px - nodes.X(n2)) * bx + static_cast<double>(py - nodes.Y(n2)) * by > 0.0) {
      const float length2 = bx * bx + by * by;
      const float r = dp / length2;
      out.value = r * Z(n2) + (1.0f - r) * Z(n1);
      out.status = 1;
      return out;
    }
  }
  out.status = -2;
  return out;
}

}  // namespace devarev::triangulation
