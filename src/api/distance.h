// Distance mask of gridded results: nodes farther than a distance from every data point become NaN.
#pragma once

#include <span>

#include "devarev/grid.h"

namespace devarev {

// Sets every node of `g` farther than `d` (map units, Euclidean) from its nearest point (px[k], py[k])
// to NaN: node (i, j) keeps its value exactly when (x_i - px)² + (y_j - py)² <= d² for some point, in
// double precision. Each point marks, row by row, the span of nodes within d of it; the spans are
// summed as differences per row, so the cost is the area the points cover, not nodes × points.
void null_beyond_distance(Grid& g, std::span<const double> px, std::span<const double> py, double d);

}  // namespace devarev
