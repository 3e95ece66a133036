// Pieces shared by the filter subcommands (filter NAME, derivatives and levels, spectral-slope,
// euler): their arguments and options, and a call of the library's filters on the run's context.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "common.h"
#include "devarev/filters.h"
#include "devarev/status.h"
#include "grid_store.h"

namespace devarev::cli {

constexpr float kUnset = std::numeric_limits<float>::quiet_NaN();

struct FilterArgs {
  std::string input, output, format, crs, domain = "fft", trend = "auto";
  int window = 9;
  const CLI::Option* window_option = nullptr;  // to tell a given --window from the default
  // Named parameters; NaN where a filter leaves them to its defaults.
  float height = kUnset, depth = kUnset, order = 1, smoothing = 0, azimuth = 0;
  float inclination = kUnset, declination = kUnset, mag_inclination = kUnset, mag_declination = kUnset;
  float strike = 0, half_width = 5, width = 2, level = kUnset, terms = 1, top = kUnset, thickness = kUnset;
  float from = kUnset, to = kUnset, step = kUnset;
  std::string kind = "magnetic", holes = "inside";
  bool high_pass = false;
  bool allow_degrees = false;
  int slope_step = 1;
  float density_ratio = 1;  // pseudo-gravity: density contrast per unit magnetisation, kg/m³ per A/m
  bool stabilise = false, no_stabilise = false;  // reduction to the pole: force the low-latitude form on or off
  std::vector<double> region;  // the output is cropped to it (the filter sees the whole grid)
};

// What every filter refuses in its input grid.
void check_input(const GridData& g, const FilterArgs& a);
devarev::Domain domain_of(const std::string& name);
// One sentence per transform status, in the command's words.
std::string transform_failure(std::int32_t status, const FilterArgs& a);
// The responses are those of the map only when the cells are square.
void require_square_cells(const GridData& g, const std::string& name);

// The API's options from the command's: domain, window (in space the default lets the library size
// the operator from the grid's spectrum), trend, and the warnings printed on stderr.
devarev::FilterOptions filter_options(const FilterArgs& a);
// Runs `call` on the run's context; its failures become the command's sentences (JobError).
template <typename Call>
auto run_engine(const FilterArgs& a, Call&& call) -> decltype(call(std::declval<devarev::Context&>())) {
  EngineJob job;
  try {
    return call(job.context());
  } catch (const devarev::Error& e) {
    if (e.status() == -996) throw;  // an argument outside its domain, in the library's words
    throw JobError(transform_failure(e.status(), a), e.status());
  }
}

// "name.tif" with a suffix: "name_suffix.tif".
std::string with_suffix(const std::string& path, const std::string& suffix);
// A table output written as CSV: a .csv name, or "-" (standard output).
bool is_csv_table(const std::string& path);
// Grids whose CRS is geographic are refused unless the user accepts distances in degrees.
void add_degrees_flag(CLI::App* sub, bool& allow);
// The options every grid filter takes.
void add_common(CLI::App* sub, FilterArgs& a, bool with_trend);

// Registration of the subcommands beside the catalogue.
void add_stack_filters(CLI::App* filter);  // filter derivatives, filter levels
void add_table_filters(CLI::App* filter);  // filter spectral-slope
void add_euler(CLI::App& app);             // euler

}  // namespace devarev::cli
