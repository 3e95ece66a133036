#include "grid_store.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>

#include <CLI/CLI.hpp>

#include "common.h"
#include "formats.h"

namespace devarev::cli {
namespace {

bool is_null(float v) { return !(v > kNullThreshold) || std::isnan(v); }

// A native grid file begins with the codes 4 (bytes per value) and 2 (float storage).
bool looks_native(const std::string& path) {
  io::File f = io::File::open_read(path);
  if (!f.ok()) return false;
  std::int32_t codes[2] = {0, 0};
  if (f.read(codes, sizeof codes) != sizeof codes) return false;
  return codes[0] == 4 && codes[1] == 2;
}

GridData read_native(const std::string& path) {
  io::GridError error = io::GridError::none;
  auto grid = io::read_grid(path, &error);
  if (!grid) {
    switch (error) {
      case io::GridError::cannot_open: throw JobError(path + ": cannot open the grid file", -998);
      case io::GridError::short_header: throw JobError(path + ": file is shorter than a grid header", -996);
      default: throw JobError(path + ": grid header sizes do not match the file length", -996);
    }
  }
  GridData g = from_native(*grid);
  if (!(g.dx > 0) || !(g.dy > 0) || !std::isfinite(g.x0) || !std::isfinite(g.y0))
    throw JobError(path + ": grid header has no valid spacing or origin", -996);
  return g;
}

// A netCDF file (classic "CDF\x01", 64-bit offsets "CDF\x02", CDF-5 "CDF\x05") or an HDF5 one
// (netCDF-4), whatever its name: GMT writes its grids so under ".grd".
bool looks_netcdf(const std::string& path) {
  io::File f = io::File::open_read(path);
  if (!f.ok()) return false;
  char magic[8] = {};
  const std::size_t got = f.read(magic, sizeof magic);
  if (got >= 4 && std::memcmp(magic, "CDF", 3) == 0 && (magic[3] == 1 || magic[3] == 2 || magic[3] == 5)) return true;
  return got == 8 && std::memcmp(magic, "\x89HDF\r\n\x1a\n", 8) == 0;
}

// Fields of an XYZ line split at blanks, commas or semicolons.
void xyz_fields(const std::string& line, std::vector<std::string>& fields) {
  fields.clear();
  std::string field;
  for (char c : line) {
    if (c == ' ' || c == '\t' || c == ',' || c == ';' || c == '\r') {
      if (!field.empty()) fields.push_back(field);
      field.clear();
    } else {
      field += c;
    }
  }
  if (!field.empty()) fields.push_back(field);
}

bool nan_word(std::string word) {
  word = to_lower(word);
  if (!word.empty() && (word[0] == '-' || word[0] == '+')) word.erase(0, 1);
  return word == "nan";
}

bool xyz_number(const std::string& text, double& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  return end == text.c_str() + text.size() && std::isfinite(value);
}

// Text of an XYZ grid: an optional header line, then one "x y z" line per node (GDAL's layout, any
// order of the lines); "NaN" or a value at or below the null threshold is a null node. The nodes
// must lie on one regular lattice.
bool looks_xyz(const FormatsModule& formats, const std::string& path) {
  return extension_of(path) == "xyz" || formats.is_xyz_grid(path);
}

GridData read_xyz(const std::string& path) {
  const std::string text = read_text_file(path);
  std::vector<double> xs, ys;
  std::vector<float> zs;
  std::vector<std::string> fields;
  std::size_t start = 0, line_number = 0;
  bool header_allowed = true;
  int y_direction = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    ++line_number;
    xyz_fields(line, fields);
    if (fields.empty() || fields[0][0] == '#') continue;
    double x, y, z = 0;
    const bool coords = fields.size() >= 3 && xyz_number(fields[0], x) && xyz_number(fields[1], y);
    const bool value = coords && (nan_word(fields[2]) || xyz_number(fields[2], z));
    if (!value) {
      if (header_allowed) {
        header_allowed = false;
        continue;
      }
      throw JobError(path + ": line " + std::to_string(line_number) + " is not an 'x y z' line of numbers");
    }
    header_allowed = false;
    if (y_direction == 0 && !ys.empty() && y != ys.back()) y_direction = y < ys.back() ? -1 : 1;
    xs.push_back(x);
    ys.push_back(y);
    zs.push_back(nan_word(fields[2]) || z <= kNullThreshold || z > 3.4e38 ? kNull : static_cast<float>(z));
  }
  if (xs.empty()) throw JobError(path + ": no 'x y z' line in the file");
  // The lattice: the smallest step between distinct coordinates, and every coordinate on it.
  auto axis = [&](const std::vector<double>& v, double& first, double& step, std::int64_t& count, const char* name) {
    std::vector<double> u = v;
    std::sort(u.begin(), u.end());
    u.erase(std::unique(u.begin(), u.end()), u.end());
    first = u.front();
    step = 0;
    for (std::size_t k = 1; k < u.size(); ++k) step = k == 1 ? u[1] - u[0] : std::min(step, u[k] - u[k - 1]);
    if (u.size() == 1) {
      count = 1;
      return;
    }
    const double n = std::round((u.back() - first) / step) + 1;
    for (double c : u) {
      const double r = (c - first) / step;
      if (std::fabs(r - std::round(r)) > 1e-3)
        throw JobError(path + ": the " + name + " coordinates do not lie on a regular lattice (" + double_text(c) + ")");
    }
    count = static_cast<std::int64_t>(n);
  };
  double x0 = 0, y0 = 0, dx = 0, dy = 0;
  std::int64_t nx = 0, ny = 0;
  axis(xs, x0, dx, nx, "x");
  axis(ys, y0, dy, ny, "y");
  if (nx == 1) dx = ny > 1 ? dy : 1;
  if (ny == 1) dy = dx;
  if (nx * ny > 4 * static_cast<std::int64_t>(xs.size()) + 16 || nx * ny > 2000000000LL)
    throw JobError(path + ": the points do not fill a regular grid (" + std::to_string(xs.size()) + " nodes for " +
                   std::to_string(nx) + " x " + std::to_string(ny) + ")");
  GridData g;
  g.nx = static_cast<std::int32_t>(nx);
  g.ny = static_cast<std::int32_t>(ny);
  g.x0 = x0;
  g.y0 = y0;
  g.dx = dx;
  g.dy = dy;
  g.row_order = y_direction < 0 ? -2 : 1;
  g.driver = "XYZ";
  g.values.assign(static_cast<std::size_t>(nx * ny), kNull);
  for (std::size_t k = 0; k < xs.size(); ++k) {
    const auto i = static_cast<std::int64_t>(std::round((xs[k] - x0) / dx)) + 1;
    const auto j = static_cast<std::int64_t>(std::round((ys[k] - y0) / dy)) + 1;
    g.at(i, j) = zs[k];
  }
  return g;
}

// The grid as XYZ text (GDAL's layout: the row of the largest y first, x increasing, one "x y z"
// line per node), nulls as NaN, handed to `put` in pieces.
bool write_xyz(const GridData& grid, const std::function<bool(const std::string&)>& put) {
  std::string buffer;
  for (std::int64_t j = grid.ny; j >= 1; --j) {
    const std::string y = " " + double_text(grid.y0 + static_cast<double>(j - 1) * grid.dy) + " ";
    for (std::int64_t i = 1; i <= grid.nx; ++i) {
      const float v = grid.at(i, j);
      buffer += double_text(grid.x0 + static_cast<double>(i - 1) * grid.dx);
      buffer += y;
      buffer += is_null(v) ? std::string("NaN") : float_text(v);
      buffer += '\n';
    }
    if (buffer.size() >= (1u << 20)) {
      if (!put(buffer)) return false;
      buffer.clear();
    }
  }
  return buffer.empty() || put(buffer);
}


// The range of the valid values as grid_stats finds it: the first value, then std::min and
// std::max; 0 and 0 without one.
struct ValueRange {
  bool any = false;
  float lo = 0.0f, hi = 0.0f;
  void add(float v) {
    if (!any) lo = hi = v;
    any = true;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  void set(io::GridHeader& h) const {
    h.zmin = lo;
    h.zmax = hi;
  }
};

io::GridHeader native_header_without_range(const GridData& grid, std::int32_t row_order) {
  io::GridHeader h;
  h.nx = grid.nx;
  h.ny = grid.ny;
  h.dx = grid.dx;
  h.dy = grid.dy;
  h.x0 = grid.x0;
  h.y0 = grid.y0;
  h.row_order = row_order == 1 ? 1 : -2;
  return h;
}

// Copies n values to `to` with every null as kNull and widens `range` by the others, as
// range.add(v) for each non-null value in turn would. Eight lanes of minima and maxima keep the
// loop free of branches and of one long dependency chain; min and max do not depend on the order
// of the comparisons except for the sign of a zero extreme, which the caller settles (settle_zero).
void convert_piece(const float* from, float* to, std::size_t n, ValueRange& range) {
  constexpr int kLanes = 8;
  constexpr float inf = std::numeric_limits<float>::infinity();
  float lo[kLanes], hi[kLanes];
  int valid[kLanes];
  for (int l = 0; l < kLanes; ++l) {
    lo[l] = inf;
    hi[l] = -inf;
    valid[l] = 0;
  }
  std::size_t k = 0;
  for (; k + kLanes <= n; k += kLanes)
    for (int l = 0; l < kLanes; ++l) {
      const float v = from[k + l];
      const bool keep = v > kNullThreshold;  // false for NaN too
      to[k + l] = keep ? v : kNull;
      const float a = keep ? v : inf, b = keep ? v : -inf;
      lo[l] = a < lo[l] ? a : lo[l];
      hi[l] = hi[l] < b ? b : hi[l];
      valid[l] += keep;
    }
  for (; k < n; ++k) {
    const float v = from[k];
    const bool keep = v > kNullThreshold;
    to[k] = keep ? v : kNull;
    if (keep) {
      lo[0] = v < lo[0] ? v : lo[0];
      hi[0] = hi[0] < v ? v : hi[0];
      ++valid[0];
    }
  }
  for (int l = 0; l < kLanes; ++l)
    if (valid[l] > 0) {
      if (!range.any) range.lo = lo[l], range.hi = hi[l];
      range.any = true;
      range.lo = std::min(range.lo, lo[l]);
      range.hi = std::max(range.hi, hi[l]);
    }
}

// A zero extreme found in lanes may carry the other sign than the first zero of the values, which
// one pass in order keeps: that zero is taken.
void settle_zero(const std::vector<float>& values, ValueRange& range) {
  if (!range.any || (range.lo != 0.0f && range.hi != 0.0f)) return;
  for (float v : values)
    if (v == 0.0f) {
      if (range.lo == 0.0f) range.lo = v;
      if (range.hi == 0.0f) range.hi = v;
      return;
    }
}

// Header and rows of the native grid file of to_native(grid, row_order) through an open handle,
// the rows converted in pieces of about 1 MiB instead of in a copy of the whole grid.
bool write_native(io::File& file, const GridData& grid, std::int32_t row_order) {
  io::GridHeader h = native_header_without_range(grid, row_order);
  const std::size_t nx = static_cast<std::size_t>(h.nx);
  const std::int64_t rows_per_piece = std::max<std::int64_t>(1, (std::int64_t{1} << 18) / std::max<std::int64_t>(1, h.nx));
  std::vector<float> piece;
  ValueRange range;
  for (std::int64_t j0 = 1; j0 <= h.ny; j0 += rows_per_piece) {
    const std::int64_t j1 = std::min<std::int64_t>(h.ny, j0 + rows_per_piece - 1);
    const float* from = grid.values.data() + static_cast<std::size_t>(j0 - 1) * nx;
    piece.resize(static_cast<std::size_t>(j1 - j0 + 1) * nx);
    convert_piece(from, piece.data(), piece.size(), range);
    if (h.row_order == 1) {
      if (!file.write_at(io::row_offset(h, j0), piece.data(), piece.size() * 4)) return false;
      // The piece goes to the device while the next ones are converted: the sync of the commit then
      // waits for little more than the last.
      file.start_writeback(io::row_offset(h, j0), static_cast<std::int64_t>(piece.size() * 4));
    } else {
      for (std::int64_t j = j0; j <= j1; ++j)
        if (!file.write_at(io::row_offset(h, j), piece.data() + static_cast<std::size_t>(j - j0) * nx, nx * 4)) return false;
      file.start_writeback(io::row_offset(h, j1), static_cast<std::int64_t>(piece.size() * 4));
    }
  }
  settle_zero(grid.values, range);
  range.set(h);
  return io::write_header(file, h);  // last: its range is known once the rows are
}

}  // namespace

GridFormat grid_format_of(const std::string& path, const std::string& explicit_name);

GridOutputSettings& grid_output_settings() {
  static GridOutputSettings settings;
  return settings;
}

void add_grid_output_options(CLI::App* sub) {
  GridOutputSettings& s = grid_output_settings();
  sub->add_flag("--cog", s.cog, "Write a GeoTIFF output as a cloud-optimised GeoTIFF (tiled, overviews, DEFLATE)");
  sub->add_option("--units", s.units, "Units of the output values, written into netCDF (units) and GeoTIFF (unit type)");
}

GridFormat grid_format_for(const std::string& path, const std::string& explicit_name) {
  const GridFormat format = grid_format_of(path, explicit_name);
  if (grid_output_settings().cog && format != GridFormat::geotiff)
    throw UsageError("--cog applies to GeoTIFF outputs only (.tif or --format tif)");
  if (is_stdio(path) && format != GridFormat::xyz)
    throw UsageError("only XYZ grids can be written to standard output ('-')");
  if (!grid_output_settings().units.empty() && (format == GridFormat::native || format == GridFormat::xyz))
    std::fprintf(stderr, "devarev: warning: --units is not kept: the %s format has no room for it\n", format_name(format));
  return format;
}

GridFormat grid_format_of(const std::string& path, const std::string& explicit_name) {
  if (is_stdio(path) && explicit_name.empty()) return GridFormat::xyz;
  std::string name = to_lower(explicit_name.empty() ? extension_of(path) : explicit_name);
  if (name == "tif" || name == "tiff" || name == "gtiff" || name == "geotiff") return GridFormat::geotiff;
  if (name == "nc" || name == "netcdf" || name == "cdf") return GridFormat::netcdf;
  if (name == "xyz" || name == "txt" || name == "asc") return GridFormat::xyz;
  if (name == "grd" || name == "native") return GridFormat::native;
  if (!explicit_name.empty()) throw UsageError("unknown grid format '" + explicit_name + "' (use grd, tif, nc or xyz)");
  // A grid written under a name that promises another kind of file (a picture, a table) or none
  // at all would be mistaken for it: the format must then be named.
  const std::string ext = extension_of(path);
  throw UsageError(path + ": " + (ext.empty() ? std::string("no extension") : "unknown grid extension '." + ext + "'") +
                   "; use .grd, .tif, .nc or .xyz, or name the format with --format");
}

const char* format_name(GridFormat format) {
  switch (format) {
    case GridFormat::geotiff: return "GeoTIFF";
    case GridFormat::netcdf: return "netCDF";
    case GridFormat::xyz: return "XYZ";
    default: return "native";
  }
}

GridData read_any_grid(const std::string& path) {
  if (looks_native(path)) return read_native(path);
  if (extension_of(path) == "xyz" && !looks_netcdf(path)) return read_xyz(path);
  // Whatever else the file is, GDAL tells; a missing file is said so without the module, too.
  if (!formats_module_if_present() && !io::file_exists(path)) throw JobError(path + ": no such file");
  const FormatsModule& formats = formats_module(path + ": reading this grid");
  if (looks_netcdf(path)) return formats.read_grid(path, true);
  if (looks_xyz(formats, path)) return read_xyz(path);
  return formats.read_grid(path, false);
}

void check_region(const std::vector<double>& region) {
  if (!region.empty() && (region.size() != 4 || !(region[1] > region[0]) || !(region[3] > region[2])))
    throw UsageError("--region must be xmin,xmax,ymin,ymax with xmin < xmax and ymin < ymax");
}

void crop_to_region(GridData& grid, const std::vector<double>& region) {
  if (region.empty()) return;
  check_region(region);
  // Node indices (1-based) of the first and last node inside, with a margin for rounding.
  auto span = [](double origin, double step, std::int32_t n, double lo, double hi) {
    const double eps = 1e-6;
    std::int64_t first = static_cast<std::int64_t>(std::ceil((lo - origin) / step - eps)) + 1;
    std::int64_t last = static_cast<std::int64_t>(std::floor((hi - origin) / step + eps)) + 1;
    return std::pair<std::int64_t, std::int64_t>{std::max<std::int64_t>(first, 1), std::min<std::int64_t>(last, n)};
  };
  const auto [i0, i1] = span(grid.x0, grid.dx, grid.nx, region[0], region[1]);
  const auto [j0, j1] = span(grid.y0, grid.dy, grid.ny, region[2], region[3]);
  if (i0 > i1 || j0 > j1) throw UsageError("--region holds no node of the grid");
  GridData out = grid;
  out.nx = static_cast<std::int32_t>(i1 - i0 + 1);
  out.ny = static_cast<std::int32_t>(j1 - j0 + 1);
  out.x0 = grid.x0 + static_cast<double>(i0 - 1) * grid.dx;
  out.y0 = grid.y0 + static_cast<double>(j0 - 1) * grid.dy;
  out.values.assign(static_cast<std::size_t>(out.nx) * out.ny, kNull);
  for (std::int64_t j = j0; j <= j1; ++j)
    for (std::int64_t i = i0; i <= i1; ++i) out.at(i - i0 + 1, j - j0 + 1) = grid.at(i, j);
  grid = std::move(out);
}

io::Grid to_native(const GridData& grid, std::int32_t row_order) {
  io::Grid g;
  g.header = native_header_without_range(grid, row_order);
  ValueRange range;
  for (float v : grid.values)
    if (!is_null(v)) range.add(v);
  range.set(g.header);
  g.values = grid.values;
  for (float& v : g.values)
    if (is_null(v)) v = kNull;
  return g;
}

GridData from_native(const io::Grid& grid) {
  GridData g;
  g.nx = grid.header.nx;
  g.ny = grid.header.ny;
  g.dx = grid.header.dx;
  g.dy = grid.header.dy;
  g.x0 = grid.header.x0;
  g.y0 = grid.header.y0;
  g.row_order = grid.header.row_order;
  g.values = grid.values;
  return g;
}

void write_grid_to(Output& out, const GridData& grid, GridFormat format, const std::string& crs, std::int32_t row_order) {
  const std::string& path = out.target();
  if (format == GridFormat::native) {
    if (!write_native(out.file(), grid, row_order))
      throw JobError(path + ": the grid file could not be fully written", -998);
    return;
  }
  if (format == GridFormat::xyz) {
    if (!write_xyz(grid, [&](const std::string& text) { return out.file().write(text.data(), text.size()); }))
      throw JobError(path + ": the XYZ file could not be fully written", -998);
    return;
  }
  GridWriteRequest request;
  const GridOutputSettings& settings = grid_output_settings();
  request.format = format;
  request.cog = settings.cog && format == GridFormat::geotiff;
  request.units = settings.units.empty() ? grid.units : settings.units;
  request.crs = crs;
  request.history = command_line();
  request.stats = grid_stats(grid);
  write_grid_with_module(out, grid, request);
}

void write_any_grid(const std::string& path, const GridData& grid, GridFormat format, const std::string& crs,
                    std::int32_t row_order) {
  if (is_stdio(path)) {
    if (format != GridFormat::xyz) throw UsageError("only XYZ grids can be written to standard output ('-')");
    const bool ok = write_xyz(grid, [](const std::string& text) {
      return std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    });
    if (!ok || std::fflush(stdout) != 0) throw JobError("standard output: the XYZ grid could not be fully written", -998);
    return;
  }
  Output out(path);
  write_grid_to(out, grid, format, crs, row_order);
  out.commit();
}

void GridBatch::write(const std::string& path, const GridData& grid, GridFormat format, const std::string& crs) {
  outputs_.push_back(std::make_unique<Output>(path));
  write_grid_to(*outputs_.back(), grid, format, crs, 1);
}

void GridBatch::commit() {
  // Every target is checked before the first is replaced, so that a name taken by a folder stops
  // the batch with all old files still in place.
  for (const auto& out : outputs_) {
    std::error_code ec;
    if (std::filesystem::is_directory(out->target(), ec))
      throw JobError(out->target() + ": a folder of that name is in the way", -998);
  }
  for (auto& out : outputs_) out->commit();
  outputs_.clear();
}

std::string crs_to_wkt(const std::string& crs) { return formats_module("--crs " + crs).crs_to_wkt(crs); }

std::string crs_label(const std::string& wkt) {
  if (wkt.empty()) return "";
  return formats_module("naming the grid's CRS").crs_label(wkt);
}

void require_valid_nodes(const GridData& grid, const std::string& path) {
  for (float v : grid.values)
    if (!is_null(v)) return;
  throw JobError(path + ": the grid has no valid node (every node is null)");
}

void require_map_units(const GridData& grid, const std::string& path, bool allow_degrees) {
  if (allow_degrees || grid.crs_wkt.empty()) return;
  if (!formats_module(path + ": checking the grid's CRS").crs_is_geographic(grid.crs_wkt)) return;
  throw UsageError(path + ": the grid's coordinates are degrees (" + crs_label(grid.crs_wkt) +
                   "), so spacings, heights and depths would be taken in degrees; reproject it to a map CRS "
                   "in metres, or give --allow-degrees");
}

}  // namespace devarev::cli
