// Gridding of scattered points onto a regular grid: minimum curvature, triangulation with linear
// interpolation, and a multilevel smoothing spline. Points and grids in map units; the result's
// nodes are those of `geometry` (a spline result may be finer, see SplineOptions::out_spacing).
//
// Coordinates enter as float64 and are taken relative to the grid's south-west node before the
// float32 arithmetic of the algorithms, so large map coordinates (UTM northings) keep their digits.
#pragma once

#include <cstdint>
#include <functional>

#include "devarev/context.h"
#include "devarev/grid.h"

namespace devarev {

// Value transform applied to the data before gridding and undone on the result (natural logarithms,
// as the entry points' ZTRANS 2 and 3).
enum class ValueTransform : std::uint8_t {
  none,
  log,         // z -> ln(z), points with z <= 0 skipped
  signed_log,  // z -> 1 + ln(z) for z > 1, -1 - ln(-z) for z < -1, z itself between
};

struct MinimumCurvatureOptions {
  // Search-radius mask R (map units; 0: none): with H = round(R / dx) nodes, data nodes with no other
  // data node in their (2H+1)-node square window are dropped, nodes whose window holds one are kept,
  // and the result is trimmed to a smoothed outline of the data. It is a window count, not a distance
  // (see max_distance).
  double radius = 0;
  // Rotation of the data frame against the grid, degrees; folds to -45..45 and must fold to 0 or to
  // at least 2 in magnitude.
  double angle = 0;
  // true: the whole grid relaxed to `tolerance` on a coarse-to-fine sequence of grids of spacing
  // 2^k..2, 1 nodes (Smith and Wessel, 1990, Geophysics 55, 293-305, for the equations). false: the
  // overlapping blocks and stopping rules of the MINC entry point (identical results).
  bool converged = true;
  // Converged mode: largest change of a sweep, as a fraction of the RMS of the data about their
  // least-squares plane, at which a grid counts as converged.
  double tolerance = 1.0e-4;
  // Largest number of sweeps, 32 to 100000, per grid (converged; 0: 2000, more on small grids) or per
  // block (literal; 0: 512).
  std::int32_t max_iterations = 0;
  ValueTransform transform = ValueTransform::none;
  // Nodes farther than this from their nearest data point (Euclidean, map units) become NaN; 0: off.
  double max_distance = 0;
  // Converged mode: told when the output grid stopped at its sweep cap before the tolerance, with
  // the sweeps made, the largest change of the last sweep and the tolerance (units of z); empty: not told.
  std::function<void(std::int32_t sweeps, double last_change, double tolerance)> not_converged;
};

// Minimum-curvature surface through the points (tension 0).
Grid minimum_curvature(Context& context, const Points& points, const GridGeometry& geometry,
                       const MinimumCurvatureOptions& options = {});

struct TriangulationOptions {
  ValueTransform transform = ValueTransform::none;
  double max_distance = 0;  // as MinimumCurvatureOptions::max_distance
};

// Linear interpolation on the Delaunay triangulation of the points; nodes outside the convex hull
// are NaN.
Grid triangulate(Context& context, const Points& points, const GridGeometry& geometry,
                 const TriangulationOptions& options = {});

struct SplineOptions {
  // Data-coverage mask C (map units; 0: none): with RX = trunc(C / dx), RY = trunc(C / dy) nodes, data
  // nodes are joined to data nodes within RY rows and a wedge of RX columns, gaps of up to RX (RY)
  // nodes along rows (columns) are filled, parts one node thin removed and the rest widened by a quarter.
  double coverage = 0;
  // Output spacing: the lattice spacing divided by a whole number; 0: the lattice spacing.
  double out_spacing_x = 0, out_spacing_y = 0;
  double sigma = 0.1;       // data error, in the units of z
  std::int32_t sweeps = 25; // relaxation sweeps per level
  double omega = 1.5;       // over-relaxation factor, (0, 2]
  double weight = 1.0;      // multiplier of the smoothing weight
  ValueTransform transform = ValueTransform::none;
  double max_distance = 0;  // as MinimumCurvatureOptions::max_distance
};

// Multilevel smoothing spline over the lattice `geometry`, resampled to the output spacing.
Grid smoothing_spline(Context& context, const Points& points, const GridGeometry& geometry,
                      const SplineOptions& options = {});

}  // namespace devarev
