// Gridding of points in memory: the origin shift into the jobs' float32 frame, argument checks,
// the three gridding jobs with points and result in memory, and the result in map units.
#include "devarev/gridding.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "api/context_state.h"
#include "api/distance.h"
#include "api/frame.h"
#include "devarev/status.h"
#include "io/io.h"
#include "minc/minc.h"
#include "parallel/parallel.h"
#include "spline/spline.h"
#include "triangulation/triangulation.h"

namespace devarev {

namespace {

std::string number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", v);
  return text;
}

std::int32_t transform_code(ValueTransform t) {
  switch (t) {
    case ValueTransform::log: return io::kTransformLog;
    case ValueTransform::signed_log: return io::kTransformSignedLog;
    case ValueTransform::none: break;
  }
  return 0;
}

// Checks shared by the three methods, before any work.
void check_common(Job job, const Points& points, const GridGeometry& g, ValueTransform transform,
                  double max_distance) {
  if (points.x.size() != points.y.size() || points.x.size() != points.z.size())
    api::refuse(job, "the point arrays x, y and z differ in length");
  if (g.nx < 2 || g.ny < 2) api::refuse(job, "the grid needs at least two nodes along x and along y");
  if (!(g.dx > 0) || !(g.dy > 0) || !std::isfinite(g.dx) || !std::isfinite(g.dy))
    api::refuse(job, "the grid spacing must be positive and finite");
  if (!std::isfinite(g.x0) || !std::isfinite(g.y0)) api::refuse(job, "the grid origin must be finite");
  if (!std::isfinite(g.x(g.nx - 1)) || !std::isfinite(g.y(g.ny - 1))) api::refuse(job, "the grid extent overflows");
  // The jobs compute node positions in float32 relative to the south-west node.
  if (!(static_cast<double>(g.nx - 1) * g.dx < 1.0e30) || !(static_cast<double>(g.ny - 1) * g.dy < 1.0e30) ||
      !(static_cast<float>(g.dx) > 0.0f) || !(static_cast<float>(g.dy) > 0.0f))
    api::refuse(job, "the grid spacing or extent is outside the single-precision range of the gridding jobs");
  if (transform != ValueTransform::none && transform != ValueTransform::log && transform != ValueTransform::signed_log)
    api::refuse(job, "unknown value transform");
  if (!(max_distance >= 0) || !std::isfinite(max_distance)) api::refuse(job, "max_distance must be 0 or a positive distance");
}

// The points in the jobs' frame: coordinates relative to the south-west node, formed in double
// precision and then rounded to float32 (the one origin shift of the gridding API), values in
// float32. Points with a coordinate or value that is not finite are left out; the map positions of
// those the job grids are kept for the distance mask.
struct ShiftedPoints {
  std::vector<float> x, y, z;
  std::vector<double> map_x, map_y;
  io::PointArrays arrays() const { return {x, y, z}; }
};

ShiftedPoints shift_points(const Points& p, const GridGeometry& g, ValueTransform transform, bool keep_map,
                           std::int32_t threads) {
  ShiftedPoints s;
  const std::size_t n = p.x.size();
  // The shifted point k, false when it is left out; `mapped`: its map position is kept.
  auto shift = [&](std::size_t k, float* fx, float* fy, float* fz, bool* mapped) {
    const double x = p.x[k], y = p.y[k], z = p.z[k];
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) return false;
    *fx = static_cast<float>(x - g.x0), *fy = static_cast<float>(y - g.y0), *fz = static_cast<float>(z);
    if (!std::isfinite(*fx) || !std::isfinite(*fy) || !std::isfinite(*fz)) return false;
    *mapped = keep_map && !(transform == ValueTransform::log && !(*fz > 0.0f));  // a log skips z <= 0
    return true;
  };
  if (threads <= 1 || n < (std::size_t{1} << 18)) {
    s.x.reserve(n);
    s.y.reserve(n);
    s.z.reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
      float fx, fy, fz;
      bool mapped;
      if (!shift(k, &fx, &fy, &fz, &mapped)) continue;
      s.x.push_back(fx);
      s.y.push_back(fy);
      s.z.push_back(fz);
      if (mapped) {
        s.map_x.push_back(p.x[k]);
        s.map_y.push_back(p.y[k]);
      }
    }
    return s;
  }
  // On the threads: each piece counts the points it keeps, then places them at its offsets, so the
  // arrays hold them in their order as the loop above would.
  const auto pieces = static_cast<std::size_t>(4 * threads);
  std::vector<std::size_t> at(pieces + 1, 0), map_at(pieces + 1, 0);
  parallel::KeptPool kept(threads);
  kept.pool().for_each_index(static_cast<std::int64_t>(pieces), [&](std::int64_t q) {
    std::size_t kept_points = 0, kept_map = 0;
    for (std::size_t k = n * q / pieces; k < n * (q + 1) / pieces; ++k) {
      float fx, fy, fz;
      bool mapped;
      if (!shift(k, &fx, &fy, &fz, &mapped)) continue;
      ++kept_points;
      kept_map += mapped;
    }
    at[q + 1] = kept_points;
    map_at[q + 1] = kept_map;
  });
  for (std::size_t q = 0; q < pieces; ++q) {
    at[q + 1] += at[q];
    map_at[q + 1] += map_at[q];
  }
  s.x.resize(at[pieces]);
  s.y.resize(at[pieces]);
  s.z.resize(at[pieces]);
  s.map_x.resize(map_at[pieces]);
  s.map_y.resize(map_at[pieces]);
  kept.pool().for_each_index(static_cast<std::int64_t>(pieces), [&](std::int64_t q) {
    std::size_t to = at[q], map_to = map_at[q];
    for (std::size_t k = n * q / pieces; k < n * (q + 1) / pieces; ++k) {
      float fx, fy, fz;
      bool mapped;
      if (!shift(k, &fx, &fy, &fz, &mapped)) continue;
      s.x[to] = fx;
      s.y[to] = fy;
      s.z[to] = fz;
      ++to;
      if (mapped) {
        s.map_x[map_to] = p.x[k];
        s.map_y[map_to] = p.y[k];
        ++map_to;
      }
    }
  });
  return s;
}

