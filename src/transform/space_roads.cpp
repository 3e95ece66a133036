// The roads of TRS that work in the space domain: single convolution filters, continuation to several
// levels (114), the fifteen derived grids (205), Euler deconvolution (107) and the spectral slope (108).
#include <chrono>
#include <cmath>
#include <optional>
#include <thread>
#include <vector>

#include "euler/euler.h"
#include "transform/convolution.h"
#include "transform/power_slopes.h"
#include "transform/internal.h"

namespace devarev::transform {
namespace {

// nint() of a parameter, with values that have no int32 nearest integer mapped to 0 (then rejected by
// the step tests of the road).
std::int32_t nearest_int(float v) {
  if (!std::isfinite(v) || std::fabs(v) > 2.0e9f) return 0;
  return static_cast<std::int32_t>(std::lround(v));
}

GridFile on(extension::WorkGrid& grid) { return GridFile{nullptr, grid.nxe(), grid.nye(), &grid}; }

void pause_between_products() { std::this_thread::sleep_for(std::chrono::milliseconds(10)); }

// Designs the operator of FPAR(6) and slides it from `input` into `output`.
std::int32_t filter_file(TrsRun& run, std::vector<float>& fcoef, const GridFile& input, const GridFile& output) {
  const TrsRequest& q = run.request;
  FilterVector& fpar = run.state.fpar;
  const std::int32_t status = CLCFLT(run.state, q.dx, q.dy, q.nwin, q.nwin, fcoef, fpar, &run.log);
  if (status < 0) return status;
  const std::int32_t index = static_cast<std::int32_t>(std::lround(fpar(6)));
  const SpaceDesign& design = run.state.design;
  const bool written = index < 200
                           ? SYMM(index, fcoef, design.m1, design.m2, q.dx, q.dy, kNull, input, output, q.threads, 0,
                                  &run.state.kept_input)
                           : ASYMM(fcoef, q.nwin, q.nwin, kNull, input, output, q.threads, 0, &run.state.kept_input);
  return written ? 0 : kOutputFailure;
}

// Appends the input's area of a processed headerless grid to the stack, null wherever the input is;
// false also when a node is not writable (writable_node).
bool append_input_area(TrsRun& run, const GridFile& processed, GridStack& out) {
  const std::int64_t nx = run.request.nx, ny = run.request.ny, offx = run.sizes.padx, offy = run.sizes.pady;
  std::vector<float> in(static_cast<std::size_t>(nx)), row(static_cast<std::size_t>(processed.nxe)),
      area(static_cast<std::size_t>(nx));
  for (std::int64_t r = 1; r <= ny; ++r) {
    if (!run.input.read_row(r, in)) return false;
    if (!processed.grid->read(offy + r, row)) return false;
    for (std::int64_t j = 1; j <= nx; ++j) {
      area[j - 1] = in[j - 1] < kNullThreshold ? kNull : row[offx + j - 1];
      if (!writable_node(area[j - 1], in[j - 1])) return false;
    }
    if (!out.add_row(area)) return false;
  }
  return true;
}

// All levels go to one file, written beside the output name and moved over it after the last level.
std::int32_t several_levels(TrsRun& run, const GridFile& extended) {
  const TrsRequest& q = run.request;
  FilterVector& fpar = run.state.fpar;
  run.output_written = true;
  std::optional<GridStack> out;  // created with the first level
  std::vector<float> fcoef;
  const LevelSequence levels = level_sequence(q, SIZE_MAX);  // the driver has bounded their count
  fpar(1) = levels.first;
  for (float level : levels.levels) {
    fpar(1) = level;
    ScratchGrid grid(run, kMultiGridName);
    if (!grid.ok()) return kOutputFailure;
    const std::int32_t status = filter_file(run, fcoef, extended, on(grid.grid()));
    if (status < 0) return status;
    if (!out) out.emplace(run);
    if (!out->ok()) return kOutputFailure;
    Range range;
    const OutputRows rows = [&out](std::int64_t, std::span<const float> row) { return out->add_row(row); };
    if (!TRSOUT(rows, run.input, q.index, run.hflag, q.itrend, run.geometry(), grid.grid(), run.extension.plane, range))
      return kOutputFailure;
    q.progress(levels.fraction(level));
  }
  fpar(1) = levels.after;
  if (out) return out->commit() ? 0 : kOutputFailure;
  // No level: no output file is left under the name (an old one is removed, unless it is the input).
  if (!run.memory && !io::same_file(q.outfile, q.infile) && !io::remove_file(q.outfile)) return kOutputFailure;
  return 0;
}

std::int32_t derived_grids(TrsRun& run, const GridFile& extended) {
  const TrsRequest& q = run.request;
  FilterVector& fpar = run.state.fpar;
  GridStack out(run);
  if (!out.ok()) return kOutputFailure;
  run.output_written = true;
  if (!append_input_area(run, extended, out)) return kOutputFailure;
  pause_between_products();
  std::vector<float> fcoef;
  const auto& products = derived_products();
  for (std::size_t k = 1; k <= products.size(); ++k) {
    apply_product_settings(fpar, products[k - 1], q.par[6]);
    ScratchGrid product(run, kMultiGridName);
    if (!product.ok()) return kOutputFailure;
    const GridFile first = on(product.grid());
    std::int32_t status = filter_file(run, fcoef, extended, first);
    if (status < 0) return status;
    if (k < products.size()) {
      if (!append_input_area(run, first, out)) return kOutputFailure;
    } else {
      // The last product is the vertical integral of the total gradient: a second pass.
      fpar(6) = 111.0f;
      ScratchGrid second(run, kSecondPassGridName);
      if (!second.ok()) return kOutputFailure;
      const GridFile integral = on(second.grid());
      status = filter_file(run, fcoef, first, integral);
      if (status < 0) return status;
      if (!append_input_area(run, integral, out)) return kOutputFailure;
    }
    q.progress(static_cast<double>(k) / static_cast<double>(products.size()));
    pause_between_products();
  }
  return out.commit() ? 0 : kOutputFailure;
}

}  // namespace

std::int32_t road_space_domain(TrsRun& run) {
  const TrsRequest& q = run.request;
  const GridFile extended = on(*run.grid);
  if (q.index == 114) return several_levels(run, extended);
  if (q.index == 205) return derived_grids(run, extended);
  std::vector<float> fcoef;
  return filter_file(run, fcoef, extended, extended);  // in place
}

std::int32_t road_euler(TrsRun& run) {
  const TrsRequest& q = run.request;
  std::vector<float> fcoef;
  const std::int32_t status = CLCFLT(run.state, q.dx, q.dy, q.nwin, q.nwin, fcoef, run.state.fpar, &run.log);
  if (status < 0) return status;
  euler::EulerSettings s;
  s.step = nearest_int(q.par[5]);
  s.sensor_height = q.par[6];
  s.structural_index = q.par[7];
  s.z_high = q.par[1];
  s.z_low = q.par[0];
  s.background = q.par[2];
  s.threshold = q.par[4];
  s.progress = q.progress;
  s.threads = q.threads;
  s.write_table = run.memory == nullptr;
  if (q.euler_rows)
    s.solutions = [&q](const euler::EulerSolution& e) { q.euler_rows(EulerRow{e.x, e.y, e.z, e.fit}); };
  const euler::StreamedGrid grid{q.dx, q.dy, q.g[0], q.g[2], kNull};
  run.output_written = true;
  const euler::EulerResult result = euler::EULGRD(q.outfile, run.input, grid, q.nwin, fcoef, s, &run.log);
  return result.status == 0 ? result.solutions : result.status;
}

std::int32_t road_spectral_slope(TrsRun& run) {
  TrsRequest& q = run.request;
  SlopeRequest s;
  s.outfile = q.outfile;
  s.h = (q.nwin - 1) / 2;
  s.step = nearest_int(q.par[5]);
  s.dx = q.dx;
  s.dy = q.dy;
  s.g1 = q.g[0];
  s.g4 = q.g[3];
  s.padx = static_cast<std::int32_t>(run.sizes.padx);
  s.pady = static_cast<std::int32_t>(run.sizes.pady);
  s.rows = q.slope_rows;
  s.write_table = run.memory == nullptr;
  q.nwin = s.h;
  run.output_written = true;
  return SPCSLP(s, run.input, *run.grid);
}

}  // namespace devarev::transform
