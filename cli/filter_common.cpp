// Pieces shared by the filter subcommands: the transform job on a grid of the command, the
// space-domain window, and the options and names they share.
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
#include "io/io.h"

namespace devarev::cli {

Orientation orient_for(Domain domain) {
  // Both wavenumber roads see the map mirrored east for west (measured with closed-form dipole
  // fields in tests/cli); the space road is handed the grid as it is.
  switch (domain) {
    case Domain::fft:
    case Domain::fft_out_of_core: return {true, false};
    default: return {false, false};
  }
}

GridData mirrored(const GridData& g, Orientation o) {
  if (!o.mirror_x && !o.mirror_y) return g;
  GridData m = g;
  for (int j = 1; j <= g.ny; ++j)
    for (int i = 1; i <= g.nx; ++i)
      m.at(o.mirror_x ? g.nx - i + 1 : i, o.mirror_y ? g.ny - j + 1 : j) = g.at(i, j);
  return m;
}

// What a filter's output is: "name(input)", in the input's units for the filters that keep them.
void name_product(GridData& out, const GridData& in, const std::string& name) {
  out.long_name = name + "(" + (in.long_name.empty() ? std::string("z") : in.long_name) + ")";
  out.units.clear();
  for (const char* n : {"upward", "downward", "rtp", "rte", "strike", "smooth", "residual"})
    if (name == n) out.units = in.units;
  if (name == "tilt" || name == "theta") out.units = "degrees";
}

// What every filter refuses in its input grid.
void check_input(const GridData& g, const FilterArgs& a) {
  require_valid_nodes(g, a.input);
  require_map_units(g, a.input, a.allow_degrees);
}

Domain domain_of(const std::string& name) {
  if (name == "fft") return Domain::fft;
  if (name == "fft-out-of-core") return Domain::fft_out_of_core;
  if (name == "space") return Domain::space;
  throw UsageError("--domain must be fft, fft-out-of-core or space");
}

std::int32_t ifft_of(Domain d) { return d == Domain::fft ? 1 : d == Domain::fft_out_of_core ? -1 : 0; }

// One sentence per transform status.
std::string transform_failure(std::int32_t status, const FilterArgs& a) {
  return describe(Job::transform, status,
                  {{"input", a.input}, {"output", a.output}, {"window", "--window"}, {"order", "--order"},
                   {"fft-or-space", "--domain fft or space"}, {"fft-out-of-core", "--domain fft-out-of-core"},
                   {"fft", "fft"}, {"domain-fft", "--domain fft"}});
}

// A grid written by the job, turned back into the map's frame with the geometry of `like`.
GridData job_output(const std::string& path, const GridData& like, Orientation o) {
  GridData g = mirrored(read_any_grid(path), o);
  if (g.nx != like.nx || g.ny != like.ny) throw JobError("the transform wrote a grid of another size", -998);
  g.x0 = like.x0;
  g.y0 = like.y0;
  g.dx = like.dx;
  g.dy = like.dy;
  g.crs_wkt = like.crs_wkt;
  return g;
}

// The transform job on a prepared native grid in the job directory.
transform::TrsResult run_trs(const GridData& g, std::int32_t index, std::int32_t window, Domain domain, bool trend,
                             const std::array<float, 8>& par, const std::string& output, ProgressSink progress,
                             std::function<void(const transform::SlopeRow&)> slope_rows,
                             transform::ResponseFactor response_factor) {
  write_any_grid("input.grd", g, GridFormat::native, "", -2);
  transform::TrsRequest r;
  r.infile = "input.grd";
  r.outfile = output;
  r.nx = g.nx;
  r.ny = g.ny;
  // The job works in single precision: it sees the grid's origin at (0, 0), and the map origin is put
  // back in double precision on what it returns (job_output), so large map coordinates lose nothing.
  r.g = {0.0f, static_cast<float>((g.nx - 1) * g.dx), 0.0f, static_cast<float>((g.ny - 1) * g.dy)};
  r.dx = static_cast<float>(g.dx);
  r.dy = static_cast<float>(g.dy);
  r.index = index;
  r.itrend = trend ? 1 : 0;
  r.nwin = window;
  r.ifft = ifft_of(domain);
  r.par = par;
  r.progress = progress;
  r.slope_rows = std::move(slope_rows);
  r.response_factor = std::move(response_factor);
  static transform::TransformState state;  // one for the command's process, kept between its jobs
  return transform::TRS(state, r, {});
}

// The wavenumbers of the job count cycles per grid interval along each axis, so its responses are
// those of the map only when the cells are square.
void require_square_cells(const GridData& g, const std::string& name) {
  if (std::fabs(g.dx - g.dy) > 1e-6 * std::max(g.dx, g.dy))
    throw UsageError(name + ": filters need square cells (dx = dy); resample the grid first");
}

void scale_values(GridData& g, double factor) {
  if (factor == 1.0) return;
  for (float& v : g.values)
    if (v > kNullThreshold) v = static_cast<float>(v * factor);
}

// First derivatives east, north and down, per map unit, from three runs of the job.
std::array<GridData, 3> gradient(const GridData& g, const FilterArgs& a, Domain domain) {
  const Orientation o = orient_for(domain);
  const GridData m = mirrored(g, o);
  std::array<GridData, 3> d;
  const std::pair<std::int32_t, float> runs[3] = {{204, 90.0f}, {204, 0.0f}, {102, 0.0f}};
  for (int k = 0; k < 3; ++k) {
    std::array<float, 8> par{};
    par[5] = 1;  // first order
    par[domain == Domain::space ? 2 : 6] = runs[k].second;  // direction in space, reference azimuth in fft (see hd)
    ProgressSpan part{Progress::global().sink(), k / 3.0, (k + 1) / 3.0};
    transform::TrsResult r = run_trs(m, runs[k].first, a.window, domain, false, par, "derivative.grd", part.sink());
    if (r.status < 0) throw JobError(transform_failure(r.status, a), r.status);
    d[k] = job_output("derivative.grd", g, o);
    if (runs[k].first == 204) scale_values(d[k], 1.0 / g.dx);  // the vertical derivative is per map unit already
    Progress::global().update((k + 1) / 3.0);
  }
  return d;
}

// ---------------------------------------------------------------- space-domain window
// A space-domain operator of n nodes is the kernel of its response cut n/2 nodes from the centre:
// it is good only where it spans the anomalies. On the closed-form fields of the tests (point
// masses, dipoles) the products come within 5 % once n is about ten times the depth of the
// sources (a vertical derivative of a source 12 nodes deep is 43 %, 13 % and 5.9 % off at 21, 61
// and 101 nodes); a continuation by H, about ten times H plus half that depth (upward by 4 nodes
// from 8 deep: 3.9 % at 81 nodes; by 8 from 4 deep: 5.0 % at 101).
constexpr int kLargestSpaceWindow = 101;  // the largest --window
constexpr double kDepthsPerWindow = 10;
constexpr int kSmallestDefaultWindow = 9;

// Depth of the sources below the grid, in grid intervals, from the radial power spectrum that the
// wavenumber job writes ("power.fft": the power of the input summed over rings 1/512 cycle per
// interval wide, in fixed-point text, so the grid is first scaled to an RMS of 300). Sources at
// depth d give a ring power proportional to f^(α+1)·e^(-4π·d·f), α depending on the field (0 for
// the gravity of a point mass, 2 for the field of a dipole): a gamma density in f of scale
// 1/(4π·d), whose mean over its variance is 4π·d whatever α. 0 when the grid has no spectrum.
double spectral_depth(const GridData& g) {
  double sum = 0, sum2 = 0;
  std::size_t count = 0;
  for (float v : g.values)
    if (v > kNullThreshold) {
      sum += v;
      sum2 += static_cast<double>(v) * v;
      ++count;
    }
  if (count < 2) return 0;
  const double mean = sum / count, rms = std::sqrt(std::max(0.0, sum2 / count - mean * mean));
  if (!(rms > 0)) return 0;
  GridData scaled = g;
  for (float& v : scaled.values)
    if (v > kNullThreshold) v = static_cast<float>((v - mean) * (300.0 / rms));
  std::array<float, 8> par{};
  // Index 113 has no response: the job passes the grid through and writes the spectrum.
  if (run_trs(scaled, 113, kSmallestDefaultWindow, Domain::fft, false, par, "spectrum.grd").status < 0) return 0;
  double weight = 0, first = 0, second = 0;
  std::vector<double> f;
  for (const std::string& line : text_lines(read_text_file("power.fft"))) {
    if (!fixed_fields(line, {{0, 8}, {9, 12}}, f) || !(f[0] > 0) || !(f[1] > 0)) continue;  // not the constant term
    const double frequency = f[0] + 0.5 / 512;  // the ring's middle
    weight += f[1];
    first += f[1] * frequency;
    second += f[1] * frequency * frequency;
  }
  if (!(weight > 0)) return 0;
  const double m = first / weight, variance = second / weight - m * m;
  return variance > 0 ? m / (4 * 3.14159265358979 * variance) : 0;
}

// The operator side for --domain space: --window when given, else the side that the grid's sources
// need (kDepthsPerWindow times their depth, or for a continuation by `height` grid intervals times
// the height plus half the depth), odd, from 9 to 101. Warns on stderr when the side used is
// narrower than that need, naming the --window that would do.
int space_window(const GridData& g, const FilterArgs& a, double height) {
  const bool given = a.window_option != nullptr && a.window_option->count() > 0;
  const double depth = spectral_depth(g);
  const double need = kDepthsPerWindow * (height > 0 ? height + depth / 2 : depth);
  int needed = std::max(kSmallestDefaultWindow, 2 * static_cast<int>(std::ceil(std::min(need, 1.0e6) / 2)) + 1);
  int window = given ? a.window : std::min(needed, kLargestSpaceWindow);
  if (needed > window) {
    std::string advice = needed <= kLargestSpaceWindow
                             ? "give --window " + std::to_string(needed)
                             : "that is more than the largest --window (" + std::to_string(kLargestSpaceWindow) + "): use --domain fft";
    std::fprintf(stderr,
                 "devarev: warning: the sources look about %.0f map units deep; a space-domain operator of %d nodes "
                 "truncates their anomalies (results within about 5 %% need %d nodes; %s)\n",
                 depth * g.dx, window, needed, advice.c_str());
  }
  return window;
}

// "name.tif" with a suffix: "name_suffix.tif".
std::string with_suffix(const std::string& path, const std::string& suffix) {
  auto dot = path.find_last_of('.');
  auto slash = path.find_last_of('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + "_" + suffix;
  return path.substr(0, dot) + "_" + suffix + path.substr(dot);
}

// Fixed-width text fields of a table line, read as numbers; false when one is not a number.
bool fixed_fields(const std::string& line, std::initializer_list<std::pair<int, int>> spans, std::vector<double>& out) {
  out.clear();
  for (auto [start, width] : spans) {
    if (static_cast<int>(line.size()) < start) return false;
    std::string field = line.substr(start, width);
    char* end = nullptr;
    double v = std::strtod(field.c_str(), &end);
    while (end && (*end == ' ' || *end == '\r' || *end == '\n')) ++end;
    if (end == field.c_str() || (end && *end) || !std::isfinite(v)) return false;
    out.push_back(v);
  }
  return true;
}

std::vector<std::string> text_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// A table output written as CSV: a .csv name, or "-" (standard output).
bool is_csv_table(const std::string& path) { return is_stdio(path) || extension_of(path) == "csv"; }

// Grids whose CRS is geographic are refused unless the user accepts distances in degrees.
void add_degrees_flag(CLI::App* sub, bool& allow) {
  sub->add_flag("--allow-degrees", allow,
                "Accept a grid whose CRS is geographic: its spacing, and every distance given, are then degrees");
}

void add_common(CLI::App* sub, FilterArgs& a, bool with_trend) {
  sub->add_option("grid", a.input, "Input grid (native, GeoTIFF, netCDF, XYZ)")->required();
  sub->add_option("-o,--output", a.output, "Output grid (.grd, .tif, .nc, .xyz; - for XYZ on standard output)")->required();
  sub->add_option("--domain", a.domain, "fft (spectrum in memory), fft-out-of-core (spectrum on scratch files) or space (convolution)")
      ->capture_default_str()->check(CLI::IsMember({"fft", "fft-out-of-core", "space"}));
  a.window_option = sub->add_option("--window", a.window,
                                    "Window size in nodes, odd: the edge margin of the fft domains (default 9); the operator side "
                                    "in space (default: about ten source depths, from the grid's power spectrum, up to 101)")
                       ->check(CLI::Range(3, 101));
  if (with_trend)
    sub->add_option("--trend", a.trend, "Add the edge plane removed before filtering back to the result: auto, add or drop")
        ->capture_default_str()->check(CLI::IsMember({"auto", "add", "drop"}));
  sub->add_option("--format", a.format, "Output format instead of the extension's: grd, tif, nc or xyz (needed for any other extension)");
  sub->add_option("--crs", a.crs, "Coordinate reference system written into GeoTIFF/netCDF");
  sub->add_option("--region", a.region, "Crop the output to xmin,xmax,ymin,ymax, map units (the filter sees the whole grid)")
      ->delimiter(',')->expected(4);
  add_grid_output_options(sub);
  add_degrees_flag(sub, a.allow_degrees);
}

}  // namespace devarev::cli