// The grid a job handed back (header and rows as its grid file holds them, row 1 the southernmost)
// in map units: origin shifted back, spacing `dx`, `dy` of the map geometry, nulls as NaN, and the
// nodes farther than `max_distance` (when positive) from every point of `shifted` null too.
Grid map_result(io::Grid&& out, const GridGeometry& g, double dx, double dy, const std::string& long_name,
                const ShiftedPoints& shifted, double max_distance, std::int32_t threads) {
  Grid r;
  r.nx = out.header.nx;
  r.ny = out.header.ny;
  r.x0 = g.x0 + out.header.x0;
  r.y0 = g.y0 + out.header.y0;
  r.dx = dx;
  r.dy = dy;
  r.crs = g.crs;
  r.order = RowOrder::south_up;
  r.values = std::move(out.values);
  // Nulls to NaN, node by node: in pieces on the threads for a large grid (the same bytes either way).
  const std::int64_t n = static_cast<std::int64_t>(r.values.size());
  auto nan_nulls = [&](std::int64_t k0, std::int64_t k1) {
    for (float* v = r.values.data() + k0; v != r.values.data() + k1; ++v)
      if (!(*v > kNullThreshold)) *v = std::numeric_limits<float>::quiet_NaN();
  };
  if (threads > 1 && n >= (std::int64_t{1} << 20)) {
    parallel::KeptPool kept(threads);
    const std::int64_t pieces = 4 * static_cast<std::int64_t>(threads);
    kept.pool().for_each_index(pieces, [&](std::int64_t q) { nan_nulls(n * q / pieces, n * (q + 1) / pieces); });
  } else {
    nan_nulls(0, n);
  }
  r.long_name = long_name;
  if (max_distance > 0) null_beyond_distance(r, shifted.map_x, shifted.map_y, max_distance);
  return r;
}

std::string transform_suffix(ValueTransform t) {
  if (t == ValueTransform::log) return ", logarithmic";
  if (t == ValueTransform::signed_log) return ", signed logarithmic";
  return "";
}

