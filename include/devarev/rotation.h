// Rotation of grids: resampling a grid computed in a rotated frame onto true axes, and a quarter turn.
#pragma once

#include <optional>

#include "devarev/context.h"
#include "devarev/grid.h"
#include "devarev/status.h"

namespace devarev {

struct RotationOptions {
  // Rotation angle, degrees: a true offset (x, y) from the centre lies at
  // (x cos A - y sin A, x sin A + y cos A) in the grid's frame.
  double angle = 0;
  std::optional<double> centre_x, centre_y;  // centre of rotation, map units (default: the grid's centre)
  // The output nodes (default: the input's spacing over the extent of the rotated grid).
  std::optional<GridGeometry> output;
};

// Bilinear resampling of `grid` (its nodes in the rotated frame) at the output nodes; NaN outside it.
// A cell with a null corner (NaN, or a value at or below -1e30) gives the value of its south-west
// corner. Coordinates are taken relative to the centre in float64 before the float32 arithmetic.
// The result keeps the input's row order, CRS, name and units. Throws Error (Job::rotation, -996)
// for an empty grid, values that do not match its size, a spacing that is not positive, or a
// non-finite angle, centre or origin.
Grid rotate(Context& context, const Grid& grid, const RotationOptions& options);

// A quarter turn counter-clockwise in the grid's own frame: node (x, y) comes to (-y, x). The result
// has no CRS (it is no longer on the ground).
Grid quarter_turn(Context& context, const Grid& grid);

}  // namespace devarev
