// Hole filling of a grid by minimum curvature over its valid nodes.
#pragma once

#include <cstdint>

#include "grid_store.h"

namespace devarev::cli {

struct FillReport {
  std::int64_t filled = 0;  // null nodes that received a value
  int levels = 0;           // lattices of the coarse-to-fine sequence
  std::int64_t sweeps = 0;  // relaxation sweeps over all levels
  bool converged = true;    // every level reached its tolerance within its sweep cap
};

// Gives every null node of `g` the value of the minimum-curvature surface (biharmonic inside, free
// edges at the grid's border) through the valid nodes, which keep their values. The surface is
// solved on a sequence of lattices from coarse to fine, each started from the one before and swept
// to a tolerance of 1e-6 of the data range. With `inside_only`, nodes outside the data outline
// (outside the first..last valid node of their row or of their column) stay null.
FillReport fill_by_minimum_curvature(GridData& g, bool inside_only = false);

}  // namespace devarev::cli