// ---------------------------------------------------------------- failures of the jobs

std::string minc_failure(std::int32_t status) {
  switch (status) {
    case minc::kTooManyBlocks: return "the grid needs more than 3600 blocks; use a larger spacing or a smaller grid";
    case minc::kGridTooSmall: return "the grid is too small for the block overlap; use at least 6 nodes along x and y";
    case minc::kNoInput: return "no valid point for the rotated grid";
    case minc::kNoLayout: return "no block layout fits this grid size";
    case minc::kNoPoints: return "no valid point inside the grid area";
    case -997: return "not enough memory for the minimum-curvature gridding";
    case -998: return "a scratch file of the minimum-curvature gridding could not be written or read back";
    default: break;
  }
  if (status == minc::kBadChain || status == minc::kBadCount) return "the binning of the points failed";
  if (status <= minc::kCoarseX && status >= minc::kPatchMisfit) return "the block set-up of the minimum-curvature gridding failed";
  if (status == minc::kMaskRowTooWide || status == minc::kMaskHalfWidth) return "the search-radius masking failed";
  return "the minimum-curvature gridding failed (status " + std::to_string(status) + ")";
}

// The radii the job uses as given: at least half a cell (else its half window is 0), at most the
// grid's width and height (else it switches the mask off), and, for an unrotated grid, a half window
// whose buffers fit (else the job lowers it).
void check_radius(float radius, float dx, float dy, std::int32_t nx, std::int32_t ny, bool rotated) {
  const float lo = 0.5f * dx;
  float hi = std::min(static_cast<float>(nx) * dx, static_cast<float>(ny) * dy);
  if (!rotated) {
    std::int64_t h = 0;
    while ((2 * (h + 1) + 3) * (2 * (h + 1) + static_cast<std::int64_t>(nx)) <= minc::kWorkCapacity) ++h;
    hi = std::min(hi, (static_cast<float>(h) + 0.49f) * dx);
  }
  const minc::HalfWindow hw = minc::half_window(radius / dx, nx);
  const bool off = static_cast<float>(nx) * dx < radius || static_cast<float>(ny) * dy < radius;
  if (off || hw.h < 1 || (!rotated && hw.reduced) || radius > hi)
    api::refuse(Job::minimum_curvature, "radius must be 0 or from " + number(lo) + " to " + number(hi) +
                                       " map units for this grid");
}

}  // namespace

// The fields every gridding job takes alike: the context's folder, the points and the result in
// memory, the grid with its south-west node at (0, 0) (the points are shifted to match), one channel,
// no null value (invalid points are already gone), the value transform, row 1 first, progress.
template <typename GriddingJob>
void lay_out(GriddingJob& j, const std::string& folder, const io::PointArrays& arrays, io::Grid& out,
             const GridGeometry& geometry, ValueTransform transform, Context::State& state) {
  j.folder = folder;
  j.points = &arrays;
  j.result = &out;
  j.x0 = 0.0f;
  j.y0 = 0.0f;
  j.dx = static_cast<float>(geometry.dx);
  j.dy = static_cast<float>(geometry.dy);
  j.nx = geometry.nx;
  j.ny = geometry.ny;
  j.zch = 1;
  j.nch = 1;
  j.znull = std::numeric_limits<float>::quiet_NaN();
  j.ztrans = transform_code(transform);
  j.roword = 1;
  j.progress = state.progress_sink();
}

// ---------------------------------------------------------------- minimum curvature

