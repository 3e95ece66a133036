// Hole filling of a grid by minimum curvature over its valid nodes.
#pragma once

#include <cstdint>

#include "grid_store.h"

namespace devarev::cli {

struct FillReport {
  std::int64_t filled = 0;  // null nodes that received a value
  int levels = 0;           // grids of the coarse-to-fine sequence
  std::int64_t sweeps = 0;  // relaxation sweeps over all grids
  bool converged = true;    // the grid itself reached its tolerance within its sweep cap
};

// Gives every null node of `g` the value of the minimum-curvature surface (biharmonic inside, free
// edges at the border) through the valid nodes, which keep their values exactly. The surface is the
// engine's converged minimum-curvature gridding (minc::minc_converged) of the valid nodes as points
// on the grid's own nodes, run in a private job directory. With `inside_only`, nodes outside the
// data outline (outside the first..last valid node of their row or of their column) stay null.
FillReport fill_by_minimum_curvature(GridData& g, bool inside_only = false);

}  // namespace devarev::cli
