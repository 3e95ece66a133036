#include "grid_store.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <cpl_vsi.h>
#include <gdal_priv.h>
#include <netcdf.h>
#include <ogr_spatialref.h>

#include <CLI/CLI.hpp>

#include "common.h"

namespace devarev::cli {
namespace {

void gdal_setup() {
  static bool done = false;
  if (done) return;
  done = true;
  GDALAllRegister();
  CPLSetErrorHandler(CPLQuietErrorHandler);  // failures are reported as one sentence of our own
}

std::string gdal_reason() {
  const char* msg = CPLGetLastErrorMsg();
  return (msg && *msg) ? std::string(" (") + msg + ")" : std::string();
}

struct DatasetCloser {
  void operator()(GDALDataset* d) const { GDALClose(d); }
};
using DatasetPtr = std::unique_ptr<GDALDataset, DatasetCloser>;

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

GridData read_gdal(const std::string& path, bool netcdf_only = false) {
  gdal_setup();
  CPLErrorReset();
  const char* const netcdf_drivers[] = {"netCDF", "GMT", nullptr};
  DatasetPtr ds(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, netcdf_only ? netcdf_drivers : nullptr));
  if (!ds) {
    if (!io::file_exists(path)) throw JobError(path + ": no such file");
    if (netcdf_only) throw JobError(path + ": a netCDF file without a grid that can be read" + gdal_reason());
    throw JobError(path + ": not a grid file that can be read" + gdal_reason());
  }
  if (ds->GetRasterCount() < 1) throw JobError(path + ": the file holds no raster band");
  const int nx = ds->GetRasterXSize(), ny = ds->GetRasterYSize();
  if (nx < 1 || ny < 1) throw JobError(path + ": the raster is empty");
  double gt[6];
  if (ds->GetGeoTransform(gt) != CE_None) {
    gt[0] = -0.5; gt[1] = 1; gt[2] = 0; gt[3] = ny - 0.5; gt[4] = 0; gt[5] = -1;  // pixel coordinates
  }
  if (gt[2] != 0 || gt[4] != 0) throw JobError(path + ": rotated rasters are not supported; grids must be axis-aligned");
  if (!(gt[1] > 0) || gt[5] == 0) throw JobError(path + ": raster has no valid cell size");
  GridData g;
  g.nx = nx;
  g.ny = ny;
  g.dx = gt[1];
  g.dy = std::fabs(gt[5]);
  g.x0 = gt[0] + 0.5 * gt[1];
  const bool north_up = gt[5] < 0;
  g.y0 = north_up ? gt[3] + gt[5] * (ny - 0.5) : gt[3] + 0.5 * gt[5];
  g.row_order = north_up ? -2 : 1;
  g.driver = ds->GetDriver() ? ds->GetDriver()->GetDescription() : "GDAL";
  if (const OGRSpatialReference* srs = ds->GetSpatialRef()) {
    char* wkt = nullptr;
    if (srs->exportToWkt(&wkt) == OGRERR_NONE && wkt) g.crs_wkt = wkt;
    CPLFree(wkt);
  }
  GDALRasterBand* band = ds->GetRasterBand(1);
  if (const char* units = band->GetUnitType()) g.units = units;
  const char* name = band->GetMetadataItem("long_name");  // netCDF
  if (!name || !*name) name = band->GetDescription();     // GeoTIFF
  if (name) g.long_name = name;
  int has_nodata = 0;
  double nodata = band->GetNoDataValue(&has_nodata);
  const float nodata_f = static_cast<float>(nodata);
  g.values.resize(static_cast<std::size_t>(nx) * ny);
  std::vector<float> line(nx);
  for (int r = 0; r < ny; ++r) {
    if (band->RasterIO(GF_Read, 0, r, nx, 1, line.data(), nx, 1, GDT_Float32, 0, 0) != CE_None)
      throw JobError(path + ": cannot read raster line " + std::to_string(r + 1) + gdal_reason());
    const int j = north_up ? ny - r : r + 1;  // 1-based row counted from the smallest y
    float* dst = &g.values[static_cast<std::size_t>(j - 1) * nx];
    for (int i = 0; i < nx; ++i) {
      float v = line[i];
      if (std::isnan(v) || !std::isfinite(v) || (has_nodata && v == nodata_f) || v <= kNullThreshold) v = kNull;
      dst[i] = v;
    }
  }
  return g;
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
bool looks_xyz(const std::string& path) {
  const std::string ext = extension_of(path);
  if (ext == "xyz") return true;
  gdal_setup();
  GDALDriverH d = GDALIdentifyDriver(path.c_str(), nullptr);
  return d && std::string(GDALGetDriverShortName(d)) == "XYZ";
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

// Names of a netCDF grid as xarray, GMT and QGIS expect them: the values are the variable "z"; a grid
// without a CRS has map axes x (east) and y (north) rather than the lat/lon in degrees that GDAL
// gives it. The values also get what CF readers look for: long_name, units and actual_range, and
// the file its Conventions and the command in its history. Returns false when the file cannot be
// updated.
bool finish_netcdf(const std::string& path, bool has_crs, const std::string& long_name, const std::string& units,
                   const GridStats& stats) {
  int nc = -1;
  if (nc_open(path.c_str(), NC_WRITE, &nc) != NC_NOERR) return false;
  const struct {
    const char *from, *to, *standard_name, *long_name;
  } axes[] = {{"lon", "x", "projection_x_coordinate", "x coordinate (east)"},
              {"lat", "y", "projection_y_coordinate", "y coordinate (north)"}};
  // Renaming a coordinate variable of a netCDF-4 file loses its values: they are read first and
  // written again after the renaming.
  std::vector<double> values[2];
  int axis_var[2] = {-1, -1};
  bool ok = true;
  for (int k = 0; k < 2 && !has_crs; ++k) {
    int dim = -1;
    std::size_t length = 0;
    if (nc_inq_varid(nc, axes[k].from, &axis_var[k]) != NC_NOERR) continue;
    ok = ok && nc_inq_dimid(nc, axes[k].from, &dim) == NC_NOERR && nc_inq_dimlen(nc, dim, &length) == NC_NOERR;
    if (ok) values[k].resize(length);
    ok = ok && nc_get_var_double(nc, axis_var[k], values[k].data()) == NC_NOERR;
  }
  ok = ok && nc_redef(nc) == NC_NOERR;
  auto text = [&](int var, const char* name, const std::string& value) {
    ok = ok && nc_put_att_text(nc, var, name, value.size(), value.c_str()) == NC_NOERR;
  };
  int var = -1;
  if (ok && nc_inq_varid(nc, "Band1", &var) == NC_NOERR) {
    ok = nc_rename_var(nc, var, "z") == NC_NOERR;
    text(var, "long_name", long_name.empty() ? "z" : long_name);
    if (!units.empty()) text(var, "units", units);
    if (stats.valid > 0) {
      const float range[2] = {stats.zmin, stats.zmax};
      ok = ok && nc_put_att_float(nc, var, "actual_range", NC_FLOAT, 2, range) == NC_NOERR;
    }
  }
  text(NC_GLOBAL, "Conventions", "CF-1.8");
  text(NC_GLOBAL, "history", command_line());  // in place of GDAL's, which names the temporary
  for (int k = 0; k < 2; ++k) {
    if (axis_var[k] < 0) continue;
    int dim = -1;
    ok = ok && nc_inq_dimid(nc, axes[k].from, &dim) == NC_NOERR && nc_rename_dim(nc, dim, axes[k].to) == NC_NOERR &&
         nc_rename_var(nc, axis_var[k], axes[k].to) == NC_NOERR;
    text(axis_var[k], "standard_name", axes[k].standard_name);
    text(axis_var[k], "long_name", axes[k].long_name);
    if (ok) nc_del_att(nc, axis_var[k], "units");  // the map unit is not known without a CRS
  }
  ok = nc_enddef(nc) == NC_NOERR && ok;
  for (int k = 0; k < 2; ++k)
    if (ok && axis_var[k] >= 0) ok = nc_put_var_double(nc, axis_var[k], values[k].data()) == NC_NOERR;
  return nc_close(nc) == NC_NOERR && ok;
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

GridStats grid_stats(const GridData& grid) {
  GridStats s;
  double sum = 0;
  for (float v : grid.values) {
    if (is_null(v)) {
      ++s.nulls;
      continue;
    }
    if (s.valid == 0) s.zmin = s.zmax = v;
    s.zmin = std::min(s.zmin, v);
    s.zmax = std::max(s.zmax, v);
    sum += v;
    ++s.valid;
  }
  s.mean = s.valid ? sum / static_cast<double>(s.valid) : 0.0;
  double squares = 0;
  for (float v : grid.values)
    if (!is_null(v)) squares += (v - s.mean) * (v - s.mean);
  s.stddev = s.valid ? std::sqrt(squares / static_cast<double>(s.valid)) : 0.0;
  return s;
}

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
  if (looks_netcdf(path)) return read_gdal(path, true);
  if (looks_xyz(path)) return read_xyz(path);
  return read_gdal(path);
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

std::string crs_to_wkt(const std::string& crs) {
  gdal_setup();
  OGRSpatialReference srs;
  if (srs.SetFromUserInput(crs.c_str()) != OGRERR_NONE) throw UsageError("--crs: '" + crs + "' is not a coordinate reference system");
  char* wkt = nullptr;
  srs.exportToWkt(&wkt);
  std::string out = wkt ? wkt : "";
  CPLFree(wkt);
  return out;
}

std::string crs_label(const std::string& wkt) {
  if (wkt.empty()) return "";
  gdal_setup();
  OGRSpatialReference srs;
  if (srs.importFromWkt(wkt.c_str()) != OGRERR_NONE) return "unknown";
  const char* auth = srs.GetAuthorityName(nullptr);
  const char* code = srs.GetAuthorityCode(nullptr);
  if (auth && code) return std::string(auth) + ":" + code;
  const char* name = srs.GetName();
  return name ? name : "unknown";
}

void gdal_copy_through_memory(GDALDriver* driver, GDALDataset* source, char** options, Output& out, const std::string& what) {
  // GDAL's file layer does not report every failed write (the last buffer flushed on closing goes
  // unchecked), so the file is made in memory and written with our own checked writes.
  static int counter = 0;
  const std::string name = "/vsimem/devarev-output-" + std::to_string(++counter);
  struct Unlink {
    const std::string& name;
    ~Unlink() {
      VSIUnlink(name.c_str());
      VSIUnlink((name + ".aux.xml").c_str());
    }
  } unlink{name};
  CPLErrorReset();
  DatasetPtr written(driver->CreateCopy(name.c_str(), source, FALSE, options, nullptr, nullptr));
  if (!written) throw JobError(out.target() + ": cannot make the " + what + " file" + gdal_reason(), -998);
  written.reset();
  if (CPLGetLastErrorType() >= CE_Failure)
    throw JobError(out.target() + ": cannot make the " + what + " file" + gdal_reason(), -998);
  vsi_l_offset length = 0;
  GByte* bytes = VSIGetMemFileBuffer(name.c_str(), &length, FALSE);
  if (!bytes && length > 0) throw JobError(out.target() + ": cannot make the " + what + " file", -998);
  if (!out.file().write(bytes, static_cast<std::size_t>(length)))
    throw JobError(out.target() + ": the " + what + " file could not be fully written", -998);
}

namespace {

// The GDAL formats: the grid in a MEM raster with its geometry, CRS, null value, statistics and
// metadata, copied by the target driver.
void write_gdal(Output& out, const GridData& grid, GridFormat format, const std::string& crs) {
  const std::string& path = out.target();
  const GridOutputSettings& settings = grid_output_settings();
  const std::string units = settings.units.empty() ? grid.units : settings.units;
  const bool cog = settings.cog && format == GridFormat::geotiff;
  gdal_setup();
  CPLErrorReset();
  GDALDriver* mem = GetGDALDriverManager()->GetDriverByName("MEM");
  const char* target_name = format == GridFormat::netcdf ? "netCDF" : cog ? "COG" : "GTiff";
  GDALDriver* target = GetGDALDriverManager()->GetDriverByName(target_name);
  if (!mem || !target) throw JobError(std::string("the GDAL ") + target_name + " driver is not available");
  DatasetPtr ds(mem->Create("", grid.nx, grid.ny, 1, GDT_Float32, nullptr));
  if (!ds) throw JobError(path + ": cannot allocate the raster" + gdal_reason(), -997);
  double gt[6] = {grid.x0 - 0.5 * grid.dx, grid.dx, 0, grid.y0 + (grid.ny - 0.5) * grid.dy, 0, -grid.dy};
  ds->SetGeoTransform(gt);
  std::string wkt = crs.empty() ? grid.crs_wkt : crs_to_wkt(crs);
  if (!wkt.empty()) {
    OGRSpatialReference srs;
    if (srs.importFromWkt(wkt.c_str()) == OGRERR_NONE) {
      srs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
      ds->SetSpatialRef(&srs);
    }
  }
  GDALRasterBand* band = ds->GetRasterBand(1);
  band->SetNoDataValue(static_cast<double>(kNull));
  std::vector<float> line(grid.nx);
  for (int r = 0; r < grid.ny; ++r) {
    const int j = grid.ny - r;  // raster lines run from the largest y down
    for (int i = 0; i < grid.nx; ++i) {
      float v = grid.values[static_cast<std::size_t>(j - 1) * grid.nx + i];
      line[i] = is_null(v) ? kNull : v;
    }
    if (band->RasterIO(GF_Write, 0, r, grid.nx, 1, line.data(), grid.nx, 1, GDT_Float32, 0, 0) != CE_None)
      throw JobError(path + ": cannot fill the raster" + gdal_reason());
  }
  const GridStats stats = grid_stats(grid);
  CPLStringList options;
  if (format == GridFormat::geotiff) {
    // Statistics in the file (GDAL_METADATA tag) let GMT and QGIS stretch colours over the true range.
    if (stats.valid > 0) {
      band->SetStatistics(stats.zmin, stats.zmax, stats.mean, stats.stddev);
      band->SetMetadataItem("STATISTICS_VALID_PERCENT",
                            double_text(100.0 * static_cast<double>(stats.valid) / static_cast<double>(stats.valid + stats.nulls)).c_str());
    }
    if (!grid.long_name.empty()) band->SetDescription(grid.long_name.c_str());
    if (!units.empty()) band->SetUnitType(units.c_str());
    options.AddNameValue("COMPRESS", "DEFLATE");
    // The floating-point predictor: differences of the bytes of neighbouring float32 values.
    if (cog) {
      options.AddNameValue("PREDICTOR", "YES");  // the COG driver picks the floating-point one for float32
      options.AddNameValue("BLOCKSIZE", "256");
    } else {
      options.AddNameValue("PREDICTOR", "3");
      options.AddNameValue("TILED", "YES");
      options.AddNameValue("BLOCKXSIZE", "256");
      options.AddNameValue("BLOCKYSIZE", "256");
    }
    gdal_copy_through_memory(target, ds.get(), options.List(), out, cog ? "cloud-optimised GeoTIFF" : format_name(format));
    return;
  }
  options.AddNameValue("FORMAT", "NC4");
  options.AddNameValue("COMPRESS", "DEFLATE");
  // The netCDF library writes only to real files, by name: into the temporary. It reports its
  // failed writes, and the target is replaced only by out.commit().
  const std::string& temp = out.temp_path();
  DatasetPtr written(target->CreateCopy(temp.c_str(), ds.get(), FALSE, options.List(), nullptr, nullptr));
  // The driver opens what it wrote again and cannot do so under the temporary's ".tmp" name; with
  // no error reported the file is complete, and finish_netcdf below checks it once more.
  if (!written && CPLGetLastErrorType() >= CE_Failure)
    throw JobError(path + ": cannot write the netCDF file" + gdal_reason(), -998);
  written.reset();
  if (CPLGetLastErrorType() >= CE_Failure)
    throw JobError(path + ": the netCDF file could not be fully written" + gdal_reason(), -998);
  if (!finish_netcdf(temp, !wkt.empty(), grid.long_name, units, stats))
    throw JobError(path + ": the netCDF file could not be completed", -998);
}

}  // namespace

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
  write_gdal(out, grid, format, crs);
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

void require_valid_nodes(const GridData& grid, const std::string& path) {
  for (float v : grid.values)
    if (!is_null(v)) return;
  throw JobError(path + ": the grid has no valid node (every node is null)");
}

void require_map_units(const GridData& grid, const std::string& path, bool allow_degrees) {
  if (allow_degrees || grid.crs_wkt.empty()) return;
  gdal_setup();
  OGRSpatialReference srs;
  if (srs.importFromWkt(grid.crs_wkt.c_str()) != OGRERR_NONE) return;
  if (!OSRIsGeographic(OGRSpatialReference::ToHandle(&srs))) return;
  throw UsageError(path + ": the grid's coordinates are degrees (" + crs_label(grid.crs_wkt) +
                   "), so spacings, heights and depths would be taken in degrees; reproject it to a map CRS "
                   "in metres, or give --allow-degrees");
}

}  // namespace devarev::cli
