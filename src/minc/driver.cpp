// The MINC driver: arguments, "minc.log", frame, plan, work files, stages and output.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "minc/job.h"
#include "parallel/parallel.h"
#include "rotation/rotation.h"

namespace devarev::minc {

namespace {

constexpr std::int32_t kInvalidArgument = -996;
constexpr std::int32_t kMaxChannels = 1000000;
// Columns (rows) beyond which no plan fits in the block table: at most 1200 columns per block
// (3·columns <= 3600), so more than 3600·1190 + 10 padded columns need more than 3600 sections.
constexpr std::int64_t kMaxWorkSide = 3600LL * 1190;
constexpr float kPi = 3.1415925f;

// A 30-byte argument line: label blank-padded to 16, the number right-aligned in the next 12.
std::string argument_line(std::string_view label, float value, int decimals) {
  return io::number_line(label, value, 12, decimals, 17, 12, 30);
}

void log_arguments(io::LogFile& log, const MincRequest& rq) {
  log.write(argument_line(" x origin ", rq.x0, 2));
  log.write(io::number_line(" y origin ", rq.y0, 14, 2, 15, 14, 30));
  log.write(argument_line(" x cell size ", rq.dx, 4));
  log.write(argument_line(" y cell size ", rq.dy, 4));
  log.write(argument_line(" num columns  ", static_cast<float>(rq.nx), 0));
  log.write(argument_line(" num rows ", static_cast<float>(rq.ny), 0));
  log.write(argument_line(" z channel ", static_cast<float>(rq.zch), 0));
  log.write(argument_line(" max chan ", static_cast<float>(rq.nch), 0));
  log.write(argument_line(" search radius ", rq.radius, 3));
  log.write(io::number_line(" rotation angle ", rq.angle, 12, 3, 17, 12, 31));
  log.write(argument_line(" null data ", rq.znull, 3));
}

bool arguments_valid(const MincRequest& rq) {
  const bool finite = std::isfinite(rq.x0) && std::isfinite(rq.y0) && std::isfinite(rq.dx) && std::isfinite(rq.dy) &&
                      std::isfinite(rq.angle);
  if (!finite || !(rq.dx > 0.0f) || !(rq.dy > 0.0f) || rq.nx < 1 || rq.ny < 1) return false;
  if (rq.nch < 1 || rq.nch > kMaxChannels || rq.zch < 1 || rq.zch > rq.nch) return false;
  return std::isfinite(rq.x0 / rq.dx) && std::isfinite(rq.y0 / rq.dy);
}

// Writes `count` records of `words` zero words from byte `offset` on, in whole records.
bool presize(io::File& file, std::int64_t offset, std::int64_t count, std::int64_t words) {
  const std::vector<std::int32_t> zeros(static_cast<std::size_t>(words), 0);
  for (std::int64_t k = 0; k < count; ++k)
    if (!file.write_at(offset + k * words * 4, zeros.data(), zeros.size() * 4)) return false;
  return true;
}

// The mask file: header record (MW, MH, 1, x and y of the first mask node, spacings) and MH rows of
// MW zero words that only pre-size it.
bool write_mask_header(const Job& job, io::TempFile& mask) {
  const Plan& pl = job.plan;
  std::vector<std::int32_t> header(static_cast<std::size_t>(pl.mask_record_words()), 0);
  const float cell = 1.0f, x = pl.xorg - static_cast<float>(pl.h), y = pl.yorg - static_cast<float>(pl.h);
  header[0] = static_cast<std::int32_t>(pl.mw());
  header[1] = static_cast<std::int32_t>(pl.mh());
  header[2] = 1;
  std::memcpy(&header[3], &x, 4);
  std::memcpy(&header[4], &cell, 4);
  std::memcpy(&header[5], &y, 4);
  std::memcpy(&header[6], &cell, 4);
  if (!mask.file().write_at(0, header.data(), header.size() * 4)) return false;
  if (!presize(mask.file(), static_cast<std::int64_t>(header.size()) * 4, pl.mh(), pl.mw())) return false;
  mask.close();
  return mask.reopen();
}

std::int32_t run(Job& job, MincResult* result) {
  const MincRequest& rq = job.request;
  Plan& pl = job.plan;
  job.maxit = rq.maxit < 32 ? 512 : rq.maxit;
  log_arguments(job.log, rq);
  if (!arguments_valid(rq)) return kInvalidArgument;
  // With a log transform a datum may take any value the caller's null can have: use the file null.
  const bool transformed = rq.ztrans == io::kTransformLog || rq.ztrans == io::kTransformSignedLog;
  job.empty = transformed || std::isnan(rq.znull) ? kNull : rq.znull;

  // Search radius in nodes (0, negative or NaN: no masking).
  float r = rq.radius / rq.dx;
  if (static_cast<float>(rq.nx) * rq.dx < rq.radius || static_cast<float>(rq.ny) * rq.dy < rq.radius) r = 0.0f;
  if (!(r > 0.0f)) r = 0.0f;

  // Frame. The output grid is resampled row by row onto true axes: one larger than any plan of
  // blocks could hold in the unrotated frame is refused the same way, before a row of it is allocated.
  if (std::fabs(fold_angle(rq.angle)) >= 2.0f) {
    if (static_cast<std::int64_t>(rq.nx) * rq.ny > std::int64_t{kBlockTableCapacity} * kBlockNodes) return kTooManyBlocks;
    if (!rq.input_name_usable) return kNoInput;
  }
  float a = 0.0f;
  if (const std::int32_t framed = lay_frame(job, static_cast<double>(kMaxWorkSide), kNoLayout, &a); framed != kOk)
    return framed;

  // Half window.
  const HalfWindow hw = half_window(r, pl.nxw);
  pl.h = hw.h;
  job.log.write(argument_line(" half window ", static_cast<float>(pl.h), 0));
  if (hw.reduced) job.log.write(argument_line(" radius used ", static_cast<float>(pl.h), 3));

  io::TempFile grid(io::in_folder(rq.folder, "~mincgr.tmp"));
  if (!grid.ok()) return kFileFailure;
  std::optional<io::TempFile> mask;
  if (pl.h > 0) {
    mask.emplace(io::in_folder(rq.folder, "~mincms.tmp"));
    if (!mask->ok()) return kFileFailure;
    job.log.write(argument_line(" total columns ", static_cast<float>(pl.mw()), 0));
    job.log.write(argument_line(" total rows ", static_cast<float>(pl.mh()), 0));
  }

  // Plan.
  if (pl.nxw > kMaxWorkSide || pl.nyw > kMaxWorkSide) return kTooManyBlocks;
  const std::int64_t nxp = static_cast<std::int64_t>(pl.nxw) + 4, nyp = static_cast<std::int64_t>(pl.nyw) + 4;
  BlockLayout layout = block_layout(nxp, nyp, 10);
  if (!layout.found) return kNoLayout;
  pl.ov = 10;
  if (layout.sections == 1 && layout.tiers == 1) {
    pl.ov = 1;
  } else if (pl.nxw <= pl.ov || pl.nyw <= pl.ov) {
    pl.ov = 5;
    layout = block_layout(nxp, nyp, 5);
    if (!layout.found) return kNoLayout;
    if (pl.nxw <= 5 || pl.nyw <= 5) return kGridTooSmall;
  }
  if (static_cast<std::int64_t>(layout.sections) * layout.tiers > kBlockTableCapacity) return kTooManyBlocks;
  pl.ns = layout.sections;
  pl.nt = layout.tiers;
  pl.bc = layout.columns;
  pl.br = layout.rows;
  pl.sx = pl.bc - pl.ov;
  pl.sy = pl.br - pl.ov;
  pl.p = std::min(kMaxBinPoints, kWorkCapacity / (3 * pl.ns * pl.nt));
  job.log.write(argument_line(" number tiers ", static_cast<float>(pl.nt), 0));
  job.log.write(argument_line(" sections/tier ", static_cast<float>(pl.ns), 0));
  job.log.write(argument_line(" columns/block ", static_cast<float>(pl.bc), 0));
  job.log.write(argument_line(" rows/block ", static_cast<float>(pl.br), 0));
  // Rows of the assembly buffer: a row that leaves no room fails here, before any block is solved.
  const std::int64_t room = kWorkCapacity - pl.block_nodes();
  pl.chunk_rows = static_cast<std::int32_t>(room / pl.nxw);
  pl.mask_chunk_rows = pl.h > 0 ? static_cast<std::int32_t>(room / pl.mw()) : 0;
  if (pl.chunk_rows < 1 || (pl.h > 0 && pl.mask_chunk_rows < 1)) return kRowTooWide;
  if (mask && !write_mask_header(job, *mask)) return kFileFailure;

  // Work arrays of this call, at their fixed capacities.
  job.work.assign(kWorkCapacity, 0.0f);
  job.fill_counter.assign(kBlockTableCapacity, 0);
  job.current_record.assign(kBlockTableCapacity, 0);
  job.record.assign(kRecordCapacity, 0.0f);
  job.flags.assign(kBlockNodes, 0);
  job.coef.assign(kCoefficients, 0.0f);
  job.sums.assign(kDataSums, 0.0);

  // Binning.
  if (!rq.input_name_usable) return kNoInput;
  io::TempFile bins(io::in_folder(rq.folder, "~mincir.tmp"));
  if (!bins.ok()) return kFileFailure;
  std::int32_t status = SEQDAT(job, bins.file());
  if (status != kOk) return status;

  io::TempFile blocks(io::in_folder(rq.folder, "~mincsb.tmp"));
  if (!blocks.ok()) return kFileFailure;
  if (!presize(blocks.file(), 0, pl.h > 0 ? 2 * pl.ns : pl.ns, pl.block_nodes())) return kFileFailure;
  blocks.close();
  if (!blocks.reopen()) return kFileFailure;

  status = REJONL(job, bins.file());
  if (status != kOk) return status;
  status = PCONTL(job, bins.file(), blocks.file(), grid.file(), mask ? &mask->file() : nullptr);
  if (status != kOk) return status;
  blocks.close();
  bins.close();

  // Masking and output.
  std::optional<io::TempFile> masked;
  io::File* source = &grid.file();
  if (pl.h > 0) {
    masked.emplace(io::in_folder(rq.folder, "~minctm.tmp"));
    if (!masked->ok()) return kFileFailure;
    status = mask_work_grid(job, mask->file(), grid.file(), masked->file());
    if (status != kOk) return status;
    source = &masked->file();
  }
  return write_output(job, source, {}, a, result);
}

}  // namespace

std::int32_t lay_frame(Job& job, double max_side, std::int32_t too_wide, float* angle) {
  const MincRequest& rq = job.request;
  Plan& pl = job.plan;
  float a = fold_angle(rq.angle);
  if (std::fabs(a) < 2.0f) {
    a = 0.0f;
    pl.xorg = rq.x0 / rq.dx;
    pl.yorg = rq.y0 / rq.dy;
    pl.nxw = rq.nx;
    pl.nyw = rq.ny;
  } else {
    job.rotated = true;
    job.angle = a;
    job.xc = rq.x0 + static_cast<float>(rq.nx) * rq.dx / 2.0f;
    job.yc = rq.y0 + static_cast<float>(rq.ny) * rq.dy / 2.0f;
    const float radians = a * kPi / 180.0f;
    job.sine = std::sin(radians);
    job.cosine = std::cos(radians);
    Extent e;
    RNGDAT(job, &e);
    if (!(e.xmax > e.xmin) || !(e.ymax > e.ymin)) return kNoInput;
    const float ox = std::trunc(e.xmin) - 1.0f, oy = std::trunc(e.ymin) - 1.0f;
    const double cols = std::round(static_cast<double>((e.xmax + 1.0f) - ox)) + 1.0;
    const double rows = std::round(static_cast<double>((e.ymax + 1.0f) - oy)) + 1.0;
    // One wild point must not overflow the work grid's size.
    if (!(cols <= max_side && rows <= max_side)) return too_wide;
    pl.xorg = ox;
    pl.yorg = oy;
    pl.nxw = static_cast<std::int32_t>(cols);
    pl.nyw = static_cast<std::int32_t>(rows);
  }
  *angle = a;
  return kOk;
}

// Writes the work grid (rows from `source`, or from `grid` when source is null) as the output grid:
// through GEOOUT, or, in a rotated frame, through "~mincrt.tmp" (kept on its handle from creation to
// the resampling) and GEOROT. The output is replaced only when complete.
std::int32_t write_output(Job& job, io::File* source, std::span<const float> grid, float angle, MincResult* result) {
  const MincRequest& rq = job.request;
  const Plan& pl = job.plan;
  const float a = angle;
  const float gx = pl.xorg * rq.dx, gy = pl.yorg * rq.dy;
  // The output grid is replaced only when complete (GEOOUT and GEOROT write beside it and rename);
  // the rotated frame's grid stays on its scratch handle from creation to the resampling.
  std::optional<io::TempFile> rotated_grid;
  if (job.rotated) {
    rotated_grid.emplace(io::in_folder(rq.folder, "~mincrt.tmp"));
    if (!rotated_grid->ok()) return kFileFailure;
  }
  const io::GeooutResult out =
      job.rotated ? io::GEOOUT(source, rotated_grid->file(), pl.nxw, pl.nyw, grid, gx, gy, rq.dx, rq.dy, rq.ztrans,
                               rq.roword, job.empty)
      : rq.result ? io::GEOOUT(source, *rq.result, pl.nxw, pl.nyw, grid, gx, gy, rq.dx, rq.dy, rq.ztrans, rq.roword,
                               job.empty)
                  : io::GEOOUT(source, rq.output_name, pl.nxw, pl.nyw, grid, gx, gy, rq.dx, rq.dy, rq.ztrans,
                               rq.roword, job.empty);
  if (!out.written) return kFileFailure;
  if (job.rotated) {
    rotation::RotationParams p;
    p.dxi = rq.dx;
    p.dyi = rq.dy;
    p.xoi = gx;
    p.yoi = gy;
    p.nxi = pl.nxw;
    p.nyi = pl.nyw;
    p.dxo = rq.dx;
    p.dyo = rq.dy;
    p.xoo = rq.x0;
    p.yoo = rq.y0;
    p.nxo = rq.nx;
    p.nyo = rq.ny;
    p.angle = a;
    p.xc = job.xc;
    p.yc = job.yc;
    p.xr = 0.0f;
    p.yr = 0.0f;
    p.xdiv = 1.0f;
    p.ydiv = 1.0f;
    p.iord = rq.roword;
    p.zmin = out.zmin;
    p.zmax = out.zmax;
    p.threads = rq.threads > 0 ? rq.threads : parallel::default_threads();
    std::vector<float> wide_row;
    std::span<float> row(job.work);
    if (static_cast<std::size_t>(rq.nx) > job.work.size()) {
      wide_row.resize(static_cast<std::size_t>(rq.nx));
      row = wide_row;
    }
    const bool resampled = rq.result ? rotation::GEOROT(rotated_grid->file(), *rq.result, p, row)
                                     : rotation::GEOROT(rotated_grid->file(), rq.output_name, p, row);
    if (!resampled) return kFileFailure;
  }
  result->zmin = out.zmin;
  result->zmax = out.zmax;
  result->range_set = true;
  return kOk;
}

MincResult MINC(const MincRequest& request, OverRelaxationState& state) {
  MincResult result;
  io::LogFile log = io::LogFile::create(io::in_folder(request.folder, "minc.log"));
  Job job(request, log, &state);
  result.status = run(job, &result);
  return result;
}

}  // namespace devarev::minc
