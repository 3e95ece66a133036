// Grids in and out of the devarev command: the native binary grid file and ASCII XYZ read and
// written here, GeoTIFF, netCDF and the rest through GDAL in the formats module (formats.h).
// Nodes are points: node (i, j) lies at x0 + (i-1)·dx, y0 + (j-1)·dy, and a raster cell of GDAL is
// centred on its node.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <memory>

#include "common.h"
#include "io/io.h"

namespace CLI {
class App;
}

namespace devarev::cli {

enum class GridFormat { native, geotiff, netcdf, xyz };

struct GridData {
  std::int32_t nx = 0, ny = 0;
  double x0 = 0, y0 = 0, dx = 1, dy = 1;
  std::vector<float> values;  // row 1 (smallest y) first, each row in increasing x; kNull for no value
  std::string crs_wkt;        // empty when the coordinates carry no reference system
  std::int32_t row_order = 1; // as stored in the source: 1 smallest y first, other largest y first
  std::string driver = "native";
  // What the values are: carried into netCDF (long_name, units) and GeoTIFF (band description, unit
  // type); the native format has no room for them. Empty when not known.
  std::string long_name, units;

  float& at(std::int64_t i, std::int64_t j) { return values[(j - 1) * nx + (i - 1)]; }
  float at(std::int64_t i, std::int64_t j) const { return values[(j - 1) * nx + (i - 1)]; }
};

struct GridStats {
  std::int64_t valid = 0, nulls = 0;
  float zmin = 0, zmax = 0;
  double mean = 0;
  double stddev = 0;  // population standard deviation of the valid values
};
GridStats grid_stats(const GridData& grid);

// How grid outputs are written, from the options of the subcommand (add_grid_output_options).
struct GridOutputSettings {
  bool cog = false;   // GeoTIFF outputs as cloud-optimised GeoTIFF (GDAL's COG driver)
  std::string units;  // units of the values, overriding what the job knows
};
GridOutputSettings& grid_output_settings();
// --cog and --units on a subcommand that writes grids.
void add_grid_output_options(CLI::App* sub);

// Format from an explicit name ("grd", "tif", "nc", "xyz"), or when it is empty from the extension of
// `path`; an unknown extension or none is a UsageError. "-" (standard output) is XYZ, the one grid
// format that streams; --cog with another format than GeoTIFF is a UsageError.
GridFormat grid_format_for(const std::string& path, const std::string& explicit_name);
const char* format_name(GridFormat format);

// Reads a grid; the format comes from the file itself: a native header, a netCDF or HDF5 signature
// (netCDF, GMT's .grd among them, whatever the name), an XYZ table, or anything else GDAL opens.
GridData read_any_grid(const std::string& path);
// Writes a grid in a format; a CRS given as `crs` (EPSG:xxxx, WKT, PROJ text) overrides the grid's.
// Native files take `row_order` (1 or -2). The file is written beside `path` and renamed over it
// once complete (see Output): on any failure an existing file of that name keeps its content.
void write_any_grid(const std::string& path, const GridData& grid, GridFormat format,
                    const std::string& crs = "", std::int32_t row_order = 1);
// The same into an Output that the caller commits.
void write_grid_to(Output& out, const GridData& grid, GridFormat format, const std::string& crs = "",
                   std::int32_t row_order = 1);

// Several grids of one job: each written beside its target by write(), and all put in place by
// commit() only once every one is complete.
class GridBatch {
 public:
  void write(const std::string& path, const GridData& grid, GridFormat format, const std::string& crs = "");
  void commit();

 private:
  std::vector<std::unique_ptr<Output>> outputs_;
};

// Refusals of the filters and of euler: a grid without any valid node (JobError), and a grid whose
// CRS is geographic, whose distances would be degrees (UsageError, unless `allow_degrees`).
void require_valid_nodes(const GridData& grid, const std::string& path);
void require_map_units(const GridData& grid, const std::string& path, bool allow_degrees);
// Text of a CRS in WKT from any form GDAL accepts; throws UsageError when it is not understood.
std::string crs_to_wkt(const std::string& crs);
// Short name of a CRS ("EPSG:32633" or its name), "" for none.
std::string crs_label(const std::string& wkt);

// Keeps the nodes inside `region` (xmin,xmax,ymin,ymax, map units; nodes on the edges are kept).
// Throws UsageError for a reversed region or one that holds no node.
void crop_to_region(GridData& grid, const std::vector<double>& region);
// The same refusal of a reversed region, before any work is done.
void check_region(const std::vector<double>& region);

// The grid as a native io::Grid with the given stored row order.
io::Grid to_native(const GridData& grid, std::int32_t row_order);
GridData from_native(const io::Grid& grid);

}  // namespace devarev::cli
