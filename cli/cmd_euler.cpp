// euler: Euler deconvolution from a field grid (its derivatives from the transform job) or from
// five layers, through the library's Euler job.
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
#include "devarev/status.h"
#include "validators.h"
#include "grid_store.h"
#include "filter_common.h"
#include "euler/euler.h"
#include "io/io.h"

namespace devarev::cli {
namespace {

struct EulerArgs {
  std::string input, output, layers;
  int window = 11, step = 1;
  float structural_index = 1, sensor_height = 0, background = 0, threshold = 10;
  float z_min = 0, z_max = 0;
  bool allow_degrees = false;
};

// The solution table (five header lines, then X, Y, Z, FIT in fixed fields) as CSV. Z is the
// source's level relative to the reference level (negative below it); depth is its opposite.
std::string euler_csv(const std::string& table, double x_offset, double y_offset) {
  std::string csv = "x,y,z,depth,fit\n";
  std::vector<double> f;
  auto lines = text_lines(table);
  for (std::size_t k = 5; k < lines.size(); ++k)
    if (fixed_fields(lines[k], {{0, 9}, {9, 10}, {19, 14}, {33, 14}}, f))
      csv += double_text(f[0] + x_offset) + "," + double_text(f[1] + y_offset) + "," + double_text(f[2]) + "," + double_text(-f[2]) + "," +
             double_text(f[3]) + "\n";
  return csv;
}

std::string euler_failure(std::int32_t status) {
  return describe(Job::euler, status,
                  {{"step", "--step"}, {"threshold", "--threshold"}, {"structural-index", "--structural-index"},
                   {"window", "--window"}});
}

void write_euler_outputs(const EulerArgs& a, const std::string& table_path, const std::string& output, double x_offset,
                         double y_offset) {
  const std::string table = read_text_file(table_path);
  if (is_csv_table(output)) write_text_file(output, euler_csv(table, x_offset, y_offset));
  else write_text_file(output, table);
  print_output_name(a.output);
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

// Euler deconvolution over five layers (Tx, Ty, Tz with z down, T, observation height) of one grid.
// From a field grid, the derivatives come from the wavenumber-domain filters of the transform job
// (east, north and down, per map unit) and the observation surface is flat.
void run_euler(const EulerArgs& a) {
  if (a.window < 3 || a.window % 2 == 0 || a.window > 21) throw UsageError("--window must be odd, from 3 to 21");
  // Reversed limits would switch the job's depth test off without a word; equal limits do so by design.
  if (a.z_min > a.z_max) throw UsageError("--z-min must not be above --z-max (equal values keep every level)");
  const std::string output = absolute_path(a.output);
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
  require_valid_nodes(grids[0], a.layers.empty() ? a.input : split_list(a.layers)[0]);
  require_map_units(grids[0], a.layers.empty() ? a.input : split_list(a.layers)[0], a.allow_degrees);
  JobDirectory dir;  // after every input is read: relative names refer to the caller's directory
  if (grids.size() == 1) {
    GridData g = grids[0];
    require_square_cells(g, a.input);
    FilterArgs fa;
    fa.input = a.input;
    fa.output = a.output;
    fa.window = 9;
    Progress::global().stage("derivatives of " + a.input);
    std::array<GridData, 3> d = gradient(g, fa, Domain::fft);
    Progress::global().done();
    GridData height = g;
    std::fill(height.values.begin(), height.values.end(), 0.0f);
    grids = {d[0], d[1], d[2], g, height};
  }
  const GridData& g = grids[0];
  std::vector<float> layers;
  layers.reserve(5 * g.values.size());
  for (const auto& grid : grids) layers.insert(layers.end(), grid.values.begin(), grid.values.end());
  // For CSV the job sees the grid's origin at (0, 0) and the map origin is added in double precision;
  // the native table carries the map coordinates as the job writes them.
  const bool csv = is_csv_table(output);
  const double x_offset = csv ? g.x0 : 0.0, y_offset = csv ? g.y0 : 0.0;
  euler::LayeredGrid lg{static_cast<float>(g.x0 - x_offset), static_cast<float>(g.y0 - y_offset), static_cast<float>(g.dx),
                        static_cast<float>(g.dy), g.nx, g.ny};
  euler::EulerSettings s;
  s.structural_index = a.structural_index;
  s.z_high = a.z_max;
  s.z_low = a.z_min;
  s.background = a.background;
  s.threshold = a.threshold;
  s.sensor_height = a.sensor_height;
  s.step = a.step;
  Progress::global().stage("Euler deconvolution");
  s.progress = Progress::global().sink();
  euler::EulerResult r = euler::EULER_DECON("solutions.txt", (a.window - 1) / 2, lg, layers, s);
  if (r.status < 0) throw JobError(euler_failure(r.status), r.status);
  Progress::global().done();
  write_euler_outputs(a, "solutions.txt", output, x_offset, y_offset);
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
