// filter NAME: the transform catalogue with named options, through the library's transform job.
// Directions are those of the map (x east, y north, azimuths clockwise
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
#include "filter_common.h"
#include "fill.h"
#include "transform/transform.h"

namespace devarev::cli {
namespace {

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

}  // namespace

void add_filters(CLI::App& app) {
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
  add_stack_filters(filter);
  add_table_filters(filter);
  add_euler(app);
}

}  // namespace devarev::cli
