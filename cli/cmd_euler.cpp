// euler: Euler deconvolution from a field grid or from five layers, through the library's API; the
// solutions as CSV or as the fixed-field table of the Euler job.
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

// The solutions as CSV. z is the source's level relative to the reference level (negative below
// it); depth is its opposite.
std::string euler_csv(const std::vector<devarev::EulerSolution>& solutions) {
  std::string csv = "x,y,z,depth,fit\n";
  for (const devarev::EulerSolution& s : solutions)
    csv += double_text(s.x) + "," + double_text(s.y) + "," + double_text(s.z) + "," + double_text(-s.z) + "," +
           double_text(s.fit) + "\n";
  return csv;
}

// An integer left-aligned in a field of `width` characters.
std::string int_field(std::int32_t value, std::size_t width) {
  std::string text = io::int_text(value);
  text.resize(width, ' ');
  return text;
}

// The solutions as the Euler job's table of five layers: five heading lines (the parameters among
// them), then X, Y, Z, FIT in fields of 9, 10, 14 and 14 characters, CR LF line ends.
std::string euler_table(const std::vector<devarev::EulerSolution>& solutions, const EulerArgs& a) {
  std::string t = io::LogLine(34).put(1, "$$DATA$$      4   -1    1  99999").bytes();
  t += io::LogLine(157)
           .put(1, "Euler solutions structural index used : ")
           .put(41, io::real_field(a.structural_index, 3, 1))
           .put(44, ", filter width : ")
           .put(61, int_field((a.window - 1) / 2, 6))
           .put(67, ", threshold : ")
           .put(81, io::real_field(a.threshold, 6, 1))
           .put(87, ", window step : ")
           .put(103, int_field(a.step, 6))
           .put(109, ", back mag : ")
           .put(122, io::real_field(a.background, 10, 2))
           .put(132, ", sensor height : ")
           .put(150, io::real_field(a.sensor_height, 6, 2))
           .bytes();
  t += io::LogLine(18).put(1, "XGRDYGRD   Z%FIT").bytes();
  t += io::LogLine(18).put(1, "   2   2   1   1").bytes();
  t += io::LogLine(28).put(1, "(f9.1,f10.1,f10.2,1x,f4.1)").bytes();
  for (const devarev::EulerSolution& s : solutions)
    t += io::LogLine(49)
             .put(1, io::real_field(static_cast<float>(s.x), 9, 1))
             .put(10, io::real_field(static_cast<float>(s.y), 10, 1))
             .put(20, io::real_field(static_cast<float>(s.z), 14, 4))
             .put(34, io::real_field(static_cast<float>(s.fit), 14, 4))
             .bytes();
  return t;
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
  write_text_file(a.output, is_csv_table(a.output) ? euler_csv(solutions) : euler_table(solutions, a));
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
