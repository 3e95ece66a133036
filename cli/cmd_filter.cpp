// filter NAME: the transform catalogue with named options, and euler from a grid, through the
// library's transform job. Directions are those of the map (x east, y north, azimuths clockwise
// from north) whatever the row order of the input: see orient_for().
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "common.h"
#include "validators.h"
#include "grid_store.h"
#include "fill.h"
#include "devarev/status.h"

#ifdef DEVAREV_HAVE_TRS
#include "transform/transform.h"
#endif
#ifdef DEVAREV_HAVE_EULER
#include "euler/euler.h"
#endif
#include "io/io.h"

namespace devarev::cli {

#ifdef DEVAREV_HAVE_TRS
namespace {

constexpr float kUnset = std::numeric_limits<float>::quiet_NaN();

enum class Domain { fft, fft_out_of_core, space };

// Layout of the grid handed to the transform job. The job works in the frame of its stored array,
// and for some domains its wavenumber convention mirrors that frame against the map; handing it the
// grid mirrored the same way (and mirroring the result back) makes every direction-dependent filter
// act on the map as named. `mirror_x` reverses the columns, `mirror_y` the rows.
struct Orientation {
  bool mirror_x = false, mirror_y = false;
};

Orientation orient_for(Domain domain) {
  // Both wavenumber roads see the map mirrored east for west (measured with closed-form dipole
  // fields in tests/cli); the space road is handed the grid as it is.
  switch (domain) {
    case Domain::fft:
    case Domain::fft_out_of_core: return {true, false};
    default: return {false, false};
  }
}

GridData mirrored(const GridData& g, Orientation o) {
  if (!o.mirror_x && !o.mirror_y) return g;
  GridData m = g;
  for (int j = 1; j <= g.ny; ++j)
    for (int i = 1; i <= g.nx; ++i)
      m.at(o.mirror_x ? g.nx - i + 1 : i, o.mirror_y ? g.ny - j + 1 : j) = g.at(i, j);
  return m;
}

struct FilterArgs {
  std::string input, output, format, crs, domain = "fft", trend = "auto";
  int window = 9;
  const CLI::Option* window_option = nullptr;  // to tell a given --window from the default
  // Named parameters; NaN where a filter leaves them to its defaults.
  float height = kUnset, depth = kUnset, order = 1, smoothing = 0, azimuth = 0;
  float inclination = kUnset, declination = kUnset, mag_inclination = kUnset, mag_declination = kUnset;
  float strike = 0, half_width = 5, width = 2, level = kUnset, terms = 1, top = kUnset, thickness = kUnset;
  float from = kUnset, to = kUnset, step = kUnset;
  std::string kind = "magnetic", holes = "inside";
  bool high_pass = false;
  bool allow_degrees = false;
  int slope_step = 1;
  float density_ratio = 1;  // pseudo-gravity: density contrast per unit magnetisation, kg/m³ per A/m
  bool stabilise = false, no_stabilise = false;  // reduction to the pole: force the low-latitude form on or off
  std::vector<double> region;  // the output is cropped to it (the filter sees the whole grid)
};

// What a filter's output is: "name(input)", in the input's units for the filters that keep them.
void name_product(GridData& out, const GridData& in, const std::string& name) {
  out.long_name = name + "(" + (in.long_name.empty() ? std::string("z") : in.long_name) + ")";
  out.units.clear();
  for (const char* n : {"upward", "downward", "rtp", "rte", "strike", "smooth", "residual"})
    if (name == n) out.units = in.units;
  if (name == "tilt" || name == "theta") out.units = "degrees";
}

// What every filter refuses in its input grid.
void check_input(const GridData& g, const FilterArgs& a) {
  require_valid_nodes(g, a.input);
  require_map_units(g, a.input, a.allow_degrees);
}

Domain domain_of(const std::string& name) {
  if (name == "fft") return Domain::fft;
  if (name == "fft-out-of-core") return Domain::fft_out_of_core;
  if (name == "space") return Domain::space;
  throw UsageError("--domain must be fft, fft-out-of-core or space");
}

std::int32_t ifft_of(Domain d) { return d == Domain::fft ? 1 : d == Domain::fft_out_of_core ? -1 : 0; }

// One sentence per transform status, in the command's words.
std::string transform_failure(std::int32_t status, const FilterArgs& a) {
  return describe(Job::transform, status,
                  {{"input", a.input}, {"output", a.output}, {"window", "--window"}, {"order", "--order"},
                   {"fft-or-space", "--domain fft or space"}, {"fft-out-of-core", "--domain fft-out-of-core"},
                   {"fft", "fft"}, {"domain-fft", "--domain fft"}});
}

// A filter of the catalogue as the user names it.
struct FilterDef {
  const char* name;
  std::int32_t index;
  const char* help;
  bool default_trend;  // add the removed edge plane back by default (filters that keep the field's level)
  std::function<void(CLI::App*, FilterArgs&)> options;
  std::function<void(const FilterArgs&, std::array<float, 8>&)> parameters;  // PAR(1..8) at par[0..7]
  // Factor from the job's result to map units (the wavenumbers of the job count cycles per grid
  // interval): null for dimensionless filters.
  std::function<double(const FilterArgs&, double dx)> to_map_units = nullptr;
  // Derived in the wavenumber domains from the job's three first derivatives (east, north, down).
  std::function<float(float dx, float dy, float dz)> from_gradient = nullptr;
  // A real factor multiplied into the job's wavenumber response (null or empty for none).
  std::function<transform::ResponseFactor(const FilterArgs&, Domain, const GridData&)> response_factor = nullptr;
};

// Why a filter has no space-domain form in the command, or null when it has one. The strike filter
// has no space-domain operator in the library; every other filter has one (the first derivatives and
// the products formed from them come from the job's asymmetric operators, x east, y north).
const char* space_domain_refusal(const std::string& name) {
  if (name == "strike") return "the strike filter has no space-domain operator";
  return nullptr;
}

void add_field_options(CLI::App* sub, FilterArgs& a) {
  sub->add_option("--inclination", a.inclination, "Inclination of the main field, degrees (down positive)")->required()->check(CLI::Range(-90.0, 90.0));
  sub->add_option("--declination", a.declination, "Declination of the main field, degrees clockwise from north")->required()->check(CLI::Range(-360.0, 360.0));
  sub->add_option("--mag-inclination", a.mag_inclination, "Inclination of the magnetisation, degrees (default: the field's)")->check(CLI::Range(-90.0, 90.0));
  sub->add_option("--mag-declination", a.mag_declination, "Declination of the magnetisation, degrees (default: the field's)")->check(CLI::Range(-360.0, 360.0));
}

void field_parameters(const FilterArgs& a, std::array<float, 8>& par) {
  par[0] = a.declination;
  par[1] = a.inclination;
  par[2] = 0;  // the grid's columns run east
  par[3] = std::isnan(a.mag_declination) ? a.declination : a.mag_declination;
  par[4] = std::isnan(a.mag_inclination) ? a.inclination : a.mag_inclination;
}

// Reduction to the pole at low latitudes. The reduction divides the spectrum by θ = θf·θm, with
// θf = sin I + i·cos I·cos(D − φ) for a wavenumber of azimuth φ (θm likewise for the magnetisation).
// Across the declination |θ| falls to |sin I·sin Im|, and a low inclination amplifies those
// components (noise, the edges) by up to 1/|sin I·sin Im|. The stabilised reduction is the Wiener
// (least-squares) estimate of the pole field p from the data d = θ·p + n:
//   P = d·conj(θ)/(|θ|² + N/Sp(k)) = (d/θ)·|θ|²/(|θ|² + N/Sp(k)),
// with N the white-noise floor and Sp(k) the radial power of the pole field, both estimated from the
// data's own spectrum (Pawlowski and Hansen 1990, "Gravity anomaly separation by Wiener filtering",
// Geophysics 55, for the filter; Blakely 1995, Potential Theory in Gravity and Magnetic
// Applications, §12.2, for the reduction). Where the reduced signal stands above the noise the
// factor is 1, and no wavenumber is amplified more than 1/(2·sqrt(N/Sp)).
constexpr double kStabiliseBelow = 20.0;  // degrees: the default threshold of the stabilised form

struct FieldDirection {
  float l = 0, m = 0, n = 0;  // direction cosines east, north and down, as the job forms them
};
// Directions of the field and of the magnetisation as the job's reduction forms them, from its
// parameters (PAR(1) declination, PAR(2) inclination, PAR(4), PAR(5) those of the magnetisation).
std::array<FieldDirection, 2> job_directions(const std::array<float, 8>& par) {
  auto direction = [](float declination, float inclination) {
    const float a = declination * transform::kDegToRad, b = inclination * transform::kDegToRad;
    FieldDirection d{std::sin(a) * std::cos(b), std::cos(a) * std::cos(b), std::sin(b)};
    if (std::fabs(d.n) < 0.01f) d.n = d.n >= 0 ? 0.01f : -0.01f;  // as the job keeps it from zero
    return d;
  };
  return {direction(par[0], par[1]), direction(par[3], par[4])};
}

// |θ|² = |θf|²·|θm|² at the wavenumber (fx, fy) (f > 0) in the job's frame.
float theta2(const std::array<FieldDirection, 2>& d, float fx, float fy) {
  const float f2 = fx * fx + fy * fy;
  float t = 1.0f;
  for (const FieldDirection& v : d) {
    const float u = v.l * fx + v.m * fy;
    t *= v.n * v.n + u * u / f2;
  }
  return t;
}

// Radial noise-to-signal ratio N/Sp of a grid, per bin of width 1/size cycles per grid interval, from
// its averaged periodogram (Welch): square tiles of side `size` (a power of two, at most 256, the
// whole grid when it is smaller), overlapping by half and at most 17 along a side, each less its own
// plane, tapered over an eighth of each side (cosine) and padded with zeros. The noise floor N is
// the mean power beyond 0.35 cycles per interval; the pole field's power is Sp = (Sd − N)/⟨|θ|²⟩,
// with Sd the mean power of the bin and ⟨|θ|²⟩ the mean of |θ|² over the azimuths.
struct NoiseToSignal {
  std::int32_t size = 0;
  std::vector<float> ratio;  // per radial bin; the last bin for every larger wavenumber
};

// Least-squares plane z = t0 + tx·i + ty·j over the valid nodes of columns i0+1..i0+w, rows j0+1..j0+h.
std::array<double, 3> tile_plane(const GridData& g, int i0, int j0, int w, int h) {
  double n = 0, sx = 0, sy = 0, sz = 0, sxx = 0, sxy = 0, syy = 0, sxz = 0, syz = 0;
  for (int j = j0 + 1; j <= j0 + h; ++j)
    for (int i = i0 + 1; i <= i0 + w; ++i) {
      const double z = g.at(i, j);
      if (!(z > kNullThreshold)) continue;
      n += 1, sx += i, sy += j, sz += z, sxx += double(i) * i, sxy += double(i) * j, syy += double(j) * j, sxz += i * z, syz += j * z;
    }
  if (n == 0) return {0, 0, 0};
  const double det = n * (sxx * syy - sxy * sxy) - sx * (sx * syy - sxy * sy) + sy * (sx * sxy - sxx * sy);
  if (!(std::fabs(det) > 1e-9 * std::max(1.0, n * sxx * syy))) return {sz / n, 0, 0};  // one row or column
  return {(sz * (sxx * syy - sxy * sxy) - sx * (sxz * syy - sxy * syz) + sy * (sxz * sxy - sxx * syz)) / det,
          (n * (sxz * syy - syz * sxy) - sz * (sx * syy - sxy * sy) + sy * (sx * syz - sxz * sy)) / det,
          (n * (sxx * syz - sxy * sxz) - sx * (sx * syz - sxz * sy) + sz * (sx * sxy - sxx * sy)) / det};
}

// Tile origins along a side of `count` nodes for tiles of `size`: from 0 in steps of at least half a
// tile, the last one ending at the side's end.
std::vector<int> tile_origins(int count, int size) {
  if (count <= size) return {0};
  const int last = count - size, step = std::max(size / 2, (last + 15) / 16);
  std::vector<int> o;
  for (int k = 0; k < last; k += step) o.push_back(k);
  o.push_back(last);
  return o;
}

NoiseToSignal noise_to_signal(const GridData& g, const std::array<FieldDirection, 2>& d) {
  NoiseToSignal r;
  r.size = 2;
  while (r.size < std::max(g.nx, g.ny) && r.size < 256) r.size *= 2;
  const std::int64_t m = r.size, bins = m / 2;
  auto taper = [](int i, int count) {
    const double edge = std::max(1.0, count / 8.0), k = std::min(i - 0.5, count - i + 0.5);
    return k >= edge ? 1.0 : 0.5 * (1 - std::cos(3.14159265358979323846 * k / edge));
  };
  std::vector<float> data(static_cast<std::size_t>(2 * m * m));
  std::vector<double> power(static_cast<std::size_t>(bins + 1), 0.0), count(power.size(), 0.0);
  double noise = 0, noise_count = 0;
  const std::int32_t nn[2] = {r.size, r.size};
  for (int j0 : tile_origins(g.ny, r.size))
    for (int i0 : tile_origins(g.nx, r.size)) {
      const int w = std::min(r.size, g.nx), h = std::min(r.size, g.ny);
      const auto [t0, tx, ty] = tile_plane(g, i0, j0, w, h);
      std::fill(data.begin(), data.end(), 0.0f);
      for (int j = 1; j <= h; ++j)
        for (int i = 1; i <= w; ++i) {
          const double z = g.at(i0 + i, j0 + j);
          if (z > kNullThreshold)
            data[static_cast<std::size_t>(2 * ((j - 1) * m + (i - 1)))] =
                static_cast<float>((z - t0 - tx * (i0 + i) - ty * (j0 + j)) * taper(i, w) * taper(j, h));
        }
      transform::FOURN(data.data(), 2, nn, 1);
      for (std::int64_t b = 0; b < m; ++b)
        for (std::int64_t a = 0; a < m; ++a) {
          const double fx = static_cast<double>(a <= m / 2 ? a : a - m) / m, fy = static_cast<double>(b <= m / 2 ? b : b - m) / m;
          const double f = std::sqrt(fx * fx + fy * fy);
          if (!(f < 0.5)) continue;
          const double re = data[static_cast<std::size_t>(2 * (b * m + a))], im = data[static_cast<std::size_t>(2 * (b * m + a) + 1)];
          const auto bin = static_cast<std::size_t>(f * m);
          power[bin] += re * re + im * im;
          count[bin] += 1;
          if (f >= 0.35) noise += re * re + im * im, noise_count += 1;
        }
    }
  noise = noise_count > 0 ? noise / noise_count : 0;
  double mean_theta2 = 0;
  for (int k = 0; k < 360; ++k) {
    const double phi = k * 3.14159265358979323846 / 180;
    mean_theta2 += theta2(d, static_cast<float>(std::sin(phi)), static_cast<float>(std::cos(phi))) / 360;
  }
  r.ratio.assign(static_cast<std::size_t>(bins + 1), 0.0f);
  for (std::int64_t b = 0; b <= bins; ++b) {
    // The bin's mean power, smoothed over its neighbours.
    double p = 0, c = 0;
    for (std::int64_t k = std::max<std::int64_t>(0, b - 1); k <= std::min(bins, b + 1); ++k) p += power[k], c += count[k];
    const double signal = (c > 0 ? p / c : 0) - noise;
    r.ratio[static_cast<std::size_t>(b)] =
        signal > 0 ? static_cast<float>(std::min(1e6, noise * mean_theta2 / signal)) : 1e6f;
  }
  return r;
}

// The Wiener factor |θ|²/(|θ|² + N/Sp) at the job's wavenumbers (cycles per grid interval); 1 at f = 0,
// where the reduction is 1.
transform::ResponseFactor wiener_factor(const std::array<FieldDirection, 2>& d, NoiseToSignal nsr) {
  return [d, nsr = std::move(nsr)](float fx, float fy) {
    if (std::fabs(fx) < 1e-4f && std::fabs(fy) < 1e-4f) return 1.0f;
    const float f = std::sqrt(fx * fx + fy * fy);
    const auto bin = std::min(nsr.ratio.size() - 1, static_cast<std::size_t>(f * static_cast<float>(nsr.size)));
    const float t = theta2(d, fx, fy);
    return t / (t + nsr.ratio[bin]);
  };
}

// Chooses the form of the reduction (index 201, or 203 for pseudo-gravity) from the directions and
// the options: stabilised by default when a direction lies below 20°, with a warning when it is not.
transform::ResponseFactor reduction_factor(void (*parameters)(const FilterArgs&, std::array<float, 8>&), const FilterArgs& a,
                                           Domain domain, const GridData& g) {
  std::array<float, 8> par{};
  parameters(a, par);
  const auto directions = job_directions(par);
  const double low = std::min(std::fabs(a.inclination), std::fabs(par[4]));
  const bool is_low = low < kStabiliseBelow;
  if (a.stabilise && domain == Domain::space)
    throw UsageError("--stabilise needs --domain fft or fft-out-of-core");
  const bool on = a.stabilise || (is_low && !a.no_stabilise && domain != Domain::space);
  if (on) return wiener_factor(directions, noise_to_signal(g, directions));
  if (is_low) {
    const double gain = 1.0 / (std::fabs(directions[0].n) * std::fabs(directions[1].n));
    std::fprintf(stderr,
                 "devarev: warning: the reduction at an inclination of %g degrees without stabilisation amplifies "
                 "components across the declination up to %.0f times (give --stabilise%s)\n",
                 low, gain, domain == Domain::space ? " with --domain fft" : "");
  }
  return {};
}

void add_reduction_options(CLI::App* s, FilterArgs& a) {
  add_field_options(s, a);
  auto* on = s->add_flag("--stabilise,--stabilize", a.stabilise,
                         "Stabilised reduction: the Wiener estimate of the pole field from the noise floor and signal of the grid's own "
                         "spectrum (Pawlowski and Hansen 1990); the default when the field or magnetisation inclination is below 20 degrees");
  auto* off = s->add_flag("--no-stabilise,--no-stabilize", a.no_stabilise,
                          "Exact reduction even below 20 degrees (warns: it amplifies noise up to 1/(sin I sin Im) times)");
  on->excludes(off);
}

// Pseudo-gravity. The job's pseudo-gravity response is the conjugate of the reduction to the pole
// over 2πf: (A + iB)/((A² + B²)·2πf) where the reduction is (A - iB)/(A² + B²), which reduces as if
// the horizontal components of both directions were reversed. Handing it both declinations turned by
// 180° gives (A - iB)/((A² + B²)·2πf): the reduced field integrated once in depth (per grid interval).
void pseudo_gravity_parameters(const FilterArgs& a, std::array<float, 8>& par) {
  field_parameters(a, par);
  par[0] += 180.0f;
  par[3] += 180.0f;
}

// Poisson's relation for a body of uniform density contrast ρ and magnetisation M: its vertical
// gravity is g = (G ρ / (Cm M)) ∫ ΔT_pole dz, with G = 6.674e-11 m³ kg⁻¹ s⁻² and Cm = μ0/4π = 1e-7 H/m.
// For ΔT in nT, distances in metres and g in mGal: g = 6.674e-8 · (ρ/M) · ∫ ΔT_pole dz.
constexpr double kGravitationalConstant = 6.674e-11;  // m³ kg⁻¹ s⁻²
constexpr double kMagneticConstant = 1e-7;             // μ0/4π, H/m
constexpr double kPoissonMilligal = kGravitationalConstant / kMagneticConstant * 1e-9 * 1e5;  // nT → T, m/s² → mGal

const std::vector<FilterDef>& catalogue() {
  static const std::vector<FilterDef> defs = {
      {"upward", 101, "Upward continuation by --height map units", true,
       [](CLI::App* s, FilterArgs& a) { s->add_option("--height", a.height, "Continuation height, map units")->required()->check(kPositive); },
       [](const FilterArgs& a, std::array<float, 8>& p) { p[6] = a.height; }},
      {"downward", 101, "Downward continuation by --depth map units (amplifies noise)", true,
       [](CLI::App* s, FilterArgs& a) { s->add_option("--depth", a.depth, "Continuation depth, map units")->required()->check(kPositive); },
       [](const FilterArgs& a, std::array<float, 8>& p) { p[6] = -a.depth; }},
      {"vd", 102, "Vertical derivative (z down) of order --order", false,
       [](CLI::App* s, FilterArgs& a) {
         s->add_option("--order", a.order, "Order of the derivative (may be fractional)")->capture_default_str()->check(CLI::Range(0.01, 4.0));
         s->add_option("--smoothing", a.smoothing, "Exponent of the sinc smoothing of the response (0: none)")->capture_default_str()->check(CLI::Range(0.0, 10.0));
       },
       [](const FilterArgs& a, std::array<float, 8>& p) { p[5] = a.order; p[2] = a.smoothing; },
       // The job divides by the spacing once; an order n derivative needs dx^n.
       [](const FilterArgs& a, double dx) { return std::pow(dx, 1.0 - a.order); }},
      {"hd", 204, "Horizontal derivative towards --azimuth (degrees clockwise from north)", false,
       [](CLI::App* s, FilterArgs& a) {
         s->add_option("--azimuth", a.azimuth, "Direction of the derivative, degrees clockwise from north (90: d/dx east)")->capture_default_str()->check(CLI::Range(-360.0, 360.0));
         s->add_option("--order", a.order, "Order of the derivative")->capture_default_str()->check(CLI::Range(0.01, 4.0));
       },
       [](const FilterArgs& a, std::array<float, 8>& p) {
         p[5] = a.order;
         // The space road turns the reference azimuth (PAR(7)) the other way and keeps the direction
         // (PAR(3)) as the map's; the fft roads get the map's azimuth as reference on a grid
         // mirrored east for west (see orient_for).
         if (a.domain == "space") {
           p[6] = 0;
           p[2] = a.azimuth;
         } else {
           p[6] = a.azimuth;
           p[2] = 0;
         }
       },
       [](const FilterArgs& a, double dx) { return std::pow(dx, -a.order); }},
      {"rtp", 201, "Reduction to the pole (stabilised below 20 degrees of inclination: see --stabilise)", false,
       add_reduction_options, field_parameters, nullptr, nullptr,
       [](const FilterArgs& a, Domain d, const GridData& g) { return reduction_factor(field_parameters, a, d, g); }},
      {"rte", 202, "Reduction to the equator", false, add_field_options, field_parameters},
      {"pseudo-gravity", 203,
       "Pseudo-gravity: the vertical gravity (mGal) of the bodies that make the total-field anomaly (nT, map units metres), "
       "by Poisson's relation g = G·(ρ/M)/Cm·∫ΔT_pole dz with G = 6.674e-11 m³/(kg s²), Cm = 1e-7 H/m",
       false,
       [](CLI::App* s, FilterArgs& a) {
         add_reduction_options(s, a);
         s->add_option("--density-ratio", a.density_ratio,
                       "Density contrast per unit magnetisation of the sources, kg/m³ per A/m: the output is 6.674e-8 · ratio · ∫ΔT_pole dz mGal")
             ->capture_default_str()->check(kPositive);
       },
       pseudo_gravity_parameters,
       // The job integrates per grid interval; Poisson's factor takes nT·m to mGal.
       [](const FilterArgs& a, double dx) { return dx * kPoissonMilligal * a.density_ratio; }, nullptr,
       [](const FilterArgs& a, Domain d, const GridData& g) { return reduction_factor(pseudo_gravity_parameters, a, d, g); }},
      {"vertical-integral", 111, "Vertical integral of order --order", false,
       [](CLI::App* s, FilterArgs& a) { s->add_option("--order", a.order, "Order of the integral")->capture_default_str()->check(CLI::Range(0.01, 4.0)); },
       [](const FilterArgs& a, std::array<float, 8>& p) { p[5] = a.order; },
       [](const FilterArgs& a, double dx) { return std::pow(dx, a.order); }},
      {"total-gradient", 106, "Total gradient (analytic signal amplitude): sqrt(dx² + dy² + dz²), per map unit", false, nullptr, nullptr,
       nullptr, [](float x, float y, float z) { return std::sqrt(x * x + y * y + z * z); }},
      {"tilt", 109, "Tilt angle atan(dz / |horizontal gradient|), degrees", false, nullptr, nullptr, nullptr,
       [](float x, float y, float z) { return static_cast<float>(std::atan2(z, std::hypot(x, y)) * 57.29577951308232); }},
      {"theta", 109, "Theta map acos(|horizontal gradient| / total gradient), degrees", false, nullptr, nullptr, nullptr,
       [](float x, float y, float z) {
         double h = std::hypot(x, y), t = std::sqrt(h * h + static_cast<double>(z) * z);
         return static_cast<float>(t > 0 ? std::acos(std::min(1.0, h / t)) * 57.29577951308232 : 0.0);
       }},
      {"hgrad", 110, "Magnitude of the horizontal gradient sqrt(dx² + dy²), per map unit", false, nullptr, nullptr, nullptr,
       [](float x, float y, float) { return std::hypot(x, y); }},
      {"strike", 115, "Strike filter: rejects trends within --half-width degrees of --strike", true,
       [](CLI::App* s, FilterArgs& a) {
         s->add_option("--strike", a.strike, "Strike azimuth to reject, degrees clockwise from north")->required()->check(CLI::Range(-360.0, 360.0));
         s->add_option("--half-width", a.half_width, "Half-width of the rejected wedge, degrees (at least 5)")->capture_default_str()->check(CLI::Range(5.0, 90.0));
       },
       // The job names the rejected direction by the angle of the wavenumbers, counter-clockwise
       // from the grid's x axis; ridges striking at azimuth s have their wavenumbers at -s.
       [](const FilterArgs& a, std::array<float, 8>& p) { p[6] = -a.strike; p[7] = a.half_width; }},
      {"smooth", 100, "Smoothing (low-pass) or its complement (--high-pass) over --width grid intervals", true,
       [](CLI::App* s, FilterArgs& a) {
         s->add_option("--width", a.width, "Width of the smoothing, grid intervals (at least 2)")->capture_default_str()->check(CLI::Range(2.0, 10000.0));
         s->add_flag("--high-pass", a.high_pass, "Keep what the smoothing removes");
       },
       [](const FilterArgs& a, std::array<float, 8>& p) { p[5] = a.width; p[7] = a.high_pass ? 1.0f : 0.0f; }},
      {"fill", 112, "Fill the holes of a grid, whatever their size, by minimum curvature over its valid nodes (which keep their values; --window and --domain do not apply)", false,
       [](CLI::App* s, FilterArgs& a) {
         s->add_option("--holes", a.holes, "inside: fill the null nodes that lie between the first and last valid node of both their row and their column, the others stay null; all: fill every null node")
             ->capture_default_str()->check(CLI::IsMember({"inside", "all"}));
       },
       [](const FilterArgs& a, std::array<float, 8>& p) { p[5] = a.holes == "inside" ? 1.0f : 0.0f; }},
      {"residual", 105, "Residual: the field less its continuation to --level, by a series of --terms terms", false,
       [](CLI::App* s, FilterArgs& a) {
         s->add_option("--level", a.level, "Continuation level, map units")->required();
         s->add_option("--terms", a.terms, "Terms of the series, a whole number from 0 to 20")->capture_default_str()->check(CLI::Range(0.0, 20.0) & kWholeNumber);
       },
       [](const FilterArgs& a, std::array<float, 8>& p) { p[6] = a.level; p[5] = a.terms; }},
      {"layer", 103, "Field of a layer from --top to --top + --thickness (--kind magnetic or gravity)", false,
       [](CLI::App* s, FilterArgs& a) {
         s->add_option("--top", a.top, "Depth of the layer's top, map units")->required()->check(kNonNegative);
         s->add_option("--thickness", a.thickness, "Thickness of the layer, map units")->required()->check(kPositive);
         s->add_option("--kind", a.kind, "magnetic or gravity")->capture_default_str()->check(CLI::IsMember({"magnetic", "gravity"}));
       },
       [](const FilterArgs& a, std::array<float, 8>& p) { p[6] = a.top; p[7] = a.thickness; }},
  };
  return defs;
}

// A grid written by the job, turned back into the map's frame with the geometry of `like`.
GridData job_output(const std::string& path, const GridData& like, Orientation o) {
  GridData g = mirrored(read_any_grid(path), o);
  if (g.nx != like.nx || g.ny != like.ny) throw JobError("the transform wrote a grid of another size", -998);
  g.x0 = like.x0;
  g.y0 = like.y0;
  g.dx = like.dx;
  g.dy = like.dy;
  g.crs_wkt = like.crs_wkt;
  return g;
}

// The transform job on a prepared native grid in the job directory.
transform::TrsResult run_trs(const GridData& g, std::int32_t index, std::int32_t window, Domain domain, bool trend,
                             const std::array<float, 8>& par, const std::string& output, ProgressSink progress = {},
                             std::function<void(const transform::SlopeRow&)> slope_rows = {},
                             transform::ResponseFactor response_factor = {}) {
  write_any_grid("input.grd", g, GridFormat::native, "", -2);
  transform::TrsRequest r;
  r.infile = "input.grd";
  r.outfile = output;
  r.nx = g.nx;
  r.ny = g.ny;
  // The job works in single precision: it sees the grid's origin at (0, 0), and the map origin is put
  // back in double precision on what it returns (job_output), so large map coordinates lose nothing.
  r.g = {0.0f, static_cast<float>((g.nx - 1) * g.dx), 0.0f, static_cast<float>((g.ny - 1) * g.dy)};
  r.dx = static_cast<float>(g.dx);
  r.dy = static_cast<float>(g.dy);
  r.index = index;
  r.itrend = trend ? 1 : 0;
  r.nwin = window;
  r.ifft = ifft_of(domain);
  r.par = par;
  r.progress = progress;
  r.slope_rows = std::move(slope_rows);
  r.response_factor = std::move(response_factor);
  static transform::TransformState state;  // one for the command's process, kept between its jobs
  return transform::TRS(state, r, {});
}

// The wavenumbers of the job count cycles per grid interval along each axis, so its responses are
// those of the map only when the cells are square.
void require_square_cells(const GridData& g, const std::string& name) {
  if (std::fabs(g.dx - g.dy) > 1e-6 * std::max(g.dx, g.dy))
    throw UsageError(name + ": filters need square cells (dx = dy); resample the grid first");
}

void scale_values(GridData& g, double factor) {
  if (factor == 1.0) return;
  for (float& v : g.values)
    if (v > kNullThreshold) v = static_cast<float>(v * factor);
}

// First derivatives east, north and down, per map unit, from three runs of the job.
std::array<GridData, 3> gradient(const GridData& g, const FilterArgs& a, Domain domain) {
  const Orientation o = orient_for(domain);
  const GridData m = mirrored(g, o);
  std::array<GridData, 3> d;
  const std::pair<std::int32_t, float> runs[3] = {{204, 90.0f}, {204, 0.0f}, {102, 0.0f}};
  for (int k = 0; k < 3; ++k) {
    std::array<float, 8> par{};
    par[5] = 1;  // first order
    par[domain == Domain::space ? 2 : 6] = runs[k].second;  // direction in space, reference azimuth in fft (see hd)
    ProgressSpan part{Progress::global().sink(), k / 3.0, (k + 1) / 3.0};
    transform::TrsResult r = run_trs(m, runs[k].first, a.window, domain, false, par, "derivative.grd", part.sink());
    if (r.status < 0) throw JobError(transform_failure(r.status, a), r.status);
    d[k] = job_output("derivative.grd", g, o);
    if (runs[k].first == 204) scale_values(d[k], 1.0 / g.dx);  // the vertical derivative is per map unit already
    Progress::global().update((k + 1) / 3.0);
  }
  return d;
}

// ---------------------------------------------------------------- space-domain window
// A space-domain operator of n nodes is the kernel of its response cut n/2 nodes from the centre:
// it is good only where it spans the anomalies. On the closed-form fields of the tests (point
// masses, dipoles) the products come within 5 % once n is about ten times the depth of the
// sources (a vertical derivative of a source 12 nodes deep is 43 %, 13 % and 5.9 % off at 21, 61
// and 101 nodes); a continuation by H, about ten times H plus half that depth (upward by 4 nodes
// from 8 deep: 3.9 % at 81 nodes; by 8 from 4 deep: 5.0 % at 101).
constexpr int kLargestSpaceWindow = 101;  // the largest --window
constexpr double kDepthsPerWindow = 10;
constexpr int kSmallestDefaultWindow = 9;

bool fixed_fields(const std::string& line, std::initializer_list<std::pair<int, int>> spans, std::vector<double>& out);
std::vector<std::string> text_lines(const std::string& text);

// Depth of the sources below the grid, in grid intervals, from the radial power spectrum that the
// wavenumber job writes ("power.fft": the power of the input summed over rings 1/512 cycle per
// interval wide, in fixed-point text, so the grid is first scaled to an RMS of 300). Sources at
// depth d give a ring power proportional to f^(α+1)·e^(-4π·d·f), α depending on the field (0 for
// the gravity of a point mass, 2 for the field of a dipole): a gamma density in f of scale
// 1/(4π·d), whose mean over its variance is 4π·d whatever α. 0 when the grid has no spectrum.
double spectral_depth(const GridData& g) {
  double sum = 0, sum2 = 0;
  std::size_t count = 0;
  for (float v : g.values)
    if (v > kNullThreshold) {
      sum += v;
      sum2 += static_cast<double>(v) * v;
      ++count;
    }
  if (count < 2) return 0;
  const double mean = sum / count, rms = std::sqrt(std::max(0.0, sum2 / count - mean * mean));
  if (!(rms > 0)) return 0;
  GridData scaled = g;
  for (float& v : scaled.values)
    if (v > kNullThreshold) v = static_cast<float>((v - mean) * (300.0 / rms));
  std::array<float, 8> par{};
  // Index 113 has no response: the job passes the grid through and writes the spectrum.
  if (run_trs(scaled, 113, kSmallestDefaultWindow, Domain::fft, false, par, "spectrum.grd").status < 0) return 0;
  double weight = 0, first = 0, second = 0;
  std::vector<double> f;
  for (const std::string& line : text_lines(read_text_file("power.fft"))) {
    if (!fixed_fields(line, {{0, 8}, {9, 12}}, f) || !(f[0] > 0) || !(f[1] > 0)) continue;  // not the constant term
    const double frequency = f[0] + 0.5 / 512;  // the ring's middle
    weight += f[1];
    first += f[1] * frequency;
    second += f[1] * frequency * frequency;
  }
  if (!(weight > 0)) return 0;
  const double m = first / weight, variance = second / weight - m * m;
  return variance > 0 ? m / (4 * 3.14159265358979 * variance) : 0;
}

// The operator side for --domain space: --window when given, else the side that the grid's sources
// need (kDepthsPerWindow times their depth, or for a continuation by `height` grid intervals times
// the height plus half the depth), odd, from 9 to 101. Warns on stderr when the side used is
// narrower than that need, naming the --window that would do.
int space_window(const GridData& g, const FilterArgs& a, double height) {
  const bool given = a.window_option != nullptr && a.window_option->count() > 0;
  const double depth = spectral_depth(g);
  const double need = kDepthsPerWindow * (height > 0 ? height + depth / 2 : depth);
  int needed = std::max(kSmallestDefaultWindow, 2 * static_cast<int>(std::ceil(std::min(need, 1.0e6) / 2)) + 1);
  int window = given ? a.window : std::min(needed, kLargestSpaceWindow);
  if (needed > window) {
    std::string advice = needed <= kLargestSpaceWindow
                             ? "give --window " + std::to_string(needed)
                             : "that is more than the largest --window (" + std::to_string(kLargestSpaceWindow) + "): use --domain fft";
    std::fprintf(stderr,
                 "devarev: warning: the sources look about %.0f map units deep; a space-domain operator of %d nodes "
                 "truncates their anomalies (results within about 5 %% need %d nodes; %s)\n",
                 depth * g.dx, window, needed, advice.c_str());
  }
  return window;
}

// Height (or depth) of a continuation in grid intervals; 0 for other filters.
double continuation_nodes(const FilterDef& def, const FilterArgs& a, double dx) {
  if (def.index != 101) return 0;
  const double h = !std::isnan(a.height) ? a.height : !std::isnan(a.depth) ? a.depth : 0.0;
  return std::fabs(h) / dx;
}

void run_filter(const FilterDef& def, const FilterArgs& a) {
  const GridFormat format = grid_format_for(a.output, a.format);
  check_region(a.region);
  if (!a.crs.empty()) crs_to_wkt(a.crs);
  const Domain domain = domain_of(a.domain);
  if (a.window < 3 || a.window % 2 == 0) throw UsageError("--window must be an odd number of at least 3");
  if (domain == Domain::space && space_domain_refusal(def.name))
    throw UsageError(std::string(def.name) + " is available with --domain fft or fft-out-of-core only: " + space_domain_refusal(def.name));
  std::int32_t index = def.index;
  if (def.index == 103 && a.kind == "gravity") index = 104;
  std::array<float, 8> par{};
  if (def.parameters) def.parameters(a, par);
  const bool trend = a.trend == "auto" ? def.default_trend && !a.high_pass : a.trend == "add";
  const std::string output = absolute_path(a.output);
  GridData g = read_any_grid(a.input);
  require_square_cells(g, a.input);
  check_input(g, a);
  const Orientation o = orient_for(domain);
#ifdef DEVAREV_HAVE_MINC
  if (def.index == 112) {
    // The catalogue's fill reaches only (window - 1) / 2 nodes into a hole and bends a plane there;
    // the command fills every hole by minimum curvature over the valid nodes instead.
    Progress::global().stage("minimum-curvature fill of " + a.input);
    const FillReport fill = fill_by_minimum_curvature(g, a.holes == "inside");
    Progress::global().done();
    if (!fill.converged)
      std::fprintf(stderr, "devarev: warning: the fill stopped after %lld sweeps before its tolerance\n",
                   static_cast<long long>(fill.sweeps));
    crop_to_region(g, a.region);
    write_any_grid(output, g, format, a.crs);
    print_output_name(a.output);
    return;
  }
#endif
  JobDirectory dir;
  FilterArgs sized = a;
  if (domain == Domain::space) sized.window = space_window(g, a, continuation_nodes(def, a, g.dx));
  Progress::global().stage(std::string(def.name) + " of " + a.input);
  GridData out;
  if (def.from_gradient) {
    std::array<GridData, 3> d = gradient(g, sized, domain);
    out = d[0];
    for (std::size_t k = 0; k < out.values.size(); ++k) {
      float x = d[0].values[k], y = d[1].values[k], z = d[2].values[k];
      out.values[k] = (x > kNullThreshold && y > kNullThreshold && z > kNullThreshold) ? def.from_gradient(x, y, z) : kNull;
    }
  } else {
    transform::TrsResult r = run_trs(mirrored(g, o), index, sized.window, domain, trend, par, "output.grd", Progress::global().sink(), {},
                                     def.response_factor ? def.response_factor(a, domain, g) : transform::ResponseFactor{});
    if (r.status < 0) throw JobError(transform_failure(r.status, a), r.status);
    out = job_output("output.grd", g, o);
    if (def.to_map_units) scale_values(out, def.to_map_units(a, g.dx));
  }
  out.crs_wkt = g.crs_wkt;
  name_product(out, g, def.name);
  crop_to_region(out, a.region);
  write_any_grid(output, out, format, a.crs);
  Progress::global().done();
  print_output_name(a.output);
}

// Grids of a headerless stack written by the transform job: NY rows of NX values each, the row of
// the largest y first (the job presents its input top-down).
std::vector<GridData> read_stack(const std::string& path, const GridData& like, const std::string& what) {
  io::File f = io::File::open_read(path);
  const std::int64_t bytes = f.ok() ? f.size() : -1;
  const std::int64_t grid_bytes = 4LL * like.nx * like.ny;
  if (bytes < grid_bytes) throw JobError("the transform wrote no " + what, -998);
  std::vector<GridData> grids;
  std::vector<float> row(like.nx);
  for (std::int64_t k = 0; k < bytes / grid_bytes; ++k) {
    GridData g = like;
    for (int r = 1; r <= like.ny; ++r) {
      if (f.read_at(k * grid_bytes + 4LL * like.nx * (r - 1), row.data(), 4 * row.size()) != 4 * row.size())
        throw JobError("the transform's " + what + " are incomplete", -998);
      for (int i = 1; i <= like.nx; ++i) g.at(i, like.ny - r + 1) = row[i - 1] > kNullThreshold ? row[i - 1] : kNull;
    }
    grids.push_back(std::move(g));
  }
  return grids;
}

// "name.tif" with a suffix: "name_suffix.tif".
std::string with_suffix(const std::string& path, const std::string& suffix) {
  auto dot = path.find_last_of('.');
  auto slash = path.find_last_of('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + "_" + suffix;
  return path.substr(0, dot) + "_" + suffix + path.substr(dot);
}

// Fixed-width text fields of a table line, read as numbers; false when one is not a number.
bool fixed_fields(const std::string& line, std::initializer_list<std::pair<int, int>> spans, std::vector<double>& out) {
  out.clear();
  for (auto [start, width] : spans) {
    if (static_cast<int>(line.size()) < start) return false;
    std::string field = line.substr(start, width);
    char* end = nullptr;
    double v = std::strtod(field.c_str(), &end);
    while (end && (*end == ' ' || *end == '\r' || *end == '\n')) ++end;
    if (end == field.c_str() || (end && *end) || !std::isfinite(v)) return false;
    out.push_back(v);
  }
  return true;
}

std::vector<std::string> text_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// A table output written as CSV: a .csv name, or "-" (standard output).
bool is_csv_table(const std::string& path) { return is_stdio(path) || extension_of(path) == "csv"; }

// Grids whose CRS is geographic are refused unless the user accepts distances in degrees.
void add_degrees_flag(CLI::App* sub, bool& allow) {
  sub->add_flag("--allow-degrees", allow,
                "Accept a grid whose CRS is geographic: its spacing, and every distance given, are then degrees");
}

void add_common(CLI::App* sub, FilterArgs& a, bool with_trend) {
  sub->add_option("grid", a.input, "Input grid (native, GeoTIFF, netCDF, XYZ)")->required();
  sub->add_option("-o,--output", a.output, "Output grid (.grd, .tif, .nc, .xyz; - for XYZ on standard output)")->required();
  sub->add_option("--domain", a.domain, "fft (spectrum in memory), fft-out-of-core (spectrum on scratch files) or space (convolution)")
      ->capture_default_str()->check(CLI::IsMember({"fft", "fft-out-of-core", "space"}));
  a.window_option = sub->add_option("--window", a.window,
                                    "Window size in nodes, odd: the edge margin of the fft domains (default 9); the operator side "
                                    "in space (default: about ten source depths, from the grid's power spectrum, up to 101)")
                       ->check(CLI::Range(3, 101));
  if (with_trend)
    sub->add_option("--trend", a.trend, "Add the edge plane removed before filtering back to the result: auto, add or drop")
        ->capture_default_str()->check(CLI::IsMember({"auto", "add", "drop"}));
  sub->add_option("--format", a.format, "Output format instead of the extension's: grd, tif, nc or xyz (needed for any other extension)");
  sub->add_option("--crs", a.crs, "Coordinate reference system written into GeoTIFF/netCDF");
  sub->add_option("--region", a.region, "Crop the output to xmin,xmax,ymin,ymax, map units (the filter sees the whole grid)")
      ->delimiter(',')->expected(4);
  add_grid_output_options(sub);
  add_degrees_flag(sub, a.allow_degrees);
}

// Sixteen grids at once (the input and fifteen derived ones), each written as its own file next to --output. The job gives them
// per grid interval and, in the fft domain, the x products towards the west of the mirrored grid it
// is handed (its reference azimuth turns the x and y products together; the space road has x east);
// the command returns them per map unit with x east, and forms the two total gradients from its own
// first derivatives, since the job's mix units.
void run_derivatives(const FilterArgs& a) {
  struct Product {
    const char* name;
    double sign;
    int power;  // of the spacing in the factor to map units
  };
  static const Product kProducts[16] = {
      // The job divides its vertical derivatives (dz, dzz) by the spacing once already.
      {"input", 1, 0}, {"dx", -1, -1},  {"dy", 1, -1},   {"dz", 1, 0},    {"dxdz", -1, -2}, {"dydz", 1, -2},
      {"dxx", 1, -2},  {"dyy", 1, -2},  {"dzz", 1, -1},  {"dxdy", 1, -2}, {"iz", 1, 1},     {"izdx", -1, 0},
      {"izdy", 1, 0},  {"iz2", 1, 2},   {"total_gradient", 1, 0}, {"iz_total_gradient", 1, 1}};
  if (is_stdio(a.output)) throw UsageError("derivatives write sixteen files; give --output a file name, not '-'");
  const GridFormat format = grid_format_for(a.output, a.format);
  check_region(a.region);
  const Domain domain = domain_of(a.domain);
  if (domain == Domain::fft_out_of_core) throw UsageError("derivatives need --domain fft or space");
  if (a.window % 2 == 0) throw UsageError("--window must be odd, from 3 to 101");
  const std::string output = absolute_path(a.output);
  GridData g = read_any_grid(a.input);
  require_square_cells(g, a.input);
  check_input(g, a);
  const Orientation o = orient_for(domain);
  std::array<float, 8> par{};
  par[5] = 1;  // first order for the first derivatives
  par[6] = 0;  // reference azimuth
  JobDirectory dir;
  const int window = domain == Domain::space ? space_window(g, a, 0) : a.window;
  Progress::global().stage("fifteen derivative grids of " + a.input);
  transform::TrsResult r = run_trs(mirrored(g, o), 205, window, domain, false, par, "stack.bin", Progress::global().sink());
  if (r.status < 0) throw JobError(transform_failure(r.status, a), r.status);
  std::vector<GridData> grids = read_stack("stack.bin", g, "derivative grids");
  if (grids.size() < 16) throw JobError("the transform wrote " + std::to_string(grids.size()) + " of 16 derivative grids", -998);
  for (int k = 0; k < 14; ++k) {
    grids[k] = mirrored(grids[k], o);
    const double sign = domain == Domain::space ? 1.0 : kProducts[k].sign;
    scale_values(grids[k], sign * std::pow(g.dx, kProducts[k].power));
  }
  GridData& total = grids[14];
  for (std::size_t n = 0; n < total.values.size(); ++n) {
    float x = grids[1].values[n], y = grids[2].values[n], z = grids[3].values[n];
    total.values[n] = (x > kNullThreshold && y > kNullThreshold && z > kNullThreshold) ? std::sqrt(x * x + y * y + z * z) : kNull;
  }
  std::array<float, 8> integral{};
  integral[5] = 1;
  transform::TrsResult ri = run_trs(mirrored(total, o), 111, window, domain, false, integral, "integral.grd");
  if (ri.status < 0) throw JobError(transform_failure(ri.status, a), ri.status);
  grids[15] = job_output("integral.grd", g, o);
  scale_values(grids[15], g.dx);
  Progress::global().done();
  GridBatch batch;  // all sixteen files are put in place together, once every one is written
  for (int k = 0; k < 16; ++k) {
    grids[k].crs_wkt = g.crs_wkt;
    name_product(grids[k], g, kProducts[k].name);
    if (k == 0) {
      grids[k].long_name = g.long_name;
      grids[k].units = g.units;
    }
    crop_to_region(grids[k], a.region);
    batch.write(with_suffix(output, kProducts[k].name), grids[k], format, a.crs);
  }
  batch.commit();
  for (int k = 0; k < 16; ++k) print_output_name(with_suffix(a.output, kProducts[k].name));
}

// Heights from --from in steps of --step up to --to; --to is one of them when it falls on a step
// (to a billionth of a step, so that 0.1 + 2 · 0.1 reaches 0.3). Each height is formed from the
// step count, never accumulated.
std::vector<double> level_heights(double from, double to, double step) {
  const double steps = std::floor((to - from) / step + 1e-9);
  std::vector<double> heights;
  for (double k = 0; k <= steps; ++k) heights.push_back(from + k * step);
  return heights;
}

// Continuation to several levels, one file per level next to --output. Each level is the single
// upward continuation to its height (the job run as by `filter upward`, edge plane included), so a
// level file holds what `filter upward --height H` writes for that H.
void run_levels(const FilterArgs& a) {
  if (is_stdio(a.output)) throw UsageError("levels write one file per level; give --output a file name, not '-'");
  const GridFormat format = grid_format_for(a.output, a.format);
  check_region(a.region);
  const Domain domain = domain_of(a.domain);
  if (domain == Domain::fft_out_of_core) throw UsageError("levels need --domain fft or space");
  if (!(a.to >= a.from)) throw UsageError("--to must not be below --from");
  if (!(a.step > 0)) throw UsageError("--step must be positive");
  if ((static_cast<double>(a.to) - a.from) / a.step > 1000) throw UsageError("more than 1000 levels; give a larger --step");
  if (a.window % 2 == 0) throw UsageError("--window must be odd, from 3 to 101");
  const std::vector<double> heights = level_heights(a.from, a.to, a.step);
  const bool trend = a.trend != "drop";  // like upward: the plane is added back unless dropped
  const std::string output = absolute_path(a.output);
  GridData g = read_any_grid(a.input);
  check_input(g, a);
  require_square_cells(g, a.input);
  const Orientation o = orient_for(domain);
  const GridData m = mirrored(g, o);
  JobDirectory dir;
  Progress::global().stage("continuation levels of " + a.input);
  GridBatch batch;  // all levels are put in place together, once every one is written
  std::vector<std::string> names;
  for (std::size_t k = 0; k < heights.size(); ++k) {
    const float height = static_cast<float>(heights[k]);
    std::array<float, 8> par{};
    par[6] = height;
    // In space each level's operator is sized for its own height, as `filter upward` sizes it.
    const int window = domain == Domain::space ? space_window(g, a, std::fabs(height) / g.dx) : a.window;
    transform::TrsResult r = run_trs(m, 101, window, domain, trend, par, "level.grd");
    if (r.status < 0) throw JobError(transform_failure(r.status, a), r.status);
    GridData out = job_output("level.grd", g, o);
    out.crs_wkt = g.crs_wkt;
    const std::string suffix = "level_" + float_text(height);
    name_product(out, g, "upward");
    crop_to_region(out, a.region);
    batch.write(with_suffix(output, suffix), out, format, a.crs);
    names.push_back(with_suffix(a.output, suffix));
    Progress::global().update(static_cast<double>(k + 1) / static_cast<double>(heights.size()));
  }
  Progress::global().done();
  batch.commit();
  for (const std::string& name : names) print_output_name(name);
}

// A number right-aligned in a field of `width` characters with `decimals` decimals, or asterisks when
// it does not fit (the fixed-point fields of the job's tables, for values in double precision).
std::string fixed_field(double v, int width, int decimals) {
  char text[64];
  const int n = std::snprintf(text, sizeof text, "%*.*f", width, decimals, v);
  if (n < 0 || n > width) return std::string(static_cast<std::size_t>(width), '*');
  return text;
}

// Spectral slopes in sliding windows, as CSV or as the job's fixed-field table. Each row lies at the
// centre of its window in map coordinates: the job reports every window by the presented node at its
// centre (a half-integer column and row, rows counted from the top), placed here on the map in double
// precision. The table's fields are those of the job (positions with one decimal, slopes with four).
void run_spectral_slope(const FilterArgs& a) {
  const int h = (a.window - 1) / 2;
  if (h < 16 || (h & (h - 1)) != 0) throw UsageError("--window must be 2·h + 1 with h a power of two of at least 16 (33, 65, 129)");
  const std::string output = absolute_path(a.output);
  GridData g = read_any_grid(a.input);
  check_input(g, a);
  std::array<float, 8> par{};
  par[5] = static_cast<float>(a.slope_step);
  JobDirectory dir;
  Progress::global().stage("spectral slopes of " + a.input);
  std::vector<transform::SlopeRow> rows;
  transform::TrsResult r = run_trs(g, 108, a.window, Domain::fft, false, par, "slopes.txt", {},
                                   [&rows](const transform::SlopeRow& row) { rows.push_back(row); });
  if (r.status < 0) throw JobError(transform_failure(r.status, a), r.status);
  Progress::global().done();
  const double top = g.y0 + (g.ny - 1) * g.dy;
  const bool csv_output = is_csv_table(output);
  std::string text;
  if (csv_output) {
    text = "x,y,slope_low,slope_med,slope_high\n";
  } else {
    const auto lines = text_lines(read_text_file("slopes.txt"));
    for (std::size_t k = 0; k < 2 && k < lines.size(); ++k) text += lines[k] + "\r\n";
  }
  for (const transform::SlopeRow& row : rows) {
    const double x = g.x0 + (row.column - 1) * g.dx, y = top - (row.row - 1) * g.dy;
    const std::string slopes[3] = {io::real_field(row.low, 12, 4), io::real_field(row.medium, 12, 4),
                                   io::real_field(row.high, 12, 4)};
    if (csv_output) {
      text += double_text(x) + "," + double_text(y);
      for (const std::string& field : slopes) text += "," + double_text(std::strtod(field.c_str(), nullptr));
      text += "\n";
    } else {
      text += fixed_field(x, 9, 1) + " " + fixed_field(y, 10, 1) + " " + slopes[0] + " " + slopes[1] + " " + slopes[2] + "\r\n";
    }
  }
  write_text_file(output, text);
  print_output_name(a.output);
}

struct EulerArgs {
  std::string input, output, layers;
  int window = 11, step = 1;
  float structural_index = 1, sensor_height = 0, background = 0, threshold = 10;
  float z_min = 0, z_max = 0;
  bool allow_degrees = false;
};

// The solution table (five header lines, then X, Y, Z, FIT in fixed fields) as CSV. Z is the
// source's level relative to the reference level (negative below it); depth is its opposite.
std::string euler_csv(const std::string& table, double x_offset, double y_offset) {
  std::string csv = "x,y,z,depth,fit\n";
  std::vector<double> f;
  auto lines = text_lines(table);
  for (std::size_t k = 5; k < lines.size(); ++k)
    if (fixed_fields(lines[k], {{0, 9}, {9, 10}, {19, 14}, {33, 14}}, f))
      csv += double_text(f[0] + x_offset) + "," + double_text(f[1] + y_offset) + "," + double_text(f[2]) + "," + double_text(-f[2]) + "," +
             double_text(f[3]) + "\n";
  return csv;
}

std::string euler_failure(std::int32_t status) {
  return describe(Job::euler, status,
                  {{"step", "--step"}, {"threshold", "--threshold"}, {"structural-index", "--structural-index"},
                   {"window", "--window"}});
}

void write_euler_outputs(const EulerArgs& a, const std::string& table_path, const std::string& output, double x_offset,
                         double y_offset) {
  const std::string table = read_text_file(table_path);
  if (is_csv_table(output)) write_text_file(output, euler_csv(table, x_offset, y_offset));
  else write_text_file(output, table);
  print_output_name(a.output);
}

#ifdef DEVAREV_HAVE_EULER
// Splits "a,b,c" at its commas.
std::vector<std::string> split_list(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    auto comma = text.find(',', start);
    parts.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return parts;
}

// Euler deconvolution over five layers (Tx, Ty, Tz with z down, T, observation height) of one grid.
// From a field grid, the derivatives come from the wavenumber-domain filters of the transform job
// (east, north and down, per map unit) and the observation surface is flat.
void run_euler(const EulerArgs& a) {
  if (a.window < 3 || a.window % 2 == 0 || a.window > 21) throw UsageError("--window must be odd, from 3 to 21");
  // Reversed limits would switch the job's depth test off without a word; equal limits do so by design.
  if (a.z_min > a.z_max) throw UsageError("--z-min must not be above --z-max (equal values keep every level)");
  const std::string output = absolute_path(a.output);
  std::vector<GridData> grids;
  if (!a.layers.empty()) {
    if (!a.input.empty()) throw UsageError("give either a field grid or --layers, not both");
    std::vector<std::string> names = split_list(a.layers);
    if (names.size() != 5) throw UsageError("--layers takes five grids: TX,TY,TZ,T,HEIGHT");
    for (const auto& n : names) grids.push_back(read_any_grid(n));
    for (std::size_t k = 1; k < 5; ++k)
      if (grids[k].nx != grids[0].nx || grids[k].ny != grids[0].ny || grids[k].dx != grids[0].dx ||
          grids[k].dy != grids[0].dy || grids[k].x0 != grids[0].x0 || grids[k].y0 != grids[0].y0)
        throw JobError(names[k] + ": its grid geometry differs from " + names[0] + "'s");
  }
  if (grids.empty()) {
    if (a.input.empty()) throw UsageError("give a field grid, or --layers");
    grids.push_back(read_any_grid(a.input));
  }
  require_valid_nodes(grids[0], a.layers.empty() ? a.input : split_list(a.layers)[0]);
  require_map_units(grids[0], a.layers.empty() ? a.input : split_list(a.layers)[0], a.allow_degrees);
  JobDirectory dir;  // after every input is read: relative names refer to the caller's directory
  if (grids.size() == 1) {
    GridData g = grids[0];
    require_square_cells(g, a.input);
    FilterArgs fa;
    fa.input = a.input;
    fa.output = a.output;
    fa.window = 9;
    Progress::global().stage("derivatives of " + a.input);
    std::array<GridData, 3> d = gradient(g, fa, Domain::fft);
    Progress::global().done();
    GridData height = g;
    std::fill(height.values.begin(), height.values.end(), 0.0f);
    grids = {d[0], d[1], d[2], g, height};
  }
  const GridData& g = grids[0];
  std::vector<float> layers;
  layers.reserve(5 * g.values.size());
  for (const auto& grid : grids) layers.insert(layers.end(), grid.values.begin(), grid.values.end());
  // For CSV the job sees the grid's origin at (0, 0) and the map origin is added in double precision;
  // the native table carries the map coordinates as the job writes them.
  const bool csv = is_csv_table(output);
  const double x_offset = csv ? g.x0 : 0.0, y_offset = csv ? g.y0 : 0.0;
  euler::LayeredGrid lg{static_cast<float>(g.x0 - x_offset), static_cast<float>(g.y0 - y_offset), static_cast<float>(g.dx),
                        static_cast<float>(g.dy), g.nx, g.ny};
  euler::EulerSettings s;
  s.structural_index = a.structural_index;
  s.z_high = a.z_max;
  s.z_low = a.z_min;
  s.background = a.background;
  s.threshold = a.threshold;
  s.sensor_height = a.sensor_height;
  s.step = a.step;
  Progress::global().stage("Euler deconvolution");
  s.progress = Progress::global().sink();
  euler::EulerResult r = euler::EULER_DECON("solutions.txt", (a.window - 1) / 2, lg, layers, s);
  if (r.status < 0) throw JobError(euler_failure(r.status), r.status);
  Progress::global().done();
  write_euler_outputs(a, "solutions.txt", output, x_offset, y_offset);
}
#endif

}  // namespace
#endif

void add_filters(CLI::App& app) {
#ifdef DEVAREV_HAVE_TRS
  auto* filter = app.add_subcommand("filter", "Potential-field grid transforms (continuation, derivatives, RTP, ...)");
  filter->require_subcommand(1);
  for (const FilterDef& def : catalogue()) {
    auto a = std::make_shared<FilterArgs>();
    auto* sub = filter->add_subcommand(def.name, def.help);
    add_common(sub, *a, true);
    if (def.options) def.options(sub, *a);
    const FilterDef* d = &def;
    sub->callback([a, d] { run_filter(*d, *a); });
  }
  {
    auto a = std::make_shared<FilterArgs>();
    auto* sub = filter->add_subcommand(
        "derivatives",
        "Sixteen grids at once, one file each, named after --output with a suffix (out.tif: out_dx.tif, ...), per map "
        "unit, x east, y north, z down: _input (the input), _dx, _dy, _dz (first derivatives), _dxdz, _dydz, _dxx, "
        "_dyy, _dzz, _dxdy (second derivatives), _iz (first vertical integral), _izdx, _izdy (its horizontal "
        "derivatives), _iz2 (second vertical integral), _total_gradient (sqrt(dx² + dy² + dz²)), "
        "_iz_total_gradient (vertical integral of the total gradient)");
    add_common(sub, *a, false);
    sub->callback([a] { run_derivatives(*a); });
  }
  {
    auto a = std::make_shared<FilterArgs>();
    auto* sub = filter->add_subcommand("levels", "Upward continuation to several levels, one file each (each as filter upward writes it)");
    add_common(sub, *a, true);
    sub->add_option("--from", a->from, "First level, map units")->required();
    sub->add_option("--to", a->to, "Last level, map units: included when it falls on a step")->required();
    sub->add_option("--step", a->step, "Level step, map units")->required()->check(kPositive);
    sub->callback([a] { run_levels(*a); });
  }
  {
    auto a = std::make_shared<FilterArgs>();
    a->window = 65;
    auto* sub = filter->add_subcommand("spectral-slope", "Slopes of the log power spectrum in sliding windows, as CSV (x, y, low, middle, high band)");
    sub->add_option("grid", a->input, "Input grid")->required();
    sub->add_option("-o,--output", a->output, "Slopes: .csv or - (CSV on standard output: x, y, low, middle, high) or any other name for the native table (61-byte lines); x, y are the window's centre")->required();
    sub->add_option("--window", a->window, "Window side 2·h + 1, h a power of two of at least 16")->capture_default_str()->check(CLI::Range(33, 1025));
    sub->add_option("--step", a->slope_step, "Step between windows, nodes")->capture_default_str()->check(CLI::Range(1, 100000));
    add_degrees_flag(sub, a->allow_degrees);
    sub->callback([a] { run_spectral_slope(*a); });
  }
#ifdef DEVAREV_HAVE_EULER
  {
    auto a = std::make_shared<EulerArgs>();
    auto* sub = app.add_subcommand("euler", "Euler deconvolution: source positions and depths from a grid (or from five layers)");
    sub->add_option("grid", a->input, "Field grid (its derivatives are computed); leave out with --layers");
    sub->add_option("-o,--output", a->output, "Solutions: .csv or - (CSV on standard output) with the columns x, y, z (level, negative below the reference), depth (= -z) and fit (misfit, percent of the depth), or any other name for the native table")->required();
    sub->add_option("--layers", a->layers, "Five grids TX,TY,TZ,T,HEIGHT of one geometry instead of a field grid (TZ with z down, as filter vd writes; HEIGHT of each observation)");
    sub->add_option("--structural-index", a->structural_index, "Structural index: 0 contact, 1 dyke, 2 pipe, 3 sphere (magnetic)")
        ->capture_default_str()->check(CLI::Range(0.0, 5.0));
    sub->add_option("--window", a->window, "Window side in nodes, odd, 3 to 21")->capture_default_str()->check(CLI::Range(3, 21));
    sub->add_option("--step", a->step, "Step between windows, nodes")->capture_default_str()->check(CLI::Range(1, 20));
    sub->add_option("--threshold", a->threshold, "Largest misfit accepted, percent of the depth")->capture_default_str()->check(CLI::Range(1.0, 200.0));
    sub->add_option("--sensor-height", a->sensor_height, "Height of the sensor above the reference level, map units")->capture_default_str();
    sub->add_option("--background", a->background, "Background field subtracted before solving")->capture_default_str();
    sub->add_option("--z-min", a->z_min, "Keep solutions whose level z (negative below the reference) is at least this (with --z-max; equal values keep all)")->capture_default_str();
    sub->add_option("--z-max", a->z_max, "Keep solutions whose level z is at most this")->capture_default_str();
    add_degrees_flag(sub, a->allow_degrees);
    sub->callback([a] { run_euler(*a); });
  }
#endif
#else
  (void)app;
#endif
}

}  // namespace devarev::cli
