// grid minc|triangulate|spline: points in (CSV, XYZ text or the binary point file), grid out.
// Each method runs the library's own gridding job inside a private work directory.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/context_state.h"
#include "commands.h"
#include "common.h"
#include "validators.h"
#include "grid_store.h"
#include "points.h"
#include "devarev/status.h"

// Each method is built in once its job is part of the library (cli/CMakeLists.txt defines the macros).
#ifdef DEVAREV_HAVE_TRIANGULATE
#include "triangulation/triangulation.h"
#endif
#ifdef DEVAREV_HAVE_MINC
#include "minc/minc.h"
#endif
#ifdef DEVAREV_HAVE_SPLINE
#include "spline/spline.h"
#endif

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

// The grid area in the terms of the gridding jobs: first node, spacing and node counts.
struct GridArea {
  float x0 = 0, y0 = 0, dx = 1, dy = 1;
  std::int32_t nx = 0, ny = 0;
};

std::int32_t transform_code(const std::string& name) {
  if (name == "none") return 0;
  if (name == "log") return 2;
  if (name == "signed-log") return 3;
  throw UsageError("--transform must be none, log or signed-log");
}

// Prepared input of a gridding job: the point file the core reads and the area to grid.
struct PreparedPoints {
  std::string file;  // inside the job directory, or the user's binary file
  std::int32_t channels = 1, channel = 1;
  float null_value = kNull;
  GridArea area;
  double x_offset = 0, y_offset = 0;  // map position of the area's first node
  std::int64_t count = 0;
  std::vector<double> x, y;  // map positions of the data points, kept for --max-distance
  std::string value_name;    // header name of the value column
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
  // Two streaming passes (extent, then the point file), so that memory does not grow with the file.
  PointScan scan = scan_points(input, a.points);
  const Extent e = scan.extent;
  if (e.count == 0) throw JobError(a.input + ": no point with a value (" + scan.description + ")");
  PreparedPoints p;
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
  // The jobs compute in single precision: they grid coordinates relative to the area's first node,
  // so that map coordinates of millions of metres keep their sub-metre digits, and the output gets
  // the map origin back in double precision. A translation changes none of the methods' results.
  p.x_offset = xmin;
  p.y_offset = ymin;
  p.area = {0.0f, 0.0f, static_cast<float>(dx), static_cast<float>(dy), static_cast<std::int32_t>(nx),
            static_cast<std::int32_t>(ny)};
  p.null_value = a.points.null_value;
  p.file = "points.pnt";
  PointSink keep_positions;  // the data positions of --max-distance, as gridded
  if (a.max_distance > 0)
    keep_positions = [&](double x, double y, float z) {
      if (z == a.points.null_value || !std::isfinite(x) || !std::isfinite(y)) return;
      if (a.transform == "log" && !(z > 0)) return;  // not gridded
      p.x.push_back(x);
      p.y.push_back(y);
    };
  write_point_file(p.file, input, a.points, p.x_offset, p.y_offset, keep_positions);
  Progress::global().done();
  return p;
}

