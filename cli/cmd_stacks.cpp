// filter derivatives and filter levels: several grids of one input, each written as its own file
// next to --output and all put in place together.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "common.h"
#include "devarev/filters.h"
#include "engine.h"
#include "filter_common.h"
#include "grid_store.h"
#include "validators.h"

namespace devarev::cli {
namespace {

// Sixteen grids at once (the input and fifteen derived ones), per map unit, x east, y north, z down,
// each written as its own file next to --output.
void run_derivatives(const FilterArgs& a) {
  if (is_stdio(a.output)) throw UsageError("derivatives write sixteen files; give --output a file name, not '-'");
  const GridFormat format = grid_format_for(a.output, a.format);
  check_region(a.region);
  const devarev::Domain domain = domain_of(a.domain);
  if (domain == devarev::Domain::wavenumber_out_of_core) throw UsageError("derivatives need --domain fft or space");
  if (a.window % 2 == 0) throw UsageError("--window must be odd, from 3 to 101");
  const devarev::FilterOptions options = filter_options(a);
  GridData g = read_any_grid(a.input);
  require_square_cells(g, a.input);
  check_input(g, a);
  Progress::global().stage("fifteen derivative grids of " + a.input);
  const devarev::Derivatives d = run_engine(a, [&](devarev::Context& c) { return devarev::derivatives(c, to_engine(g), options); });
  Progress::global().done();
  const std::pair<const char*, const devarev::Grid*> products[16] = {
      {"input", &d.input}, {"dx", &d.dx},     {"dy", &d.dy},     {"dz", &d.dz},     {"dxdz", &d.dxdz},
      {"dydz", &d.dydz},   {"dxx", &d.dxx},   {"dyy", &d.dyy},   {"dzz", &d.dzz},   {"dxdy", &d.dxdy},
      {"iz", &d.iz},       {"izdx", &d.izdx}, {"izdy", &d.izdy}, {"iz2", &d.iz2},   {"total_gradient", &d.total_gradient},
      {"iz_total_gradient", &d.iz_total_gradient}};
  GridBatch batch;  // all sixteen files are put in place together, once every one is written
  for (const auto& [name, grid] : products) {
    GridData out = from_engine(*grid);
    crop_to_region(out, a.region);
    batch.write(with_suffix(a.output, name), out, format, a.crs);
  }
  batch.commit();
  for (const auto& product : products) print_output_name(with_suffix(a.output, product.first));
}

// Heights from --from in steps of --step up to --to, as the library forms them (from the step count,
// --to included to a billionth of a step): they name the level files.
std::vector<double> level_heights(double from, double to, double step) {
  const double steps = std::floor((to - from) / step + 1e-9);
  std::vector<double> heights;
  for (double k = 0; k <= steps; ++k) heights.push_back(from + k * step);
  return heights;
}

// Continuation to several levels, one file per level next to --output; a level file holds what
// `filter upward --height H` writes for that H.
void run_levels(const FilterArgs& a) {
  if (is_stdio(a.output)) throw UsageError("levels write one file per level; give --output a file name, not '-'");
  const GridFormat format = grid_format_for(a.output, a.format);
  check_region(a.region);
  const devarev::Domain domain = domain_of(a.domain);
  if (domain == devarev::Domain::wavenumber_out_of_core) throw UsageError("levels need --domain fft or space");
  if (!(a.to >= a.from)) throw UsageError("--to must not be below --from");
  if (!(a.step > 0)) throw UsageError("--step must be positive");
  if ((static_cast<double>(a.to) - a.from) / a.step > 1000) throw UsageError("more than 1000 levels; give a larger --step");
  if (a.window % 2 == 0) throw UsageError("--window must be odd, from 3 to 101");
  const std::vector<double> heights = level_heights(a.from, a.to, a.step);
  devarev::FilterOptions options = filter_options(a);
  if (options.trend == devarev::Trend::automatic) options.trend = devarev::Trend::add;  // as upward
  GridData g = read_any_grid(a.input);
  check_input(g, a);
  require_square_cells(g, a.input);
  Progress::global().stage("continuation levels of " + a.input);
  const std::vector<devarev::Grid> levels = run_engine(a, [&](devarev::Context& c) {
    return devarev::continuation_levels(c, to_engine(g), a.from, a.to, a.step, options);
  });
  Progress::global().done();
  if (levels.size() != heights.size())
    throw JobError("the continuation gave " + std::to_string(levels.size()) + " of " + std::to_string(heights.size()) + " levels");
  GridBatch batch;  // all levels are put in place together, once every one is written
  std::vector<std::string> names;
  for (std::size_t k = 0; k < levels.size(); ++k) {
    GridData out = from_engine(levels[k]);
    crop_to_region(out, a.region);
    const std::string suffix = "level_" + float_text(static_cast<float>(heights[k]));
    batch.write(with_suffix(a.output, suffix), out, format, a.crs);
    names.push_back(with_suffix(a.output, suffix));
  }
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
