// The GDAL, netCDF and cairo side of the devarev command, built as the module that the command
// loads on first need (formats.h): GDAL rasters in and out, CRS texts, and the maps (picture.cpp).
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <cpl_vsi.h>
#include <gdal_priv.h>
#include <netcdf.h>
#include <ogr_spatialref.h>

#include "common.h"
#include "formats.h"
#include "formats/module.h"

namespace devarev::cli {
namespace {

bool is_null(float v) { return !(v > kNullThreshold) || std::isnan(v); }

bool file_exists(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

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

GridData read_gdal(const std::string& path, bool netcdf_only) {
  gdal_setup();
  CPLErrorReset();
  const char* const netcdf_drivers[] = {"netCDF", "GMT", nullptr};
  DatasetPtr ds(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, netcdf_only ? netcdf_drivers : nullptr));
  if (!ds) {
    if (!file_exists(path)) throw JobError(path + ": no such file");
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

bool is_xyz_grid(const std::string& path) {
  gdal_setup();
  GDALDriverH d = GDALIdentifyDriver(path.c_str(), nullptr);
  return d && std::string(GDALGetDriverShortName(d)) == "XYZ";
}

// Names of a netCDF grid as xarray, GMT and QGIS expect them: the values are the variable "z"; a grid
// without a CRS has map axes x (east) and y (north) rather than the lat/lon in degrees that GDAL
// gives it. The values also get what CF readers look for: long_name, units and actual_range, and
// the file its Conventions and the command in its history. Returns false when the file cannot be
// updated.
bool finish_netcdf(const std::string& path, bool has_crs, const std::string& long_name, const std::string& units,
                   const GridStats& stats, const std::string& history) {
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
  text(NC_GLOBAL, "history", history);  // in place of GDAL's, which names the temporary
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

// Makes a GDAL file of `driver` from `source` in memory and writes it into `out`.
void gdal_copy_through_memory(GDALDriver* driver, GDALDataset* source, char** options, OutputSink& out,
                              const std::string& what) {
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
  if (!out.write(bytes, static_cast<std::size_t>(length)))
    throw JobError(out.target() + ": the " + what + " file could not be fully written", -998);
}

bool crs_is_geographic(const std::string& wkt) {
  gdal_setup();
  OGRSpatialReference srs;
  if (srs.importFromWkt(wkt.c_str()) != OGRERR_NONE) return false;
  return OSRIsGeographic(OGRSpatialReference::ToHandle(&srs));
}

// The GDAL formats: the grid in a MEM raster with its geometry, CRS, null value, statistics and
// metadata, copied by the target driver.
void write_gdal(OutputSink& out, const GridData& grid, const GridWriteRequest& request) {
  const std::string& path = out.target();
  const GridFormat format = request.format;
  const std::string& units = request.units;
  const bool cog = request.cog && format == GridFormat::geotiff;
  const std::string& crs = request.crs;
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
  const GridStats& stats = request.stats;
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
    gdal_copy_through_memory(target, ds.get(), options.List(), out, cog ? "cloud-optimised GeoTIFF" : "GeoTIFF");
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
  if (!finish_netcdf(temp, !wkt.empty(), grid.long_name, units, stats, request.history))
    throw JobError(path + ": the netCDF file could not be completed", -998);
}

}  // namespace

// The command's CRS helpers (grid_store.h), here with GDAL behind them; picture.cpp uses them too.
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

}  // namespace devarev::cli

extern "C" __attribute__((visibility("default"))) const devarev::cli::FormatsModule* devarev_formats_module() {
  using namespace devarev::cli;
  static const FormatsModule table = {kFormatsInterfaceVersion, kFormatsLayout, DEVAREV_VERSION,
                                      read_gdal, is_xyz_grid, write_gdal, crs_to_wkt,
                                      crs_label, crs_is_geographic, render_map};
  return &table;
}