// Nulls every node of `g` farther than `d` (map units) from its nearest point: node (i, j) keeps its
// value exactly when (x_i - px)² + (y_j - py)² <= d² for some point, in double precision. Each point
// marks, row by row, the span of nodes within d of it; the spans are summed as differences per row.
void mask_by_distance(GridData& g, const std::vector<double>& px, const std::vector<double>& py, double d) {
  const double d2 = d * d;
  const std::int64_t nx = g.nx, ny = g.ny;
  std::vector<std::int32_t> marks(static_cast<std::size_t>((nx + 1) * ny), 0);
  auto node_x = [&](std::int64_t i) { return g.x0 + static_cast<double>(i - 1) * g.dx; };
  auto node_y = [&](std::int64_t j) { return g.y0 + static_cast<double>(j - 1) * g.dy; };
  auto inside = [&](std::int64_t i, double x, double dy2) {
    const double ex = node_x(i) - x;
    return ex * ex + dy2 <= d2;
  };
  for (std::size_t k = 0; k < px.size(); ++k) {
    const double x = px[k], y = py[k];
    const double jlo = std::max(1.0, std::floor((y - d - g.y0) / g.dy) + 1.0);
    const double jhi = std::min(static_cast<double>(ny), std::ceil((y + d - g.y0) / g.dy) + 1.0);
    for (std::int64_t j = static_cast<std::int64_t>(jlo); j <= static_cast<std::int64_t>(jhi); ++j) {
      const double ey = node_y(j) - y, dy2 = ey * ey;
      if (dy2 > d2) continue;
      const double w = std::sqrt(d2 - dy2);
      // A first guess of the span from the half-width, then settled by the exact test at its ends.
      double lo = std::floor((x - w - g.x0) / g.dx) + 1.0, hi = std::ceil((x + w - g.x0) / g.dx) + 1.0;
      lo = std::clamp(lo, 0.0, static_cast<double>(nx + 1));
      hi = std::clamp(hi, 0.0, static_cast<double>(nx + 1));
      std::int64_t i0 = static_cast<std::int64_t>(lo), i1 = static_cast<std::int64_t>(hi);
      while (i0 <= i1 && (i0 < 1 || !inside(i0, x, dy2))) ++i0;
      while (i1 >= i0 && (i1 > nx || !inside(i1, x, dy2))) --i1;
      if (i0 > i1) continue;
      std::int32_t* row = marks.data() + (j - 1) * (nx + 1);
      row[i0 - 1] += 1;
      row[i1] -= 1;
    }
  }
  for (std::int64_t j = 1; j <= ny; ++j) {
    const std::int32_t* row = marks.data() + (j - 1) * (nx + 1);
    std::int64_t covered = 0;
    for (std::int64_t i = 1; i <= nx; ++i) {
      covered += row[i - 1];
      if (covered == 0) g.at(i, j) = kNull;
    }
  }
}

// A warning on stderr when more than half of a gridded output holds no value.
void warn_when_mostly_null(const GridData& g) {
  std::int64_t nulls = 0;
  for (float v : g.values) nulls += !(v > kNullThreshold);
  const std::int64_t total = static_cast<std::int64_t>(g.values.size());
  if (2 * nulls <= total) return;
  std::fprintf(stderr, "devarev: warning: %lld of the %lld output nodes (%.1f %%) are null\n", static_cast<long long>(nulls),
               static_cast<long long>(total), 100.0 * static_cast<double>(nulls) / static_cast<double>(total));
}

