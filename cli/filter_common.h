// Pieces shared by the filter subcommands (filter NAME, derivatives and levels, spectral-slope,
// euler): their arguments, the transform job on a grid of the command, and the space-domain window.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "common.h"
#include "grid_store.h"
#include "transform/transform.h"

namespace devarev::cli {

constexpr float kUnset = std::numeric_limits<float>::quiet_NaN();

enum class Domain { fft, fft_out_of_core, space };

// Layout of the grid handed to the transform job. The job works in the frame of its stored array,
// and for some domains its wavenumber convention mirrors that frame against the map; handing it the
// grid mirrored the same way (and mirroring the result back) makes every direction-dependent filter
// act on the map as named. `mirror_x` reverses the columns, `mirror_y` the rows.
struct Orientation {
  bool mirror_x = false, mirror_y = false;
};

Orientation orient_for(Domain domain);
GridData mirrored(const GridData& g, Orientation o);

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

// What a filter's output is: "name(input)", in the input's units for the filters that keep them.
void name_product(GridData& out, const GridData& in, const std::string& name);
// What every filter refuses in its input grid.
void check_input(const GridData& g, const FilterArgs& a);
Domain domain_of(const std::string& name);
std::int32_t ifft_of(Domain d);
// One sentence per transform status.
std::string transform_failure(std::int32_t status, const FilterArgs& a);

// A grid written by the job, turned back into the map's frame with the geometry of `like`.
GridData job_output(const std::string& path, const GridData& like, Orientation o);
// The transform job on a prepared native grid in the job directory.
transform::TrsResult run_trs(const GridData& g, std::int32_t index, std::int32_t window, Domain domain, bool trend,
                             const std::array<float, 8>& par, const std::string& output, ProgressSink progress = {},
                             std::function<void(const transform::SlopeRow&)> slope_rows = {},
                             transform::ResponseFactor response_factor = {});
// The wavenumbers of the job count cycles per grid interval along each axis, so its responses are
// those of the map only when the cells are square.
void require_square_cells(const GridData& g, const std::string& name);
void scale_values(GridData& g, double factor);
// First derivatives east, north and down, per map unit, from three runs of the job.
std::array<GridData, 3> gradient(const GridData& g, const FilterArgs& a, Domain domain);

// The operator side for --domain space (see filter_common.cpp); `height`: of a continuation, grid
// intervals, 0 for other filters.
int space_window(const GridData& g, const FilterArgs& a, double height);

// "name.tif" with a suffix: "name_suffix.tif".
std::string with_suffix(const std::string& path, const std::string& suffix);
// Fixed-width text fields of a table line, read as numbers; false when one is not a number.
bool fixed_fields(const std::string& line, std::initializer_list<std::pair<int, int>> spans, std::vector<double>& out);
std::vector<std::string> text_lines(const std::string& text);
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
