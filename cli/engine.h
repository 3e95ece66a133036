// The command's grids and points in the terms of the library's public API, and back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "devarev/grid.h"
#include "grid_store.h"

namespace devarev::cli {

// The grid as the API holds it: south-up rows, NaN for a node without a value, its CRS and what its
// values are carried over.
devarev::Grid to_engine(const GridData& grid);
// An API grid as the command's: rows from the smallest y, kNull for NaN.
GridData from_engine(const devarev::Grid& grid);
// The same, taking over the grid's values instead of copying them.
GridData from_engine(devarev::Grid&& grid);
// The same on `threads` threads (pieces of the nodes, the same values), counting into *nulls the
// nodes that end without a value (at most kNullThreshold).
GridData from_engine(devarev::Grid&& grid, std::int32_t threads, std::int64_t* nulls);

// Points in memory for the gridding functions: map coordinates in double precision, the value as
// read (NaN for a missing measurement, which the API skips).
struct EnginePoints {
  std::vector<double> x, y, z;
  devarev::Points view() const { return {x, y, z}; }
};

}  // namespace devarev::cli
