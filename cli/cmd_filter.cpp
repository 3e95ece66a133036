// filter NAME: the catalogue of grid filters with named options, each a function of the library's
// API in the map frame (x east, y north, z down, azimuths clockwise from north, per map unit).
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "common.h"
#include "devarev/filters.h"
#include "engine.h"
#include "filter_common.h"
#include "grid_store.h"
#include "validators.h"

namespace devarev::cli {
namespace {

using Options = devarev::FilterOptions;

// A filter of the catalogue as the user names it.
struct FilterDef {
  // Used both as the subcommand name on the command line and as the key that space_domain_refusal
  // compares, so renaming a filter means changing both places.
  const char* name;
  const char* help;
  // Adds the options that belong to this filter alone, after add_common has added the shared ones.
  // Null for a filter without options of its own, such as tilt, so it must be tested before the
  // call.
  std::function<void(CLI::App*, FilterArgs&)> options;
  // Maps the parsed arguments to one library call. It takes the input already converted to the
  // library's grid type, and may throw UsageError for a combination of options that the parser
  // cannot check.
  std::function<devarev::Grid(devarev::Context&, const devarev::Grid&, const FilterArgs&, const Options&)> run;
  bool whole_grid_only = false;  // --window and --domain do not apply (fill)
};

// Why a filter has no space-domain form, or null when it has one: the strike filter has no
// space-domain operator in the library.
const char* space_domain_refusal(const std::string& name) {
  // A new filter without a space-domain form needs its own case here. run_filter asks before it
  // reads the grid, so the refusal costs no work.
  if (name == "strike") return "the strike filter has no space-domain operator";
  return nullptr;
}

// The two field angles are required, while the magnetisation angles may be left out. directions_of
// reads a NaN in those as "not given", so no other value may stand for a missing angle.
void add_field_options(CLI::App* sub, FilterArgs& a) {
  sub->add_option("--inclination", a.inclination, "Inclination of the main field, degrees (down positive)")->required()->check(CLI::Range(-90.0, 90.0));
  sub->add_option("--declination", a.declination, "Declination of the main field, degrees clockwise from north")->required()->check(CLI::Range(-360.0, 360.0));
  sub->add_option("--mag-inclination", a.mag_inclination, "Inclination of the magnetisation, degrees (default: the field's)")->check(CLI::Range(-90.0, 90.0));
  sub->add_option("--mag-declination", a.mag_declination, "Declination of the magnetisation, degrees (default: the field's)")->check(CLI::Range(-360.0, 360.0));
}

// Shared by rtp and pseudo-gravity, the two filters that pass their arguments through
// stabilisation_of.
void add_reduction_options(CLI::App* s, FilterArgs& a) {
  add_field_options(s, a);
  auto* on = s->add_flag("--stabilise,--stabilize", a.stabilise,
                         "Stabilised reduction: the Wiener estimate of the pole field from the noise floor and signal of the grid's own "
                         "spectrum (Pawlowski and Hansen 1990); the default when the field or magnetisation inclination is below 20 degrees");
  auto* off = s->add_flag("--no-stabilise,--no-stabilize", a.no_stabilise,
                          "Exact reduction even below 20 degrees (warns: it amplifies noise up to 1/(sin I sin Im) times)");
  // Giving both flags is a parse error, so stabilisation_of never has to rank one above the other.
  on->excludes(off);
}

// Copies a magnetisation angle only when the user gave one; otherwise the member keeps the default
// of MagneticDirections. Each angle is tested by itself, so --mag-inclination may be given without
// --mag-declination.
devarev::MagneticDirections directions_of(const FilterArgs& a) {
  devarev::MagneticDirections d;
  d.inclination = a.inclination;
  d.declination = a.declination;
  if (!std::isnan(a.mag_inclination)) d.magnetisation_inclination = a.mag_inclination;
  if (!std::isnan(a.mag_declination)) d.magnetisation_declination = a.mag_declination;
  return d;
}

// Turns two flags into three states: --stabilise gives on, --no-stabilise gives off, and neither
// gives automatic. Only an explicit --stabilise is refused in the space domain; automatic passes
// through to the library. The check runs when the filter's run function is called, so after the
// grid has been read.
devarev::Stabilisation stabilisation_of(const FilterArgs& a) {
  if (a.stabilise && a.domain == "space") throw UsageError("--stabilise needs --domain fft or fft-out-of-core");
  return a.stabilise ? devarev::Stabilisation::on : a.no_stabilise ? devarev::Stabilisation::off : devarev::Stabilisation::automatic;
}

const std::vector<FilterDef>& catalogue() {
  using devarev::Context;
  using devarev::Grid;
  // Static, so the entries keep their addresses until the program ends: the callbacks set up in
  // add_filters hold pointers to them. The order here is the order in which the subcommands are
  // added.
  static const std::vector<FilterDef> defs = {
      {"upward", "Upward continuation by --height map units",
       [](CLI::App* s, FilterArgs& a) { s->add_option("--height", a.height, "Continuation height, map units")->required()->check(kPositive); },
       [](Context& c, const Grid& g, const FilterArgs& a, const Options& o) { return devarev::upward_continuation(c, g, a.height, o); }},
      {"downward", "Downward continuation by --depth map units (amplifies noise)",
       [](CLI::App* s, FilterArgs& a) { s->add_option("--depth", a.depth, "Continuation depth, map units")->required()->check(kPositive); },
       [](Context& c, const Grid& g, const FilterArgs& a, const Options& o) { return devarev::downward_continuation(c, g, a.depth, o); }},
      {"vd", "Vertical derivative (z down) of order --order",
       [](CLI::App* s, FilterArgs& a) {
         s->add_option("--order", a.order, "Order of the derivative (may be fractional)")->capture_default_str()->check(CLI::Range(0.01, 4.0));
         s->add_option("--smoothing", a.smoothing, "Exponent of the sinc smoothing of the response (0: none)")->capture_default_str()->check(CLI::Range(0.0, 10.0));
       },
       [](Context& c, const Grid& g, const FilterArgs& a, const Options& o) {
         return devarev::vertical_derivative(c, g, a.order, a.smoothing, o);
       }},
      {"hd", "Horizontal derivative towards --azimuth (degrees clockwise from north)",
       [](CLI::App* s, FilterArgs& a) {
         // Azimuth 0 is the derivative towards north, 90 towards east and 180 towards south, which
         // is the northward one with its sign changed.
         s->add_option("--azimuth", a.azimuth, "Direction of the derivative, degrees clockwise from north (90: d/dx east)")->capture_default_str()->check(CLI::Range(-360.0, 360.0));
         s->add_option("--order", a.order, "Order of the derivative")->capture_default_str()->check(CLI::Range(0.01, 4.0));
       },
       [](Context& c, const Grid& g, const FilterArgs& a, const Options& o) {
         return devarev::horizontal_derivative(c, g, a.azimuth, a.order, o);
       }},
      {"rtp", "Reduction to the pole (stabilised below 20 degrees of inclination: see --stabilise)", add_reduction_options,
       [](Context& c, const Grid& g, const FilterArgs& a, const Options& o) {
         return devarev::reduction_to_pole(c, g, directions_of(a), stabilisation_of(a), o);
       }},
      {"rte", "Reduction to the equator", add_field_options,
       [](Context& c, const Grid& g, const FilterArgs& a, const Options& o) { return devarev::reduction_to_equator(c, g, directions_of(a), o); }},
      {"pseudo-gravity",
       "Pseudo-gravity: the vertical gravity (mGal) of the bodies that make the total-field anomaly (nT, map units metres), "
       "by Poisson's relation g = G·(ρ/M)/Cm·∫ΔT_pole dz with G = 6.674e-11 m³/(kg s²), Cm = 1e-7 H/m",
       [](CLI::App* s, FilterArgs& a) {
         // Brings in the field angles and both stabilisation flags, which the run function below
         // reads through directions_of and stabilisation_of.
         add_reduction_options(s, a);
         // The factor in the help text follows from the units: G/Cm = 6.674e-11 / 1e-7 = 6.674e-4,
         // times 1e-9 for nT to T, times 1e5 for m/s² to mGal, gives 6.674e-8.
         s->add_option("--density-ratio", a.density_ratio,
                       "Density contrast per unit magnetisation of the sources, kg/m³ per A/m: the output is 6.674e-8 · ratio · ∫ΔT_pole dz mGal")
             ->capture_default_str()->check(kPositive);
       },
       [](Context& c, const Grid& g, const FilterArgs& a, const Options& o) {
         return devarev::pseudo_gravity(c, g, directions_of(a), a.density_ratio, stabilisation_of(a), o);
       }},
      {"vertical-integral", "Vertical integral of order --order",
       [](CLI::App* s, FilterArgs& a) { s->add_option("--order", a.order, "Order of the integral")->capture_default_str()->check(CLI::Range(0.01, 4.0)); },
       [](Context& c, const Grid& g, const FilterArgs& a, const Options& o) { return devarev::vertical_integral(c, g, a.order, o); }},
      {"total-gradient", "Total gradient (analytic signal amplitude): sqrt(dx² + dy² + dz²), per map unit", nullptr,
       [](Context& c, const Grid& g, const FilterArgs&, const Options& o) { return devarev::total_gradient_amplitude(c, g, o); }},
      {"tilt", "Tilt angle atan(dz / |horizontal gradient|), degrees", nullptr,
       [](Context& c, const Grid& g, const FilterArgs&, const Options& o) { return devarev::tilt_angle(c, g, o); }},
      {"theta", "Theta map acos(|horizontal gradient| / total gradient), degrees", nullptr,
       [](Context& c, const Grid& g, const FilterArgs&, const Options& o) { return devarev::theta_map(c, g, o); }},
      {"hgrad", "Magnitude of the horizontal gradient sqrt(dx² + dy²), per map unit", nullptr,
       [](Context& c, const Grid& g, const FilterArgs&, const Options& o) { return devarev::horizontal_gradient_amplitude(c, g, o); }},
      {"strike", "Strike filter: rejects trends within --half-width degrees of --strike",
       [](CLI::App* s, FilterArgs& a) {
         s->add_option("--strike", a.strike, "Strike azimuth to reject, degrees clockwise from north")->required()->check(CLI::Range(-360.0, 360.0));
         // The half-width counts to either side of the strike: --strike 30 with --half-width 10
         // rejects trends from 20 to 40 degrees.
         s->add_option("--half-width", a.half_width, "Half-width of the rejected wedge, degrees (at least 5)")->capture_default_str()->check(CLI::Range(5.0, 90.0));
       },
       [](Context& c, const Grid& g, const FilterArgs& a, const Options& o) { return devarev::strike_filter(c, g, a.strike, a.half_width, o); }},
      {"smooth", "Smoothing (low-pass) or its complement (--high-pass) over --width grid intervals",
       [](CLI::App* s, FilterArgs& a) {
         s->add_option("--width", a.width, "Width of the smoothing, grid intervals (at least 2)")->capture_default_str()->check(CLI::Range(2.0, 10000.0));
         s->add_flag("--high-pass", a.high_pass, "Keep what the smoothing removes");
       },
       [](Context& c, const Grid& g, const FilterArgs& a, const Options& o) { return devarev::smooth(c, g, a.width, a.high_pass, o); }},
      {"fill", "Fill the holes of a grid, whatever their size, by minimum curvature over its valid nodes (which keep their values; --window and --domain do not apply)",
       [](CLI::App* s, FilterArgs& a) {
         s->add_option("--holes", a.holes, "inside: fill the null nodes that lie between the first and last valid node of both their row and their column, the others stay null; all: fill every null node")
             ->capture_default_str()->check(CLI::IsMember({"inside", "all"}));
       },
       [](Context& c, const Grid& g, const FilterArgs& a, const Options& o) {
         // IsMember lets only "inside" and "all" through, so the second branch means "all" and not
         // an unknown word.
         return devarev::fill_holes(c, g, a.holes == "inside" ? devarev::Holes::inside : devarev::Holes::all, o);
       },
       true},
      {"residual", "Residual: the field less its continuation to --level, by a series of --terms terms",
       [](CLI::App* s, FilterArgs& a) {
         s->add_option("--level", a.level, "Continuation level, map units")->required();
         // Both checks must pass: 3 is accepted, while 2.5 and 21 are refused. The cast in the run
         // function relies on this, as it would otherwise drop a fraction without a word.
         s->add_option("--terms", a.terms, "Terms of the series, a whole number from 0 to 20")->capture_default_str()->check(CLI::Range(0.0, 20.0) & kWholeNumber);
       },
       [](Context& c, const Grid& g, const FilterArgs& a, const Options& o) {
         return devarev::residual(c, g, a.level, static_cast<std::int32_t>(a.terms), o);
       }},
      {"layer", "Field of a layer from --top to --top + --thickness (--kind magnetic or gravity)",
       [](CLI::App* s, FilterArgs& a) {
         s->add_option("--top", a.top, "Depth of the layer's top, map units")->required()->check(kNonNegative);
         s->add_option("--thickness", a.thickness, "Thickness of the layer, map units")->required()->check(kPositive);
         s->add_option("--kind", a.kind, "magnetic or gravity")->capture_default_str()->check(CLI::IsMember({"magnetic", "gravity"}));
       },
       [](Context& c, const Grid& g, const FilterArgs& a, const Options& o) {
         return devarev::layer(c, g, a.top, a.thickness, a.kind == "gravity" ? devarev::LayerKind::gravity : devarev::LayerKind::magnetic, o);
       }},
  };
  return defs;
}

// Everything that can be judged from the arguments alone is checked before read_any_grid, so a
// mistyped option fails before a large grid is loaded. Checks that need the grid itself follow the
// read.
void run_filter(const FilterDef& def, const FilterArgs& a) {
  const GridFormat format = grid_format_for(a.output, a.format);
  check_region(a.region);
  // The converted text is dropped here; write_any_grid gets a.crs itself once the filter has run.
  if (!a.crs.empty()) crs_to_wkt(a.crs);
  const devarev::Domain domain = domain_of(a.domain);
  // An odd window has a node at its centre: 3, 5 and 7 pass, 1 and 4 do not. The test applies
  // whatever the domain.
  if (a.window < 3 || a.window % 2 == 0) throw UsageError("--window must be an odd number of at least 3");
  if (domain == devarev::Domain::space && space_domain_refusal(def.name))
    throw UsageError(std::string(def.name) + " is available with --domain fft or fft-out-of-core only: " + space_domain_refusal(def.name));
  const Options options = filter_options(a);
  GridData g = read_any_grid(a.input);
  require_square_cells(g, a.input);
  check_input(g, a);
  Progress::global().stage(def.whole_grid_only ? "minimum-curvature fill of " + a.input : std::string(def.name) + " of " + a.input);
  // The whole input grid goes through the filter, and the result comes back as GridData for
  // cropping and writing.
  GridData out = from_engine(run_engine(a, [&](devarev::Context& c) { return def.run(c, to_engine(g), a, options); }));
  Progress::global().done();
  // Cropping comes after the filter, so nodes outside the region still contribute to the values
  // near its edges. Cropping the input first would change those values.
  crop_to_region(out, a.region);
  write_any_grid(a.output, out, format, a.crs);
  print_output_name(a.output);
}

}  // namespace

void add_filters(CLI::App& app) {
  auto* filter = app.add_subcommand("filter", "Potential-field grid transforms (continuation, derivatives, RTP, ...)");
  // Exactly one filter must be named; a bare "filter" is a parse error.
  filter->require_subcommand(1);
  for (const FilterDef& def : catalogue()) {
    // Each subcommand has its own arguments, so filters that share a field such as order cannot
    // disturb one another. The options are bound to members of this object, and the callback's
    // copy of the shared pointer keeps it alive until parsing, long after this function has
    // returned.
    auto a = std::make_shared<FilterArgs>();
    auto* sub = filter->add_subcommand(def.name, def.help);
    add_common(sub, *a, true);
    if (def.options) def.options(sub, *a);
    // The callback copies this pointer, which stays valid because it points into the static
    // catalogue and not at a loop copy.
    const FilterDef* d = &def;
    sub->callback([a, d] { run_filter(*d, *a); });
  }
  add_stack_filters(filter);
  add_table_filters(filter);
  // Added to the application and not to filter, so euler is a command of its own beside filter.
  add_euler(app);
}

}  // namespace devarev::cli