Grid minimum_curvature(Context& context, const Points& points, const GridGeometry& geometry,
                       const MinimumCurvatureOptions& options) {
  constexpr Job job = Job::minimum_curvature;
  check_common(job, points, geometry, options.transform, options.max_distance);
  if (!(options.radius >= 0) || !std::isfinite(options.radius)) api::refuse(job, "radius must be 0 or positive");
  if (!std::isfinite(options.angle) || std::fabs(options.angle) > 3600.0)
    api::refuse(job, "angle must be a finite number of degrees, at most 3600 in magnitude");
  const float folded = minc::fold_angle(static_cast<float>(options.angle));
  if (folded != 0.0f && std::fabs(folded) < 2.0f)
    api::refuse(job, "angle folds to " + number(folded) +
                    " degrees; it must fold to 0 or to 2 to 45 degrees in magnitude (smaller angles grid unrotated)");
  if (options.max_iterations != 0 && (options.max_iterations < 32 || options.max_iterations > 100000))
    api::refuse(job, "max_iterations must be 0 or from 32 to 100000");
  if (options.converged && !(options.tolerance >= 1.0e-9 && options.tolerance <= 1.0e-1))
    api::refuse(job, "tolerance must be from 1e-9 to 0.1");
  const float dx = static_cast<float>(geometry.dx), dy = static_cast<float>(geometry.dy);
  const float radius = static_cast<float>(options.radius);
  if (radius > 0.0f) check_radius(radius, dx, dy, geometry.nx, geometry.ny, std::fabs(folded) >= 2.0f);

  Context::State& state = context.state();
  const api::JobScope scope(job, state);
  const ShiftedPoints shifted = shift_points(points, geometry, options.transform, options.max_distance > 0, thread_count(state));
  const io::PointArrays arrays = shifted.arrays();
  io::Grid out;
  minc::MincRequest rq;
  lay_out(rq, scope.folder(), arrays, out, geometry, options.transform, state);
  rq.input_name_usable = true;
  rq.radius = radius;
  rq.angle = static_cast<float>(options.angle);
  rq.threads = thread_count(state);
  rq.maxit = options.max_iterations == 0 ? 512 : options.max_iterations;
  minc::MincResult r;
  if (options.converged) {
    minc::ConvergedOptions co;
    co.tolerance = options.tolerance;
    co.max_sweeps = options.max_iterations;
    co.threads = thread_count(state);
    minc::ConvergedReport report;
    r = minc::minc_converged(rq, co, &report);
    if (r.status >= 0 && options.not_converged && !report.levels.empty() && report.levels.back().capped)
      options.not_converged(report.levels.back().sweeps, report.levels.back().last_change, report.tolerance);
  } else {
    r = minc::MINC(rq, state.minc);
  }
  if (r.status < 0) throw Error(job, r.status, minc_failure(r.status));
  return map_result(std::move(out), geometry, geometry.dx, geometry.dy,
                    "minimum-curvature surface" + transform_suffix(options.transform), shifted, options.max_distance,
                    thread_count(state));
}

// ---------------------------------------------------------------- triangulation

Grid triangulate(Context& context, const Points& points, const GridGeometry& geometry,
                 const TriangulationOptions& options) {
  constexpr Job job = Job::triangulation;
  check_common(job, points, geometry, options.transform, options.max_distance);

  Context::State& state = context.state();
  const api::JobScope scope(job, state);
  const ShiftedPoints shifted = shift_points(points, geometry, options.transform, options.max_distance > 0, thread_count(state));
  const io::PointArrays arrays = shifted.arrays();
  io::Grid out;
  triangulation::TriangulateJob tj;
  lay_out(tj, scope.folder(), arrays, out, geometry, options.transform, state);
  tj.threads = thread_count(state);
  const triangulation::TriangulateResult r = triangulation::TRIANGULATE(tj, state.triangulation);
  // The job's status is that of its last interpolation: 1 outside the hull, -2 a degenerate
  // triangle there; neither is a failure of the grid.
  if (r.status == triangulation::kTriangulateNoMesh)
    throw Error(job, r.status, "fewer than three valid points inside the grid area, or all of them on one line");
  if (r.status == -997) throw Error(job, r.status, "not enough memory for the grid");
  if (r.status < 0 && r.status != -2) throw Error(job, r.status, "the triangulation failed (status " + std::to_string(r.status) + ")");
  if (!r.written) throw Error(job, -998, "the triangulation gave no grid");
  return map_result(std::move(out), geometry, geometry.dx, geometry.dy,
                    "linear interpolation on the Delaunay triangulation" + transform_suffix(options.transform), shifted,
                    options.max_distance, thread_count(state));
}

