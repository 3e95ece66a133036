// filter spectral-slope: slopes of the log power spectrum in sliding windows, as CSV or as the
// job's fixed-field table.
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

// A number right-aligned in a field of `width` characters with `decimals` decimals, or asterisks when
// it does not fit (the fixed-point fields of the job's tables, for values in double precision).
std::string fixed_field(double v, int width, int decimals) {
  char text[64];
  const int n = std::snprintf(text, sizeof text, "%*.*f", width, decimals, v);
  if (n < 0 || n > width) return std::string(static_cast<std::size_t>(width), '*');
  return text;
}

// Spectral slopes in sliding windows, as CSV or as the job's fixed-field table. Each row lies at the
// centre of its window in map coordinates: the job reports every window by the presented node at its
// centre (a half-integer column and row, rows counted from the top), placed here on the map in double
// precision. The table's fields are those of the job (positions with one decimal, slopes with four).
void run_spectral_slope(const FilterArgs& a) {
  const int h = (a.window - 1) / 2;
  if (h < 16 || (h & (h - 1)) != 0) throw UsageError("--window must be 2·h + 1 with h a power of two of at least 16 (33, 65, 129)");
  const std::string output = absolute_path(a.output);
  GridData g = read_any_grid(a.input);
  check_input(g, a);
  std::array<float, 8> par{};
  par[5] = static_cast<float>(a.slope_step);
  JobDirectory dir;
  Progress::global().stage("spectral slopes of " + a.input);
  std::vector<transform::SlopeRow> rows;
  transform::TrsResult r = run_trs(g, 108, a.window, Domain::fft, false, par, "slopes.txt", {},
                                   [&rows](const transform::SlopeRow& row) { rows.push_back(row); });
  if (r.status < 0) throw JobError(transform_failure(r.status, a), r.status);
  Progress::global().done();
  const double top = g.y0 + (g.ny - 1) * g.dy;
  const bool csv_output = is_csv_table(output);
  std::string text;
  if (csv_output) {
    text = "x,y,slope_low,slope_med,slope_high\n";
  } else {
    const auto lines = text_lines(read_text_file("slopes.txt"));
    for (std::size_t k = 0; k < 2 && k < lines.size(); ++k) text += lines[k] + "\r\n";
  }
  for (const transform::SlopeRow& row : rows) {
    const double x = g.x0 + (row.column - 1) * g.dx, y = top - (row.row - 1) * g.dy;
    const std::string slopes[3] = {io::real_field(row.low, 12, 4), io::real_field(row.medium, 12, 4),
                                   io::real_field(row.high, 12, 4)};
    if (csv_output) {
      text += double_text(x) + "," + double_text(y);
      for (const std::string& field : slopes) text += "," + double_text(std::strtod(field.c_str(), nullptr));
      text += "\n";
    } else {
      text += fixed_field(x, 9, 1) + " " + fixed_field(y, 10, 1) + " " + slopes[0] + " " + slopes[1] + " " + slopes[2] + "\r\n";
    }
  }
  write_text_file(output, text);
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
