// plot: a map of a grid, with contours and Euler solutions, as PNG, PDF or SVG.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "colour_maps.h"
#include "commands.h"
#include "common.h"
#include "grid_store.h"
#include "picture.h"
#include "points.h"
#include "validators.h"

namespace devarev::cli {
namespace {

// Turns the arguments of one subcommand into a drawn map file. The registration function binds
// each option to a shared argument struct, and its callback hands a copy to the run step once
// parsing is over. That step moves the list options into the plot options, rejects bad
// combinations and names, then reads and crops the grid, loads any Euler solutions and calls the
// drawing code. Solutions come from a table whose header is read first, to choose which column
// gives the depth.
struct PlotArgs {
  std::string input, output, euler;
  PlotOptions options;
  // Empty means the option was not given; otherwise the parser has filled in two values, or four
  // for region.
  std::vector<double> range, depth_range, region;
  bool no_bar = false;
};

// The names of a CSV's header line, lower case.
std::vector<std::string> header_names(const std::string& path) {
  const std::string text = read_text_file(path);
  std::vector<std::string> names;
  std::string name;
  // A UTF-8 byte order mark would otherwise stick to the first name and keep it from matching.
  std::size_t k = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  for (; k < text.size() && text[k] != '\n' && text[k] != '\r'; ++k) {
    const char c = text[k];
    if (c == ',' || c == ' ' || c == '\t' || c == ';') {
      if (!name.empty()) names.push_back(to_lower(name));
      name.clear();
    } else if (c != '"') {
      name += c;
    }
  }
  // The last name has no separator after it to push it.
  if (!name.empty()) names.push_back(to_lower(name));
  return names;
}

// Euler solutions from the CSV of euler (x, y, z, depth, fit), or any table with x, y and depth (or z,
// the level, negative below the reference); a table without fit passes every --max-fit.
std::vector<EulerSolution> read_solutions(const std::string& path) {
  const auto names = header_names(path);
  auto has = [&](const char* n) { return std::find(names.begin(), names.end(), n) != names.end(); };
  PointOptions po;
  po.format = "text";
  std::vector<EulerSolution> out;
  // depth wins when both columns exist, as in the table that euler writes, so the sign is flipped
  // only for tables with z alone.
  if (has("depth")) {
    po.z = "depth";
  } else if (has("z")) {
    po.z = "z";
  } else {
    throw JobError(path + ": the Euler table has no depth (or z) column");
  }
  const PointSet depth = read_points(path, po);
  const bool from_z = po.z == "z";
  PointSet fit;
  if (has("fit")) {
    po.z = "fit";
    // The same file is read again with fit in the place of z. The loop below pairs the two sets by
    // index, hence the size check.
    fit = read_points(path, po);
    if (fit.size() != depth.size()) throw JobError(path + ": the fit column has missing values");
  }
  for (std::size_t k = 0; k < depth.size(); ++k) {
    EulerSolution s;
    s.x = depth.x[k];
    s.y = depth.y[k];
    // A level of -120 becomes a depth of 120.
    s.depth = from_z ? -double(depth.z[k]) : double(depth.z[k]);
    s.fit = fit.size() ? double(fit.z[k]) : 0.0;
    // Tests the value as read, before any sign change; written with a negation so that NaN is
    // dropped too.
    if (!(depth.z[k] > kNullThreshold)) continue;
    out.push_back(s);
  }
  return out;
}

void run_plot(PlotArgs a) {
  PlotOptions& o = a.options;
  if (!a.range.empty()) {
    o.has_range = true;
    o.range_lo = a.range[0];
    o.range_hi = a.range[1];
  }
  if (!a.depth_range.empty()) {
    o.has_depth_range = true;
    o.depth_lo = a.depth_range[0];
    o.depth_hi = a.depth_range[1];
  }
  // An infinite max_fit stands for no limit. This test must follow the block above, which sets
  // has_depth_range.
  if (a.euler.empty() && (o.max_fit != std::numeric_limits<double>::infinity() || o.has_depth_range))
    throw UsageError("--max-fit and --depth-range filter the solutions of --euler, which is missing");
  // Checked before the grid is read: a bad name is a usage error whatever the files hold.
  ColourMap::named(o.cmap);
  // The returned map is discarded: the call is made for its exception, and the second argument
  // makes the message name this option instead of --cmap.
  ColourMap::named(o.depth_cmap, "--depth-cmap");
  check_region(a.region);
  GridData g = read_any_grid(a.input);
  crop_to_region(g, a.region);  // the map shows only the region (solutions outside it are dropped)
  if (!a.euler.empty()) o.solutions = read_solutions(a.euler);
  o.colour_bar = !a.no_bar;
  o.source_name = a.input;
  Progress::global().stage("drawing " + a.output);
  PlotSummary s = draw_map(g, o, a.output);
  // Ends the progress line, so that the report below starts on a line of its own.
  Progress::global().done();
  if (!a.euler.empty())
    std::fprintf(stderr, "devarev: %s: %zu solutions, %zu within the map and the filters, %zu drawn (one per cell where they crowd)\n",
                 a.euler.c_str(), o.solutions.size(), s.solutions_kept, s.solutions_drawn);
  // The counts go to standard error, which leaves standard output with just the file name for
  // scripts to capture.
  std::printf("%s\n", a.output.c_str());
}

}  // namespace

void add_plot_tool(CLI::App& app) {
  // The options hold references into this struct and the callback runs after this function has
  // returned; the pointer captured by the callback keeps it alive.
  auto a = std::make_shared<PlotArgs>();
  auto* sub = app.add_subcommand(
      "plot", "Draw a map of a grid (PNG, PDF or SVG): colours, frame with coordinates, title, colour bar, scale bar, north arrow");
  sub->add_option("grid", a->input, "Grid file")->required();
  sub->add_option("-o,--output", a->output, "Map file to write: .png, .pdf or .svg")->required();
  sub->add_option("--cmap", a->options.cmap, "Colour map: " + colour_map_help())->capture_default_str();
  sub->add_flag("--equalize,--equalise", a->options.equalize, "Histogram-equalised colours (rank of each value)");
  sub->add_option("--range", a->range, "Values LOW,HIGH at the ends of the colour map (default: the grid's range; symmetric about 0 for a diverging map)")
      ->expected(2)->delimiter(',');
  sub->add_option("--region", a->region, "Map only the nodes inside xmin,xmax,ymin,ymax, map units (nodes on the edges are kept)")
      ->expected(4)->delimiter(',');
  sub->add_option("--units", a->options.units, "Units of the values for the colour bar (default: the grid's own)");
  sub->add_option("--title", a->options.title, "Title (default: the file name; '-' for none)");
  sub->add_flag("--hillshade", a->options.hillshade, "Shade the colours by a light from the sun");
  sub->add_option("--sun-azimuth", a->options.sun_azimuth, "Sun azimuth, degrees clockwise from north")
      ->capture_default_str()->check(CLI::Range(-360.0, 360.0));
  sub->add_option("--sun-elevation", a->options.sun_elevation, "Sun elevation, degrees above the horizon")
      ->capture_default_str()->check(CLI::Range(1.0, 90.0));
  sub->add_option("--z-factor", a->options.z_factor, "Vertical exaggeration of the shading (0: chosen from the grid)")
      ->capture_default_str()->check(kNonNegative);
  sub->add_option("--contours", a->options.contour_interval, "Contour lines every INTERVAL (levels at multiples of it), labelled")
      ->check(kPositive);
  sub->add_option("--width", a->options.width, "Picture width in pixels (points for PDF and SVG; default 1000)")
      ->check(CLI::Range(200, 20000));
  sub->add_option("--scale", a->options.scale, "Map pixels per grid node instead of --width")->check(CLI::Range(1, 64));
  sub->add_flag("--bare", a->options.bare, "Only the grid's image (with contours and solutions): no frame, titles or legends");
  sub->add_flag("--no-colour-bar,--no-color-bar", a->no_bar, "Leave out the colour bar");
  sub->add_option("--euler", a->euler, "CSV of Euler solutions (as euler writes: x, y, z, depth, fit) drawn as dots coloured by depth")
      ->check(CLI::ExistingFile);
  sub->add_option("--max-fit", a->options.max_fit, "Draw only the solutions whose fit is at most this")->check(kNonNegative);
  sub->add_option("--depth-range", a->depth_range, "Draw only the solutions from depth MIN to MAX, which are also the ends of the depth colours")
      ->expected(2)->delimiter(',');
  sub->add_option("--depth-cmap", a->options.depth_cmap, "Colour map of the solutions' depths (shallow to deep)")->capture_default_str();
  // Looks both options up by name, so it has to come after they are added.
  sub->get_option("--width")->excludes("--scale");
  sub->callback([a] { run_plot(*a); });
}

}  // namespace devarev::cli