// ---------------------------------------------------------------- smoothing spline

Grid smoothing_spline(Context& context, const Points& points, const GridGeometry& geometry,
                      const SplineOptions& options) {
  constexpr Job job = Job::spline;
  check_common(job, points, geometry, options.transform, options.max_distance);
  const float dx = static_cast<float>(geometry.dx), dy = static_cast<float>(geometry.dy);
  if (!(options.coverage >= 0) || !std::isfinite(options.coverage)) api::refuse(job, "coverage must be 0 or positive");
  // A coverage below one cell would switch the job's mask off.
  const float coverage = static_cast<float>(options.coverage);
  if (coverage > 0.0f && (std::trunc(coverage / dx) < 1.0f || std::trunc(coverage / dy) < 1.0f))
    api::refuse(job, "coverage must be 0 or at least " + number(std::max(dx, dy)) + " map units (the larger spacing)");
  // An output spacing above the lattice's, or not a whole fraction of it, would be reset by the job
  // or leave nodes unset.
  for (int k = 0; k < 2; ++k) {
    const double out = k == 0 ? options.out_spacing_x : options.out_spacing_y;
    const double lattice = k == 0 ? geometry.dx : geometry.dy;
    if (out == 0) continue;
    if (!(out > 0) || !std::isfinite(out)) api::refuse(job, "the output spacing must be 0 or positive");
    const double ratio = lattice / out;
    if (ratio < 1.0 - 1e-6 || std::fabs(ratio - std::round(ratio)) > 1e-4 * ratio)
      api::refuse(job, "the output spacing must be the lattice spacing divided by a whole number (" + number(lattice) +
                      ", " + number(lattice / 2) + ", " + number(lattice / 3) + ", ...)");
  }
  if (!(options.sigma > 0) || !std::isfinite(options.sigma)) api::refuse(job, "sigma must be positive");
  if (options.sweeps < 1 || options.sweeps > 100000) api::refuse(job, "sweeps must be from 1 to 100000");
  if (!(options.omega > 0 && options.omega <= 2)) api::refuse(job, "omega must be in (0, 2]");
  if (!(options.weight > 0) || !std::isfinite(options.weight)) api::refuse(job, "weight must be positive");

  Context::State& state = context.state();
  const api::JobScope scope(job, state);
  const ShiftedPoints shifted = shift_points(points, geometry, options.transform, options.max_distance > 0, thread_count(state));
  const io::PointArrays arrays = shifted.arrays();
  io::Grid out;
  spline::SplineJob sj;
  lay_out(sj, scope.folder(), arrays, out, geometry, options.transform, state);
  sj.coverage = coverage;
  sj.threads = thread_count(state);
  spline::SplineOptions so;
  so.dxo = options.out_spacing_x > 0 ? static_cast<float>(options.out_spacing_x) : 0.0f;
  so.dyo = options.out_spacing_y > 0 ? static_cast<float>(options.out_spacing_y) : 0.0f;
  so.sigma = static_cast<float>(options.sigma);
  so.niter = options.sweeps;
  so.omega = static_cast<float>(options.omega);
  so.weight = static_cast<float>(options.weight);
  const std::int32_t status = spline::SPLN2G(sj, so);
  if (status == spline::kStatusTooFewPoints) throw Error(job, status, "fewer than three valid points inside the grid area");
  if (status <= -1001 && status >= -1005) throw Error(job, status, "not enough memory for the spline lattice");
  if (status < 0) throw Error(job, status, "the spline gridding failed (status " + std::to_string(status) + ")");
  // Output nodes per lattice cell, as the job formed them.
  const double kx = static_cast<double>(out.header.nx - 1) / (geometry.nx - 1);
  const double ky = static_cast<double>(out.header.ny - 1) / (geometry.ny - 1);
  return map_result(std::move(out), geometry, geometry.dx / kx, geometry.dy / ky,
                    "smoothing spline" + transform_suffix(options.transform), shifted, options.max_distance,
                    thread_count(state));
}

}  // namespace devarev
