// The map frame against the transform job's frame: grids handed over and back, one run of the job,
// and the products of the three first derivatives, each formed here once.
#include "api/frame.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "parallel/parallel.h"

namespace devarev::api {

namespace {
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr double kDegrees = 57.29577951308232;  // per radian
// The common statuses of every job, as the entry points return them.
constexpr std::int32_t kInvalidArgument = -996, kAllocationFailure = -997, kOutputFailure = -998;
}  // namespace

void refuse(Job job, const std::string& sentence) { throw Error(job, kInvalidArgument, sentence); }

JobScope::JobScope(Job job, Context::State& state)
    : busy_(state.busy), name_(state.scratch_folder()), folder_(name_) {
  if (folder_.busy()) throw Error(job, -995, "another job is using the folder " + (name_.empty() ? std::string(".") : name_));
}

void check_grid(const Grid& g, Job job, const char* what, bool square) {
  const std::string name(what);
  require(g.nx >= 1 && g.ny >= 1, job, name + ": the grid has no nodes (nx and ny must be at least 1)");
  require(g.values.size() == static_cast<std::size_t>(g.nodes()), job,
          name + ": the grid holds " + std::to_string(g.values.size()) + " values for " + std::to_string(g.nodes()) +
              " nodes");
  require(std::isfinite(g.dx) && std::isfinite(g.dy) && g.dx > 0 && g.dy > 0, job,
          name + ": the grid spacing must be positive");
  require(std::isfinite(g.x0) && std::isfinite(g.y0), job, name + ": the grid origin must be finite");
  // The jobs work in float32 relative to the south-west node.
  require(static_cast<float>(g.dx) > 0.0f && static_cast<float>(g.dy) > 0.0f &&
              static_cast<double>(g.nx - 1) * g.dx < 1.0e30 && static_cast<double>(g.ny - 1) * g.dy < 1.0e30,
          job, name + ": the grid spacing or extent is outside the single-precision range of the jobs");
  require(std::any_of(g.values.begin(), g.values.end(), [](float v) { return std::isfinite(v); }), job,
          name + ": the grid has no valid node (every node is NaN)");
  if (square)
    require(std::fabs(g.dx - g.dy) <= 1e-6 * std::max(g.dx, g.dy), job,
            name + ": filters need square cells (dx = dy); resample the grid first");
}

namespace {
// Runs row(j) for j in [0, rows): in bands on a pool when `threads` > 1 and the grid is large enough
// to repay it, else in order here.
template <typename F>
void each_row(std::int32_t rows, std::int64_t nodes, std::int32_t threads, F&& row) {
  if (threads <= 1 || nodes < (std::int64_t{1} << 18) || rows < 2) {
    for (std::int32_t j = 0; j < rows; ++j) row(j);
    return;
  }
  parallel::KeptPool kept(threads);
  const std::int32_t band = std::max<std::int32_t>(1, (rows + 4 * threads - 1) / (4 * threads));
  kept.pool().for_each_index((rows + band - 1) / band, [&](std::int64_t b) {
    const auto first = static_cast<std::int32_t>(b * band);
    for (std::int32_t j = first; j < std::min(rows, first + band); ++j) row(j);
  });
}
}  // namespace

io::Grid to_job(const Grid& map, bool mirror_x, std::int32_t threads) {
  io::Grid g;
  g.header.nx = map.nx;
  g.header.ny = map.ny;
  g.header.dx = map.dx;
  g.header.dy = map.dy;
  g.header.x0 = 0;
  g.header.y0 = 0;
  g.header.row_order = -2;  // as the command's job files were stored; the job reads both codes alike
  transform::assign_large(g.values, map.values.size(), 0.0f);
  struct RowRange {
    bool any = false;
    float lo = 0, hi = 0;
  };
  std::vector<RowRange> ranges(static_cast<std::size_t>(std::max(map.ny, 0)));
  each_row(map.ny, static_cast<std::int64_t>(map.values.size()), threads, [&](std::int32_t j) {
    RowRange& r = ranges[static_cast<std::size_t>(j)];
    for (std::int32_t i = 0; i < map.nx; ++i) {
      const float v = map.at(mirror_x ? map.nx - 1 - i : i, j);
      const bool valid = std::isfinite(v) && v > kNullThreshold;
      g.values[static_cast<std::size_t>(j) * map.nx + i] = valid ? v : kNull;
      if (!valid) continue;
      r.lo = r.any ? std::min(r.lo, v) : v;
      r.hi = r.any ? std::max(r.hi, v) : v;
      r.any = true;
    }
  });
  // min and max keep the first of equal values (0 and -0), so rows taken in order give the scan's range.
  bool any = false;
  float lo = 0, hi = 0;
  for (const RowRange& r : ranges) {
    if (!r.any) continue;
    lo = any ? std::min(lo, r.lo) : r.lo;
    hi = any ? std::max(hi, r.hi) : r.hi;
    any = true;
  }
  g.header.zmin = lo;
  g.header.zmax = hi;
  return g;
}

Grid from_job(const io::Grid& job, const Grid& like, bool mirror_x, double factor, std::int32_t threads) {
  if (job.header.nx != like.nx || job.header.ny != like.ny ||
      job.values.size() != static_cast<std::size_t>(like.nodes()))
    throw Error(Job::transform, kOutputFailure, "the transform gave a grid of another size");
  Grid g;  // Grid::blank(like, RowOrder::south_up), its array asked to be on huge pages
  static_cast<GridGeometry&>(g) = like;
  g.order = RowOrder::south_up;
  transform::assign_large(g.values, static_cast<std::size_t>(like.nodes()), std::numeric_limits<float>::quiet_NaN());
  each_row(like.ny, static_cast<std::int64_t>(job.values.size()), threads, [&](std::int32_t j) {
    for (std::int32_t i = 0; i < like.nx; ++i) {
      const float v = job.values[static_cast<std::size_t>(j) * like.nx + (mirror_x ? like.nx - 1 - i : i)];
      if (v > kNullThreshold) g.at(i, j) = factor == 1.0 ? v : static_cast<float>(v * factor);
    }
  });
  return g;
}

Grid in_order_of(Grid result, const Grid& input) {
  result.crs = input.crs;
  if (result.order == input.order) return result;  // moved out, not copied
  return result.in_order(input.order);
}

Road road_of(Domain domain) {
  switch (domain) {
    case Domain::wavenumber: return Road::wavenumber;
    case Domain::wavenumber_out_of_core: return Road::wavenumber_out_of_core;
    case Domain::space: return Road::space;
  }
  return Road::wavenumber;
}

std::string transform_failure(std::int32_t status) {
  switch (status) {
    case transform::kBadSpacing: return "the grid spacing is not positive";
    case transform::kEvenWindow: return "the window must be odd";
    case transform::kSmallWindow: return "the window must be at least 3";
    case transform::kSlopeWindow: return "the window must be 2^k·2 + 1 (for example 33 or 65) for the spectral slope";
    case transform::kZeroOrder: return "the order must not be 0";
    case transform::kMultiOnFiles: return "this product needs the wavenumber domain in memory or the space domain";
    case transform::kOutOfCoreTooSmall:
      return "the grid is too small for the spectrum on scratch files (it needs 65536 processing nodes)";
    case transform::kShortLength:
    case -3002: return "the filter cannot be designed for this domain and window";
    case kInvalidArgument: return "a filter parameter is outside its domain";
    case kAllocationFailure: return "not enough memory for the transform";
    case kOutputFailure: return "the transform's scratch files could not be fully written";
    default: return "the transform failed (status " + std::to_string(status) + ")";
  }
}

transform::MemoryResult run_transform(Context::State& state, const Grid& map, const TransformCall& call,
                                      const ProgressSink& progress) {
  const bool mirror = call.mirror && mirrors(call.road);
  const io::Grid input = to_job(map, mirror, thread_count(state));
  transform::MemoryJob job;
  job.state = &state.transform;
  job.folder = state.scratch_folder();
  job.input = &input;
  job.euler_rows = call.euler_rows;
  transform::TrsRequest& r = job.request;
  r.nx = map.nx;
  r.ny = map.ny;
  // The job works in single precision: it sees the grid's origin at (0, 0), and the map origin is put
  // back in double precision on what it returns.
  r.g = {0.0f, static_cast<float>((map.nx - 1) * map.dx), 0.0f, static_cast<float>((map.ny - 1) * map.dy)};
  r.dx = static_cast<float>(map.dx);
  r.dy = static_cast<float>(map.dy);
  r.index = call.index;
  r.itrend = call.trend ? 1 : 0;
  r.nwin = call.window;
  r.threads = thread_count(state);
  r.ifft = call.road == Road::wavenumber ? 1 : call.road == Road::wavenumber_out_of_core ? -1 : 0;
  r.par = call.par;
  r.progress = progress;
  r.slope_rows = call.slope_rows;
  r.response_factor = call.response_factor;
  transform::MemoryResult result = transform::run_in_memory(job);
  if (result.status < 0) throw Error(Job::transform, result.status, transform_failure(result.status));
  return result;
}

// ---------------------------------------------------------------- products of the first derivatives

float total_gradient(float tx, float ty, float tz) {
  if (!(std::isfinite(tx) && std::isfinite(ty) && std::isfinite(tz))) return kNaN;
  return std::sqrt(tx * tx + ty * ty + tz * tz);
}

float horizontal_gradient(float tx, float ty) {
  if (!(std::isfinite(tx) && std::isfinite(ty))) return kNaN;
  return std::hypot(tx, ty);
}

float tilt(float tx, float ty, float tz) {
  if (!(std::isfinite(tx) && std::isfinite(ty) && std::isfinite(tz))) return kNaN;
  return static_cast<float>(std::atan2(tz, std::hypot(tx, ty)) * kDegrees);
}

float theta(float tx, float ty, float tz) {
  if (!(std::isfinite(tx) && std::isfinite(ty) && std::isfinite(tz))) return kNaN;
  const double h = std::hypot(tx, ty), a = std::sqrt(h * h + static_cast<double>(tz) * tz);
  return static_cast<float>(a > 0 ? std::acos(std::min(1.0, h / a)) * kDegrees : 0.0);
}

FirstDerivatives first_derivatives(Context::State& state, const Grid& map, Road road, std::int32_t window,
                                   const ProgressSink& progress) {
  // Index 204 at order 1 towards the azimuth (space road: the direction PAR(3), clockwise from north;
  // wavenumber roads: the reference azimuth PAR(7) on the mirrored grid), per grid interval; index
  // 102 is per map unit already.
  struct Run {
    std::int32_t index;
    float azimuth;
  };
  const Run runs[3] = {{204, 90.0f}, {204, 0.0f}, {102, 0.0f}};
  Grid out[3];
  for (int k = 0; k < 3; ++k) {
    TransformCall call;
    call.index = runs[k].index;
    call.window = window;
    call.road = road;
    call.par[5] = 1;
    call.par[road == Road::space ? 2 : 6] = runs[k].azimuth;
    ProgressSpan part{progress, k / 3.0, (k + 1) / 3.0};
    const transform::MemoryResult r = run_transform(state, map, call, part.sink());
    out[k] = from_job(r.output, map, mirrors(road), runs[k].index == 204 ? 1.0 / map.dx : 1.0, thread_count(state));
    progress((k + 1) / 3.0);
  }
  return {std::move(out[0]), std::move(out[1]), std::move(out[2])};
}

}  // namespace devarev::api
