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

// A number right-aligned in a field of `width` characters with `decimals` decimals, or asterisks when
// it does not fit (the fixed-point fields of the table, for values in double precision).
std::string fixed_field(double v, int width, int decimals) {
  char text[64];
  const int n = std::snprintf(text, sizeof text, "%*.*f", width, decimals, v);
  if (n < 0 || n > width) return std::string(static_cast<std::size_t>(width), '*');
  return text;
}

// Spectral slopes in sliding windows, as CSV or as the fixed-field table (two heading lines, then
// positions with one decimal and slopes with four, CR LF line ends). Each row lies at the centre of
// its window in map coordinates.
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
  const bool csv_output = is_csv_table(a.output);
  std::string text;
  if (csv_output) {
    text = "x,y,slope_low,slope_med,slope_high\n";
  } else {
    std::string size = std::to_string(h);
    size.insert(0, size.size() < 4 ? 4 - size.size() : 0, ' ');
    text += io::LogLine(55).put(1, "Log spectral slope computed using fft of       points").put(42, size).bytes();
    text += io::LogLine(36).put(1, "X,Y,slope_low,slope_med,slope_high").bytes();
  }
  for (const devarev::SpectralSlope& row : rows) {
    const std::string slopes[3] = {io::real_field(row.low, 12, 4), io::real_field(row.middle, 12, 4),
                                   io::real_field(row.high, 12, 4)};
    if (csv_output) {
      text += double_text(row.x) + "," + double_text(row.y);
      for (const std::string& field : slopes) text += "," + double_text(std::strtod(field.c_str(), nullptr));
      text += "\n";
    } else {
      text += fixed_field(row.x, 9, 1) + " " + fixed_field(row.y, 10, 1) + " " + slopes[0] + " " + slopes[1] + " " + slopes[2] + "\r\n";
    }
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
