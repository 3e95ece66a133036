#include "colour_maps.h"

#include <algorithm>
#include <cmath>

#include "common.h"

namespace devarev::cli {
namespace {

constexpr double kPi = 3.14159265358979323846;

// A control colour: position t, OKLab lightness L, chroma C and hue h (degrees). Hues are given
// unwrapped, so that interpolation turns the way the table goes.
struct Control {
  double t, L, C, h;
};

struct MapDefinition {
  const char* name;
  const char* help;
  bool diverging;
  std::vector<Control> controls;
};

// Sequential: lightness rises evenly from dark blue through teal and green to light yellow.
// Diverging: equal lightness on both sides of a near-white centre, blue below zero and red above.
// Rainbow: blue, cyan, green, yellow, orange, red to magenta, the order interpreters of magnetic maps
// read, with lightness peaking at yellow and no sudden steps in between.
const std::vector<MapDefinition>& definitions() {
  static const std::vector<MapDefinition> maps = {
      {"sequential", "dark blue to light yellow, lightness rising evenly (default)", false,
       {{0.00, 0.27, 0.100, 275.0},
        {0.25, 0.435, 0.142, 232.5},
        {0.50, 0.60, 0.160, 190.0},
        {0.75, 0.765, 0.142, 147.5},
        {1.00, 0.93, 0.100, 105.0}}},
      {"diverging", "blue, white, red; zero in the middle (derivatives, tilt)", true,
       {{0.00, 0.32, 0.120, 262.0},
        {0.25, 0.62, 0.120, 250.0},
        {0.50, 0.97, 0.005, 250.0},
        {0.50, 0.97, 0.005, 40.0},
        {0.75, 0.66, 0.140, 35.0},
        {1.00, 0.36, 0.130, 28.0}}},
      {"rainbow", "blue, cyan, green, yellow, red, magenta (magnetic interpretation)", false,
       {{0.00, 0.42, 0.170, 268.0},
        {0.18, 0.66, 0.130, 228.0},
        {0.38, 0.74, 0.170, 145.0},
        {0.60, 0.91, 0.180, 105.0},
        {0.78, 0.72, 0.180, 52.0},
        {0.90, 0.60, 0.210, 28.0},
        {1.00, 0.62, 0.230, -10.0}}},
      {"grey", "black to white", false, {{0.00, 0.18, 0.0, 0.0}, {1.00, 0.97, 0.0, 0.0}}},
  };
  return maps;
}

double srgb_gamma(double c) {
  c = std::clamp(c, 0.0, 1.0);
  return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
}

// OKLab (L, a, b) to linear sRGB (Ottosson's matrices); false when outside the sRGB gamut.
bool oklab_to_linear(double L, double a, double b, double rgb[3]) {
  double l = L + 0.3963377774 * a + 0.2158037573 * b;
  double m = L - 0.1055613458 * a - 0.0638541728 * b;
  double s = L - 0.0894841775 * a - 1.2914855480 * b;
  l = l * l * l;
  m = m * m * m;
  s = s * s * s;
  rgb[0] = 4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s;
  rgb[1] = -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s;
  rgb[2] = -0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * s;
  for (int k = 0; k < 3; ++k)
    if (rgb[k] < -1e-9 || rgb[k] > 1 + 1e-9) return false;
  return true;
}

// The colour of (L, C, h), the chroma lowered only as far as the sRGB gamut needs.
Rgb lch_colour(double L, double C, double h) {
  const double hue = h * kPi / 180.0;
  double rgb[3];
  while (!oklab_to_linear(L, C * std::cos(hue), C * std::sin(hue), rgb) && C > 0) C -= 0.002;
  if (C <= 0) oklab_to_linear(L, 0, 0, rgb);
  Rgb out;
  for (int k = 0; k < 3; ++k) out[k] = static_cast<std::uint8_t>(std::lround(255.0 * srgb_gamma(rgb[k])));
  return out;
}

}  // namespace

ColourMap ColourMap::named(const std::string& name, const std::string& option) {
  std::string base = to_lower(name);
  bool reversed = false;
  if (base.size() > 2 && base.compare(base.size() - 2, 2, "-r") == 0) {
    reversed = true;
    base.resize(base.size() - 2);
  }
  if (base == "gray") base = "grey";
  for (const auto& d : definitions()) {
    if (base != d.name) continue;
    ColourMap m;
    m.name_ = name;
    m.diverging_ = d.diverging;
    constexpr int n = 1024;
    m.table_.resize(n);
    for (int k = 0; k < n; ++k) {
      const double t = k / double(n - 1);
      // The segment holding t (a repeated position, the diverging centre, starts a new segment).
      std::size_t s = 0;
      while (s + 2 < d.controls.size() && d.controls[s + 1].t <= t) ++s;
      const Control& a = d.controls[s];
      const Control& b = d.controls[s + 1];
      const double u = b.t > a.t ? std::clamp((t - a.t) / (b.t - a.t), 0.0, 1.0) : 0.0;
      m.table_[reversed ? n - 1 - k : k] = lch_colour(a.L + u * (b.L - a.L), a.C + u * (b.C - a.C), a.h + u * (b.h - a.h));
    }
    return m;
  }
  throw UsageError(option + ": unknown colour map '" + name + "'; choose sequential, diverging, rainbow or grey (add -r to reverse)");
}

Rgb ColourMap::at(double t) const {
  if (!(t >= 0)) t = 0;  // also NaN
  if (t > 1) t = 1;
  return table_[static_cast<std::size_t>(std::lround(t * (table_.size() - 1)))];
}

std::string colour_map_help() {
  std::string s;
  for (const auto& d : definitions()) s += std::string(s.empty() ? "" : "; ") + d.name + ": " + d.help;
  return s + "; add -r to reverse a map";
}

}  // namespace devarev::cli
