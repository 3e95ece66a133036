// Euler deconvolution: source positions and depths from a field grid or from five layers.
// Euler's homogeneity equation (x - x0)·Tx + (y - y0)·Ty + (z - z0)·Tz = N·(B - T) is solved by least
// squares (QR with column pivoting) in every window of `window` × `window` nodes (Reid et al., 1990,
// Geophysics 55, 80-91). x east, y north, z down in the equations; the table gives the level as z up.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "devarev/context.h"
#include "devarev/grid.h"

namespace devarev {

// How a field grid's derivatives are formed.
enum class EulerDerivatives : std::uint8_t {
  // Tx, Ty, Tz of the wavenumber domain in memory (edge margin 9), per map unit, as
  // derivative_easting, derivative_northing and vertical_derivative give them, on a flat observation
  // surface, then solved as five layers.
  wavenumber,
  // The transform job's Euler road (as the TRS entry point's index 107): Tx, Ty by central
  // differences and Tz by the window's space-domain vertical-derivative operator, which truncates the
  // anomalies of sources deeper than about a tenth of the window (a sphere 8 nodes deep comes out
  // about 25 % too deep at a window of 11).
  window_operators,
};

struct EulerOptions {
  double structural_index = 1;  // N, 0..5: 0 contact, 1 dyke, 2 pipe, 3 sphere (magnetic)
  std::int32_t window = 11;     // odd, 3 to 21
  std::int32_t step = 1;        // between windows, nodes
  double threshold = 10;        // largest misfit accepted, percent of the depth
  double sensor_height = 0;     // height of the sensor above the reference level, map units
  double background = 0;        // B, subtracted from the field before solving
  // Keep solutions whose level lies in [z_min, z_max] (z up, negative below the reference);
  // z_min >= z_max keeps all.
  double z_min = 0, z_max = 0;
  EulerDerivatives derivatives = EulerDerivatives::wavenumber;  // for a field grid
};

struct EulerSolution {
  double x = 0, y = 0;  // map units
  double z = 0;         // level of the source, negative below the reference (depth = -z)
  double fit = 0;       // misfit, percent of the depth
};

// From a field grid: its derivatives are formed inside (see EulerDerivatives).
std::vector<EulerSolution> euler_deconvolution(Context& context, const Grid& field, const EulerOptions& options = {});

// From five grids of one geometry: Tx, Ty, Tz (z down), T and the height of each observation.
struct EulerLayers {
  const Grid *tx = nullptr, *ty = nullptr, *tz = nullptr, *field = nullptr, *height = nullptr;
};
std::vector<EulerSolution> euler_deconvolution(Context& context, const EulerLayers& layers,
                                               const EulerOptions& options = {});

// The solutions as the native table of the layered Euler job: five heading lines with the settings of
// `options`, then one 49-byte line per solution with X, Y (map units rounded to float32, one
// decimal), Z and FIT (four decimals), each line ending CR LF; a value too wide for its field prints
// as asterisks.
std::string euler_table(const std::vector<EulerSolution>& solutions, const EulerOptions& options);

}  // namespace devarev
