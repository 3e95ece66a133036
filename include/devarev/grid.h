// Grids and point sets of the public C++ API: values in memory, coordinates in map units.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

namespace devarev {

// Which row of a grid's values comes first.
enum class RowOrder : std::uint8_t {
  south_up,  // the southernmost row (y = y0) first, as the library's grid files store it by default
  north_up,  // the northernmost row first, as images and GDAL rasters store it
};

// Where the nodes of a grid lie: node (i, j), i = 0..nx-1 from west to east and j = 0..ny-1 from
// south to north, is at (x0 + i·dx, y0 + j·dy) in map units, whatever the order of the stored rows.
struct GridGeometry {
  std::int32_t nx = 0, ny = 0;
  double x0 = 0, y0 = 0;  // the south-west node
  double dx = 1, dy = 1;  // spacing east and north, map units, > 0
  std::string crs;        // coordinate reference system (WKT, "EPSG:n", ...), empty when unknown

  double x(std::int64_t i) const { return x0 + static_cast<double>(i) * dx; }
  double y(std::int64_t j) const { return y0 + static_cast<double>(j) * dy; }
  std::int64_t nodes() const { return static_cast<std::int64_t>(nx) * ny; }
  // Same nodes (counts, origin, spacing); the CRS text is not compared.
  bool same_nodes(const GridGeometry& o) const {
    return nx == o.nx && ny == o.ny && x0 == o.x0 && y0 == o.y0 && dx == o.dx && dy == o.dy;
  }
};

// A grid of float32 values: nx·ny values row after row in `order`, each row from west to east. A
// node without a value holds NaN. `long_name` and `units` say what the values are (empty when not
// known); every function of the API sets them for its result and carries the CRS through.
struct Grid : GridGeometry {
  RowOrder order = RowOrder::south_up;
  std::vector<float> values;
  std::string long_name, units;

  // A grid of `geometry` with every node NaN.
  static Grid blank(const GridGeometry& geometry, RowOrder order = RowOrder::south_up) {
    Grid g;
    static_cast<GridGeometry&>(g) = geometry;
    g.order = order;
    g.values.assign(static_cast<std::size_t>(geometry.nodes()), std::numeric_limits<float>::quiet_NaN());
    return g;
  }
  // Index into `values` of node (i, j) (j counted from the south in either order).
  std::size_t index(std::int64_t i, std::int64_t j) const {
    const std::int64_t row = order == RowOrder::south_up ? j : ny - 1 - j;
    return static_cast<std::size_t>(row * nx + i);
  }
  float& at(std::int64_t i, std::int64_t j) { return values[index(i, j)]; }
  float at(std::int64_t i, std::int64_t j) const { return values[index(i, j)]; }
  // The same grid with its rows stored in `wanted`.
  Grid in_order(RowOrder wanted) const {
    if (wanted == order) return *this;
    Grid g = *this;
    g.order = wanted;
    for (std::int64_t j = 0; j < ny; ++j)
      for (std::int64_t i = 0; i < nx; ++i) g.at(i, j) = at(i, j);
    return g;
  }
};

// Scattered points: x (east) and y (north) in map units and the value z, one entry per point, all
// three of one length. A point whose x, y or z is not finite is skipped.
struct Points {
  std::span<const double> x, y, z;
};

}  // namespace devarev
