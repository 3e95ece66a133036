// Potential-field grid filters in the map frame and physical units.
//
// Frame: x east, y north, z down (a vertical derivative is positive where the field grows with
// depth); azimuths in degrees clockwise from north; derivatives per map unit; heights, depths and
// widths in map units. The input may be stored in either row order; the result has the input's
// geometry, row order and CRS, NaN where the input is NaN (except fill_holes), and `long_name` /
// `units` describing the product.
//
// Wavenumbers: a grid of nx × ny nodes is extended to a processing grid (edge margin of `window`
// nodes, holes and margins filled smoothly, an edge plane removed) and transformed; the wavenumber
// of a coefficient is k = 2π·sqrt(u² + v²) with u, v in cycles per map unit (east, north). Responses
// are quoted below as functions of (u, v) or k. Reference for the responses: Blakely, R. J., 1995,
// Potential Theory in Gravity and Magnetic Applications, Cambridge University Press (chapter 12).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "devarev/context.h"
#include "devarev/grid.h"

namespace devarev {

enum class Domain : std::uint8_t {
  wavenumber,              // spectrum in memory
  wavenumber_out_of_core,  // spectrum on scratch files in the context's directory (grids larger than memory)
  space,                   // convolution with an operator of window × window nodes designed from the response
};

// A plane fitted to the grid is removed before every filter, so a derivative or integral is that of
// the field less its plane (a regional gradient's own constant derivative is not in the result). The
// plane itself can be added back to the result, which is sound only for a product in the input's
// units.
enum class Trend : std::uint8_t {
  automatic,  // added back by continuation, the strike filter and low-pass smoothing; else dropped
  add,        // continuation, reductions, strike filter, smoothing and residual only (else -996)
  drop,
};

// A result that is complete but may be less than it should be, said once per call.
struct FilterWarning {
  enum class Kind : std::uint8_t {
    narrow_window,           // space domain: the operator is narrower than the sources need
    unstabilised_reduction,  // a reduction below 20 degrees of inclination without stabilisation
    fill_not_converged,      // fill_holes stopped at its sweep cap before its tolerance
  };
  Kind kind;
  std::string message;  // one sentence in the API's terms
  // narrow_window: the window used, the window that would give results within about 5 % (may be
  // above 101, the largest default), the depth of the sources in map units.
  // unstabilised_reduction: the lower inclination (degrees) and the largest gain across the
  // declination. fill_not_converged: the sweeps made.
  double first = 0, second = 0, third = 0;
};

struct FilterOptions {
  Domain domain = Domain::wavenumber;
  // Wavenumber domains: the edge margin in nodes (odd, 3 to 10001; 0: 9). Space domain: the side of
  // the operator (odd, 3 to 501; 0: about ten times the depth of the sources that the grid's radial
  // power spectrum shows, for a continuation by h ten times h plus half that depth, from 9 to 101).
  std::int32_t window = 0;
  Trend trend = Trend::automatic;
  // Receives the warnings of the call (empty: none are reported).
  std::function<void(const FilterWarning&)> warning;
};

// ---------------------------------------------------------------- continuation

// Upward continuation by `height` > 0: response exp(-k·h) (Blakely eq. 12.7).
Grid upward_continuation(Context& context, const Grid& grid, double height, const FilterOptions& options = {});
// Downward continuation by `depth` > 0: response exp(+k·h), which amplifies short wavelengths.
Grid downward_continuation(Context& context, const Grid& grid, double depth, const FilterOptions& options = {});
// Each level of from, from + step, ... up to `to` (included when it falls on a step; from > 0, at most
// 1000 levels): the same grids as upward_continuation at those heights (the edge plane added back
// unless the trend is dropped).
std::vector<Grid> continuation_levels(Context& context, const Grid& grid, double from, double to, double step,
                                      const FilterOptions& options = {});
// The field less its continuation to `level` (map units), by a series of `terms` terms (0 to 20).
Grid residual(Context& context, const Grid& grid, double level, std::int32_t terms = 1,
              const FilterOptions& options = {});

// ---------------------------------------------------------------- derivatives and integrals

// Vertical derivative, z down, of order n (may be fractional): response k^n, units of the input per
// map unit^n. `smoothing` s > 0 multiplies it by sinc(f)^s to damp the shortest wavelengths.
Grid vertical_derivative(Context& context, const Grid& grid, double order = 1, double smoothing = 0,
                         const FilterOptions& options = {});
// Derivative of order n along `azimuth` (degrees clockwise from north): response (2πi·(u sin a + v cos a))^n.
Grid horizontal_derivative(Context& context, const Grid& grid, double azimuth, double order = 1,
                           const FilterOptions& options = {});
// d/dx (east) and d/dy (north): horizontal_derivative at azimuths 90 and 0.
Grid derivative_easting(Context& context, const Grid& grid, double order = 1, const FilterOptions& options = {});
Grid derivative_northing(Context& context, const Grid& grid, double order = 1, const FilterOptions& options = {});
// Vertical integral of order n, z down: response k^-n (0 at k = 0), units of the input times map unit^n.
Grid vertical_integral(Context& context, const Grid& grid, double order = 1, const FilterOptions& options = {});

// Products of the three first derivatives Tx (east), Ty (north), Tz (down), formed in one place:
// total gradient (analytic-signal amplitude) |A| = sqrt(Tx² + Ty² + Tz²), per map unit (Roest et al.,
// 1992, Geophysics 57, 116-125);
Grid total_gradient_amplitude(Context& context, const Grid& grid, const FilterOptions& options = {});
// horizontal gradient sqrt(Tx² + Ty²), per map unit;
Grid horizontal_gradient_amplitude(Context& context, const Grid& grid, const FilterOptions& options = {});
// tilt angle atan2(Tz, sqrt(Tx² + Ty²)) in degrees, -90..90 (Miller and Singh, 1994, J. Appl. Geophys. 32, 213-217);
Grid tilt_angle(Context& context, const Grid& grid, const FilterOptions& options = {});
// theta map acos(sqrt(Tx² + Ty²) / |A|) in degrees, 0..90 (Wijns et al., 2005, Geophysics 70, L27-L32).
Grid theta_map(Context& context, const Grid& grid, const FilterOptions& options = {});

// Sixteen products at once (wavenumber domain in memory, or space domain), per map unit, z down.
struct Derivatives {
  Grid input;  // the grid as the products see it: the input less its edge plane
  Grid dx, dy, dz, dxdz, dydz, dxx, dyy, dzz, dxdy;
  Grid iz, izdx, izdy, iz2;  // first vertical integral, its horizontal derivatives, second integral
  Grid total_gradient, iz_total_gradient;
};
Derivatives derivatives(Context& context, const Grid& grid, const FilterOptions& options = {});

// ---------------------------------------------------------------- magnetic reductions

// Directions of the main field and of the magnetisation, degrees: inclination positive downwards,
// declination clockwise from north. An unset magnetisation direction is the field's (induced).
struct MagneticDirections {
  double inclination = 90, declination = 0;
  std::optional<double> magnetisation_inclination, magnetisation_declination;
};

// The reduction divides by θ = θf·θm, which falls to |sin I·sin Im| across the declination, so low
// inclinations amplify noise there up to 1/|sin I·sin Im| times. The stabilised form multiplies the
// response by the Wiener factor |θ|²/(|θ|² + N/Sp(k)), the noise floor N and the pole field's radial
// power Sp estimated from the grid's own averaged periodogram (Pawlowski and Hansen, 1990, Geophysics
// 55, 539-548): 1 where the reduced signal stands above the noise, never a gain above 1/(2·sqrt(N/Sp)).
enum class Stabilisation : std::uint8_t {
  automatic,  // on below 20 degrees of field or magnetisation inclination in the wavenumber domains;
              // off in the space domain (a warning below 20 degrees when off)
  on,         // wavenumber domains only
  off,
};

// Reduction to the pole: response |k|² / ((i·f·k̂ + |k| n_f)(i·m·k̂ + |k| n_m)) with f, m the field and
// magnetisation unit vectors (Blakely eq. 12.31), in the input's units.
Grid reduction_to_pole(Context& context, const Grid& grid, const MagneticDirections& directions,
                       Stabilisation stabilisation = Stabilisation::automatic, const FilterOptions& options = {});
// Reduction to the equator: the reduction to the pole times the response -v²/(u² + v²) of a field and
// magnetisation both horizontal and pointing north, i.e. the anomaly as it would be at inclination 0,
// declination 0, in the input's units.
Grid reduction_to_equator(Context& context, const Grid& grid, const MagneticDirections& directions,
                          const FilterOptions& options = {});
// Pseudo-gravity in mGal from a total-field anomaly in nT (map units metres), by Poisson's relation:
// g = G·(ρ/M)/Cm · ∫ ΔT_pole dz, G = 6.674e-11 m³/(kg s²), Cm = 1e-7 H/m, `density_ratio` ρ/M in
// kg/m³ per A/m (Baranov, 1957, Geophysics 22, 359-383; Blakely eq. 12.36).
// The reduction in it is stabilised as reduction_to_pole's.
Grid pseudo_gravity(Context& context, const Grid& grid, const MagneticDirections& directions,
                    double density_ratio = 1, Stabilisation stabilisation = Stabilisation::automatic,
                    const FilterOptions& options = {});

// ---------------------------------------------------------------- other filters

// Rejects the trends within `half_width` (at least 5) degrees of `strike` (degrees clockwise from north).
Grid strike_filter(Context& context, const Grid& grid, double strike, double half_width = 5,
                   const FilterOptions& options = {});
// Low-pass smoothing over `width` grid intervals (at least 2), or its complement when `high_pass`.
Grid smooth(Context& context, const Grid& grid, double width, bool high_pass = false,
            const FilterOptions& options = {});
// Field of the layer from depth `top` to `top` + `thickness` below the observation level (map units).
enum class LayerKind : std::uint8_t { magnetic, gravity };
Grid layer(Context& context, const Grid& grid, double top, double thickness, LayerKind kind = LayerKind::magnetic,
           const FilterOptions& options = {});

enum class Holes : std::uint8_t {
  inside,  // the NaN nodes between the first and last valid node of both their row and their column
  all,     // every NaN node, by minimum curvature over the valid nodes (which keep their values)
};
// The surface is the converged minimum-curvature gridding (tolerance 1e-4 of the RMS of the valid
// nodes about their plane) of the valid nodes as points on their own nodes: biharmonic inside the
// holes, free edges at the border, whatever the size of a hole. Cells need not be square; of the
// options only `warning` is used. The result keeps the input's long_name and units.
Grid fill_holes(Context& context, const Grid& grid, Holes holes = Holes::inside, const FilterOptions& options = {});

// ---------------------------------------------------------------- spectral slopes

// Slopes of ln(power) against radial wavenumber in three bands of the window's radial spectrum, per
// window of `window` = 2^k·2 + 1 nodes (k >= 4) every `step` nodes; (x, y) is the window's centre in
// map units. Slope/(4π) estimates the depth of the sources (Spector and Grant, 1970, Geophysics 35, 293-302).
struct SpectralSlope {
  double x = 0, y = 0;
  float low = 0, middle = 0, high = 0;
};
std::vector<SpectralSlope> spectral_slopes(Context& context, const Grid& grid, std::int32_t window = 65,
                                           std::int32_t step = 1);
// The rows as the native slope table: the job's two heading lines for `window`, then one 61-byte line
// per row with x, y (map units, one decimal, from the float64 centre) and the three slopes (four
// decimals), each line ending CR LF; a value too wide for its field prints as asterisks.
std::string spectral_slope_table(const std::vector<SpectralSlope>& slopes, std::int32_t window);

}  // namespace devarev
