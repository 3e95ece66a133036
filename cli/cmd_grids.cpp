// Subcommands that work on whole grids: info, convert, rotate, flip and plot.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "commands.h"
#include "common.h"
#include "validators.h"
#include "grid_store.h"
#include "points.h"
#include "devarev/rotation.h"
#include "devarev/status.h"
#include "engine.h"

namespace devarev::cli {
namespace {

// Returns the text as a quoted JSON string, going byte by byte. Quotes, backslashes and control
// characters are escaped; bytes from 0x80 up pass through unchanged, so UTF-8 names stay as they
// are.
std::string json_string(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would otherwise be
        // negative, count as below 0x20 and be escaped as a control character.
        if (static_cast<unsigned char>(c) < 0x20) {
          char b[8];
          std::snprintf(b, sizeof b, "\\u%04x", c);
          out += b;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

struct InfoArgs {
  std::string path;
  bool json = false;
};

// Reads the grid and prints its header and statistics, either as one JSON object or as aligned
// text. Both branches use the same derived values, so a new field has to be added to each of them.
void run_info(const InfoArgs& a) {
  GridData g = read_any_grid(a.path);
  GridStats s = grid_stats(g);
  // Coordinates belong to nodes, so nx columns span nx - 1 spacings: x0 = 100, dx = 10 and 5
  // columns end at x1 = 140, not 150.
  const double x1 = g.x0 + (g.nx - 1) * g.dx, y1 = g.y0 + (g.ny - 1) * g.dy;
  const std::string order = g.row_order == 1 ? "smallest y first" : "largest y first";
  const std::string crs = crs_label(g.crs_wkt);
  if (a.json) {
    std::string j = "{";
    j += "\"file\": " + json_string(a.path) + ", \"format\": " + json_string(g.driver);
    j += ", \"columns\": " + std::to_string(g.nx) + ", \"rows\": " + std::to_string(g.ny);
    j += ", \"dx\": " + double_text(g.dx) + ", \"dy\": " + double_text(g.dy);
    j += ", \"x0\": " + double_text(g.x0) + ", \"y0\": " + double_text(g.y0);
    j += ", \"x1\": " + double_text(x1) + ", \"y1\": " + double_text(y1);
    j += ", \"row_order\": " + std::to_string(g.row_order) + ", \"row_order_text\": " + json_string(order);
    // With no valid node there is no range or mean to print, so the three keys stay in the object
    // with null, and a reader finds the same keys for every grid.
    if (s.valid) j += ", \"zmin\": " + float_text(s.zmin) + ", \"zmax\": " + float_text(s.zmax) + ", \"mean\": " + double_text(s.mean);
    else j += ", \"zmin\": null, \"zmax\": null, \"mean\": null";
    j += ", \"valid\": " + std::to_string(s.valid) + ", \"nulls\": " + std::to_string(s.nulls);
    // An absent CRS, name or unit is written as null rather than as an empty string. The text
    // output below prints "none" for the CRS and leaves out the other two lines.
    j += ", \"crs\": " + (crs.empty() ? std::string("null") : json_string(crs));
    j += ", \"long_name\": " + (g.long_name.empty() ? std::string("null") : json_string(g.long_name));
    j += ", \"units\": " + (g.units.empty() ? std::string("null") : json_string(g.units));
    j += "}\n";
    // fputs takes the text literally, so a % in a path or a name is not read as a format.
    std::fputs(j.c_str(), stdout);
    return;
  }
  std::printf("file:      %s (%s)\n", a.path.c_str(), g.driver.c_str());
  std::printf("size:      %d columns x %d rows\n", g.nx, g.ny);
  std::printf("spacing:   dx %s  dy %s\n", double_text(g.dx).c_str(), double_text(g.dy).c_str());
  std::printf("origin:    x0 %s  y0 %s (first column, row of smallest y)\n", double_text(g.x0).c_str(), double_text(g.y0).c_str());
  std::printf("extent:    x %s to %s, y %s to %s\n", double_text(g.x0).c_str(), double_text(x1).c_str(),
              double_text(g.y0).c_str(), double_text(y1).c_str());
  std::printf("row order: %d (%s)\n", g.row_order, order.c_str());
  if (s.valid) std::printf("range:     %s to %s, mean %s\n", float_text(s.zmin).c_str(), float_text(s.zmax).c_str(), double_text(s.mean).c_str());
  else std::printf("range:     no valid node\n");
  std::printf("nulls:     %lld of %lld nodes\n", static_cast<long long>(s.nulls), static_cast<long long>(s.nulls + s.valid));
  std::printf("crs:       %s\n", crs.empty() ? "none" : crs.c_str());
  if (!g.long_name.empty()) std::printf("name:      %s\n", g.long_name.c_str());
  if (!g.units.empty()) std::printf("units:     %s\n", g.units.c_str());
}

// An empty string or vector means the option was not given. A region, when given, holds
// xmin,xmax,ymin,ymax.
struct ConvertArgs {
  std::string input, output, format, crs;
  int row_order = 1;
  std::vector<double> region;
};

// Format, CRS and region are checked before the input is read, so a mistake in the options ends
// the command before any grid is loaded or written.
void run_convert(const ConvertArgs& a) {
  GridFormat f = grid_format_for(a.output, a.format);
  if (!a.crs.empty()) crs_to_wkt(a.crs);  // refuse a bad CRS before reading
  check_region(a.region);
  Progress::global().stage("converting " + a.input);
  GridData g = read_any_grid(a.input);
  crop_to_region(g, a.region);
  write_any_grid(a.output, g, f, a.crs, a.row_order);
  Progress::global().done();
  print_output_name(a.output);
}

// Empty vectors stand for options not given, and run_rotate then derives the value from the source
// grid. It indexes the others without a size check and relies on the expected(2) of each option in
// add_grid_tools.
struct RotateArgs {
  std::string input, output, format, crs;
  float angle = 0;
  std::vector<double> centre, origin, spacing;
  std::vector<int> size;
  int row_order = 1;
};

// Resamples the grid onto true axes through the library's rotation and writes the result in the asked format.
void run_rotate(const RotateArgs& a) {
  GridFormat f = grid_format_for(a.output, a.format);
  if (!a.crs.empty()) crs_to_wkt(a.crs);
  GridData src = read_any_grid(a.input);
  // The default centre lies midway between the first and last nodes: x0 = 0, dx = 10 and 101
  // columns give 500.
  const double xc = a.centre.empty() ? src.x0 + 0.5 * (src.nx - 1) * src.dx : a.centre[0];
  const double yc = a.centre.empty() ? src.y0 + 0.5 * (src.ny - 1) * src.dy : a.centre[1];
  const double dx = a.spacing.empty() ? src.dx : a.spacing[0], dy = a.spacing.empty() ? src.dy : a.spacing[1];
  // The output covers the source's corners mapped onto true axes unless an area is given.
  const double r = a.angle * 3.14159265358979323846 / 180.0, c = std::cos(r), s = std::sin(r);
  // Start values beyond any map coordinate, so that the first corner replaces all four.
  double xmin = 1e300, xmax = -1e300, ymin = 1e300, ymax = -1e300;
  // Bit 0 of k picks the first or last column and bit 1 the first or last row, so k = 0..3 visits
  // the four corners.
  for (int k = 0; k < 4; ++k) {
    double du = (k & 1 ? src.x0 + (src.nx - 1) * src.dx : src.x0) - xc;
    double dv = (k & 2 ? src.y0 + (src.ny - 1) * src.dy : src.y0) - yc;
    // The inverse of the mapping in the --angle help, since the corners are known in the grid's
    // frame and wanted on true axes. At 90 degrees (c = 0, s = 1) a corner at offset (50, 20) goes
    // to (20, -50).
    double x = xc + c * du + s * dv, y = yc - s * du + c * dv;
    xmin = std::min(xmin, x); xmax = std::max(xmax, x);
    ymin = std::min(ymin, y); ymax = std::max(ymax, y);
  }
  // The 1e-6 keeps a node that rounding would lose: an extent of 100 at spacing 10 that computes
  // as 9.9999999999 still gives 11 nodes. An extent of 105 also gives 11, the last node then lying
  // 5 short of the edge.
  const double nxo = a.size.empty() ? std::floor((xmax - xmin) / dx + 1e-6) + 1 : a.size[0];
  const double nyo = a.size.empty() ? std::floor((ymax - ymin) / dy + 1e-6) + 1 : a.size[1];
  // The counts stay in double until this check, so their product cannot overflow. With both at
  // least 1 and the product at most 2e9, each one fits the 32-bit casts below.
  if (nxo * nyo > 2.0e9) throw UsageError("the rotated grid would have more than 2e9 nodes; give --spacing or --size");
  devarev::RotationOptions options;
  options.angle = a.angle;
  options.centre_x = xc;
  options.centre_y = yc;
  devarev::GridGeometry out;
  out.nx = static_cast<std::int32_t>(nxo);
  out.ny = static_cast<std::int32_t>(nyo);
  out.x0 = a.origin.empty() ? xmin : a.origin[0];
  out.y0 = a.origin.empty() ? ymin : a.origin[1];
  out.dx = dx;
  out.dy = dy;
  options.output = out;
  Progress::global().stage("rotating " + a.input);
  EngineJob job;
  GridData rotated;
  try {
    rotated = from_engine(devarev::rotate(job.context(), to_engine(src), options));
  } catch (const devarev::Error& e) {
    // Status -996 is passed on unchanged with the library's own message. Other statuses become a
    // JobError that names the output file and keeps the status.
    if (e.status() == -996) throw;
    throw JobError(a.output + ": the rotated grid could not be made", e.status());
  }
  // Resampling moves the nodes but not the meaning of the values, so name and units are carried
  // over. The CRS handed to the writer is the one from --crs, not the source's.
  rotated.long_name = src.long_name;
  rotated.units = src.units;
  write_any_grid(a.output, rotated, f, a.crs, a.row_order);
  Progress::global().done();
  print_output_name(a.output);
}

struct FlipArgs {
  std::string input, output, format, crs;
};

// The quarter turn moves every node off its place on the ground, so the turned grid cannot keep the
// input's georeference. It is written in its own frame: the map turned a quarter turn
// counter-clockwise about (0, 0), where a node that lay at (x, y) has the coordinates (x', y') =
// (-y, x). The output carries no CRS; four turns give back the input's values and coordinates.
void run_flip(const FlipArgs& a) {
  GridFormat f = grid_format_for(a.output, a.format);
  // The option exists here because flip shares add_output_options with convert and rotate, so it
  // has to be refused explicitly; this happens before the input is read.
  if (!a.crs.empty())
    throw UsageError("--crs does not apply to flip: the turned grid lies in its own frame (x' = -y, y' = x) and carries no CRS");
  GridData src = read_any_grid(a.input);
  EngineJob job;
  GridData out = from_engine(devarev::quarter_turn(job.context(), to_engine(src)));
  out.long_name = src.long_name;
  out.units = src.units;
  // The row order is fixed at -2, largest y first, as flip has no --row-order option, and the
  // empty string stands for no CRS.
  write_any_grid(a.output, out, f, "", -2);
  // Printed only once the grid is written, and on stderr, so that it does not mix with XYZ output
  // sent to standard output.
  if (!src.crs_wkt.empty())
    std::fprintf(stderr, "devarev: warning: the turned grid lies in its own frame (x' = -y, y' = x); the input's CRS is not kept\n");
  print_output_name(a.output);
}

// CLI11 keeps references to the three strings and fills them during parsing, so they must outlive
// this call. The callers pass members of structs that their callbacks hold through a shared_ptr.
void add_output_options(CLI::App* sub, std::string& output, std::string& format, std::string& crs) {
  sub->add_option("-o,--output", output, "Output grid file (format from its extension: .grd native, .tif GeoTIFF, .nc netCDF, .xyz ASCII; - for XYZ on standard output)")
      ->required();
  sub->add_option("--format", format, "Output format instead of the extension's: grd, tif, nc or xyz (needed for any other extension)");
  sub->add_option("--crs", crs, "Coordinate reference system written into GeoTIFF/netCDF, e.g. EPSG:32633");
  add_grid_output_options(sub);
}

}  // namespace

// Each block registers one subcommand with its own argument struct. The options refer to the
// struct's members, and the callback's copy of the shared_ptr keeps it alive after the block ends;
// a plain local would be gone by the time the command line is parsed.
void add_grid_tools(CLI::App& app) {
  {
    auto a = std::make_shared<InfoArgs>();
    auto* sub = app.add_subcommand("info", "Size, spacing, origin, row order, range, null count and CRS of a grid");
    sub->add_option("grid", a->path, "Grid file (native, GeoTIFF, netCDF, XYZ)")->required();
    sub->add_flag("--json", a->json, "Print one JSON object instead of text");
    sub->callback([a] { run_info(*a); });
  }
  {
    auto a = std::make_shared<ConvertArgs>();
    auto* sub = app.add_subcommand("convert", "Copy a grid into another format");
    sub->add_option("input", a->input, "Input grid file")->required();
    add_output_options(sub, a->output, a->format, a->crs);
    sub->add_option("--row-order", a->row_order, "Row order of a native output: 1 smallest y first, -2 largest y first")
        ->capture_default_str()->check(CLI::IsMember({1, -2}));
    sub->add_option("--region", a->region, "Keep only the nodes inside xmin,xmax,ymin,ymax, map units (nodes on the edges are kept)")
        ->delimiter(',')->expected(4);
    sub->callback([a] { run_convert(*a); });
  }
  {
    auto a = std::make_shared<RotateArgs>();
    auto* sub = app.add_subcommand("rotate", "Resample a grid computed in a rotated frame onto true axes (bilinear)");
    sub->add_option("input", a->input, "Grid in the rotated frame")->required();
    add_output_options(sub, a->output, a->format, a->crs);
    sub->add_option("--angle", a->angle, "Rotation angle, degrees: a true offset (x, y) lies at (x cos A - y sin A, x sin A + y cos A) in the grid's frame")
        ->required()->check(CLI::Range(-3600.0, 3600.0));
    sub->add_option("--centre,--center", a->centre, "Centre of rotation X,Y in map units (default: centre of the grid)")
        ->expected(2)->delimiter(',');
    sub->add_option("--origin", a->origin, "Output first node X,Y (default: corner of the rotated grid's extent)")
        ->expected(2)->delimiter(',');
    // kPositive also protects run_rotate, which divides the extent by these values to get the node
    // counts.
    sub->add_option("--spacing", a->spacing, "Output spacing DX,DY in map units (default: the input's)")
        ->expected(2)->delimiter(',')->check(kPositive);
    // The range applies to each count on its own, so 1000000,1000000 passes here and is refused by
    // the 2e9 node limit in run_rotate.
    sub->add_option("--size", a->size, "Output columns,rows (default: cover the rotated grid)")
        ->expected(2)->delimiter(',')->check(CLI::Range(1, 1000000));
    sub->add_option("--row-order", a->row_order, "Row order of a native output: 1 smallest y first, -2 largest y first")
        ->capture_default_str()->check(CLI::IsMember({1, -2}));
    sub->callback([a] { run_rotate(*a); });
  }
  {
    auto a = std::make_shared<FlipArgs>();
    auto* sub = app.add_subcommand("flip", "Turn a grid a quarter turn counter-clockwise in its own frame: a node at (x, y) comes to "
                                           "(-y, x), and the output has no CRS");
    sub->add_option("input", a->input, "Input grid file")->required();
    add_output_options(sub, a->output, a->format, a->crs);
    sub->callback([a] { run_flip(*a); });
  }
  add_plot_tool(app);
}

}  // namespace devarev::cli
