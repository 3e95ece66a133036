// Piecewise-linear interpolation on a triangulation, with the nearest hull value extended outside it.
#include "triangulation/triangulation.h"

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

Interpolation INTRC0(std::int32_t n, float px, float py, const Nodes& nodes, const float* z,
                     const Adjacency& mesh, std::int32_t& ist) {
  Interpolation out;
  if (ist > n || n < 3 || ist < 1) {
    out.status = -1;
    return out;
  }
  const auto Z = [&](std::int32_t k) { return z[k - 1]; };
  const Location loc = TRLOC(ist, px, py, n, nodes, mesh);
  if (loc.failed || loc.i1 == 0) {
    out.status = -2;
    return out;
  }
  ist = loc.i1;

  if (loc.i3 != 0) {
    float b[3];
    if (COORDS(px, py, nodes.X(loc.i1), nodes.X(loc.i2), nodes.X(loc.i3), nodes.Y(loc.i1), nodes.Y(loc.i2),
               nodes.Y(loc.i3), b) != 0) {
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
