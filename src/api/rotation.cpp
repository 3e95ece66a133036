// Rotation and quarter turn of grids in memory over GEOROT and GEOFLIP.
//
// Map coordinates (UTM northings reach 10^7 m) lose their sub-metre digits in float32, so every
// coordinate is taken relative to the centre of rotation in float64 here, once, and GEOROT's float32
// arithmetic only ever sees offsets from the centre.
#include "devarev/rotation.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include "api/context_state.h"
#include "devarev/status.h"
#include "io/io.h"
#include "rotation/rotation.h"

namespace devarev {

namespace {

[[noreturn]] void invalid(const std::string& what) { throw Error(Job::rotation, -996, what); }

void check_geometry(const GridGeometry& g, const char* what) {
  if (g.nx < 1 || g.ny < 1) invalid(std::string(what) + " needs at least one node along x and y");
  if (!(g.dx > 0) || !(g.dy > 0) || !std::isfinite(g.dx) || !std::isfinite(g.dy))
    invalid(std::string(what) + " spacing must be positive and finite");
  if (!std::isfinite(g.x0) || !std::isfinite(g.y0)) invalid(std::string(what) + " origin must be finite");
}

void check_grid(const Grid& grid) {
  check_geometry(grid, "the grid");
  if (grid.values.size() != static_cast<std::size_t>(grid.nodes()))
    invalid("the grid holds " + std::to_string(grid.values.size()) + " values for " + std::to_string(grid.nodes()) +
            " nodes");
}

// The grid's values, the row of smallest y first, NaN as the engine's null.
std::vector<float> engine_values(const Grid& grid) {
  std::vector<float> v = grid.in_order(RowOrder::south_up).values;
  for (float& z : v)
    if (std::isnan(z)) z = kNull;
  return v;
}

void to_nan(std::vector<float>& values) {
  for (float& z : values)
    if (!(z > kNullThreshold)) z = std::numeric_limits<float>::quiet_NaN();
}

// The output nodes by default: the input's spacing over the bounding box of its corners on true axes.
GridGeometry default_output(const Grid& grid, double angle, double xc, double yc) {
  const double r = angle * 3.14159265358979323846 / 180.0, c = std::cos(r), s = std::sin(r);
  double xmin = std::numeric_limits<double>::infinity(), xmax = -xmin, ymin = xmin, ymax = -xmin;
  for (int k = 0; k < 4; ++k) {
    // A node at offset (du, dv) from the centre in the grid's frame lies at (c du + s dv, -s du + c dv).
    const double du = (k & 1 ? grid.x(grid.nx - 1) : grid.x0) - xc;
    const double dv = (k & 2 ? grid.y(grid.ny - 1) : grid.y0) - yc;
    const double x = c * du + s * dv, y = -s * du + c * dv;
    xmin = std::min(xmin, x);
    xmax = std::max(xmax, x);
    ymin = std::min(ymin, y);
    ymax = std::max(ymax, y);
  }
  GridGeometry out;
  out.dx = grid.dx;
  out.dy = grid.dy;
  out.x0 = xc + xmin;
  out.y0 = yc + ymin;
  const double nx = std::floor((xmax - xmin) / grid.dx + 1e-6) + 1;
  const double ny = std::floor((ymax - ymin) / grid.dy + 1e-6) + 1;
  if (nx * ny > 2.0e9) invalid("the rotated grid would have more than 2e9 nodes; give the output nodes");
  out.nx = static_cast<std::int32_t>(nx);
  out.ny = static_cast<std::int32_t>(ny);
  return out;
}

}  // namespace

Grid rotate(Context& context, const Grid& grid, const RotationOptions& options) {
  check_grid(grid);
  if (!std::isfinite(options.angle)) invalid("the rotation angle must be finite");
  const double xc = options.centre_x.value_or(grid.x0 + 0.5 * static_cast<double>(grid.nx - 1) * grid.dx);
  const double yc = options.centre_y.value_or(grid.y0 + 0.5 * static_cast<double>(grid.ny - 1) * grid.dy);
  if (!std::isfinite(xc) || !std::isfinite(yc)) invalid("the centre of rotation must be finite");
  GridGeometry out = options.output ? *options.output : default_output(grid, options.angle, xc, yc);
  check_geometry(out, "the output");
  if (static_cast<double>(out.nx) * static_cast<double>(out.ny) > 2.0e9)
    invalid("the output would have more than 2e9 nodes");

  std::lock_guard<std::mutex> busy(context.state().busy);
  rotation::RotationParams p;
  p.dxi = static_cast<float>(grid.dx);
  p.dyi = static_cast<float>(grid.dy);
  p.xoi = static_cast<float>(grid.x0 - xc);
  p.yoi = static_cast<float>(grid.y0 - yc);
  p.nxi = grid.nx;
  p.nyi = grid.ny;
  p.dxo = static_cast<float>(out.dx);
  p.dyo = static_cast<float>(out.dy);
  p.xoo = static_cast<float>(out.x0 - xc);
  p.yoo = static_cast<float>(out.y0 - yc);
  p.nxo = out.nx;
  p.nyo = out.ny;
  p.angle = static_cast<float>(options.angle);
  p.xc = p.yc = p.xr = p.yr = 0.0f;
  p.threads = thread_count(context.state());

  Grid result;
  static_cast<GridGeometry&>(result) = out;
  result.crs = grid.crs;
  result.order = RowOrder::south_up;
  result.long_name = grid.long_name;
  result.units = grid.units;
  result.values.resize(static_cast<std::size_t>(out.nodes()));
  if (!rotation::GEOROT(engine_values(grid), p, result.values)) invalid("the grid could not be resampled");
  to_nan(result.values);
  return result.in_order(grid.order);
}

Grid quarter_turn(Context& context, const Grid& grid) {
  check_grid(grid);
  std::lock_guard<std::mutex> busy(context.state().busy);
  Grid result;
  result.nx = grid.ny;
  result.ny = grid.nx;
  result.dx = grid.dy;
  result.dy = grid.dx;
  // Node (x, y) comes to (-y, x): the westernmost column is the input's northernmost row.
  result.x0 = -grid.y(grid.ny - 1);
  result.y0 = grid.x0;
  result.order = RowOrder::north_up;  // GEOFLIP gives the row of largest y first
  result.long_name = grid.long_name;
  result.units = grid.units;
  result.values = rotation::GEOFLIP(grid.in_order(RowOrder::south_up).values, grid.nx, grid.ny);
  if (result.values.size() != static_cast<std::size_t>(result.nodes())) invalid("the grid could not be turned");
  return result.in_order(grid.order);
}

}  // namespace devarev
