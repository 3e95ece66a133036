// Pieces of the smoothing-spline job shared by the files of src/spline and its tests: record
// stores, lattices, the solver, point reading, the coverage mask and the resampling.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "io/io.h"
#include "io/record_store.h"
#include "parallel/parallel.h"
#include "progress/progress.h"
#include "spline/spline.h"

namespace devarev::spline {

// ---------------------------------------------------------------- record stores

// A stored data point in base-lattice units (0 at the first node) with its transformed value.
struct StoredPoint {
  float gx, gy, v;
};

// A segment of the coverage mask, from node (i1, j1) to node (i2, j2).
struct Segment {
  std::int32_t i1, j1, i2, j2;
};

using PointStore = io::RecordStore<StoredPoint>;
using SegmentStore = io::RecordStore<Segment>;

// Scratch file names of the job.
inline constexpr const char* kPointStoreName = "~spln2g.tmp";
inline constexpr const char* kSegmentStoreName = "~splnsg.tmp";

// ---------------------------------------------------------------- lattices

// One level of the lattice: nx × ny nodes of spacing h base nodes, stored with a one-node border,
// indices 0..nx+1 by 0..ny+1, row after row.
struct Level {
  std::int32_t nx = 0, ny = 0, h = 1;
  std::ptrdiff_t stride() const { return static_cast<std::ptrdiff_t>(nx) + 2; }
  std::ptrdiff_t at(std::ptrdiff_t i, std::ptrdiff_t j) const { return j * stride() + i; }
  std::size_t nodes() const { return static_cast<std::size_t>(stride()) * (static_cast<std::size_t>(ny) + 2); }
};

// Size of the level of spacing h over a base lattice of nx × ny nodes: ceil((n-1)/h) + 1 each way.
Level level_of(std::int32_t nx, std::int32_t ny, std::int32_t h);

// Spacings of the levels, coarsest first, the last being 1 (the base lattice). A level is added while
// doubling the spacing still leaves at least 10 nodes each way, up to 32 levels.
std::vector<std::int32_t> SPLEVS(std::int32_t nx, std::int32_t ny);

// Per-node arrays of the base lattice with its border, allocated once and reused by every level with
// that level's row length.
struct Workspace {
  std::vector<std::int16_t> marks;  // point counts, then coarsest-level counts, then the coverage mask
  std::vector<float> coupling;      // nine data normal-matrix entries per node, as nine planes of the nodes
  std::vector<float> rhs;           // data right-hand side
  std::vector<float> coef;          // B-spline coefficients
  std::vector<float> work;          // two rows: other-row parts of K·G and M·G
  std::vector<StoredPoint> level_points;  // the points a level's assembly uses, in store order
  // When level_points holds every point of a store: the store, its size then and their Σv².
  const PointStore* all_points_of = nullptr;
  std::int64_t all_points_count = 0;
  double all_points_v2 = 0;
  std::vector<StoredPoint> band_points;   // and copied band by band of rows of the assembly
};

// ---------------------------------------------------------------- solver pieces

// Least-squares plane sums over the stored points, in double precision.
struct PlaneSums {
  double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0, syy = 0, sv = 0, sxv = 0, syv = 0;
  void add(double gx, double gy, double v) {
    n += 1;
    sx += gx;
    sy += gy;
    sxx += gx * gx;
    sxy += gx * gy;
    syy += gy * gy;
    sv += v;
    sxv += gx * v;
    syv += gy * v;
  }
};

// Symmetric band matrix of half-bandwidth 2 (diagonal d, first and second sub-diagonals e1, e2).
// BNDFAC factors it in place as L·D·Lᵀ without pivoting; false when a pivot is not positive against
// the scale of its diagonal entry (a singular system).
bool BNDFAC(std::span<double> d, std::span<double> e1, std::span<double> e2);
// Solves with the factors of BNDFAC, right-hand side replaced by the solution.
void BNDSOL(std::span<const double> d, std::span<const double> e1, std::span<const double> e2,
            std::span<double> rhs);

// Plane v ≈ a0 + a1·gx + a2·gy fitted to the sums; a singular system (points on one line) gives the
// mean value with zero slopes.
std::array<double, 3> fit_plane(const PlaneSums& sums);
// Fills every node of the level, border included, with the plane at the node positions.
void SPPLAN(const PlaneSums& sums, const Level& level, std::span<float> g);

// Quadratic B-spline weights at the fractional position t: (1-t)²/2, 1 - w1 - w3, t²/2.
struct Weights {
  float w1, w2, w3;
};
Weights spline_weights(float t);

// Surface value of coefficients g at node (ic, jc) shifted by the fractions tx, ty of the weights.
float SPEVAL(std::span<const float> g, const Level& level, std::int32_t ic, std::int32_t jc, float tx, float ty);
// Node values of the new level from the coarser level's coefficients (inner nodes, new layout).
void SPPROL(std::span<const float> previous, const Level& coarse, std::span<float> values, const Level& fine);

// Prefilter of one line of n values at the given stride: the ends stay and the inner values become the
// coefficients c with c(m-1)/8 + 3c(m)/4 + c(m+1)/8 = v(m). `pivots` holds the elimination factors for
// this length (see prefilter_pivots) and is shared by every line of the same length.
std::vector<float> prefilter_pivots(std::int32_t n);
void SPPREF(float* line, std::int32_t n, std::ptrdiff_t stride, std::span<const float> pivots);
// Node values to coefficients: rows then columns prefiltered, border extrapolated linearly.
void SPCOEF(std::span<float> g, const Level& level);

struct Assembly {
  std::int64_t used = 0;  // points used on this level
  double sum_v2 = 0;      // Σv² over them
  bool store_ok = true;
};
// Data normal matrix (A), right-hand side (B) of a level from the point store. On the coarsest level
// at most two points per node are used and the coefficient there takes their average.
// With a pool, bands of rows are assembled on its threads with the same sums per node.
Assembly SPASMB(PointStore& store, const Level& level, bool coarsest, Workspace& ws, parallel::Pool* pool = nullptr);

// In-row coefficients of the smoothness matrix for one row class: centres of the edge, next-to-edge
// and inner columns and the couplings of an edge pair and an inner pair of neighbouring columns.
struct RowStencil {
  float edge_centre, edge_pair, next_centre, inner_pair, inner_centre;
};
RowStencil SPSTNC(std::int32_t j, std::int32_t ny);

// (K·G) at node (i, j) assembled from the same pieces the sweep uses.
float smoothness_product(std::span<const float> g, const Level& level, std::int32_t i, std::int32_t j);

struct SweepTolerances {
  double eps = 0;   // an update larger than this counts as large
  float clamp = 0;  // the largest change of a single update
};
// eps: the smallest power of two that still changes R = zmax - zmin in double precision (R/100000
// when that underflows); clamp = R/10.
SweepTolerances solver_tolerances(float zmin, float zmax);

// One Gauss-Seidel over-relaxation sweep of (M + λK)·G = B, row by row; returns the large updates.
// With a pool, rows are relaxed on up to `lanes` of its threads (0: all) in a wavefront that gives
// the same bytes.
std::int64_t SPSWP(float lambda, Workspace& ws, const Level& level, float omega, const SweepTolerances& tol,
                   parallel::Pool* pool = nullptr, std::int32_t lanes = 0);

// χ = Σv² + Σ ((M·G) - 2B)·G over the nodes, in double precision: the squared misfit of the used points.
// With a pool, the terms of each node are formed on its threads and summed in node order.
double SPMISF(const Workspace& ws, const Level& level, double sum_v2, parallel::Pool* pool = nullptr);

// New smoothing weight from the misfit χ and its target T: w - (χ-T)(w+1)w/χ, kept within [w/2, 2w],
// at most 1000 and at least 0.001; w unchanged when χ is 0 or equal to T.
float adapt_weight(float w, double chi, double target);

struct SolverSettings {
  float sigma = 0.1f;
  std::int32_t niter = 25;
  float omega = 1.5f;
  float weight = 1.0f;
  ProgressSink progress;  // optional: fraction of the levels solved
  parallel::Pool* pool = nullptr;  // optional: threads for the parts whose bytes do not depend on them
};

struct SolveResult {
  Level finest;
  std::vector<LevelReport> levels;
  bool store_ok = true;
};

// Solves every level coarse to fine; the finest coefficients are left in ws.coef.
SolveResult solve_levels(PointStore& store, std::int32_t nx, std::int32_t ny, const PlaneSums& sums,
                         float zmin, float zmax, const SolverSettings& settings, Workspace& ws);

// Allocates the per-node arrays at the base size (zeroed). Returns 0 or the status of the first array
// that failed: -1001 marks, -1002 coupling, -1003 right-hand side, -1004 coefficients, -1005 work rows.
std::int32_t allocate_workspace(Workspace& ws, std::int32_t nx, std::int32_t ny);

// ---------------------------------------------------------------- point reading

// std::round(t) as a whole number (halves away from zero) for |t| < 2^31, without a library call: the
// fraction t - trunc(t) of a float is exact.
inline std::int32_t nearest_index(float t) {
  const auto k = static_cast<std::int32_t>(t);
  const float f = t - static_cast<float>(k);
  return f >= 0.5f ? k + 1 : (f <= -0.5f ? k - 1 : k);
}

struct DataRequest {
  std::string input;
  const io::PointArrays* points = nullptr;  // in memory instead of the input file
  float x0 = 0, y0 = 0, dx = 1, dy = 1;
  std::int32_t nx = 2, ny = 2;
  std::int32_t nch = 1, zch = 1;
  float znull = 0;
  std::int32_t ztrans = 0;
  std::int32_t per_node = 2;  // points kept per nearest node
};

struct DataSummary {
  std::int64_t stored = 0;
  PlaneSums sums;
  float zmin = 0, zmax = 0;
};

// Reads the point file into the store: nulls (within 1e-6), values that are not data (NaN, infinite
// or beyond kMaxDataMagnitude) and points outside the lattice rectangle are skipped, values
// transformed, at most per_node points kept per nearest node in file order. Uses ws.marks for the
// counts.
DataSummary SPDATA(const DataRequest& request, PointStore& store, Workspace& ws);

// ---------------------------------------------------------------- coverage mask and output

// Bounding box and per-row column range of the data nodes.
struct Coverage {
  std::vector<std::int32_t> xlo, xhi;  // indexed by row 0..ny+1
  std::int32_t imin = 0, imax = 0, jmin = 0, jmax = 0;
};

// Mask view over ws.marks for a base lattice of nx × ny nodes.
struct MaskView {
  std::span<std::int16_t> cells;
  std::int32_t nx = 0, ny = 0;
  std::int16_t& at(std::int32_t i, std::int32_t j) {
    return cells[static_cast<std::size_t>(j) * (static_cast<std::size_t>(nx) + 2) + static_cast<std::size_t>(i)];
  }
};

// Marks the nodes of the segment (i1, j1)-(i2, j2), one node beyond each end; nodes off the mask skipped.
void SPDRAW(MaskView mask, std::int32_t i1, std::int32_t j1, std::int32_t i2, std::int32_t j2);
// Grows the marked data nodes into the covered area, in five stages over the whole mask. False when
// the segment store failed.
// With a pool, the segment searches run on its threads (the same segments in the same order).
bool SPCOVR(MaskView mask, std::int32_t rx, std::int32_t ry, const Coverage& coverage, const std::string& folder,
            parallel::Pool* pool = nullptr);
// 1. From every data node, a segment to the first data node found in each of four wedges of slope
//    rx/ry towards the other rows (up to ry rows away), searched row by row outward and within a row
//    from the far side inward; the searches read the mask and the segments are drawn afterwards.
bool cover_segments(MaskView mask, std::int32_t rx, std::int32_t ry, const Coverage& coverage,
                    const std::string& folder, parallel::Pool* pool = nullptr);
// 2, 3. Runs between two marked nodes at most ry apart in a column, then rx apart in a row, are marked.
void fill_column_gaps(MaskView mask, std::int32_t ry);
void fill_row_gaps(MaskView mask, std::int32_t rx);
// 4. A marked node of the bounding box with fewer than 4 marked nodes in its 3 × 3 block (clipped to
//    the box, itself included) and fewer than 2 on each side of the block is removed, rows in turn.
void remove_thin_parts(MaskView mask, const Coverage& coverage);
// 5. Widening by ry/4 nodes along the columns, then rx/4 along the rows.
void widen_mask(MaskView mask, std::int32_t rx, std::int32_t ry);
// Mask of the area covered by the stored points; everything covered when rx or ry is below 1.
// False when a store failed.
bool SPMASK(PointStore& store, MaskView mask, std::int32_t rx, std::int32_t ry, const std::string& folder,
            parallel::Pool* pool = nullptr);

// Output lattice: kx × ky output nodes per lattice cell.
struct OutputGrid {
  std::int32_t kx = 1, ky = 1;
  std::int32_t nxo = 0, nyo = 0;
};
// Evaluates the coefficients on the output lattice under the mask; blanked and unreached nodes null.
void resample(std::span<const float> coef, const Level& lattice, MaskView mask, const OutputGrid& out,
              std::span<float> grid);

}  // namespace devarev::spline
