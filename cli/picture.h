// Maps of grids drawn with cairo: the colour-shaded grid (colour map, histogram equalisation, fixed
// range, hillshade), contours, Euler solutions, and around it a frame with coordinate ticks, axis
// titles, a title, colour bars, a scale bar, a north arrow and the CRS name. PNG, PDF or SVG.
#pragma once

#include <limits>
#include <string>
#include <vector>

#include "grid_store.h"

namespace devarev::cli {

struct EulerSolution {
  double x = 0, y = 0, depth = 0, fit = 0;
};

struct PlotOptions {
  std::string cmap = "sequential";
  bool equalize = false;      // colour by rank of the value instead of linearly
  bool has_range = false;     // colours from range_lo to range_hi instead of the grid's range
  double range_lo = 0, range_hi = 1;
  bool hillshade = false;
  double sun_azimuth = 315;   // degrees clockwise from north
  double sun_elevation = 45;  // degrees above the horizon
  double z_factor = 0;        // vertical exaggeration of the shading; 0 chooses one from the grid
  double contour_interval = 0;  // 0: no contours
  int width = 0;              // picture width, pixels (points for PDF and SVG); 0: default
  int scale = 0;              // map pixels per node instead of a width; 0: from the width
  bool bare = false;          // the grid's image alone, without frame, titles or legends
  bool colour_bar = true;
  std::string title;          // "" for the default: the file name; "-" for none
  std::string units;          // colour-bar units; "" for the grid's own
  std::string source_name;    // the grid's file name, for the default title
  // Euler solutions, drawn as dots coloured by depth.
  std::vector<EulerSolution> solutions;
  double max_fit = std::numeric_limits<double>::infinity();
  bool has_depth_range = false;
  double depth_lo = 0, depth_hi = 0;
  std::string depth_cmap = "rainbow-r";
};

// What was drawn, for the command's report.
struct PlotSummary {
  int width = 0, height = 0;
  std::size_t solutions_kept = 0, solutions_drawn = 0;
  int contour_levels = 0;
};

// Draws the map of `grid` into `path`, PNG, PDF or SVG by its extension, written beside it and put
// in place only once complete. The drawing is done by the formats module (formats.h).
PlotSummary draw_map(const GridData& grid, const PlotOptions& options, const std::string& path);

}  // namespace devarev::cli
