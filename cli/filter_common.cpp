// Pieces shared by the filter subcommands: their options in the API's terms, the warnings of the
// library's filters in the command's words, and the options and names they share.
#include "filter_common.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "commands.h"
#include "devarev/status.h"
#include "validators.h"

namespace devarev::cli {

// The largest operator the command's default picks in space; a wider need is told to use fft.
constexpr int kLargestSpaceWindow = 101;

// An unknown name throws instead of falling back on a default domain, which also covers a name
// that did not pass the option check in add_common.
devarev::Domain domain_of(const std::string& name) {
  if (name == "fft") return devarev::Domain::wavenumber;
  if (name == "fft-out-of-core") return devarev::Domain::wavenumber_out_of_core;
  if (name == "space") return devarev::Domain::space;
  throw UsageError("--domain must be fft, fft-out-of-core or space");
}

devarev::FilterOptions filter_options(const FilterArgs& a) {
  devarev::FilterOptions o;
  o.domain = domain_of(a.domain);
  // The option's count tells a typed --window 9 from the default 9. A null pointer, when
  // add_common did not register the option, counts as not given.
  const bool given = a.window_option != nullptr && a.window_option->count() > 0;
  // In space, 0 leaves the operator's size to the library. The fft domains get a.window either
  // way, as their edge margin, so the default 9 applies there.
  o.window = o.domain == devarev::Domain::space && !given ? 0 : a.window;
  // Any text other than add or drop means automatic, including the untouched default of a filter
  // registered without --trend.
  o.trend = a.trend == "add" ? devarev::Trend::add : a.trend == "drop" ? devarev::Trend::drop : devarev::Trend::automatic;
  const bool space = o.domain == devarev::Domain::space;
  // The flag is captured by value because the callback is called after this function has returned.
  // The meaning of first, second and third depends on the warning's kind.
  o.warning = [space](const devarev::FilterWarning& w) {
    using Kind = devarev::FilterWarning::Kind;
    switch (w.kind) {
      case Kind::narrow_window: {
        const int window = static_cast<int>(w.first), needed = static_cast<int>(w.second);
        // A needed size of 75 gives the advice "give --window 75"; 141 is above the 101 that
        // --window accepts, so the advice becomes the fft domain.
        const std::string advice = needed <= kLargestSpaceWindow
                                       ? "give --window " + std::to_string(needed)
                                       : "that is more than the largest --window (" + std::to_string(kLargestSpaceWindow) +
                                             "): use --domain fft";
        std::fprintf(stderr,
                     "devarev: warning: the sources look about %.0f map units deep; a space-domain operator of %d nodes "
                     "truncates their anomalies (results within about 5 %% need %d nodes; %s)\n",
                     w.third, window, needed, advice.c_str());
        break;
      }
      case Kind::unstabilised_reduction:
        std::fprintf(stderr,
                     "devarev: warning: the reduction at an inclination of %g degrees without stabilisation amplifies "
                     "components across the declination up to %.0f times (give --stabilise%s)\n",
                     w.first, w.second, space ? " with --domain fft" : "");
        break;
      case Kind::fill_not_converged:
        std::fprintf(stderr, "devarev: warning: the fill stopped after %lld sweeps before its tolerance\n",
                     static_cast<long long>(w.first));
        break;
      // A kind without wording here is still shown, in the library's own words.
      default: std::fprintf(stderr, "devarev: warning: %s\n", w.message.c_str());
    }
  };
  return o;
}

void check_input(const GridData& g, const FilterArgs& a) {
  require_valid_nodes(g, a.input);
  require_map_units(g, a.input, a.allow_degrees);
}

// run_engine uses this text for library errors other than status -996, which it passes on
// unchanged. The pairs supply this job's file names and the command's option names for the
// sentence.
std::string transform_failure(std::int32_t status, const FilterArgs& a) {
  return describe(Job::transform, status,
                  {{"input", a.input}, {"output", a.output}, {"window", "--window"}, {"order", "--order"},
                   {"fft-or-space", "--domain fft or space"}, {"fft-out-of-core", "--domain fft-out-of-core"},
                   {"fft", "fft"}, {"domain-fft", "--domain fft"}});
}

void require_square_cells(const GridData& g, const std::string& name) {
  // The tolerance is relative to the larger spacing: at 50 map units, a difference of 0.00001
  // passes and 0.001 is refused.
  if (std::fabs(g.dx - g.dy) > 1e-6 * std::max(g.dx, g.dy))
    throw UsageError(name + ": filters need square cells (dx = dy); resample the grid first");
}

std::string with_suffix(const std::string& path, const std::string& suffix) {
  auto dot = path.find_last_of('.');
  auto slash = path.find_last_of('/');
  // A dot before the last slash belongs to a folder, so "run.2/grid" with suffix "dx" becomes
  // "run.2/grid_dx" and not "run_dx.2/grid".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + "_" + suffix;
  return path.substr(0, dot) + "_" + suffix + path.substr(dot);
}

// Standard output has no extension to go by, so it is tested first. The extension comes back in
// lower case, so "T.CSV" counts too.
bool is_csv_table(const std::string& path) { return is_stdio(path) || extension_of(path) == "csv"; }

void add_degrees_flag(CLI::App* sub, bool& allow) {
  sub->add_flag("--allow-degrees", allow,
                "Accept a grid whose CRS is geographic: its spacing, and every distance given, are then degrees");
}

// The options write into `a` when the command line is parsed, so it must outlive the parsing and
// stay at the same address.
void add_common(CLI::App* sub, FilterArgs& a, bool with_trend) {
  sub->add_option("grid", a.input, "Input grid (native, GeoTIFF, netCDF, XYZ)")->required();
  sub->add_option("-o,--output", a.output, "Output grid (.grd, .tif, .nc, .xyz; - for XYZ on standard output)")->required();
  sub->add_option("--domain", a.domain, "fft (spectrum in memory), fft-out-of-core (spectrum on scratch files) or space (convolution)")
      ->capture_default_str()->check(CLI::IsMember({"fft", "fft-out-of-core", "space"}));
  // The option is kept for filter_options, which asks after parsing whether it was given. Its
  // default is told in the help text because it depends on the domain.
  a.window_option = sub->add_option("--window", a.window,
                                    "Window size in nodes, odd: the edge margin of the fft domains (default 9); the operator side "
                                    "in space (default: about ten source depths, from the grid's power spectrum, up to 101)")
                       ->check(CLI::Range(3, 101));
  if (with_trend)
    sub->add_option("--trend", a.trend, "Add the edge plane removed before filtering back to the result: auto, add or drop")
        ->capture_default_str()->check(CLI::IsMember({"auto", "add", "drop"}));
  sub->add_option("--format", a.format, "Output format instead of the extension's: grd, tif, nc or xyz (needed for any other extension)");
  sub->add_option("--crs", a.crs, "Coordinate reference system written into GeoTIFF/netCDF");
  // Exactly four numbers are taken, split at commas, as in --region 0,1000,0,500.
  sub->add_option("--region", a.region, "Crop the output to xmin,xmax,ymin,ymax, map units (the filter sees the whole grid)")
      ->delimiter(',')->expected(4);
  add_grid_output_options(sub);
  add_degrees_flag(sub, a.allow_degrees);
}

}  // namespace devarev::cli
