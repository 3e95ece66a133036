// Potential-field filters of the public API: every filter of the transform catalogue in the map frame
// and physical units, the products of the first derivatives, the stabilised reduction to the pole,
// pseudo-gravity by Poisson's relation, continuation levels, hole filling by minimum curvature and
// the spectral slopes at the centres of their windows.
//
// Each function checks its arguments first (Error -996 before any work), holds the context for the
// whole job, works on the grid with its rows from the south and returns the result in the input's
// row order with its geometry and CRS. See api/frame.h for the frame of the transform job.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "api/frame.h"
#include "devarev/filters.h"
#include "io/io.h"
#include "minc/minc.h"
#include "transform/power_slopes.h"
#include "transform/transform.h"

namespace devarev {

namespace {

using api::Road;
using api::TransformCall;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr double kPi = 3.14159265358979323846;

void refuse_if(bool bad, const std::string& sentence) {
  if (bad) api::refuse(Job::transform, sentence);
}

bool finite_in(double v, double lo, double hi) { return std::isfinite(v) && v >= lo && v <= hi; }

// What a product is: "name(input)", in the input's units for the filters that keep them.
void name_product(Grid& out, const Grid& in, const std::string& name, const std::string& units) {
  out.long_name = name + "(" + (in.long_name.empty() ? std::string("z") : in.long_name) + ")";
  out.units = units;
}

// ---------------------------------------------------------------- options

constexpr std::int32_t kDefaultMargin = 9;
constexpr std::int32_t kLargestMargin = 10001;
constexpr std::int32_t kLargestOperator = 501;

void check_options(const FilterOptions& o) {
  if (o.domain == Domain::space)
    refuse_if(o.window != 0 && (o.window < 3 || o.window > kLargestOperator || o.window % 2 == 0),
              "the space-domain window must be odd, from 3 to 501 (or 0 for one chosen from the grid)");
  else
    refuse_if(o.window != 0 && (o.window < 3 || o.window > kLargestMargin || o.window % 2 == 0),
              "the edge margin must be odd, from 3 to 10001 (or 0 for 9)");
  refuse_if(o.domain != Domain::wavenumber && o.domain != Domain::wavenumber_out_of_core && o.domain != Domain::space,
            "unknown domain");
  refuse_if(o.trend != Trend::automatic && o.trend != Trend::add && o.trend != Trend::drop, "unknown trend setting");
}

bool trend_of(const FilterOptions& o, bool keeps_level) {
  return o.trend == Trend::automatic ? keeps_level : o.trend == Trend::add;
}

// ---------------------------------------------------------------- space-domain window
// A space-domain operator of n nodes is the kernel of its response cut n/2 nodes from the centre:
// it is good only where it spans the anomalies. On closed-form fields (point masses, dipoles) the
// products come within 5 % once n is about ten times the depth of the sources (a vertical derivative
// of a source 12 nodes deep is 43 %, 13 % and 5.9 % off at 21, 61 and 101 nodes); a continuation by
// H, about ten times H plus half that depth (upward by 4 nodes from 8 deep: 3.9 % at 81 nodes).
constexpr int kLargestDefaultWindow = 101;
constexpr double kDepthsPerWindow = 10;
// The reduction to the equator needs more (its operator's far part is larger): measured within 5 %
// at 41, 81 and 101 nodes for dipoles 4, 6 and 8 nodes deep (the pole and izdx at 33, 57 and 81).
constexpr double kEquatorDepthsPerWindow = 14;
constexpr int kSmallestDefaultWindow = 9;

std::vector<std::string> text_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// Fixed-width fields of a table line as numbers; false when one is not a number.
bool fixed_fields(const std::string& line, std::initializer_list<std::pair<int, int>> spans, std::vector<double>& out) {
  out.clear();
  for (auto [start, width] : spans) {
    if (static_cast<int>(line.size()) < start) return false;
    const std::string field = line.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(width));
    char* end = nullptr;
    const double v = std::strtod(field.c_str(), &end);
    while (end && (*end == ' ' || *end == '\r' || *end == '\n')) ++end;
    if (end == field.c_str() || (end && *end) || !std::isfinite(v)) return false;
    out.push_back(v);
  }
  return true;
}

std::string read_text(const std::string& path) {
  std::string text;
  io::File f = io::File::open_read(path);
  if (!f.ok()) return text;
  const std::int64_t size = f.size();
  if (size <= 0) return text;
  text.resize(static_cast<std::size_t>(size));
  const std::size_t got = f.read_at(0, text.data(), text.size());
  text.resize(got);
  return text;
}

// Depth of the sources below the grid, in grid intervals, from the radial power spectrum that the
// wavenumber job writes ("power.fft" in the context's folder: the power of the input summed over
// rings 1/512 cycle per interval wide, in fixed-point text, so the grid is first scaled to an RMS
// of 300). Sources at depth d give a ring power proportional to f^(α+1)·e^(-4π·d·f), α depending on
// the field (0 for the gravity of a point mass, 2 for the field of a dipole): a gamma density in f
// of scale 1/(4π·d), whose mean over its variance is 4π·d whatever α (Spector and Grant, 1970).
// 0 when the grid has no spectrum.
double spectral_depth(Context::State& state, const Grid& g) {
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
  Grid scaled = g;
  for (float& v : scaled.values)
    if (v > kNullThreshold) v = static_cast<float>((v - mean) * (300.0 / rms));
  // Index 113 has no response: the job passes the grid through and writes the spectrum.
  TransformCall call;
  call.index = 113;
  call.window = kSmallestDefaultWindow;
  call.mirror = false;  // a radial spectrum
  try {
    api::run_transform(state, scaled, call, {});
  } catch (const Error&) {
    return 0;
  }
  double weight = 0, first = 0, second = 0;
  std::vector<double> f;
  for (const std::string& line : text_lines(read_text(io::in_folder(state.scratch_folder(), "power.fft")))) {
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

// The window of a call: the wavenumber margin (0: 9), or the space-domain operator side given, or
// the side that the grid's sources need (`depths_per_window` times their depth, for a continuation by
// `height` grid intervals times the height plus half the depth), odd, from 9 to 101. Warns when the
// side used is narrower than that need.
std::int32_t window_of(Context::State& state, const Grid& g, const FilterOptions& o, double height,
                       double depths_per_window = kDepthsPerWindow) {
  if (o.domain != Domain::space) return o.window == 0 ? kDefaultMargin : o.window;
  const double depth = spectral_depth(state, g);
  const double need = depths_per_window * (height > 0 ? height + depth / 2 : depth);
  const int needed = std::max(kSmallestDefaultWindow, 2 * static_cast<int>(std::ceil(std::min(need, 1.0e6) / 2)) + 1);
  const int window = o.window != 0 ? o.window : std::min(needed, kLargestDefaultWindow);
  if (needed > window && o.warning) {
    char text[320];
    std::snprintf(text, sizeof text,
                  "the sources look about %.0f map units deep; a space-domain operator of %d nodes truncates their "
                  "anomalies (results within about 5 %% need %d nodes%s)",
                  depth * g.dx, window, needed,
                  needed <= kLargestDefaultWindow ? "" : ": use the wavenumber domain");
    o.warning({FilterWarning::Kind::narrow_window, text, static_cast<double>(window), static_cast<double>(needed),
               depth * g.dx});
  }
  return window;
}

// ---------------------------------------------------------------- one catalogue filter

struct Single {
  const char* name;  // of the product (long_name "name(input)")
  std::int32_t index;
  bool keeps_level;  // the edge plane is added back by default
  bool keeps_units;  // the product is in the input's units
  std::array<float, 8> par{};
  // Factor from the job's result to map units (its wavenumbers count cycles per grid interval).
  double to_map_units = 1;
  double continuation = 0;  // height of a continuation, grid intervals (sizes the space operator)
  double depths_per_window = kDepthsPerWindow;  // space operator side per source depth
  transform::ResponseFactor response_factor;
  std::string units;  // when not the input's
};

Single single(const char* name, std::int32_t index, bool keeps_level, bool keeps_units) {
  Single s;
  s.name = name;
  s.index = index;
  s.keeps_level = keeps_level;
  s.keeps_units = keeps_units;
  return s;
}

// The job once on the map grid `map` (rows from the south): the product in the map frame.
Grid run_single(Context::State& state, const Grid& map, const Single& s, const FilterOptions& o) {
  TransformCall call;
  call.index = s.index;
  call.road = api::road_of(o.domain);
  call.window = window_of(state, map, o, s.continuation, s.depths_per_window);
  call.trend = trend_of(o, s.keeps_level);
  call.par = s.par;
  call.response_factor = s.response_factor;
  const ProgressSink progress = state.progress_sink();
  const transform::MemoryResult r = api::run_transform(state, map, call, progress);
  Grid out = api::from_job(r.output, map, api::mirrors(call.road), s.to_map_units, thread_count(state));
  name_product(out, map, s.name, s.keeps_units ? map.units : s.units);
  progress(1.0);
  return out;
}

// The common frame of a filter call: checks, lock, rows from the south, and back. The job adds the
// edge plane itself back to its result, which is sound only for a product in the input's units.
template <typename Work>
Grid filter_call(Context& context, const Grid& grid, const FilterOptions& o, bool in_input_units, Work work) {
  check_options(o);
  refuse_if(o.trend == Trend::add && !in_input_units,
            "the edge plane can be added back only to a product in the input's units (continuation, reductions, "
            "strike filter, smoothing, residual)");
  api::check_grid(grid, Job::transform, "grid", true);
  Context::State& state = context.state();
  const api::JobScope scope(Job::transform, state);
  Grid reordered;
  const Grid& map = api::south_up(grid, reordered);
  return api::in_order_of(work(state, map), grid);
}

// ---------------------------------------------------------------- reductions

// Directions of the field and of the magnetisation as the job's reduction forms them (direction
// cosines east, north and down, from PAR(1) declination, PAR(2) inclination, PAR(4), PAR(5) those
// of the magnetisation; the vertical cosine kept from zero as the job keeps it).
struct FieldDirection {
  float l = 0, m = 0, n = 0;
};
std::array<FieldDirection, 2> job_directions(const std::array<float, 8>& par) {
  auto direction = [](float declination, float inclination) {
    const float a = declination * transform::kDegToRad, b = inclination * transform::kDegToRad;
    FieldDirection d{std::sin(a) * std::cos(b), std::cos(a) * std::cos(b), std::sin(b)};
    if (std::fabs(d.n) < 0.01f) d.n = d.n >= 0 ? 0.01f : -0.01f;
    return d;
  };
  return {direction(par[0], par[1]), direction(par[3], par[4])};
}

// |θ|² = |θf|²·|θm|² at the wavenumber (fx, fy) (f > 0) in the job's frame, with
// θf = n_f + i·(l_f·fx + m_f·fy)/f (θm likewise for the magnetisation).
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
  // Per wavenumber of the size × size lattice (a + b·size for fx = a/size, fy = b/size, a and b
  // modulo size): the larger of the bin's ratio and the ratio of the power that a field reduced
  // from sources cannot have (see noise_to_signal).
  std::vector<float> lattice;
};

// Node (i, j) of the map grid, 1-based, rows from the south.
float node(const Grid& g, int i, int j) { return g.values[static_cast<std::size_t>(j - 1) * g.nx + (i - 1)]; }

// Least-squares plane z = t0 + tx·i + ty·j over the valid nodes of columns i0+1..i0+w, rows j0+1..j0+h.
std::array<double, 3> tile_plane(const Grid& g, int i0, int j0, int w, int h) {
  double n = 0, sx = 0, sy = 0, sz = 0, sxx = 0, sxy = 0, syy = 0, sxz = 0, syz = 0;
  for (int j = j0 + 1; j <= j0 + h; ++j)
    for (int i = i0 + 1; i <= i0 + w; ++i) {
      const double z = node(g, i, j);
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

NoiseToSignal noise_to_signal(const Grid& g, const std::array<FieldDirection, 2>& d) {
  NoiseToSignal r;
  r.size = 2;
  while (r.size < std::max(g.nx, g.ny) && r.size < 256) r.size *= 2;
  const std::int64_t m = r.size, bins = m / 2;
  auto taper = [](int i, int count) {
    const double edge = std::max(1.0, count / 8.0), k = std::min(i - 0.5, count - i + 0.5);
    return k >= edge ? 1.0 : 0.5 * (1 - std::cos(kPi * k / edge));
  };
  std::vector<float> data(static_cast<std::size_t>(2 * m * m));
  std::vector<double> power(static_cast<std::size_t>(bins + 1), 0.0), count(power.size(), 0.0);
  std::vector<double> periodogram(static_cast<std::size_t>(m * m), 0.0);
  double tiles = 0;
  double noise = 0, noise_count = 0;
  const std::int32_t nn[2] = {r.size, r.size};
  for (int j0 : tile_origins(g.ny, r.size))
    for (int i0 : tile_origins(g.nx, r.size)) {
      const int w = std::min(r.size, g.nx), h = std::min(r.size, g.ny);
      const auto [t0, tx, ty] = tile_plane(g, i0, j0, w, h);
      std::fill(data.begin(), data.end(), 0.0f);
      for (int j = 1; j <= h; ++j)
        for (int i = 1; i <= w; ++i) {
          const double z = node(g, i0 + i, j0 + j);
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
          periodogram[static_cast<std::size_t>(b * m + a)] += re * re + im * im;
        }
      tiles += 1;
    }
  noise = noise_count > 0 ? noise / noise_count : 0;
  double mean_theta2 = 0;
  for (int k = 0; k < 360; ++k) {
    const double phi = k * kPi / 180;
    mean_theta2 += theta2(d, static_cast<float>(std::sin(phi)), static_cast<float>(std::cos(phi))) / 360;
  }
  r.ratio.assign(static_cast<std::size_t>(bins + 1), 0.0f);
  std::vector<double> pole_power(r.ratio.size(), 0.0);
  for (std::int64_t b = 0; b <= bins; ++b) {
    // The bin's mean power, smoothed over its neighbours.
    double p = 0, c = 0;
    for (std::int64_t k = std::max<std::int64_t>(0, b - 1); k <= std::min(bins, b + 1); ++k) p += power[k], c += count[k];
    const double signal = (c > 0 ? p / c : 0) - noise;
    r.ratio[static_cast<std::size_t>(b)] = signal > 0 ? static_cast<float>(std::min(1e6, noise * mean_theta2 / signal)) : 1e6f;
    pole_power[static_cast<std::size_t>(b)] = signal > 0 ? signal / mean_theta2 : 0.0;
  }
  // Power that a reduced field cannot have. The field of sources has the power |θ|²·Sp at a
  // wavenumber; where the data's periodogram holds more than twice that, the rest is taken as noise
  // at that wavenumber. This finds what the radial noise floor cannot: the parts of anomalies cut off
  // by the grid's edges, whose power lies along the azimuths across the declination (on the grid's
  // axes when the declination is 0 or 90 degrees), where |θ| is smallest and the exact reduction
  // would raise them by up to 1/|sin I·sin Im| (a sphere 20 nodes from the edge at I = 3°, D = 0:
  // peak 5.4 times the input's, against 1.97 for its true pole field; 1.8 times with this estimate).
  constexpr double kExcessFactor = 2;
  r.lattice.assign(static_cast<std::size_t>(m * m), 0.0f);
  for (std::int64_t b = 0; b < m; ++b)
    for (std::int64_t a = 0; a < m; ++a) {
      const double fx = static_cast<double>(a <= m / 2 ? a : a - m) / m, fy = static_cast<double>(b <= m / 2 ? b : b - m) / m;
      const double f = std::sqrt(fx * fx + fy * fy);
      const auto bin = std::min<std::size_t>(static_cast<std::size_t>(bins), static_cast<std::size_t>(f * m));
      float value = r.ratio[bin];
      if (f > 0 && f < 0.5 && pole_power[bin] > 0) {
        const double data = periodogram[static_cast<std::size_t>(b * m + a)] / std::max(1.0, tiles);
        const double model = theta2(d, static_cast<float>(fx), static_cast<float>(fy)) * pole_power[bin];
        const double excess = data - kExcessFactor * model;
        if (excess > 0) value = std::max(value, static_cast<float>(std::min(1e6, excess / pole_power[bin])));
      }
      r.lattice[static_cast<std::size_t>(b * m + a)] = value;
    }
  return r;
}

// Stabilised reduction to the pole. The reduction divides the spectrum by θ = θf·θm, with
// θf = sin I + i·cos I·cos(D − φ) for a wavenumber of azimuth φ (θm likewise for the magnetisation).
// Across the declination |θ| falls to |sin I·sin Im|, and a low inclination amplifies those
// components (noise, the edges) by up to 1/|sin I·sin Im|. The stabilised reduction is the Wiener
// (least-squares) estimate of the pole field p from the data d = θ·p + n:
//   P = d·conj(θ)/(|θ|² + N/Sp(k)) = (d/θ)·|θ|²/(|θ|² + N/Sp(k)),
// with N the white-noise floor and Sp(k) the radial power of the pole field, both estimated from the
// data's own spectrum (Pawlowski and Hansen, 1990, Geophysics 55, 539-548, for the filter; Blakely,
// 1995, §12.2, for the reduction). Where the reduced signal stands above the noise the factor is 1,
// and no wavenumber is amplified more than 1/(2·sqrt(N/Sp)). This returns the real factor
// |θ|²/(|θ|² + N/Sp) at the job's wavenumbers (cycles per grid interval); 1 at f = 0.
transform::ResponseFactor wiener_factor(const std::array<FieldDirection, 2>& d, NoiseToSignal nsr) {
  return [d, nsr = std::move(nsr)](float fx, float fy) {
    if (std::fabs(fx) < 1e-4f && std::fabs(fy) < 1e-4f) return 1.0f;
    const std::int64_t m = nsr.size;
    const auto a = (static_cast<std::int64_t>(std::lround(fx * static_cast<float>(m))) % m + m) % m;
    const auto b = (static_cast<std::int64_t>(std::lround(fy * static_cast<float>(m))) % m + m) % m;
    const float t = theta2(d, fx, fy);
    return t / (t + nsr.lattice[static_cast<std::size_t>(b * m + a)]);
  };
}

constexpr double kStabiliseBelow = 20.0;  // degrees: the default threshold of the stabilised form

void check_directions(const MagneticDirections& d) {
  auto inclination = [](double v) { return finite_in(v, -90, 90); };
  auto declination = [](double v) { return finite_in(v, -360, 360); };
  refuse_if(!inclination(d.inclination), "the inclination must be from -90 to 90 degrees");
  refuse_if(!declination(d.declination), "the declination must be from -360 to 360 degrees");
  refuse_if(d.magnetisation_inclination && !inclination(*d.magnetisation_inclination),
            "the magnetisation inclination must be from -90 to 90 degrees");
  refuse_if(d.magnetisation_declination && !declination(*d.magnetisation_declination),
            "the magnetisation declination must be from -360 to 360 degrees");
}

// PAR(1..5) of the reductions: field declination and inclination, the grid's columns running east
// (PAR(3) = 0), magnetisation declination and inclination (the field's when not given).
std::array<float, 8> field_parameters(const MagneticDirections& d) {
  std::array<float, 8> par{};
  par[0] = static_cast<float>(d.declination);
  par[1] = static_cast<float>(d.inclination);
  par[2] = 0;
  par[3] = static_cast<float>(d.magnetisation_declination.value_or(d.declination));
  par[4] = static_cast<float>(d.magnetisation_inclination.value_or(d.inclination));
  return par;
}

// The form of a reduction (index 201, or 203 for pseudo-gravity) from its job parameters:
// stabilised when asked, or by default when a direction lies below 20°; a warning when it is not.
transform::ResponseFactor reduction_factor(const std::array<float, 8>& par, const MagneticDirections& md,
                                           Stabilisation stabilisation, const FilterOptions& o, const Grid& map) {
  const auto directions = job_directions(par);
  const double low = std::min(std::fabs(md.inclination), static_cast<double>(std::fabs(par[4])));
  const bool is_low = low < kStabiliseBelow;
  const bool on = stabilisation == Stabilisation::on ||
                  (is_low && stabilisation == Stabilisation::automatic && o.domain != Domain::space);
  if (on) return wiener_factor(directions, noise_to_signal(map, directions));
  if (is_low && o.warning) {
    const double gain = 1.0 / (std::fabs(directions[0].n) * std::fabs(directions[1].n));
    char text[320];
    std::snprintf(text, sizeof text,
                  "the reduction at an inclination of %g degrees without stabilisation amplifies components across "
                  "the declination up to %.0f times",
                  low, gain);
    o.warning({FilterWarning::Kind::unstabilised_reduction, text, low, gain, 0});
  }
  return {};
}

// Poisson's relation for a body of uniform density contrast ρ and magnetisation M: its vertical
// gravity is g = (G ρ / (Cm M)) ∫ ΔT_pole dz, with G = 6.674e-11 m³ kg⁻¹ s⁻² and Cm = μ0/4π = 1e-7 H/m
// (Baranov, 1957; Blakely, 1995, §12.2). For ΔT in nT, distances in metres and g in mGal:
// g = 6.674e-8 · (ρ/M) · ∫ ΔT_pole dz.
constexpr double kGravitationalConstant = 6.674e-11;  // m³ kg⁻¹ s⁻²
constexpr double kMagneticConstant = 1e-7;             // μ0/4π, H/m
constexpr double kPoissonMilligal = kGravitationalConstant / kMagneticConstant * 1e-9 * 1e5;  // nT → T, m/s² → mGal

// Products of the three first derivatives.
template <typename Form>
Grid from_gradient(Context& context, const Grid& grid, const FilterOptions& o, const char* name, const char* units,
                   Form form) {
  return filter_call(context, grid, o, false, [&](Context::State& state, const Grid& map) {
    const std::int32_t window = window_of(state, map, o, 0);
    const api::FirstDerivatives d = api::first_derivatives(state, map, api::road_of(o.domain), window, state.progress_sink());
    Grid out = Grid::blank(map, RowOrder::south_up);
    for (std::size_t k = 0; k < out.values.size(); ++k) out.values[k] = form(d.tx.values[k], d.ty.values[k], d.tz.values[k]);
    name_product(out, map, name, units);
    return out;
  });
}

void check_order(double order, const char* what) {
  refuse_if(!finite_in(order, 0.01, 4), std::string("the order of the ") + what + " must be from 0.01 to 4");
}

Grid upward_on(Context::State& state, const Grid& map, double height, const FilterOptions& o) {
  Single s = single("upward", 101, true, true);
  s.par[6] = static_cast<float>(height);
  s.continuation = std::fabs(static_cast<float>(height)) / map.dx;
  return run_single(state, map, s, o);
}

// Heights from `from` in steps of `step` up to `to`; `to` is one of them when it falls on a step (to
// a billionth of a step, so that 0.1 + 2 · 0.1 reaches 0.3). Each height is formed from the step
// count, never accumulated.
std::vector<double> level_heights(double from, double to, double step) {
  const double steps = std::floor((to - from) / step + 1e-9);
  std::vector<double> heights;
  for (double k = 0; k <= steps; ++k) heights.push_back(from + k * step);
  return heights;
}

// ---------------------------------------------------------------- hole filling

// Relative tolerance of the fill: the largest change of a sweep on the grid itself, as a fraction of
// the RMS of the valid nodes about their least-squares plane (the engine's default, as for the
// minimum-curvature gridding). Tighter tolerances gain little in single precision and cost sweeps.
constexpr double kFillTolerance = 1.0e-4;

struct FillReport {
  std::int64_t sweeps = 0;
  bool converged = true;
};

// Gives every NaN node of `g` (rows from the south) the value of the minimum-curvature surface
// (biharmonic inside, free edges at the border) through the valid nodes, which keep their values
// exactly: the engine's converged minimum-curvature gridding of the valid nodes as points on the
// grid's own nodes (positions relative to the first node), its log and scratch files in the
// context's folder. With `inside_only`, nodes outside the data outline (outside the first..last
// valid node of their row or of their column) stay NaN.
FillReport fill_by_minimum_curvature(Context::State& state, Grid& g, bool inside_only) {
  FillReport report;
  const std::size_t valid = static_cast<std::size_t>(
      std::count_if(g.values.begin(), g.values.end(), [](float v) { return v > kNullThreshold; }));
  if (valid == g.values.size()) return report;
  std::vector<float> px, py, pz;
  px.reserve(valid), py.reserve(valid), pz.reserve(valid);
  for (int j = 1; j <= g.ny; ++j)
    for (int i = 1; i <= g.nx; ++i) {
      const float v = node(g, i, j);
      if (!(v > kNullThreshold)) continue;
      px.push_back(static_cast<float>((i - 1) * g.dx));
      py.push_back(static_cast<float>((j - 1) * g.dy));
      pz.push_back(v);
    }
  const io::PointArrays points{px, py, pz};
  io::Grid surface;
  minc::MincRequest r;
  r.folder = state.scratch_folder();
  r.output_name = io::in_folder(r.folder, "~fill.grd");  // not written: the grid comes back in memory
  r.input_name = "points";
  r.points = &points;
  r.result = &surface;
  r.dx = static_cast<float>(g.dx);
  r.dy = static_cast<float>(g.dy);
  r.nx = g.nx;
  r.ny = g.ny;
  r.znull = kNull;
  r.roword = 1;
  r.progress = state.progress_sink();
  minc::ConvergedOptions options;
  options.tolerance = kFillTolerance;
  minc::ConvergedReport solve;
  const minc::MincResult result = minc::minc_converged(r, options, &solve);
  if (result.status < 0)
    throw Error(Job::minimum_curvature, result.status,
                result.status == -997 ? "not enough memory for the minimum-curvature fill" : "the minimum-curvature fill failed");
  if (surface.header.nx != g.nx || surface.header.ny != g.ny ||
      surface.values.size() != static_cast<std::size_t>(g.nodes()))
    throw Error(Job::minimum_curvature, -998, "the minimum-curvature fill gave no grid of the input's size");
  for (const auto& level : solve.levels) report.sweeps += level.sweeps;
  report.converged = solve.levels.empty() || !solve.levels.back().capped;

  // The data outline: first..last valid node of each row and each column.
  const int nx = g.nx, ny = g.ny;
  std::vector<int> row_first(ny + 1, nx + 1), row_last(ny + 1, 0), col_first(nx + 1, ny + 1), col_last(nx + 1, 0);
  if (inside_only)
    for (int j = 1; j <= ny; ++j)
      for (int i = 1; i <= nx; ++i)
        if (node(g, i, j) > kNullThreshold) {
          row_first[j] = std::min(row_first[j], i);
          row_last[j] = std::max(row_last[j], i);
          col_first[i] = std::min(col_first[i], j);
          col_last[i] = std::max(col_last[i], j);
        }
  for (int j = 1; j <= ny; ++j)
    for (int i = 1; i <= nx; ++i) {
      float& v = g.values[static_cast<std::size_t>(j - 1) * nx + (i - 1)];
      if (v > kNullThreshold) continue;  // a valid node keeps its value exactly
      v = kNaN;
      if (inside_only && !(row_first[j] <= i && i <= row_last[j] && col_first[i] <= j && j <= col_last[i])) continue;
      const float s = surface.at(i, j);
      if (s > kNullThreshold) v = s;
    }
  return report;
}

}  // namespace

// ---------------------------------------------------------------- continuation

Grid upward_continuation(Context& context, const Grid& grid, double height, const FilterOptions& options) {
  refuse_if(!(std::isfinite(height) && height > 0), "the continuation height must be positive");
  return filter_call(context, grid, options, true,
                     [&](Context::State& state, const Grid& map) { return upward_on(state, map, height, options); });
}

Grid downward_continuation(Context& context, const Grid& grid, double depth, const FilterOptions& options) {
  refuse_if(!(std::isfinite(depth) && depth > 0), "the continuation depth must be positive");
  return filter_call(context, grid, options, true, [&](Context::State& state, const Grid& map) {
    Single s = single("downward", 101, true, true);
    s.par[6] = -static_cast<float>(depth);
    s.continuation = std::fabs(static_cast<float>(depth)) / map.dx;
    return run_single(state, map, s, options);
  });
}

std::vector<Grid> continuation_levels(Context& context, const Grid& grid, double from, double to, double step,
                                      const FilterOptions& options) {
  refuse_if(!(std::isfinite(from) && from > 0), "the first level must be positive");
  refuse_if(!(std::isfinite(to) && to >= from), "the last level must not be below the first");
  refuse_if(!(std::isfinite(step) && step > 0), "the level step must be positive");
  refuse_if((to - from) / step > 1000, "more than 1000 levels; give a larger step");
  refuse_if(options.domain == Domain::wavenumber_out_of_core,
            "levels need the wavenumber domain in memory or the space domain");
  check_options(options);
  api::check_grid(grid, Job::transform, "grid", true);
  Context::State& state = context.state();
  const api::JobScope scope(Job::transform, state);
  Grid reordered;
  const Grid& map = api::south_up(grid, reordered);
  const std::vector<double> heights = level_heights(from, to, step);
  // Each level is the single upward continuation to its height with the edge plane added back unless
  // dropped (so a level equals upward_continuation at that height).
  FilterOptions o = options;
  if (o.trend == Trend::automatic) o.trend = Trend::add;
  const ProgressSink progress = state.progress_sink();
  std::vector<Grid> levels;
  for (std::size_t k = 0; k < heights.size(); ++k) {
    Grid level = upward_on(state, map, heights[k], o);
    levels.push_back(api::in_order_of(std::move(level), grid));
    progress(static_cast<double>(k + 1) / static_cast<double>(heights.size()));
  }
  return levels;
}

Grid residual(Context& context, const Grid& grid, double level, std::int32_t terms, const FilterOptions& options) {
  refuse_if(!std::isfinite(level), "the residual's level must be finite");
  refuse_if(terms < 0 || terms > 20, "the residual's terms must be from 0 to 20");
  return filter_call(context, grid, options, true, [&](Context::State& state, const Grid& map) {
    Single s = single("residual", 105, false, true);
    s.par[6] = static_cast<float>(level);
    s.par[5] = static_cast<float>(terms);
    return run_single(state, map, s, options);
  });
}

// ---------------------------------------------------------------- derivatives and integrals

Grid vertical_derivative(Context& context, const Grid& grid, double order, double smoothing,
                         const FilterOptions& options) {
  check_order(order, "vertical derivative");
  refuse_if(!finite_in(smoothing, 0, 10), "the smoothing exponent must be from 0 to 10");
  return filter_call(context, grid, options, false, [&](Context::State& state, const Grid& map) {
    Single s = single("vd", 102, false, false);
    s.par[5] = static_cast<float>(order);
    s.par[2] = static_cast<float>(smoothing);
    // The job divides by the spacing once; a derivative of order n needs dx^n.
    s.to_map_units = std::pow(map.dx, 1.0 - static_cast<float>(order));
    return run_single(state, map, s, options);
  });
}

Grid horizontal_derivative(Context& context, const Grid& grid, double azimuth, double order,
                           const FilterOptions& options) {
  refuse_if(!finite_in(azimuth, -360, 360), "the azimuth must be from -360 to 360 degrees");
  check_order(order, "horizontal derivative");
  return filter_call(context, grid, options, false, [&](Context::State& state, const Grid& map) {
    Single s = single("hd", 204, false, false);
    s.par[5] = static_cast<float>(order);
    // The space road takes the direction (PAR(3)) clockwise from north in the map and turns the
    // reference azimuth (PAR(7)) the other way; the wavenumber roads take the map's azimuth as
    // reference on the grid mirrored east for west.
    if (options.domain == Domain::space) s.par[2] = static_cast<float>(azimuth);
    else s.par[6] = static_cast<float>(azimuth);
    s.to_map_units = std::pow(map.dx, -static_cast<float>(order));
    return run_single(state, map, s, options);
  });
}

Grid derivative_easting(Context& context, const Grid& grid, double order, const FilterOptions& options) {
  return horizontal_derivative(context, grid, 90, order, options);
}

Grid derivative_northing(Context& context, const Grid& grid, double order, const FilterOptions& options) {
  return horizontal_derivative(context, grid, 0, order, options);
}

Grid vertical_integral(Context& context, const Grid& grid, double order, const FilterOptions& options) {
  check_order(order, "vertical integral");
  return filter_call(context, grid, options, false, [&](Context::State& state, const Grid& map) {
    Single s = single("vertical-integral", 111, false, false);
    s.par[5] = static_cast<float>(order);
    s.to_map_units = std::pow(map.dx, static_cast<float>(order));
    return run_single(state, map, s, options);
  });
}

Grid total_gradient_amplitude(Context& context, const Grid& grid, const FilterOptions& options) {
  return from_gradient(context, grid, options, "total-gradient", "", api::total_gradient);
}

Grid horizontal_gradient_amplitude(Context& context, const Grid& grid, const FilterOptions& options) {
  return from_gradient(context, grid, options, "hgrad", "",
                       [](float x, float y, float) { return api::horizontal_gradient(x, y); });
}

Grid tilt_angle(Context& context, const Grid& grid, const FilterOptions& options) {
  return from_gradient(context, grid, options, "tilt", "degrees", api::tilt);
}

Grid theta_map(Context& context, const Grid& grid, const FilterOptions& options) {
  return from_gradient(context, grid, options, "theta", "degrees", api::theta);
}

Derivatives derivatives(Context& context, const Grid& grid, const FilterOptions& options) {
  refuse_if(options.domain == Domain::wavenumber_out_of_core,
            "the derivatives need the wavenumber domain in memory or the space domain");
  refuse_if(options.trend == Trend::add, "the edge plane can be added back only to a product in the input's units");
  check_options(options);
  api::check_grid(grid, Job::transform, "grid", true);
  Context::State& state = context.state();
  const api::JobScope scope(Job::transform, state);
  Grid reordered;
  const Grid& map = api::south_up(grid, reordered);
  // The fifteen grids of index 205 per grid interval, and in the wavenumber domain with the x products
  // towards the west of the mirrored grid (its reference azimuth turns the x and y products
  // together); here per map unit with x east. The job divides its vertical derivatives (dz, dzz)
  // by the spacing once already. The two total gradients are formed from the map derivatives.
  struct Product {
    const char* name;
    double sign;  // of the x products in the wavenumber domain
    int power;    // of the spacing in the factor to map units
  };
  static const Product kProducts[16] = {
      {"input", 1, 0}, {"dx", -1, -1},  {"dy", 1, -1},   {"dz", 1, 0},    {"dxdz", -1, -2}, {"dydz", 1, -2},
      {"dxx", 1, -2},  {"dyy", 1, -2},  {"dzz", 1, -1},  {"dxdy", 1, -2}, {"iz", 1, 1},     {"izdx", -1, 0},
      {"izdy", 1, 0},  {"iz2", 1, 2},   {"total_gradient", 1, 0}, {"iz_total_gradient", 1, 1}};
  const Road road = api::road_of(options.domain);
  const std::int32_t window = window_of(state, map, options, 0);
  TransformCall call;
  call.index = 205;
  call.window = window;
  call.road = road;
  call.par[5] = 1;  // first order for the first derivatives
  call.par[6] = 0;  // reference azimuth
  const ProgressSink progress = state.progress_sink();
  ProgressSpan stack_part{progress, 0.0, 0.9};
  const transform::MemoryResult r = api::run_transform(state, map, call, stack_part.sink());
  if (r.extra.size() < 14)
    throw Error(Job::transform, -998, "the transform gave " + std::to_string(r.extra.size()) + " of 16 derivative grids");
  std::vector<Grid> grids(16);
  for (int k = 0; k < 14; ++k) {
    const double sign = road == Road::space ? 1.0 : kProducts[k].sign;
    grids[k] = api::from_job(r.extra[static_cast<std::size_t>(k)], map, api::mirrors(road),
                             sign * std::pow(map.dx, kProducts[k].power));
  }
  grids[14] = Grid::blank(map, RowOrder::south_up);
  for (std::size_t n = 0; n < grids[14].values.size(); ++n)
    grids[14].values[n] = api::total_gradient(grids[1].values[n], grids[2].values[n], grids[3].values[n]);
  TransformCall integral;
  integral.index = 111;
  integral.window = window;
  integral.road = road;
  integral.par[5] = 1;
  const transform::MemoryResult ri = api::run_transform(state, grids[14], integral, {});
  grids[15] = api::from_job(ri.output, map, api::mirrors(road), map.dx);
  progress(1.0);
  for (int k = 0; k < 16; ++k) {
    name_product(grids[k], map, kProducts[k].name, "");
    if (k == 0) {
      grids[k].long_name = map.long_name;
      grids[k].units = map.units;
    }
    grids[k] = api::in_order_of(std::move(grids[k]), grid);
  }
  Derivatives d;
  Grid* slots[16] = {&d.input, &d.dx,  &d.dy,  &d.dz, &d.dxdz, &d.dydz, &d.dxx, &d.dyy,
                     &d.dzz,   &d.dxdy, &d.iz, &d.izdx, &d.izdy, &d.iz2, &d.total_gradient, &d.iz_total_gradient};
  for (int k = 0; k < 16; ++k) *slots[k] = std::move(grids[k]);
  return d;
}

// ---------------------------------------------------------------- magnetic reductions

Grid reduction_to_pole(Context& context, const Grid& grid, const MagneticDirections& directions,
                       Stabilisation stabilisation, const FilterOptions& options) {
  check_directions(directions);
  refuse_if(stabilisation == Stabilisation::on && options.domain == Domain::space,
            "the stabilised reduction needs a wavenumber domain");
  return filter_call(context, grid, options, true, [&](Context::State& state, const Grid& map) {
    Single s = single("rtp", 201, false, true);
    s.par = field_parameters(directions);
    s.response_factor = reduction_factor(s.par, directions, stabilisation, options, map);
    return run_single(state, map, s, options);
  });
}

Grid reduction_to_equator(Context& context, const Grid& grid, const MagneticDirections& directions,
                          const FilterOptions& options) {
  check_directions(directions);
  return filter_call(context, grid, options, true, [&](Context::State& state, const Grid& map) {
    Single s = single("rte", 202, false, true);
    s.par = field_parameters(directions);
    s.depths_per_window = kEquatorDepthsPerWindow;
    return run_single(state, map, s, options);
  });
}

// Pseudo-gravity. The job's pseudo-gravity response (index 203) is the conjugate of the reduction to
// the pole over 2πf: (A + iB)/((A² + B²)·2πf) where the reduction is (A − iB)/(A² + B²), which
// reduces as if the horizontal components of both directions were reversed. Handing it both
// declinations turned by 180° gives (A − iB)/((A² + B²)·2πf): the reduced field integrated once in
// depth, per grid interval; times dx and Poisson's factor it is the vertical gravity in mGal.
Grid pseudo_gravity(Context& context, const Grid& grid, const MagneticDirections& directions, double density_ratio,
                    Stabilisation stabilisation, const FilterOptions& options) {
  check_directions(directions);
  refuse_if(stabilisation == Stabilisation::on && options.domain == Domain::space,
            "the stabilised reduction needs a wavenumber domain");
  refuse_if(!(std::isfinite(density_ratio) && density_ratio > 0), "the density ratio must be positive");
  return filter_call(context, grid, options, false, [&](Context::State& state, const Grid& map) {
    Single s = single("pseudo-gravity", 203, false, false);
    s.par = field_parameters(directions);
    s.par[0] += 180.0f;
    s.par[3] += 180.0f;
    s.to_map_units = map.dx * kPoissonMilligal * density_ratio;
    s.response_factor = reduction_factor(s.par, directions, stabilisation, options, map);
    s.units = "mGal";
    // The vertical integral in the pseudo-gravity has a kernel falling as 1/r: a window loses its far
    // part (less the means: 22 %, 8 % and 11 % off at 21, 41 and 101 nodes for a dipole 4 nodes deep).
    if (options.domain == Domain::space && options.warning)
      options.warning({FilterWarning::Kind::inaccurate_domain,
                       "pseudo-gravity in the space domain is more than 5 % off at any window up to 101 nodes (its "
                       "operator falls as 1/r); use the wavenumber domain",
                       static_cast<double>(kLargestDefaultWindow), 0, 0});
    return run_single(state, map, s, options);
  });
}

// ---------------------------------------------------------------- other filters

Grid strike_filter(Context& context, const Grid& grid, double strike, double half_width, const FilterOptions& options) {
  refuse_if(!finite_in(strike, -360, 360), "the strike must be from -360 to 360 degrees");
  refuse_if(!finite_in(half_width, 5, 90), "the half-width of the strike filter must be from 5 to 90 degrees");
  refuse_if(options.domain == Domain::space, "the strike filter has no space-domain operator");
  return filter_call(context, grid, options, true, [&](Context::State& state, const Grid& map) {
    Single s = single("strike", 115, true, true);
    // The job names the rejected direction by the angle of the wavenumbers, counter-clockwise from
    // the grid's x axis; ridges striking at azimuth s have their wavenumbers at -s.
    s.par[6] = -static_cast<float>(strike);
    s.par[7] = static_cast<float>(half_width);
    return run_single(state, map, s, options);
  });
}

Grid smooth(Context& context, const Grid& grid, double width, bool high_pass, const FilterOptions& options) {
  refuse_if(!finite_in(width, 2, 10000), "the smoothing width must be from 2 to 10000 grid intervals");
  return filter_call(context, grid, options, true, [&](Context::State& state, const Grid& map) {
    Single s = single("smooth", 100, !high_pass, true);
    s.par[5] = static_cast<float>(width);
    s.par[7] = high_pass ? 1.0f : 0.0f;
    return run_single(state, map, s, options);
  });
}

Grid layer(Context& context, const Grid& grid, double top, double thickness, LayerKind kind,
           const FilterOptions& options) {
  refuse_if(!(std::isfinite(top) && top >= 0), "the layer's top must not be negative");
  refuse_if(!(std::isfinite(thickness) && thickness > 0), "the layer's thickness must be positive");
  refuse_if(kind != LayerKind::magnetic && kind != LayerKind::gravity, "unknown layer kind");
  return filter_call(context, grid, options, false, [&](Context::State& state, const Grid& map) {
    Single s = single("layer", kind == LayerKind::gravity ? 104 : 103, false, false);
    s.par[6] = static_cast<float>(top);
    s.par[7] = static_cast<float>(thickness);
    return run_single(state, map, s, options);
  });
}

Grid fill_holes(Context& context, const Grid& grid, Holes holes, const FilterOptions& options) {
  refuse_if(holes != Holes::inside && holes != Holes::all, "unknown hole setting");
  api::check_grid(grid, Job::transform, "grid", false);
  Context::State& state = context.state();
  const api::JobScope scope(Job::transform, state);
  Grid map = api::south_up(grid);
  const FillReport report = fill_by_minimum_curvature(state, map, holes == Holes::inside);
  if (!report.converged && options.warning)
    options.warning({FilterWarning::Kind::fill_not_converged,
                     "the fill stopped after " + std::to_string(report.sweeps) + " sweeps before its tolerance",
                     static_cast<double>(report.sweeps), 0, 0});
  map.long_name = grid.long_name;
  map.units = grid.units;
  return api::in_order_of(std::move(map), grid);
}

// ---------------------------------------------------------------- spectral slopes

std::vector<SpectralSlope> spectral_slopes(Context& context, const Grid& grid, std::int32_t window, std::int32_t step) {
  const std::int32_t h = (window - 1) / 2;
  refuse_if(window < 33 || window > 1025 || window % 2 == 0 || (h & (h - 1)) != 0,
            "the spectral-slope window must be 2·h + 1 with h a power of two from 16 to 512 (33, 65, 129, ...)");
  refuse_if(step < 1 || step > 100000, "the spectral-slope step must be from 1 to 100000 nodes");
  api::check_grid(grid, Job::transform, "grid", false);
  Context::State& state = context.state();
  const api::JobScope scope(Job::transform, state);
  Grid reordered;
  const Grid& map = api::south_up(grid, reordered);
  TransformCall call;
  call.index = 108;
  call.window = window;
  call.mirror = false;  // the rows are placed on the map by their presented columns and rows
  call.par[5] = static_cast<float>(step);
  std::vector<SpectralSlope> slopes;
  // The job reports every window by the presented node at its centre (a half-integer column and row,
  // rows counted from the top); placed here on the map in double precision.
  const double top = map.y0 + (map.ny - 1) * map.dy;
  call.slope_rows = [&](const transform::SlopeRow& row) {
    slopes.push_back({map.x0 + (row.column - 1) * map.dx, top - (row.row - 1) * map.dy, row.low, row.medium, row.high});
  };
  const ProgressSink progress = state.progress_sink();
  api::run_transform(state, map, call, progress);
  progress(1.0);
  return slopes;
}

namespace {
// A number right-aligned in `width` characters with `decimals` decimals, or asterisks when it does not
// fit (the fixed-point fields of the job's tables, for values in double precision).
std::string fixed_field(double v, int width, int decimals) {
  char text[64];
  const int n = std::snprintf(text, sizeof text, "%*.*f", width, decimals, v);
  if (n < 0 || n > width) return std::string(static_cast<std::size_t>(width), '*');
  return text;
}
}  // namespace

std::string spectral_slope_table(const std::vector<SpectralSlope>& slopes, std::int32_t window) {
  const std::int32_t h = (window - 1) / 2;
  refuse_if(window < 33 || window > 1025 || window % 2 == 0 || (h & (h - 1)) != 0,
            "the spectral-slope window must be 2·h + 1 with h a power of two from 16 to 512 (33, 65, 129, ...)");
  std::string text = transform::slope_table_heading(h);
  for (const SpectralSlope& r : slopes)
    text += fixed_field(r.x, 9, 1) + " " + fixed_field(r.y, 10, 1) + " " + io::real_field(r.low, 12, 4) + " " +
            io::real_field(r.middle, 12, 4) + " " + io::real_field(r.high, 12, 4) + "\r\n";
  return text;
}

}  // namespace devarev
