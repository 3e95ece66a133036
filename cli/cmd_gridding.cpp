// grid minc|triangulate|spline: points in (CSV, XYZ text or the binary point file), grid out.
// Each method is the library's gridding function on the points in memory, in map coordinates.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "commands.h"
#include "common.h"
#include "validators.h"
#include "grid_store.h"
#include "points.h"

// Each method is built in once its job is part of the library (cli/CMakeLists.txt defines the macros).
#include "devarev/gridding.h"
#include "devarev/status.h"
#include "engine.h"

namespace devarev::cli {
namespace {

// What every gridding method shares: the points, the grid area and the output.
struct GridJobArgs {
  std::string input, output, format, crs, transform = "none";
  PointOptions points;
  std::vector<double> region;   // xmin,xmax,ymin,ymax
  std::vector<double> spacing;  // dx[,dy]
  std::vector<int> size;        // nx,ny: the spacing from the area instead
  int row_order = 1;
  double max_distance = 0;      // null nodes farther than this from every data point (0: off)
};

devarev::ValueTransform transform_of(const std::string& name) {
  if (name == "none") return devarev::ValueTransform::none;
  if (name == "log") return devarev::ValueTransform::log;
  if (name == "signed-log") return devarev::ValueTransform::signed_log;
  throw UsageError("--transform must be none, log or signed-log");
}

// The points of a gridding job in memory and the nodes to grid.
struct PreparedPoints {
  EnginePoints points;
  devarev::GridGeometry area;
  std::int64_t count = 0;   // points with a value
  std::string value_name;   // header name of the value column
};

PreparedPoints prepare_points(const GridJobArgs& a, const std::string& input) {
  if (a.spacing.empty() == a.size.empty()) throw UsageError("give either --spacing or --size");
  if (!a.spacing.empty() && a.spacing.size() > 2) throw UsageError("--spacing takes DX or DX,DY");
  if (!a.spacing.empty() && (!(a.spacing[0] > 0) || !(a.spacing.back() > 0))) throw UsageError("--spacing must be positive");
  if (!a.size.empty() && (a.size.size() != 2 || a.size[0] < 2 || a.size[1] < 2))
    throw UsageError("--size takes NX,NY, each at least 2");
  if (!a.region.empty() && (!(a.region[1] > a.region[0]) || !(a.region[3] > a.region[2])))
    throw UsageError("--region must be xmin,xmax,ymin,ymax with xmin < xmax and ymin < ymax");
  Progress::global().stage("reading " + a.input);
  // Two passes: the extent first, so that a grid area the points cannot fill is refused before they
  // are held in memory, then the points themselves (x, y, z in float64: 24 bytes a point).
  PreparedPoints p;
  const PointScan scan = scan_points(input, a.points);
  const Extent e = scan.extent;
  if (e.count == 0) throw JobError(a.input + ": no point with a value (" + scan.description + ")");
  p.count = e.count;
  p.value_name = scan.value_name;
  const double xmin = a.region.empty() ? e.xmin : a.region[0], xmax = a.region.empty() ? e.xmax : a.region[1];
  const double ymin = a.region.empty() ? e.ymin : a.region[2], ymax = a.region.empty() ? e.ymax : a.region[3];
  // --size NX,NY puts the first and last nodes on the area's edges.
  if (!a.size.empty() && (!(xmax > xmin) || !(ymax > ymin)))
    throw UsageError("the points lie on one line, so --size cannot set a spacing; give --spacing or --region");
  const double dx = a.size.empty() ? a.spacing[0] : (xmax - xmin) / (a.size[0] - 1);
  const double dy = a.size.empty() ? a.spacing.back() : (ymax - ymin) / (a.size[1] - 1);
  const double nx = std::floor((xmax - xmin) / dx + 0.5) + 1, ny = std::floor((ymax - ymin) / dy + 0.5) + 1;
  if (nx < 2 || ny < 2) throw UsageError("the grid area holds fewer than two nodes along x or y; give a smaller --spacing");
  if (nx * ny > 1.0e9) throw UsageError("the grid would have more than 1e9 nodes; give a larger --spacing");
  // The jobs compute in single precision; the API takes the coordinates relative to the area's first
  // node in double precision first, so that map coordinates of millions of metres keep their digits.
  p.area.nx = static_cast<std::int32_t>(nx);
  p.area.ny = static_cast<std::int32_t>(ny);
  p.area.x0 = xmin;
  p.area.y0 = ymin;
  // The jobs grid at the single-precision spacing, so the output's nodes are placed with it.
  p.area.dx = static_cast<float>(dx);
  p.area.dy = static_cast<float>(dy);
  const float null_value = a.points.null_value;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const auto records = static_cast<std::size_t>(scan.records);
  p.points.x.reserve(records);
  p.points.y.reserve(records);
  p.points.z.reserve(records);
  scan_points(
      input, a.points,
      [&](double x, double y, float z) {
        if (p.points.x.size() == records) throw JobError(a.input + ": the file changed while it was read");
        p.points.x.push_back(x);
        p.points.y.push_back(y);
        p.points.z.push_back(z == null_value ? nan : static_cast<double>(z));  // a missing measurement is skipped
      },
      false);
  Progress::global().done();
  return p;
}

// A warning on stderr when more than half of a gridded output (`nulls` of its nodes null) holds no value.
void warn_when_mostly_null(const GridData& g, std::int64_t nulls) {
  const std::int64_t total = static_cast<std::int64_t>(g.values.size());
  if (2 * nulls <= total) return;
  std::fprintf(stderr, "devarev: warning: %lld of the %lld output nodes (%.1f %%) are null\n", static_cast<long long>(nulls),
               static_cast<long long>(total), 100.0 * static_cast<double>(nulls) / static_cast<double>(total));
}

// A refusal of the gridding functions in the command's words: they name their options as the command
// does, without the dashes ("radius must be 0 or from ...").
std::string in_option_words(const std::string& message) {
  static const std::pair<const char*, const char*> kWords[] = {
      {"radius", "--radius"},   {"angle", "--angle"}, {"coverage", "--coverage"}, {"max_iterations", "--iterations"},
      {"tolerance", "--tolerance"}, {"sigma", "--sigma"}, {"sweeps", "--sweeps"},   {"omega", "--omega"},
      {"max_distance", "--max-distance"}};
  for (const auto& [api, option] : kWords)
    if (message.rfind(std::string(api) + " ", 0) == 0) return option + message.substr(std::strlen(api));
  return message;
}

// One method of the API: grids the points over the area (map units) and throws devarev::Error on failure.
using GriddingJob =
    std::function<devarev::Grid(devarev::Context&, const PreparedPoints&, devarev::ValueTransform, double max_distance)>;
// The sentence for a failed job of the method, by its status, in the command's words.
using FailureText = std::function<std::string(std::int32_t status)>;

// Runs one method on the points of the input and writes the grid to the user's file in the asked format.
void run_gridding(const GridJobArgs& a, const std::string& method, const GriddingJob& job, const FailureText& failure) {
  const GridFormat format = grid_format_for(a.output, a.format);
  const devarev::ValueTransform transform = transform_of(a.transform);
  if (!a.crs.empty()) crs_to_wkt(a.crs);
  std::string input = a.input;
  EngineJob engine;
  if (is_stdio(input))  // a point file is read as a file: standard input is copied into the context's folder
    input = spool_standard_input((engine.context().scratch_dir() / "standard-input.txt").string());
  PreparedPoints points = prepare_points(a, input);
  Progress::global().stage(method + " gridding of " + std::to_string(points.count) + " points on " +
                           std::to_string(points.area.nx) + " x " + std::to_string(points.area.ny) + " nodes");
  devarev::Grid result;
  try {
    result = job(engine.context(), points, transform, a.max_distance);
  } catch (const devarev::Error& e) {
    if (e.status() == -996) throw UsageError(in_option_words(e.what()));
    throw JobError(failure(e.status()), e.status());
  }
  Progress::global().done();
  std::int64_t nulls = 0;
  const std::int32_t threads = engine.context().threads();
  GridData g = from_engine(std::move(result), threads > 0 ? threads : static_cast<std::int32_t>(std::thread::hardware_concurrency()), &nulls);
  warn_when_mostly_null(g, nulls);
  g.long_name = points.value_name;
  g.units.clear();
  write_any_grid(a.output, g, format, a.crs, a.row_order);
  print_output_name(a.output);
}

[[maybe_unused]] void add_common_options(CLI::App* sub, GridJobArgs& a) {
  sub->add_option("points", a.input, "Point file: CSV or whitespace-separated text (.csv, .txt, .xyz; - for standard input), or binary records (.pnt, .bin, .dat)")
      ->required();
  sub->add_option("-o,--output", a.output, "Output grid file (.grd native, .tif GeoTIFF, .nc netCDF, .xyz ASCII; - for XYZ on standard output)")->required();
  sub->add_option("--spacing", a.spacing, "Node spacing DX or DX,DY, map units (or give --size)")->delimiter(',')->expected(1, 2);
  sub->add_option("--size", a.size, "Node counts NX,NY over the grid area instead of --spacing (first and last nodes on its edges)")
      ->delimiter(',')->expected(2)->check(CLI::Range(2, 1000000));
  sub->add_option("--region", a.region, "Grid area xmin,xmax,ymin,ymax of the first and last nodes, map units (default: the points' extent)")
      ->delimiter(',')->expected(4);
  sub->add_option("--x", a.points.x, "Column of x (header name or number from 1; default: x/easting/lon or column 1)");
  sub->add_option("--y", a.points.y, "Column of y (default: y/northing/lat or column 2)");
  sub->add_option("--z", a.points.z, "Column of the value to grid (default: z/value or column 3)");
  sub->add_option("--points-format", a.points.format, "text or binary (default: from the extension)")
      ->check(CLI::IsMember({"text", "binary"}));
  sub->add_option("--channels", a.points.channels, "Binary point files: channels per record")
      ->capture_default_str()->check(CLI::Range(1, 256));
  sub->add_option("--channel", a.points.channel, "Binary point files: channel to grid, from 1")
      ->capture_default_str()->check(CLI::Range(1, 256));
  sub->add_option("--null", a.points.null_value, "Value that marks a missing measurement")->capture_default_str();
  sub->add_option("--transform", a.transform, "Value transform before gridding, undone on output: none, log, signed-log")
      ->capture_default_str()->check(CLI::IsMember({"none", "log", "signed-log"}));
  sub->add_option("--row-order", a.row_order, "Row order of a native output: 1 smallest y first, -2 largest y first")
      ->capture_default_str()->check(CLI::IsMember({1, -2}));
  sub->add_option("--format", a.format, "Output format instead of the extension's: grd, tif, nc or xyz (needed for any other extension)");
  sub->add_option("--crs", a.crs, "Coordinate reference system of the points, written into GeoTIFF/netCDF (e.g. EPSG:32633)");
  add_grid_output_options(sub);
  sub->add_option("--max-distance", a.max_distance,
                  "Null every output node farther than this from its nearest data point, map units (Euclidean distance; 0: off)")
      ->capture_default_str()->check(kNonNegative);
}

void add_triangulate(CLI::App* grid) {
  auto a = std::make_shared<GridJobArgs>();
  auto* sub = grid->add_subcommand("triangulate", "Linear interpolation on the Delaunay triangulation of the points; nodes outside their hull are null");
  add_common_options(sub, *a);
  sub->callback([a] {
    run_gridding(
        *a, "triangulation",
        [](devarev::Context& context, const PreparedPoints& p, devarev::ValueTransform transform, double max_distance) {
          devarev::TriangulationOptions options;
          options.transform = transform;
          options.max_distance = max_distance;
          return devarev::triangulate(context, p.points.view(), p.area, options);
        },
        [a](std::int32_t status) { return describe(Job::triangulation, status, {{"input", a->input}, {"output", a->output}}); });
  });
}

// One sentence per status of the minimum-curvature job.
std::string minc_failure(std::int32_t status, const GridJobArgs& a) {
  return describe(Job::minimum_curvature, status,
                  {{"input", a.input}, {"output", a.output}, {"spacing", "--spacing"}, {"region", "--region"},
                   {"angle", "--angle"}});
}

// Threads of the converged mode for --threads 0: every hardware thread. The strips of rows of a
// sweep are claimed by whichever thread is free, so a thread the system leaves waiting holds up the
// others only while it holds one: at a load of 5 on 15 hardware threads, 10^6 points onto
// 4000 × 4000 took 0.55 s with fifteen threads and 1.8 s with one.
std::int32_t all_hardware_threads() { return static_cast<std::int32_t>(std::max(1u, std::thread::hardware_concurrency())); }

void add_minc(CLI::App* grid) {
  auto a = std::make_shared<GridJobArgs>();
  auto radius = std::make_shared<float>(0.0f);
  auto angle = std::make_shared<float>(0.0f);
  auto iterations = std::make_shared<int>(512);
  auto literal = std::make_shared<bool>(false);
  auto tolerance = std::make_shared<double>(devarev::MinimumCurvatureOptions{}.tolerance);
  auto threads = std::make_shared<int>(0);
  auto* sub = grid->add_subcommand("minc",
                                   "Minimum-curvature gridding; by default solved to convergence on a coarse-to-fine sequence of "
                                   "grids, with --literal on overlapping blocks as the MINC entry point does");
  add_common_options(sub, *a);
  sub->add_option("--radius", *radius,
                  "Search-radius mask of the job, not a distance: with H = round(R / DX) nodes, data nodes with no other "
                  "one in their (2H+1)-node square window are dropped, nodes whose window holds a data node are kept, and "
                  "the result is trimmed to a smoothed outline of the data (a single line keeps about one node either "
                  "side). From DX/2 up to the grid's width and height; 0: no mask. For a distance use --max-distance")
      ->capture_default_str()->check(kNonNegative);
  sub->add_option("--angle", *angle, "Rotation of the data frame against the grid, degrees; it folds to -45..45, and must fold to 0 or to 2 or more in magnitude (the job grids smaller angles unrotated)")
      ->capture_default_str()->check(CLI::Range(-3600.0, 3600.0));
  sub->add_option("--iterations", *iterations,
                  "Largest number of sweeps, 32 to 100000: per grid of the converged mode (default 2000, more for a "
                  "small grid), per block with --literal (default 512)")
      ->check(CLI::Range(32, 100000));
  auto* literal_flag = sub->add_flag(
      "--literal", *literal,
      "Solve on overlapping blocks with the entry point's stopping rules (stagnation after 5 sweeps, divergence, a "
      "regional surface of 30 sweeps), which stop before the long wavelengths of data gaps settle; the results equal "
      "the MINC entry point's. Default: converged mode, the whole grid relaxed to --tolerance on grids of spacing "
      "2^k..2, 1 nodes, each node constrained by its nearest point; --iterations then caps the sweeps per grid");
  sub->add_option("--tolerance", *tolerance,
                  "Converged mode: largest change of a sweep at which a grid is taken as converged, as a fraction of the "
                  "RMS of the data about their least-squares plane")
      ->capture_default_str()->check(CLI::Range(1.0e-9, 1.0e-1))->excludes(literal_flag);
  sub->add_option("--threads", *threads,
                  "Converged mode: threads, 0 to 1024 (0: every hardware thread), in place of the command's --threads; "
                  "the grid is the same byte for byte for any number")
      ->capture_default_str()->check(CLI::Range(0, 1024))->excludes(literal_flag);
  sub->callback([a, radius, angle, iterations, literal, tolerance, threads, sub] {
    const bool capped_by_user = sub->count("--iterations") > 0;
    run_gridding(
        *a, "minimum-curvature",
        [&](devarev::Context& context, const PreparedPoints& p, devarev::ValueTransform transform, double max_distance) {
          devarev::MinimumCurvatureOptions options;
          options.radius = *radius;
          options.angle = *angle;
          options.converged = !*literal;
          options.tolerance = *tolerance;
          options.max_iterations = capped_by_user ? *iterations : 0;
          options.transform = transform;
          options.max_distance = max_distance;
          if (sub->count("--threads") > 0) context.set_threads(*threads > 0 ? *threads : all_hardware_threads());
          // The coarser grids only give start surfaces; the output grid must reach the tolerance.
          options.not_converged = [](std::int32_t sweeps, double last_change, double tolerance) {
            std::fprintf(stderr,
                         "devarev: warning: the minimum-curvature iteration stopped at %d sweeps before the tolerance "
                         "(last change %g, tolerance %g); raise --iterations\n",
                         static_cast<int>(sweeps), last_change, tolerance);
          };
          return devarev::minimum_curvature(context, p.points.view(), p.area, options);
        },
        [a](std::int32_t status) { return minc_failure(status, *a); });
  });
}

void add_spline(CLI::App* grid) {
  auto a = std::make_shared<GridJobArgs>();
  auto coverage = std::make_shared<float>(0.0f);
  auto out_spacing = std::make_shared<std::vector<double>>();
  auto options = std::make_shared<devarev::SplineOptions>();
  auto* sub = grid->add_subcommand("spline", "Multilevel smoothing spline with a data-coverage mask; output may be finer than the lattice");
  add_common_options(sub, *a);
  sub->add_option("--coverage", *coverage,
                  "Data-coverage mask of the job, not a distance: with RX = trunc(C / DX) and RY = trunc(C / DY) nodes, "
                  "data nodes are joined to data nodes within RY rows and a wedge of RX columns, gaps of up to RX (RY) "
                  "nodes along rows (columns) are filled, parts one node thin are removed and the rest is widened by a "
                  "quarter; survey lines farther apart than C leave nothing. At least the larger spacing; 0: no mask. "
                  "For a distance use --max-distance")
      ->capture_default_str()->check(kNonNegative);
  sub->add_option("--out-spacing", *out_spacing, "Output spacing DXO or DXO,DYO: --spacing divided by a whole number (default: --spacing)")
      ->delimiter(',')->expected(1, 2)->check(kPositive);
  sub->add_option("--sigma", options->sigma, "Data error, in the units of the value")->capture_default_str()->check(kPositive);
  sub->add_option("--sweeps", options->sweeps, "Relaxation sweeps per level")->capture_default_str()->check(CLI::Range(1, 100000));
  sub->add_option("--omega", options->omega, "Over-relaxation factor")->capture_default_str()->check(CLI::Range(0.01, 2.0));
  sub->add_option("--weight", options->weight, "Multiplier of the smoothing weight")->capture_default_str()->check(kPositive);
  sub->callback([a, coverage, out_spacing, options] {
    run_gridding(
        *a, "spline",
        [&](devarev::Context& context, const PreparedPoints& p, devarev::ValueTransform transform, double max_distance) {
          // An output spacing above the lattice's, or not a whole fraction of it, in the command's words.
          const float dx = static_cast<float>(p.area.dx), dy = static_cast<float>(p.area.dy);
          for (std::size_t k = 0; k < 2 && !out_spacing->empty(); ++k) {
            const double out = k < out_spacing->size() ? (*out_spacing)[k] : out_spacing->back();
            const double lattice = k == 0 ? dx : dy, ratio = lattice / out;
            if (ratio < 1.0 - 1e-6 || std::fabs(ratio - std::round(ratio)) > 1e-4 * ratio)
              throw UsageError("--out-spacing must be --spacing divided by a whole number (" + float_text(static_cast<float>(lattice)) +
                               ", " + float_text(static_cast<float>(lattice / 2)) + ", " +
                               float_text(static_cast<float>(lattice / 3)) + ", ...)");
          }
          devarev::SplineOptions o = *options;
          o.coverage = *coverage;
          o.out_spacing_x = out_spacing->empty() ? 0.0 : static_cast<float>((*out_spacing)[0]);
          o.out_spacing_y = out_spacing->empty() ? 0.0 : static_cast<float>(out_spacing->back());
          o.transform = transform;
          o.max_distance = max_distance;
          return devarev::smoothing_spline(context, p.points.view(), p.area, o);
        },
        [a](std::int32_t status) { return describe(Job::spline, status, {{"input", a->input}, {"output", a->output}}); });
  });
}

}  // namespace

void add_gridding(CLI::App& app) {
  auto* grid = app.add_subcommand("grid", "Grid scattered points: minc, triangulate or spline");
  grid->require_subcommand(1);
  add_minc(grid);
  add_triangulate(grid);
  add_spline(grid);
}

}  // namespace devarev::cli
