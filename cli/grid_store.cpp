#include "grid_store.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <cpl_vsi.h>
#include <gdal_priv.h>
#include <netcdf.h>
#include <ogr_spatialref.h>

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

GridData read_gdal(const std::string& path) {
  gdal_setup();
  CPLErrorReset();
  DatasetPtr ds(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
  if (!ds) {
    if (!io::file_exists(path)) throw JobError(path + ": no such file");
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
  if (const char* u = band->GetUnitType()) g.units = u;
  if (const char* n = band->GetMetadataItem("long_name")) g.long_name = n;
  else if (const char* d = band->GetDescription(); d && *d) g.long_name = d;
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

// Names of a netCDF grid as xarray, GMT and QGIS expect them: the values are the variable "z"; a grid
// without a CRS has map axes x (east) and y (north) rather than the lat/lon in degrees that GDAL
// gives it. Returns false when the file cannot be updated.
bool name_netcdf_axes(const std::string& path, bool has_crs) {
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
    text(var, "long_name", "z");
  }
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

// Header and rows of a native grid file through an open handle (rows in the header's order).
bool write_native(io::File& file, const io::Grid& grid) {
  const io::GridHeader& h = grid.header;
  if (!io::write_header(file, h)) return false;
  const std::size_t nx = static_cast<std::size_t>(h.nx);
  if (h.row_order == 1) return file.write_at(io::kHeaderBytes, grid.values.data(), grid.values.size() * 4);
  for (std::int64_t j = 1; j <= h.ny; ++j)
    if (!file.write_at(io::row_offset(h, j), &grid.values[static_cast<std::size_t>(j - 1) * nx], nx * 4)) return false;
  return true;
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
  return s;
}

GridFormat grid_format_for(const std::string& path, const std::string& explicit_name) {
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
  return read_gdal(path);
}

io::Grid to_native(const GridData& grid, std::int32_t row_order) {
  io::Grid g;
  g.header.nx = grid.nx;
  g.header.ny = grid.ny;
  g.header.dx = grid.dx;
  g.header.dy = grid.dy;
  g.header.x0 = grid.x0;
  g.header.y0 = grid.y0;
  g.header.row_order = row_order == 1 ? 1 : -2;
  GridStats s = grid_stats(grid);
  g.header.zmin = s.valid ? s.zmin : 0.0f;
  g.header.zmax = s.valid ? s.zmax : 0.0f;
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

void write_grid_to(Output& out, const GridData& grid, GridFormat format, const std::string& crs, std::int32_t row_order) {
  const std::string& path = out.target();
  if (format == GridFormat::native) {
    if (!write_native(out.file(), to_native(grid, row_order)))
      throw JobError(path + ": the grid file could not be fully written", -998);
    return;
  }
  gdal_setup();
  CPLErrorReset();
  GDALDriver* mem = GetGDALDriverManager()->GetDriverByName("MEM");
  const char* target_name = format == GridFormat::geotiff ? "GTiff" : format == GridFormat::netcdf ? "netCDF" : "XYZ";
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
  CPLStringList options;
  if (format == GridFormat::geotiff) {
    options.AddNameValue("COMPRESS", "DEFLATE");
    options.AddNameValue("PREDICTOR", "3");
  } else if (format == GridFormat::netcdf) {
    options.AddNameValue("FORMAT", "NC4");
    options.AddNameValue("COMPRESS", "DEFLATE");
  }
  if (format == GridFormat::netcdf) {
    // The netCDF library writes only to real files, by name: into the temporary. It reports its
    // failed writes, and the target is replaced only by out.commit().
    const std::string& temp = out.temp_path();
    DatasetPtr written(target->CreateCopy(temp.c_str(), ds.get(), FALSE, options.List(), nullptr, nullptr));
    // The driver opens what it wrote again and cannot do so under the temporary's ".tmp" name; with
    // no error reported the file is complete, and name_netcdf_axes below checks it once more.
    if (!written && CPLGetLastErrorType() >= CE_Failure)
      throw JobError(path + ": cannot write the netCDF file" + gdal_reason(), -998);
    written.reset();
    if (CPLGetLastErrorType() >= CE_Failure)
      throw JobError(path + ": the netCDF file could not be fully written" + gdal_reason(), -998);
    if (!name_netcdf_axes(temp, !wkt.empty())) throw JobError(path + ": the netCDF file could not be completed", -998);
    return;
  }
  gdal_copy_through_memory(target, ds.get(), options.List(), out, format_name(format));
}

void write_any_grid(const std::string& path, const GridData& grid, GridFormat format, const std::string& crs,
                    std::int32_t row_order) {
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
