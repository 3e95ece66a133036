// The formats module: everything of the command that needs GDAL, netCDF or cairo (GeoTIFF and
// netCDF grids, CRS texts, maps) lives in libdevarev-formats.so beside the devarev executable and
// is loaded on first need, so that jobs on native grids and point files start without those
// libraries. Both sides are built together; the table's version guards against a stray module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "grid_store.h"
#include "picture.h"

namespace devarev::cli {

inline constexpr const char* kFormatsModuleFile = "libdevarev-formats.so";
inline constexpr const char* kFormatsEntryName = "devarev_formats_module";

// A file that the module fills: bytes through write(), or by name at temp_path() for writers that
// take a name (netCDF); the command puts it in place afterwards.
class OutputSink {
 public:
  virtual bool write(const void* data, std::size_t size) = 0;
  virtual const std::string& temp_path() const = 0;
  virtual const std::string& target() const = 0;

 protected:
  ~OutputSink() = default;
};

// What a GeoTIFF or netCDF grid is written with, besides its values.
struct GridWriteRequest {
  GridFormat format = GridFormat::geotiff;
  bool cog = false;
  std::string units;    // already chosen between --units and the grid's own
  std::string crs;      // user text (EPSG:xxxx, WKT, PROJ) overriding the grid's CRS; "" for the grid's
  std::string history;  // the command line, for the netCDF history
  GridStats stats;
};

struct FormatsModule {
  std::uint32_t interface_version;
  std::uint32_t layout;  // kFormatsLayout of the module's build
  const char* project_version;
  // Any raster GDAL opens (only its netCDF and GMT drivers with `netcdf_only`); throws JobError.
  GridData (*read_grid)(const std::string& path, bool netcdf_only);
  // Whether GDAL takes the file for an XYZ grid.
  bool (*is_xyz_grid)(const std::string& path);
  // A GeoTIFF or netCDF file into `out`; throws JobError or UsageError (a bad CRS).
  void (*write_grid)(OutputSink& out, const GridData& grid, const GridWriteRequest& request);
  std::string (*crs_to_wkt)(const std::string& crs);
  std::string (*crs_label)(const std::string& wkt);
  bool (*crs_is_geographic)(const std::string& wkt);  // false also for a text that does not parse
  // Draws the map; `open_output` makes the file once the options are checked. The caller commits it.
  PlotSummary (*draw_map)(const GridData& grid, const PlotOptions& options, const std::string& path,
                          const std::function<OutputSink&()>& open_output);
};

// Bumped whenever FormatsModule or a type it passes changes.
inline constexpr std::uint32_t kFormatsInterfaceVersion = 1;
// The sizes of what passes between the two sides, a check against a module of another build even
// where the version above was not bumped.
inline constexpr std::uint32_t kFormatsLayout = static_cast<std::uint32_t>(
    sizeof(FormatsModule) + 31 * sizeof(GridData) + 961 * sizeof(PlotOptions) + 29791 * sizeof(GridWriteRequest) +
    923521 * sizeof(PlotSummary));

// The module, loaded on the first call; throws JobError naming `need` (what the job was doing) and
// the module's path when it cannot be loaded.
const FormatsModule& formats_module(const std::string& need);
// The module when it can be loaded, else nullptr (no message).
const FormatsModule* formats_module_if_present();
// Full name of the module file beside the running executable.
std::string formats_module_path();

// A GeoTIFF or netCDF grid into `out` (not committed) through the module.
void write_grid_with_module(Output& out, const GridData& grid, const GridWriteRequest& request);

}  // namespace devarev::cli

extern "C" {
using DevarevFormatsEntry = const devarev::cli::FormatsModule* (*)();
}
