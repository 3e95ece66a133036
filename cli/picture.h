// Colour-shaded pictures of grids: colour map, histogram equalisation, hillshade, colour bar and
// Euler solutions, written as PNG.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "grid_store.h"

namespace devarev::cli {

struct PlotOptions {
  bool equalize = false;      // colour by rank of the value instead of linearly
  bool hillshade = false;
  double sun_azimuth = 315;   // degrees clockwise from north
  double sun_elevation = 45;  // degrees above the horizon
  double z_factor = 0;        // vertical exaggeration of the shading; 0 chooses one from the grid
  int scale = 0;              // picture pixels per node; 0 chooses one (longer side near 800 pixels)
  bool colour_bar = true;
  std::vector<std::array<double, 3>> symbols;  // x, y, depth of Euler solutions
};

struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;  // row 0 at the top
};

// Colour of t in [0, 1] on the default map: lightness rises steadily from dark blue to light yellow.
std::array<std::uint8_t, 3> colour_of(double t);
Picture render(const GridData& grid, const PlotOptions& options);
void write_png(const std::string& path, const Picture& picture);

}  // namespace devarev::cli
