// filter spectral-slope: slopes of the log power spectrum in sliding windows, as CSV or as the
// library's fixed-field table.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "common.h"
#include "devarev/filters.h"
#include "engine.h"
#include "filter_common.h"
#include "grid_store.h"
#include "io/io.h"

namespace devarev::cli {
namespace {

// Spectral slopes in sliding windows, as CSV or as the library's fixed-field table. Each row lies at
// the centre of its window in map coordinates.
void run_spectral_slope(const FilterArgs& a) {
  const int h = (a.window - 1) / 2;
  if (h < 16 || (h & (h - 1)) != 0) throw UsageError("--window must be 2·h + 1 with h a power of two of at least 16 (33, 65, 129)");
  GridData g = read_any_grid(a.input);
  check_input(g, a);
  Progress::global().stage("spectral slopes of " + a.input);
  const std::vector<devarev::SpectralSlope> rows = run_engine(a, [&](devarev::Context& c) {
    return devarev::spectral_slopes(c, to_engine(g), a.window, a.slope_step);
  });
  Progress::global().done();
  std::string text;
  if (is_csv_table(a.output)) {
    text = "x,y,slope_low,slope_med,slope_high\n";
    for (const devarev::SpectralSlope& row : rows) {
      text += double_text(row.x) + "," + double_text(row.y);
      // The slopes as the table prints them, to four decimals.
      for (float slope : {row.low, row.middle, row.high})
        text += "," + double_text(std::strtod(io::real_field(slope, 12, 4).c_str(), nullptr));
      text += "\n";
    }
  } else {
    text = devarev::spectral_slope_table(rows, a.window);
  }
  write_text_file(a.output, text);
  print_output_name(a.output);
}

}  // namespace

void add_table_filters(CLI::App* filter) {
  {
    auto a = std::make_shared<FilterArgs>();
    a->window = 65;
    auto* sub = filter->add_subcommand("spectral-slope", "Slopes of the log power spectrum in sliding windows, as CSV (x, y, low, middle, high band)");
    sub->add_option("grid", a->input, "Input grid")->required();
    sub->add_option("-o,--output", a->output, "Slopes: .csv or - (CSV on standard output: x, y, low, middle, high) or any other name for the native table (61-byte lines); x, y are the window's centre")->required();
    sub->add_option("--window", a->window, "Window side 2·h + 1, h a power of two of at least 16")->capture_default_str()->check(CLI::Range(33, 1025));
    sub->add_option("--step", a->slope_step, "Step between windows, nodes")->capture_default_str()->check(CLI::Range(1, 100000));
    add_degrees_flag(sub, a->allow_degrees);
    sub->callback([a] { run_spectral_slope(*a); });
  }
}

}  // namespace devarev::cli
