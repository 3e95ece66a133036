// filter NAME: the transform catalogue with named options, and euler from a grid, through the
// library's transform job. Directions are those of the map (x east, y north, azimuths clockwise
// from north) whatever the row order of the input: see orient_for().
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
#include "grid_store.h"

#ifdef DEVAREV_HAVE_TRS
#include "transform/transform.h"
#endif

namespace devarev::cli {

#ifdef DEVAREV_HAVE_TRS
namespace {

constexpr float kUnset = std::numeric_limits<float>::quiet_NaN();

enum class Domain { fft, fft_out_of_core, space };

// Layout of the grid handed to the transform job. The job works in the frame of its stored array,
// and for some domains its wavenumber convention mirrors that frame against the map; handing it the
// grid mirrored the same way (and mirroring the result back) makes every direction-dependent filter
// act on the map as named. `mirror_x` reverses the columns, `mirror_y` the rows.
struct Orientation {
  bool mirror_x = false, mirror_y = false;
};

Orientation orient_for(Domain domain) {
  switch (domain) {
    case Domain::fft: return {true, false};
    case Domain::fft_out_of_core: return {false, true};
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

struct FilterArgs {
  std::string input, output, format, crs, domain = "fft", trend = "auto";
  int window = 9;
  // Named parameters; NaN where a filter leaves them to its defaults.
  float height = kUnset, depth = kUnset, order = 1, smoothing = 0, azimuth = 0;
  float inclination = kUnset, declination = kUnset, mag_inclination = kUnset, mag_declination = kUnset;
  float strike = 0, half_width = 5, width = 2, level = kUnset, terms = 1, top = kUnset, thickness = kUnset;
  float from = kUnset, to = kUnset, step = kUnset;
  std::string kind = "magnetic", holes = "inside";
  bool high_pass = false;
  int slope_step = 1;
};

Domain domain_of(const std::string& name) {
  if (name == "fft") return Domain::fft;
  if (name == "fft-out-of-core") return Domain::fft_out_of_core;
  if (name == "space") return Domain::space;
  throw UsageError("--domain must be fft, fft-out-of-core or space");
}

std::int32_t ifft_of(Domain d) { return d == Domain::fft ? 1 : d == Domain::fft_out_of_core ? -1 : 0; }

// One sentence per transform status.
std::string transform_failure(std::int32_t status, const FilterArgs& a) {
  switch (status) {
    case transform::kBadSpacing: return a.input + ": the grid spacing is not positive";
    case transform::kEvenWindow: return "--window must be odd";
    case transform::kSmallWindow: return "--window must be at least 3";
    case transform::kSlopeWindow: return "--window must be 2^k·2 + 1 (for example 33 or 65) for the spectral slope";
    case transform::kZeroOrder: return "--order must not be 0";
    case transform::kMultiOnFiles: return "this product needs --domain fft or space";
    case transform::kCannotOpenInput: return a.input + ": the grid cannot be read by the transform";
    case transform::kOutOfCoreTooSmall: return a.input + ": too small for --domain fft-out-of-core (needs 65536 processing nodes); use fft";
    case transform::kRoadNotBuilt: return "this filter is not available in this domain; try --domain fft";
    case -997: return "not enough memory for the transform";
    case -998: return a.output + ": the output could not be fully written";
    default:
      if (status == -3001 || status == -3002) return "the filter cannot be designed for this domain and window";
      return "the transform failed";
  }
}

// A filter of the catalogue as the user names it.
struct FilterDef {
  const char* name;
  std::int32_t index;
  const char* help;
  bool default_trend;  // add the removed edge plane back by default (filters that keep the field's level)
  std::function<void(CLI::App*, FilterArgs&)> options;
  std::function<void(const FilterArgs&, std::array<float, 8>&)> parameters;  // PAR(1..8) at par[0..7]
};

void require_set(float v, const char* option) {
  if (std::isnan(v)) throw UsageError(std::string(option) + " is required");
}

void add_field_options(CLI::App* sub, FilterArgs& a) {
  sub->add_option("--inclination", a.inclination, "Inclination of the main field, degrees (down positive)")->required()->check(CLI::Range(-90.0, 90.0));
  sub->add_option("--declination", a.declination, "Declination of the main field, degrees clockwise from north")->required()->check(CLI::Range(-360.0, 360.0));
  sub->add_option("--mag-inclination", a.mag_inclination, "Inclination of the magnetisation, degrees (default: the field's)")->check(CLI::Range(-90.0, 90.0));
  sub->add_option("--mag-declination", a.mag_declination, "Declination of the magnetisation, degrees (default: the field's)")->check(CLI::Range(-360.0, 360.0));
}

void field_parameters(const FilterArgs& a, std::array<float, 8>& par) {
  par[0] = a.declination;
  par[1] = a.inclination;
  par[2] = 0;  // the grid's columns run east
  par[3] = std::isnan(a.mag_declination) ? a.declination : a.mag_declination;
  par[4] = std::isnan(a.mag_inclination) ? a.inclination : a.mag_inclination;
}

const std::vector<FilterDef>& catalogue() {
  static const std::vector<FilterDef> defs = {
      {"upward", 101, "Upward continuation by --height map units", true,
       [](CLI::App* s, FilterArgs& a) { s->add_option("--height", a.height, "Continuation height, map units")->required()->check(CLI::PositiveNumber); },
       [](const FilterArgs& a, std::array<float, 8>& p) { p[6] = a.height; }},
      {"downward", 101, "Downward continuation by --depth map units (amplifies noise)", true,
       [](CLI::App* s, FilterArgs& a) { s->add_option("--depth", a.depth, "Continuation depth, map units")->required()->check(CLI::PositiveNumber); },
       [](const FilterArgs& a, std::array<float, 8>& p) { p[6] = -a.depth; }},
      {"vd", 102, "Vertical derivative (z down) of order --order", false,
       [](CLI::App* s, FilterArgs& a) {
         s->add_option("--order", a.order, "Order of the derivative (may be fractional)")->capture_default_str()->check(CLI::Range(0.01, 4.0));
         s->add_option("--smoothing", a.smoothing, "Exponent of the sinc smoothing of the response (0: none)")->capture_default_str()->check(CLI::Range(0.0, 10.0));
       },
       [](const FilterArgs& a, std::array<float, 8>& p) { p[5] = a.order; p[2] = a.smoothing; }},
      {"hd", 204, "Horizontal derivative towards --azimuth (degrees clockwise from north)", false,
       [](CLI::App* s, FilterArgs& a) {
         s->add_option("--azimuth", a.azimuth, "Direction of the derivative, degrees clockwise from north (90: d/dx east)")->capture_default_str()->check(CLI::Range(-360.0, 360.0));
         s->add_option("--order", a.order, "Order of the derivative")->capture_default_str()->check(CLI::Range(0.01, 4.0));
       },
       [](const FilterArgs& a, std::array<float, 8>& p) { p[6] = a.azimuth; p[5] = a.order; p[2] = 0; }},
      {"rtp", 201, "Reduction to the pole", false, add_field_options, field_parameters},
      {"rte", 202, "Reduction to the equator", false, add_field_options, field_parameters},
      {"pseudo-gravity", 203, "Pseudo-gravity (magnetic field to the gravity of the same bodies, up to a factor)", false, add_field_options, field_parameters},
      {"vertical-integral", 111, "Vertical integral of order --order", false,
       [](CLI::App* s, FilterArgs& a) { s->add_option("--order", a.order, "Order of the integral")->capture_default_str()->check(CLI::Range(0.01, 4.0)); },
       [](const FilterArgs& a, std::array<float, 8>& p) { p[5] = a.order; }},
      {"total-gradient", 106, "Total gradient (analytic signal amplitude): sqrt(dx² + dy² + dz²)", false, nullptr, nullptr},
      {"tilt", 109, "Tilt angle (theta map) of the field", false, nullptr, nullptr},
      {"theta", 109, "Theta map (same as tilt)", false, nullptr, nullptr},
      {"hgrad", 110, "Magnitude of the horizontal gradient", false, nullptr, nullptr},
      {"strike", 115, "Strike filter: rejects trends within --half-width degrees of --strike", true,
       [](CLI::App* s, FilterArgs& a) {
         s->add_option("--strike", a.strike, "Strike azimuth to reject, degrees clockwise from north")->required()->check(CLI::Range(-360.0, 360.0));
         s->add_option("--half-width", a.half_width, "Half-width of the rejected wedge, degrees (at least 5)")->capture_default_str()->check(CLI::Range(5.0, 90.0));
       },
       [](const FilterArgs& a, std::array<float, 8>& p) { p[6] = a.strike; p[7] = a.half_width; }},
      {"smooth", 100, "Smoothing (low-pass) or its complement (--high-pass) over --width grid intervals", true,
       [](CLI::App* s, FilterArgs& a) {
         s->add_option("--width", a.width, "Width of the smoothing, grid intervals (at least 2)")->capture_default_str()->check(CLI::Range(2.0, 10000.0));
         s->add_flag("--high-pass", a.high_pass, "Keep what the smoothing removes");
       },
       [](const FilterArgs& a, std::array<float, 8>& p) { p[5] = a.width; p[7] = a.high_pass ? 1.0f : 0.0f; }},
      {"fill", 112, "Fill the holes of a grid", false,
       [](CLI::App* s, FilterArgs& a) {
         s->add_option("--holes", a.holes, "inside: fill holes inside the data outline; all: fill every null node")
             ->capture_default_str()->check(CLI::IsMember({"inside", "all"}));
       },
       [](const FilterArgs& a, std::array<float, 8>& p) { p[5] = a.holes == "inside" ? 1.0f : 0.0f; }},
      {"residual", 105, "Residual: the field less its continuation to --level, by a series of --terms terms", false,
       [](CLI::App* s, FilterArgs& a) {
         s->add_option("--level", a.level, "Continuation level, map units")->required();
         s->add_option("--terms", a.terms, "Terms of the series")->capture_default_str()->check(CLI::Range(0.0, 20.0));
       },
       [](const FilterArgs& a, std::array<float, 8>& p) { p[6] = a.level; p[5] = a.terms; }},
      {"layer", 103, "Field of a layer from --top to --top + --thickness (--kind magnetic or gravity)", false,
       [](CLI::App* s, FilterArgs& a) {
         s->add_option("--top", a.top, "Depth of the layer's top, map units")->required()->check(CLI::NonNegativeNumber);
         s->add_option("--thickness", a.thickness, "Thickness of the layer, map units")->required()->check(CLI::PositiveNumber);
         s->add_option("--kind", a.kind, "magnetic or gravity")->capture_default_str()->check(CLI::IsMember({"magnetic", "gravity"}));
       },
       [](const FilterArgs& a, std::array<float, 8>& p) { p[6] = a.top; p[7] = a.thickness; }},
  };
  return defs;
}

// The transform job on a prepared native grid in the job directory.
transform::TrsResult run_trs(const GridData& g, std::int32_t index, std::int32_t window, Domain domain, bool trend,
                             const std::array<float, 8>& par, const std::string& output) {
  write_any_grid("input.grd", g, GridFormat::native, "", -2);
  transform::TrsRequest r;
  r.infile = "input.grd";
  r.outfile = output;
  r.nx = g.nx;
  r.ny = g.ny;
  r.g = {static_cast<float>(g.x0), static_cast<float>(g.x0 + (g.nx - 1) * g.dx), static_cast<float>(g.y0),
         static_cast<float>(g.y0 + (g.ny - 1) * g.dy)};
  r.dx = static_cast<float>(g.dx);
  r.dy = static_cast<float>(g.dy);
  r.index = index;
  r.itrend = trend ? 1 : 0;
  r.nwin = window;
  r.ifft = ifft_of(domain);
  r.par = par;
  return transform::TRS(r, {});
}

void run_filter(const FilterDef& def, const FilterArgs& a) {
  const GridFormat format = grid_format_for(a.output, a.format);
  if (!a.crs.empty()) crs_to_wkt(a.crs);
  const Domain domain = domain_of(a.domain);
  if (a.window < 3 || a.window % 2 == 0) throw UsageError("--window must be an odd number of at least 3");
  std::int32_t index = def.index;
  if (def.index == 103 && a.kind == "gravity") index = 104;
  std::array<float, 8> par{};
  if (def.parameters) def.parameters(a, par);
  const bool trend = a.trend == "auto" ? def.default_trend : a.trend == "add";
  const std::string output = absolute_path(a.output);
  GridData g = read_any_grid(a.input);
  const Orientation o = orient_for(domain);
  JobDirectory dir;
  Progress::global().stage(std::string(def.name) + " of " + a.input);
  transform::TrsResult r = run_trs(mirrored(g, o), index, a.window, domain, trend, par, "output.grd");
  if (r.status < 0) throw JobError(transform_failure(r.status, a), r.status);
  GridData out = mirrored(read_any_grid("output.grd"), o);
  out.crs_wkt = g.crs_wkt;
  write_any_grid(output, out, format, a.crs);
  Progress::global().done();
  std::printf("%s\n", a.output.c_str());
}

void add_common(CLI::App* sub, FilterArgs& a, bool with_trend) {
  sub->add_option("grid", a.input, "Input grid (native, GeoTIFF, netCDF, XYZ)")->required();
  sub->add_option("-o,--output", a.output, "Output grid (.grd, .tif, .nc, .xyz)")->required();
  sub->add_option("--domain", a.domain, "fft (spectrum in memory), fft-out-of-core (spectrum on scratch files) or space (convolution)")
      ->capture_default_str()->check(CLI::IsMember({"fft", "fft-out-of-core", "space"}));
  sub->add_option("--window", a.window, "Window size in nodes, odd: the edge margin of the fft domains, the operator side in space")
      ->capture_default_str()->check(CLI::Range(3, 101));
  if (with_trend)
    sub->add_option("--trend", a.trend, "Add the edge plane removed before filtering back to the result: auto, add or drop")
        ->capture_default_str()->check(CLI::IsMember({"auto", "add", "drop"}));
  sub->add_option("--format", a.format, "Output format instead of the extension's: grd, tif, nc or xyz");
  sub->add_option("--crs", a.crs, "Coordinate reference system written into GeoTIFF/netCDF");
}

}  // namespace
#endif

void add_filters(CLI::App& app) {
#ifdef DEVAREV_HAVE_TRS
  auto* filter = app.add_subcommand("filter", "Potential-field grid transforms (continuation, derivatives, RTP, ...)");
  filter->require_subcommand(1);
  for (const FilterDef& def : catalogue()) {
    auto a = std::make_shared<FilterArgs>();
    auto* sub = filter->add_subcommand(def.name, def.help);
    add_common(sub, *a, true);
    if (def.options) def.options(sub, *a);
    const FilterDef* d = &def;
    sub->callback([a, d] { run_filter(*d, *a); });
  }
#else
  (void)app;
#endif
}

}  // namespace devarev::cli
