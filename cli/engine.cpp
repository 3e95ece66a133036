#include "engine.h"

#include <cmath>
#include <limits>

namespace devarev::cli {

devarev::Grid to_engine(const GridData& grid) {
  devarev::Grid g;
  g.nx = grid.nx;
  g.ny = grid.ny;
  g.x0 = grid.x0;
  g.y0 = grid.y0;
  g.dx = grid.dx;
  g.dy = grid.dy;
  g.crs = grid.crs_wkt;
  g.order = devarev::RowOrder::south_up;  // the command's rows start at the smallest y too
  g.long_name = grid.long_name;
  g.units = grid.units;
  g.values.resize(grid.values.size());
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (std::size_t k = 0; k < grid.values.size(); ++k) {
    const float v = grid.values[k];
    g.values[k] = v > kNullThreshold ? v : nan;
  }
  return g;
}

namespace {

// A grid's geometry and names in the command's form, without its values.
GridData frame_of(const devarev::Grid& grid) {
  GridData g;
  g.nx = grid.nx;
  g.ny = grid.ny;
  g.x0 = grid.x0;
  g.y0 = grid.y0;
  g.dx = grid.dx;
  g.dy = grid.dy;
  g.crs_wkt = grid.crs;
  g.long_name = grid.long_name;
  g.units = grid.units;
  return g;
}

}  // namespace

GridData from_engine(const devarev::Grid& grid) {
  GridData g = frame_of(grid);
  g.values.resize(static_cast<std::size_t>(grid.nodes()));
  for (std::int64_t j = 0; j < grid.ny; ++j)
    for (std::int64_t i = 0; i < grid.nx; ++i) {
      const float v = grid.at(i, j);
      g.at(i + 1, j + 1) = std::isnan(v) ? kNull : v;
    }
  return g;
}

GridData from_engine(devarev::Grid&& grid) {
  if (grid.order != devarev::RowOrder::south_up || grid.values.size() != static_cast<std::size_t>(grid.nodes()))
    return from_engine(static_cast<const devarev::Grid&>(grid));
  GridData g = frame_of(grid);
  g.values = std::move(grid.values);
  for (float& v : g.values)
    if (std::isnan(v)) v = kNull;
  return g;
}

}  // namespace devarev::cli
