// SPLN2G job: point reading into the scratch store, the solver, the coverage mask and the output grid.
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>

#include "spline/spline_internal.h"

namespace devarev::spline {

namespace {

// A longer input name is cut to this length before the point reader gets it, not rejected.
constexpr std::size_t kMaxInputName = 254;
constexpr std::int32_t kMaxChannels = 256;
// An absolute tolerance: for a null value of magnitude above 16, neighbouring floats lie further
// apart than this, so only an exact match counts as null.
constexpr float kNullTolerance = 1e-6f;
// Coverage distances are counted in nodes up to this; beyond it every stage already spans the lattice.
constexpr float kMaxCoverageNodes = 1073741824.0f;  // 2^30
// Capacity of the output grid (64 GiB); a larger one fails as its allocation failure.
constexpr std::uint64_t kMaxOutputBytes = std::uint64_t{1} << 36;

bool positive_finite(float v) { return v > 0.0f && std::isfinite(v); }

// Whole nodes within the distance, rounded down: 250 over a spacing of 100 gives 2, and 50 gives
// 0. A zero in either direction makes SPMASK mark the whole lattice as covered. The cap is applied
// before the cast because a float beyond the int32 range has no defined conversion.
std::int32_t coverage_nodes(float distance, float spacing) {
  if (!(distance > 0.0f)) return 0;
  const float q = distance / spacing;
  return q >= kMaxCoverageNodes ? static_cast<std::int32_t>(kMaxCoverageNodes) : static_cast<std::int32_t>(q);
}

// Output nodes per lattice cell: ANINT(spacing/output spacing), at least 1.
std::int64_t per_cell(float spacing, float output) {
  // The negated test below also catches NaN, and ratios under one half, which round to 0.
  const float k = std::round(spacing / output);
  if (!(k >= 1.0f)) return 1;
  return k >= 2147483647.0f ? std::int64_t{2147483647} : static_cast<std::int64_t>(k);
}

}  // namespace

// Changes the caller's options in place. An output spacing that is NaN, not positive or wider than
// the lattice falls back to the lattice spacing. The rest is fitted: 30 on a lattice of 100 gives
// round(3.33) = 3 nodes per cell and a spacing of 33.33.
void apply_defaults(SplineOptions& o, float dx, float dy) {
  if (!(o.dxo > 0.0f && o.dxo <= dx)) o.dxo = dx;
  if (!(o.dyo > 0.0f && o.dyo <= dy)) o.dyo = dy;
  // The output spacing is a whole fraction of the lattice spacing, so every output node is reached.
  o.dxo = dx / static_cast<float>(per_cell(dx, o.dxo));
  o.dyo = dy / static_cast<float>(per_cell(dy, o.dyo));
  if (!positive_finite(o.sigma)) o.sigma = 0.1f;
  if (o.niter < 1) o.niter = 25;
  if (!positive_finite(o.omega)) o.omega = 1.5f;
  if (!positive_finite(o.weight)) o.weight = 1.0f;
}

// Needs ws.marks already sized for the lattice. The marks serve here as point counts per node;
// SPMASK later overwrites the same array with the coverage mask.
DataSummary SPDATA(const DataRequest& rq, PointStore& store, Workspace& ws) {
  DataSummary out;
  const Level base{rq.nx, rq.ny, 1};
  std::fill_n(ws.marks.begin(), base.nodes(), std::int16_t{0});
  io::PointSource reader(rq.points, rq.input.substr(0, kMaxInputName), rq.nch);
  // A record starts with x and y, so channel 1 is record[2].
  const auto channel = static_cast<std::size_t>(rq.zch) + 1;
  const float xmax = static_cast<float>(rq.nx), ymax = static_cast<float>(rq.ny);
  // Points wait in a short queue, in file order, while the counts of their nodes are fetched.
  struct Pending {
    float gx, gy, v;
    std::size_t node;
  };
  constexpr std::size_t kQueue = 64;
  Pending queue[kQueue];
  std::size_t queued = 0;
  // The limit is checked here and not on queueing, since earlier points of the same queue may
  // still raise the count. Working in file order means the first per_node points of a node win and
  // later ones are dropped from the store, the sums and the range alike.
  auto keep = [&] {
    for (std::size_t k = 0; k < queued; ++k) {
      const Pending& p = queue[k];
      std::int16_t& count = ws.marks[p.node];
      if (count >= rq.per_node) continue;
      ++count;
      store.append({p.gx, p.gy, p.v});
      out.sums.add(p.gx, p.gy, p.v);
      if (out.stored == 0) out.zmin = out.zmax = p.v;
      out.zmin = std::min(out.zmin, p.v);
      out.zmax = std::max(out.zmax, p.v);
      ++out.stored;
    }
    queued = 0;
  };
  for (auto record = reader.next(); !record.empty(); record = reader.next()) {
    float v = record[channel];
    // Lattice positions count from 1 at the origin: x = 1120 with x0 = 1000 and dx = 50 gives 3.4.
    float gx = (record[0] - rq.x0) / rq.dx + 1.0f;
    float gy = (record[1] - rq.y0) / rq.dy + 1.0f;
    // NaN, infinite and out-of-range values (is_data_value) are skipped like nulls.
    if (!is_data_value(v) || std::fabs(v - rq.znull) <= kNullTolerance) continue;
    if (!(gx >= 1.0f && gx <= xmax && gy >= 1.0f && gy <= ymax)) continue;  // NaN positions fail too
    if (!io::apply_transform(rq.ztrans, v)) continue;
    // Stored positions count from 0, so 3.4 becomes 2.4 and belongs to node 2 + 1 = 3. SPMASK adds
    // the same 1 when it reads the points back.
    gx -= 1.0f;
    gy -= 1.0f;
    const std::int32_t i = nearest_index(gx) + 1, j = nearest_index(gy) + 1;  // gx, gy within the lattice
    const auto node = static_cast<std::size_t>(base.at(i, j));
    __builtin_prefetch(ws.marks.data() + node);
    queue[queued++] = {gx, gy, v, node};
    if (queued == kQueue) keep();
  }
  // The last, partly filled queue still has to be stored.
  keep();
  return out;
}

// Returns 0 or the status of the first stage that fails. The report may be null; its fields are
// filled as stages finish, so after a failure it holds the results reached so far.
std::int32_t SPLN2G(const SplineJob& job, SplineOptions& options, JobReport* report) {
  if (job.nx < 2 || job.ny < 2 || !positive_finite(job.dx) || !positive_finite(job.dy)) return kStatusInvalid;
  if (job.nch < 1 || job.nch > kMaxChannels || job.zch < 1 || job.zch > job.nch) return kStatusInvalid;
  apply_defaults(options, job.dx, job.dy);
  const std::int32_t rx = coverage_nodes(job.coverage, job.dx), ry = coverage_nodes(job.coverage, job.dy);

  Workspace ws;
  if (const std::int32_t status = allocate_workspace(ws, job.nx, job.ny); status != 0) return status;

  PointStore store(io::in_folder(job.folder, kPointStoreName));
  if (!store.ok()) return kStatusOutput;
  DataRequest rq;
  rq.input = job.input;
  rq.points = job.points;
  rq.x0 = job.x0;
  rq.y0 = job.y0;
  rq.dx = job.dx;
  rq.dy = job.dy;
  rq.nx = job.nx;
  rq.ny = job.ny;
  rq.nch = job.nch;
  rq.zch = job.zch;
  rq.znull = job.znull;
  rq.ztrans = job.ztrans;
  const DataSummary data = SPDATA(rq, store, ws);
  // SPDATA does not check its appends one by one, so a store failure is picked up here before the
  // count is used.
  if (!store.ok()) return kStatusOutput;
  if (report) report->stored = data.stored;
  if (data.stored < 3) return kStatusTooFewPoints;

  SolverSettings settings;
  settings.sigma = options.sigma;
  settings.niter = options.niter;
  settings.omega = options.omega;
  settings.weight = options.weight;
  settings.progress = job.progress;
  parallel::Pool pool(job.threads > 0 ? job.threads : parallel::default_threads());
  settings.pool = &pool;
  SolveResult solved = solve_levels(store, job.nx, job.ny, data.sums, data.zmin, data.zmax, settings, ws);
  if (!solved.store_ok) return kStatusOutput;
  if (report) report->levels = solved.levels;

  // A view of ws.marks, not a copy, so that array must live until resample has run.
  MaskView mask{ws.marks, job.nx, job.ny};
  if (!SPMASK(store, mask, rx, ry, job.folder, &pool)) return kStatusOutput;
  // SPMASK is the last reader of the points, so the store cannot be closed earlier.
  store.close();

  OutputGrid out;
  // The fitted spacing leads back to the same count: 100 / 33.33 rounds to 3.
  out.kx = static_cast<std::int32_t>(per_cell(job.dx, options.dxo));
  out.ky = static_cast<std::int32_t>(per_cell(job.dy, options.dyo));
  // Both edge nodes are included: 101 lattice nodes with 4 per cell give 401. The products are
  // formed in 64 bits because they can exceed int32.
  const std::int64_t nxo = std::int64_t{job.nx - 1} * out.kx + 1, nyo = std::int64_t{job.ny - 1} * out.ky + 1;
  constexpr std::int64_t kMaxSide = std::numeric_limits<std::int32_t>::max();
  // The sides are tested first, which keeps their product below 2^62.
  if (nxo > kMaxSide || nyo > kMaxSide || static_cast<std::uint64_t>(nxo) * static_cast<std::uint64_t>(nyo) > kMaxOutputBytes / 4)
    return kStatusOutputGrid;
  out.nxo = static_cast<std::int32_t>(nxo);
  out.nyo = static_cast<std::int32_t>(nyo);
  if (report) {
    report->nxo = out.nxo;
    report->nyo = out.nyo;
  }

  // The coupling, right-hand side and work rows are not needed any more.
  std::vector<float>().swap(ws.coupling);
  // Swapping with an empty vector gives the memory back before the output grid is allocated, which
  // clear() would not do. The coefficients and marks stay, as resample reads them.
  std::vector<float>().swap(ws.rhs);
  std::vector<float>().swap(ws.work);
  std::vector<StoredPoint>().swap(ws.level_points);
  std::vector<StoredPoint>().swap(ws.band_points);
  std::vector<float> grid;
  try {
    grid.resize(static_cast<std::size_t>(nxo) * static_cast<std::size_t>(nyo));
  } catch (const std::bad_alloc&) {
    return kStatusOutputGrid;
  } catch (const std::length_error&) {
    return kStatusOutputGrid;
  }
  resample(ws.coef, solved.finest, mask, out, grid);
  // A result object takes precedence over the output file name. The spacings passed on are the
  // fitted ones, matching the node counts.
  const io::GeooutResult written =
      job.result ? io::GEOOUT(nullptr, *job.result, out.nxo, out.nyo, grid, job.x0, job.y0, options.dxo, options.dyo,
                              job.ztrans, job.roword, kNull)
                 : io::GEOOUT(nullptr, job.output, out.nxo, out.nyo, grid, job.x0, job.y0, options.dxo, options.dyo,
                              job.ztrans, job.roword, kNull);
  return written.written ? 0 : kStatusOutput;
}

}  // namespace devarev::spline
