// euler: Euler deconvolution from a field grid or from five layers, through the library's API; the
// solutions as CSV or as the fixed-field table of the Euler job.
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "common.h"
#include "devarev/euler.h"
#include "devarev/status.h"
#include "engine.h"
#include "filter_common.h"
#include "grid_store.h"
#include "io/io.h"
#include "validators.h"

namespace devarev::cli {
namespace {

struct EulerArgs {
  std::string input, output, layers;
  int window = 11, step = 1;
  float structural_index = 1, sensor_height = 0, background = 0, threshold = 10;
  float z_min = 0, z_max = 0;
  bool allow_degrees = false;
};

// A value as the table's fixed field of `width` characters and `decimals` decimals holds it; false
// when it does not fit (the field prints as asterisks).
bool table_value(double v, int width, int decimals, double& out) {
  const std::string field = io::real_field(static_cast<float>(v), width, decimals);
  char* end = nullptr;
  out = std::strtod(field.c_str(), &end);
  return end != field.c_str() && std::isfinite(out);
}

// The solutions as CSV, with the values of the table's rows: positions to a tenth of a map unit from
// the grid's origin (x0, y0), added in double precision; z and the fit to four decimals; a solution
// whose fields do not fit the table is left out, as from the table. z is the source's level relative
// to the reference level (negative below it); depth is its opposite.
std::string euler_csv(const std::vector<devarev::EulerSolution>& solutions, double x0, double y0) {
  std::string csv = "x,y,z,depth,fit\n";
  for (const devarev::EulerSolution& s : solutions) {
    double x, y, z, fit;
    if (!table_value(s.x - x0, 9, 1, x) || !table_value(s.y - y0, 10, 1, y) || !table_value(s.z, 14, 4, z) ||
        !table_value(s.fit, 14, 4, fit))
      continue;
    csv += double_text(x0 + x) + "," + double_text(y0 + y) + "," + double_text(z) + "," + double_text(-z) + "," +
           double_text(fit) + "\n";
  }
  return csv;
}

std::string euler_failure(std::int32_t status) {
  return describe(Job::euler, status,
                  {{"step", "--step"}, {"threshold", "--threshold"}, {"structural-index", "--structural-index"},
                   {"window", "--window"}});
}

// Splits "a,b,c" at its commas.
std::vector<std::string> split_list(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    auto comma = text.find(',', start);
    parts.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return parts;
}

// Euler deconvolution over five layers (Tx, Ty, Tz with z down, T, observation height) of one grid,
// or of a field grid, whose derivatives the library forms in the wavenumber domain (east, north and
// down, per map unit) on a flat observation surface.
void run_euler(const EulerArgs& a) {
  if (a.window < 3 || a.window % 2 == 0 || a.window > 21) throw UsageError("--window must be odd, from 3 to 21");
  // Reversed limits would switch the job's depth test off without a word; equal limits do so by design.
  if (a.z_min > a.z_max) throw UsageError("--z-min must not be above --z-max (equal values keep every level)");
  std::vector<GridData> grids;
  if (!a.layers.empty()) {
    if (!a.input.empty()) throw UsageError("give either a field grid or --layers, not both");
    std::vector<std::string> names = split_list(a.layers);
    if (names.size() != 5) throw UsageError("--layers takes five grids: TX,TY,TZ,T,HEIGHT");
    for (const auto& n : names) grids.push_back(read_any_grid(n));
    for (std::size_t k = 1; k < 5; ++k)
      if (grids[k].nx != grids[0].nx || grids[k].ny != grids[0].ny || grids[k].dx != grids[0].dx ||
          grids[k].dy != grids[0].dy || grids[k].x0 != grids[0].x0 || grids[k].y0 != grids[0].y0)
        throw JobError(names[k] + ": its grid geometry differs from " + names[0] + "'s");
  }
  if (grids.empty()) {
    if (a.input.empty()) throw UsageError("give a field grid, or --layers");
    grids.push_back(read_any_grid(a.input));
  }
  const std::string first = a.layers.empty() ? a.input : split_list(a.layers)[0];
  require_valid_nodes(grids[0], first);
  require_map_units(grids[0], first, a.allow_degrees);
  if (grids.size() == 1) require_square_cells(grids[0], a.input);
  devarev::EulerOptions o;
  o.structural_index = a.structural_index;
  o.window = a.window;
  o.step = a.step;
  o.threshold = a.threshold;
  o.sensor_height = a.sensor_height;
  o.background = a.background;
  o.z_min = a.z_min;
  o.z_max = a.z_max;
  o.derivatives = devarev::EulerDerivatives::wavenumber;
  Progress::global().stage("Euler deconvolution");
  std::vector<devarev::EulerSolution> solutions;
  {
    EngineJob job;
    try {
      if (grids.size() == 1) {
        solutions = devarev::euler_deconvolution(job.context(), to_engine(grids[0]), o);
      } else {
        std::vector<devarev::Grid> layers;
        for (const GridData& g : grids) layers.push_back(to_engine(g));
        const devarev::EulerLayers l{&layers[0], &layers[1], &layers[2], &layers[3], &layers[4]};
        solutions = devarev::euler_deconvolution(job.context(), l, o);
      }
    } catch (const devarev::Error& e) {
      if (e.status() == -996) throw;
      throw JobError(euler_failure(e.status()), e.status());
    }
  }
  Progress::global().done();
  write_text_file(a.output, is_csv_table(a.output) ? euler_csv(solutions, grids[0].x0, grids[0].y0) : devarev::euler_table(solutions, o));
  print_output_name(a.output);
}

}  // namespace

void add_euler(CLI::App& app) {
  {
    auto a = std::make_shared<EulerArgs>();
    auto* sub = app.add_subcommand("euler", "Euler deconvolution: source positions and depths from a grid (or from five layers)");
    sub->add_option("grid", a->input, "Field grid (its derivatives are computed); leave out with --layers");
    sub->add_option("-o,--output", a->output, "Solutions: .csv or - (CSV on standard output) with the columns x, y, z (level, negative below the reference), depth (= -z) and fit (misfit, percent of the depth), or any other name for the native table")->required();
    sub->add_option("--layers", a->layers, "Five grids TX,TY,TZ,T,HEIGHT of one geometry instead of a field grid (TZ with z down, as filter vd writes; HEIGHT of each observation)");
    sub->add_option("--structural-index", a->structural_index, "Structural index: 0 contact, 1 dyke, 2 pipe, 3 sphere (magnetic)")
        ->capture_default_str()->check(CLI::Range(0.0, 5.0));
    sub->add_option("--window", a->window, "Window side in nodes, odd, 3 to 21")->capture_default_str()->check(CLI::Range(3, 21));
    sub->add_option("--step", a->step, "Step between windows, nodes")->capture_default_str()->check(CLI::Range(1, 20));
    sub->add_option("--threshold", a->threshold, "Largest misfit accepted, percent of the depth")->capture_default_str()->check(CLI::Range(1.0, 200.0));
    sub->add_option("--sensor-height", a->sensor_height, "Height of the sensor above the reference level, map units")->capture_default_str();
    sub->add_option("--background", a->background, "Background field subtracted before solving")->capture_default_str();
    sub->add_option("--z-min", a->z_min, "Keep solutions whose level z (negative below the reference) is at least this (with --z-max; equal values keep all)")->capture_default_str();
    sub->add_option("--z-max", a->z_max, "Keep solutions whose level z is at most this")->capture_default_str();
    add_degrees_flag(sub, a->allow_degrees);
    sub->callback([a] { run_euler(*a); });
  }
}

}  // namespace devarev::cli
