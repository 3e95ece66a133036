// filter derivatives and filter levels: several grids of one input, each written as its own file
// next to --output and all put in place together.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "common.h"
#include "validators.h"
#include "grid_store.h"
#include "filter_common.h"
#include "io/io.h"

namespace devarev::cli {
namespace {

// Grids of a headerless stack written by the transform job: NY rows of NX values each, the row of
// the largest y first (the job presents its input top-down).
std::vector<GridData> read_stack(const std::string& path, const GridData& like, const std::string& what) {
  io::File f = io::File::open_read(path);
  const std::int64_t bytes = f.ok() ? f.size() : -1;
  const std::int64_t grid_bytes = 4LL * like.nx * like.ny;
  if (bytes < grid_bytes) throw JobError("the transform wrote no " + what, -998);
  std::vector<GridData> grids;
  std::vector<float> row(like.nx);
  for (std::int64_t k = 0; k < bytes / grid_bytes; ++k) {
    GridData g = like;
    for (int r = 1; r <= like.ny; ++r) {
      if (f.read_at(k * grid_bytes + 4LL * like.nx * (r - 1), row.data(), 4 * row.size()) != 4 * row.size())
        throw JobError("the transform's " + what + " are incomplete", -998);
      for (int i = 1; i <= like.nx; ++i) g.at(i, like.ny - r + 1) = row[i - 1] > kNullThreshold ? row[i - 1] : kNull;
    }
    grids.push_back(std::move(g));
  }
  return grids;
}

// Sixteen grids at once (the input and fifteen derived ones), each written as its own file next to --output. The job gives them
// per grid interval and, in the fft domain, the x products towards the west of the mirrored grid it
// is handed (its reference azimuth turns the x and y products together; the space road has x east);
// the command returns them per map unit with x east, and forms the two total gradients from its own
// first derivatives, since the job's mix units.
void run_derivatives(const FilterArgs& a) {
  struct Product {
    const char* name;
    double sign;
    int power;  // of the spacing in the factor to map units
  };
  static const Product kProducts[16] = {
      // The job divides its vertical derivatives (dz, dzz) by the spacing once already.
      {"input", 1, 0}, {"dx", -1, -1},  {"dy", 1, -1},   {"dz", 1, 0},    {"dxdz", -1, -2}, {"dydz", 1, -2},
      {"dxx", 1, -2},  {"dyy", 1, -2},  {"dzz", 1, -1},  {"dxdy", 1, -2}, {"iz", 1, 1},     {"izdx", -1, 0},
      {"izdy", 1, 0},  {"iz2", 1, 2},   {"total_gradient", 1, 0}, {"iz_total_gradient", 1, 1}};
  if (is_stdio(a.output)) throw UsageError("derivatives write sixteen files; give --output a file name, not '-'");
  const GridFormat format = grid_format_for(a.output, a.format);
  check_region(a.region);
  const Domain domain = domain_of(a.domain);
  if (domain == Domain::fft_out_of_core) throw UsageError("derivatives need --domain fft or space");
  if (a.window % 2 == 0) throw UsageError("--window must be odd, from 3 to 101");
  const std::string output = absolute_path(a.output);
  GridData g = read_any_grid(a.input);
  require_square_cells(g, a.input);
  check_input(g, a);
  const Orientation o = orient_for(domain);
  std::array<float, 8> par{};
  par[5] = 1;  // first order for the first derivatives
  par[6] = 0;  // reference azimuth
  JobDirectory dir;
  const int window = domain == Domain::space ? space_window(g, a, 0) : a.window;
  Progress::global().stage("fifteen derivative grids of " + a.input);
  transform::TrsResult r = run_trs(mirrored(g, o), 205, window, domain, false, par, "stack.bin", Progress::global().sink());
  if (r.status < 0) throw JobError(transform_failure(r.status, a), r.status);
  std::vector<GridData> grids = read_stack("stack.bin", g, "derivative grids");
  if (grids.size() < 16) throw JobError("the transform wrote " + std::to_string(grids.size()) + " of 16 derivative grids", -998);
  for (int k = 0; k < 14; ++k) {
    grids[k] = mirrored(grids[k], o);
    const double sign = domain == Domain::space ? 1.0 : kProducts[k].sign;
    scale_values(grids[k], sign * std::pow(g.dx, kProducts[k].power));
  }
  GridData& total = grids[14];
  for (std::size_t n = 0; n < total.values.size(); ++n) {
    float x = grids[1].values[n], y = grids[2].values[n], z = grids[3].values[n];
    total.values[n] = (x > kNullThreshold && y > kNullThreshold && z > kNullThreshold) ? std::sqrt(x * x + y * y + z * z) : kNull;
  }
  std::array<float, 8> integral{};
  integral[5] = 1;
  transform::TrsResult ri = run_trs(mirrored(total, o), 111, window, domain, false, integral, "integral.grd");
  if (ri.status < 0) throw JobError(transform_failure(ri.status, a), ri.status);
  grids[15] = job_output("integral.grd", g, o);
  scale_values(grids[15], g.dx);
  Progress::global().done();
  GridBatch batch;  // all sixteen files are put in place together, once every one is written
  for (int k = 0; k < 16; ++k) {
    grids[k].crs_wkt = g.crs_wkt;
    name_product(grids[k], g, kProducts[k].name);
    if (k == 0) {
      grids[k].long_name = g.long_name;
      grids[k].units = g.units;
    }
    crop_to_region(grids[k], a.region);
    batch.write(with_suffix(output, kProducts[k].name), grids[k], format, a.crs);
  }
  batch.commit();
  for (int k = 0; k < 16; ++k) print_output_name(with_suffix(a.output, kProducts[k].name));
}

// Heights from --from in steps of --step up to --to; --to is one of them when it falls on a step
// (to a billionth of a step, so that 0.1 + 2 · 0.1 reaches 0.3). Each height is formed from the
// step count, never accumulated.
std::vector<double> level_heights(double from, double to, double step) {
  const double steps = std::floor((to - from) / step + 1e-9);
  std::vector<double> heights;
  for (double k = 0; k <= steps; ++k) heights.push_back(from + k * step);
  return heights;
}

// Continuation to several levels, one file per level next to --output. Each level is the single
// upward continuation to its height (the job run as by `filter upward`, edge plane included), so a
// level file holds what `filter upward --height H` writes for that H.
void run_levels(const FilterArgs& a) {
  if (is_stdio(a.output)) throw UsageError("levels write one file per level; give --output a file name, not '-'");
  const GridFormat format = grid_format_for(a.output, a.format);
  check_region(a.region);
  const Domain domain = domain_of(a.domain);
  if (domain == Domain::fft_out_of_core) throw UsageError("levels need --domain fft or space");
  if (!(a.to >= a.from)) throw UsageError("--to must not be below --from");
  if (!(a.step > 0)) throw UsageError("--step must be positive");
  if ((static_cast<double>(a.to) - a.from) / a.step > 1000) throw UsageError("more than 1000 levels; give a larger --step");
  if (a.window % 2 == 0) throw UsageError("--window must be odd, from 3 to 101");
  const std::vector<double> heights = level_heights(a.from, a.to, a.step);
  const bool trend = a.trend != "drop";  // like upward: the plane is added back unless dropped
  const std::string output = absolute_path(a.output);
  GridData g = read_any_grid(a.input);
  check_input(g, a);
  require_square_cells(g, a.input);
  const Orientation o = orient_for(domain);
  const GridData m = mirrored(g, o);
  JobDirectory dir;
  Progress::global().stage("continuation levels of " + a.input);
  GridBatch batch;  // all levels are put in place together, once every one is written
  std::vector<std::string> names;
  for (std::size_t k = 0; k < heights.size(); ++k) {
    const float height = static_cast<float>(heights[k]);
    std::array<float, 8> par{};
    par[6] = height;
    // In space each level's operator is sized for its own height, as `filter upward` sizes it.
    const int window = domain == Domain::space ? space_window(g, a, std::fabs(height) / g.dx) : a.window;
    transform::TrsResult r = run_trs(m, 101, window, domain, trend, par, "level.grd");
    if (r.status < 0) throw JobError(transform_failure(r.status, a), r.status);
    GridData out = job_output("level.grd", g, o);
    out.crs_wkt = g.crs_wkt;
    const std::string suffix = "level_" + float_text(height);
    name_product(out, g, "upward");
    crop_to_region(out, a.region);
    batch.write(with_suffix(output, suffix), out, format, a.crs);
    names.push_back(with_suffix(a.output, suffix));
    Progress::global().update(static_cast<double>(k + 1) / static_cast<double>(heights.size()));
  }
  Progress::global().done();
  batch.commit();
  for (const std::string& name : names) print_output_name(name);
}

}  // namespace

void add_stack_filters(CLI::App* filter) {
  {
    auto a = std::make_shared<FilterArgs>();
    auto* sub = filter->add_subcommand(
        "derivatives",
        "Sixteen grids at once, one file each, named after --output with a suffix (out.tif: out_dx.tif, ...), per map "
        "unit, x east, y north, z down: _input (the input), _dx, _dy, _dz (first derivatives), _dxdz, _dydz, _dxx, "
        "_dyy, _dzz, _dxdy (second derivatives), _iz (first vertical integral), _izdx, _izdy (its horizontal "
        "derivatives), _iz2 (second vertical integral), _total_gradient (sqrt(dx² + dy² + dz²)), "
        "_iz_total_gradient (vertical integral of the total gradient)");
    add_common(sub, *a, false);
    sub->callback([a] { run_derivatives(*a); });
  }
  {
    auto a = std::make_shared<FilterArgs>();
    auto* sub = filter->add_subcommand("levels", "Upward continuation to several levels, one file each (each as filter upward writes it)");
    add_common(sub, *a, true);
    sub->add_option("--from", a->from, "First level, map units")->required();
    sub->add_option("--to", a->to, "Last level, map units: included when it falls on a step")->required();
    sub->add_option("--step", a->step, "Level step, map units")->required()->check(kPositive);
    sub->callback([a] { run_levels(*a); });
  }
}

}  // namespace devarev::cli
