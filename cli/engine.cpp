/*
 * Converts grids between the command's form, where a node without a value holds a number at or
 * below kNullThreshold, and the library's, where it holds NaN. On the way out the values are
 * copied. On the way back, the two overloads that take a temporary reuse its buffer and rewrite
 * the NaNs in place. That reuse needs rows already south-up and exactly one value per node; any
 * other grid goes through the copying overload, which reads node by node.
 */
#include "engine.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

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
    // NaN fails this comparison as well, so a NaN already in the command's grid stays NaN.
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
      // The library's indices start at 0, the command's at 1.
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

GridData from_engine(devarev::Grid&& grid, std::int32_t threads, std::int64_t* nulls) {
  if (grid.order != devarev::RowOrder::south_up || grid.values.size() != static_cast<std::size_t>(grid.nodes())) {
    GridData g = from_engine(static_cast<const devarev::Grid&>(grid));
    *nulls = 0;
    for (float v : g.values) *nulls += !(v > kNullThreshold);
    return g;
  }
  GridData g = frame_of(grid);
  g.values = std::move(grid.values);
  const std::int64_t n = static_cast<std::int64_t>(g.values.size());
  // Pieces of at least 2^20 nodes, one per thread.
  const std::int64_t pieces = std::clamp<std::int64_t>(n >> 20, 1, std::max<std::int32_t>(threads, 1));
  std::vector<std::int64_t> counts(static_cast<std::size_t>(pieces), 0);
  auto convert = [&](std::int64_t q) {
    std::int64_t count = 0;
    // Each piece ends exactly where the next begins, so no node is shared or skipped.
    for (float* v = g.values.data() + n * q / pieces; v != g.values.data() + n * (q + 1) / pieces; ++v) {
      if (std::isnan(*v)) *v = kNull;
      // Counted after the replacement, so nodes that arrived at or below the threshold count too.
      count += !(*v > kNullThreshold);
    }
    counts[static_cast<std::size_t>(q)] = count;
  };
  std::vector<std::thread> helpers;
  for (std::int64_t q = 1; q < pieces; ++q) helpers.emplace_back(convert, q);
  convert(0);
  for (std::thread& t : helpers) t.join();
  *nulls = 0;
  for (std::int64_t c : counts) *nulls += c;
  return g;
}

}  // namespace devarev::cli