// Runs one method: `job` grids `points.file` into `grid.grd` in the job directory and throws a
// JobError on failure; the grid then goes to the user's file in the asked format.
[[maybe_unused]] void run_gridding(const GridJobArgs& a, const std::string& method,
                  const std::function<void(const PreparedPoints&, std::int32_t ztrans)>& job) {
  const GridFormat format = grid_format_for(a.output, a.format);
  const std::int32_t ztrans = transform_code(a.transform);
  if (!a.crs.empty()) crs_to_wkt(a.crs);
  std::string input = absolute_path(a.input);
  const std::string output = absolute_path(a.output);
  JobDirectory dir;
  if (is_stdio(input)) input = spool_standard_input("standard-input.txt");  // read twice: extent, then points
  PreparedPoints points = prepare_points(a, input);
  Progress::global().stage(method + " gridding of " + std::to_string(points.count) + " points on " +
                           std::to_string(points.area.nx) + " x " + std::to_string(points.area.ny) + " nodes");
  job(points, ztrans);
  Progress::global().done();
  GridData g = read_any_grid("grid.grd");
  g.x0 += points.x_offset;
  g.y0 += points.y_offset;
  if (a.max_distance > 0) mask_by_distance(g, points.x, points.y, a.max_distance);
  warn_when_mostly_null(g);
  g.long_name = points.value_name;
  write_any_grid(output, g, format, a.crs, a.row_order);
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

#ifdef DEVAREV_HAVE_TRIANGULATE
void add_triangulate(CLI::App* grid) {
  auto a = std::make_shared<GridJobArgs>();
  auto* sub = grid->add_subcommand("triangulate", "Linear interpolation on the Delaunay triangulation of the points; nodes outside their hull are null");
  add_common_options(sub, *a);
  sub->callback([a] {
    run_gridding(*a, "triangulation", [a](const PreparedPoints& p, std::int32_t ztrans) {
      triangulation::TriangulateJob job;
      job.output = "grid.grd";
      job.input = p.file;
      job.x0 = p.area.x0;
      job.y0 = p.area.y0;
      job.dx = p.area.dx;
      job.dy = p.area.dy;
      job.nx = p.area.nx;
      job.ny = p.area.ny;
      job.zch = p.channel;
      job.znull = p.null_value;
      job.nch = p.channels;
      job.ztrans = ztrans;
      job.roword = a->row_order;
      job.progress = Progress::global().sink();
      triangulation::TriangulateResult r = triangulation::TRIANGULATE(job, Context::process_default().state().triangulation);
      if (r.status < 0 && r.status != -2)
        throw JobError(describe(Job::triangulation, r.status, {{"input", a->input}, {"output", a->output}}), r.status);
    });
  });
}
#endif

#ifdef DEVAREV_HAVE_MINC
// One sentence per status of the minimum-curvature job, in the command's words.
std::string minc_failure(std::int32_t status, const GridJobArgs& a) {
  return describe(Job::minimum_curvature, status,
                  {{"input", a.input}, {"output", a.output}, {"spacing", "--spacing"}, {"region", "--region"},
                   {"angle", "--angle"}});
}

// The radii that the job uses as given: at least half a cell (else its half window is 0), at most
// the grid's width and height (else it switches the mask off), and, for an unrotated grid, a half
// window whose buffers fit (else the job lowers it).
void check_radius(float radius, const GridArea& area, bool rotated) {
  const float lo = 0.5f * area.dx;
  float hi = std::min(static_cast<float>(area.nx) * area.dx, static_cast<float>(area.ny) * area.dy);
  if (!rotated) {
    std::int64_t h = 0;
    while ((2 * (h + 1) + 3) * (2 * (h + 1) + static_cast<std::int64_t>(area.nx)) <= minc::kWorkCapacity) ++h;
    hi = std::min(hi, (static_cast<float>(h) + 0.49f) * area.dx);
  }
  const minc::HalfWindow hw = minc::half_window(radius / area.dx, area.nx);
  const bool off = static_cast<float>(area.nx) * area.dx < radius || static_cast<float>(area.ny) * area.dy < radius;
  if (off || hw.h < 1 || (!rotated && hw.reduced) || radius > hi)
    throw UsageError("--radius must be 0 or from " + float_text(lo) + " to " + float_text(hi) + " map units for this grid");
}

void add_minc(CLI::App* grid) {
  auto a = std::make_shared<GridJobArgs>();
  auto radius = std::make_shared<float>(0.0f);
  auto angle = std::make_shared<float>(0.0f);
  auto iterations = std::make_shared<int>(512);
  auto literal = std::make_shared<bool>(false);
  auto tolerance = std::make_shared<double>(minc::ConvergedOptions{}.tolerance);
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
  sub->callback([a, radius, angle, iterations, literal, tolerance, sub] {
    const bool capped_by_user = sub->count("--iterations") > 0;
    const float folded = minc::fold_angle(*angle);
    if (folded != 0.0f && std::fabs(folded) < 2.0f)
      throw UsageError("--angle folds to " + float_text(folded) +
                       " degrees; it must fold to 0 or to 2 to 45 degrees in magnitude (the job grids smaller angles unrotated)");
    run_gridding(*a, "minimum-curvature", [&](const PreparedPoints& p, std::int32_t ztrans) {
      if (*radius > 0) check_radius(*radius, p.area, std::fabs(folded) >= 2.0f);
      minc::MincRequest r;
      r.output_name = "grid.grd";
      r.input_name = p.file;
      r.x0 = p.area.x0;
      r.y0 = p.area.y0;
      r.dx = p.area.dx;
      r.dy = p.area.dy;
      r.nx = p.area.nx;
      r.ny = p.area.ny;
      r.radius = *radius;
      r.zch = p.channel;
      r.znull = p.null_value;
      r.nch = p.channels;
      r.ztrans = ztrans;
      r.roword = a->row_order;
      r.angle = *angle;
      r.maxit = *iterations;
      r.progress = Progress::global().sink();
      if (*literal) {
        minc::MincResult result = minc::MINC(r, Context::process_default().state().minc);
        if (result.status < 0) throw JobError(minc_failure(result.status, *a), result.status);
        return;
      }
      minc::ConvergedOptions options;
      options.tolerance = *tolerance;
      options.max_sweeps = capped_by_user ? *iterations : 0;
      minc::ConvergedReport report;
      minc::MincResult result = minc::minc_converged(r, options, &report);
      if (result.status < 0) throw JobError(minc_failure(result.status, *a), result.status);
      // The coarser grids only give start surfaces; the output grid must reach the tolerance.
      if (!report.levels.empty() && report.levels.back().capped)
        std::fprintf(stderr,
                     "devarev: warning: the minimum-curvature iteration stopped at %d sweeps before the tolerance "
                     "(last change %g, tolerance %g); raise --iterations\n",
                     report.levels.back().sweeps, static_cast<double>(report.levels.back().last_change),
                     static_cast<double>(report.tolerance));
    });
  });
}
#endif

#ifdef DEVAREV_HAVE_SPLINE
void add_spline(CLI::App* grid) {
  auto a = std::make_shared<GridJobArgs>();
  auto coverage = std::make_shared<float>(0.0f);
  auto out_spacing = std::make_shared<std::vector<double>>();
  auto options = std::make_shared<spline::SplineOptions>();
  options->sigma = 0.1f;
  options->niter = 25;
  options->omega = 1.5f;
  options->weight = 1.0f;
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
  sub->add_option("--sweeps", options->niter, "Relaxation sweeps per level")->capture_default_str()->check(CLI::Range(1, 100000));
  sub->add_option("--omega", options->omega, "Over-relaxation factor")->capture_default_str()->check(CLI::Range(0.01, 2.0));
  sub->add_option("--weight", options->weight, "Multiplier of the smoothing weight")->capture_default_str()->check(kPositive);
  sub->callback([a, coverage, out_spacing, options] {
    run_gridding(*a, "spline", [&](const PreparedPoints& p, std::int32_t ztrans) {
      // Values the job would replace: a coverage below one cell switches its mask off, and an output
      // spacing above the lattice's, or not a whole fraction of it, is reset or leaves nodes at 0.
      if (*coverage > 0 && (std::trunc(*coverage / p.area.dx) < 1.0f || std::trunc(*coverage / p.area.dy) < 1.0f))
        throw UsageError("--coverage must be 0 or at least " + float_text(std::max(p.area.dx, p.area.dy)) + " map units (the larger spacing)");
      for (std::size_t k = 0; k < 2 && !out_spacing->empty(); ++k) {
        const double out = k < out_spacing->size() ? (*out_spacing)[k] : out_spacing->back();
        const double lattice = k == 0 ? p.area.dx : p.area.dy, ratio = lattice / out;
        if (ratio < 1.0 - 1e-6 || std::fabs(ratio - std::round(ratio)) > 1e-4 * ratio)
          throw UsageError("--out-spacing must be --spacing divided by a whole number (" + float_text(static_cast<float>(lattice)) +
                           ", " + float_text(static_cast<float>(lattice / 2)) + ", " +
                           float_text(static_cast<float>(lattice / 3)) + ", ...)");
      }
      spline::SplineJob job;
      job.output = "grid.grd";
      job.input = p.file;
      job.x0 = p.area.x0;
      job.y0 = p.area.y0;
      job.dx = p.area.dx;
      job.dy = p.area.dy;
      job.nx = p.area.nx;
      job.ny = p.area.ny;
      job.coverage = *coverage;
      job.zch = p.channel;
      job.nch = p.channels;
      job.znull = p.null_value;
      job.ztrans = ztrans;
      job.roword = a->row_order;
      job.progress = Progress::global().sink();
      spline::SplineOptions o = *options;
      o.dxo = out_spacing->empty() ? 0.0f : static_cast<float>((*out_spacing)[0]);
      o.dyo = out_spacing->empty() ? 0.0f : static_cast<float>(out_spacing->back());
      std::int32_t status = spline::SPLN2G(job, o);
      if (status < 0) throw JobError(describe(Job::spline, status, {{"input", a->input}, {"output", a->output}}), status);
    });
  });
}
#endif

}  // namespace

void add_gridding(CLI::App& app) {
#if defined(DEVAREV_HAVE_TRIANGULATE) || defined(DEVAREV_HAVE_MINC) || defined(DEVAREV_HAVE_SPLINE)
  auto* grid = app.add_subcommand("grid", "Grid scattered points: minc, triangulate or spline");
  grid->require_subcommand(1);
#ifdef DEVAREV_HAVE_MINC
  add_minc(grid);
#endif
#ifdef DEVAREV_HAVE_TRIANGULATE
  add_triangulate(grid);
#endif
#ifdef DEVAREV_HAVE_SPLINE
  add_spline(grid);
#endif
#else
  (void)app;
#endif
}

}  // namespace devarev::cli
