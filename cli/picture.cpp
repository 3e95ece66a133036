#include "picture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <cpl_error.h>
#include <gdal_priv.h>

#include "common.h"
#include "io/io.h"

namespace devarev::cli {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kMinRing = 2.0, kMaxRing = 12.0;  // radii of the Euler rings, pixels

bool is_null(float v) { return !(v > kNullThreshold) || std::isnan(v); }

double srgb_gamma(double c) {
  c = std::clamp(c, 0.0, 1.0);
  return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
}

// OKLab (L, a, b) to linear sRGB; returns false when the colour lies outside the sRGB gamut.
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

// 5×7 glyphs of the characters used in colour-bar labels, one 5-bit row each from the top.
struct Glyph {
  char c;
  std::uint8_t rows[7];
};
constexpr Glyph kGlyphs[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}}, {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {'+', {0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00}}, {'e', {0x00, 0x00, 0x0E, 0x11, 0x1F, 0x10, 0x0E}},
    {'d', {0x01, 0x01, 0x0D, 0x13, 0x11, 0x11, 0x0F}}, {'p', {0x00, 0x00, 0x1E, 0x11, 0x11, 0x1E, 0x10}},
    {'t', {0x08, 0x08, 0x1C, 0x08, 0x08, 0x09, 0x06}}, {'h', {0x10, 0x10, 0x16, 0x19, 0x11, 0x11, 0x11}},
};

class Canvas {
 public:
  Canvas(int w, int h) : p_{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4, 0)} {}
  void set(int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) {
    if (x < 0 || y < 0 || x >= p_.width || y >= p_.height) return;
    std::uint8_t* px = &p_.rgba[(static_cast<std::size_t>(y) * p_.width + x) * 4];
    px[0] = r; px[1] = g; px[2] = b; px[3] = a;
  }
  void fill(int x0, int y0, int x1, int y1, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) set(x, y, r, g, b);
  }
  // Text in the 5×7 glyphs at `size` pixels per glyph dot; returns the width drawn.
  int text(int x, int y, const std::string& s, int size, bool draw = true) {
    int cx = x;
    for (char c : s) {
      for (const Glyph& g : kGlyphs) {
        if (g.c != c) continue;
        if (draw)
          for (int r = 0; r < 7; ++r)
            for (int k = 0; k < 5; ++k)
              if (g.rows[r] & (0x10 >> k)) fill(cx + k * size, y + r * size, cx + (k + 1) * size, y + (r + 1) * size, 0, 0, 0);
      }
      cx += 6 * size;
    }
    return cx - x - size;
  }
  void ring(double cx, double cy, double radius, std::uint8_t shade) {
    int r0 = static_cast<int>(std::floor(cx - radius - 2)), r1 = static_cast<int>(std::ceil(cx + radius + 2));
    int s0 = static_cast<int>(std::floor(cy - radius - 2)), s1 = static_cast<int>(std::ceil(cy + radius + 2));
    for (int y = s0; y <= s1; ++y)
      for (int x = r0; x <= r1; ++x) {
        double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
        if (std::fabs(d - radius) <= 0.6) set(x, y, shade, shade, shade);  // a line about 1 pixel wide
      }
  }
  Picture take() { return std::move(p_); }

 private:
  Picture p_;
};

// Label of a value with `digits` significant digits.
std::string label_text(double v, int digits = 4) {
  char buffer[32];
  if (v == 0) return "0";
  std::snprintf(buffer, sizeof buffer, "%.*g", digits, v);
  std::string s = buffer;
  // "1e+03" reads better as "1e3".
  auto e = s.find("e+");
  if (e != std::string::npos) s.erase(e + 1, 1);
  for (auto p = s.find("e-0"); p != std::string::npos; p = s.find("e-0")) s.erase(p + 2, 1);
  for (auto p = s.find("e0"); p != std::string::npos; p = s.find("e0")) s.erase(p + 1, 1);
  return s;
}

// Round step of about (hi - lo) / target.
double nice_step(double span, int target) {
  double raw = span / target;
  double p = std::pow(10.0, std::floor(std::log10(raw)));
  double f = raw / p;
  double step = f < 1.5 ? 1 : f < 3 ? 2 : f < 7 ? 5 : 10;
  return step * p;
}

}  // namespace

std::array<std::uint8_t, 3> colour_of(double t) {
  t = std::clamp(t, 0.0, 1.0);
  // Lightness rises linearly (the perceptual order of the map); the hue turns from blue through
  // teal and green to yellow, and the chroma is lowered only as far as the sRGB gamut needs.
  const double L = 0.27 + 0.66 * t;
  const double hue = (275.0 - 170.0 * t) * kPi / 180.0;
  double chroma = 0.10 + 0.06 * std::sin(kPi * t);
  double rgb[3];
  while (!oklab_to_linear(L, chroma * std::cos(hue), chroma * std::sin(hue), rgb) && chroma > 0) chroma -= 0.002;
  if (chroma <= 0) oklab_to_linear(L, 0, 0, rgb);
  std::array<std::uint8_t, 3> out;
  for (int k = 0; k < 3; ++k) out[k] = static_cast<std::uint8_t>(std::lround(255.0 * srgb_gamma(rgb[k])));
  return out;
}

Picture render(const GridData& grid, const PlotOptions& options) {
  const int nx = grid.nx, ny = grid.ny;
  int scale = options.scale;
  if (scale <= 0) scale = std::clamp(800 / std::max(nx, ny), 1, 16);
  if (static_cast<double>(nx) * scale * ny * scale > 1.0e8) throw UsageError("--scale: the picture would exceed 100 million pixels");
  const int map_w = nx * scale, map_h = ny * scale;
  const int text_size = map_w >= 320 ? 2 : 1;  // larger glyphs once the picture is wide enough for them
  const int bar_h = options.colour_bar ? 16 : 0;
  const int margin = options.colour_bar ? 8 * text_size : 0;
  // Depth of the largest ring: the 95th percentile of the depths, so that a few stray deep
  // solutions do not shrink every other ring; deeper ones get the largest ring.
  double dmax = 0;
  if (!options.symbols.empty()) {
    std::vector<double> depths;
    for (const auto& s : options.symbols)
      if (std::isfinite(s[0]) && std::isfinite(s[1]) && std::isfinite(s[2])) depths.push_back(std::fabs(s[2]));
    if (!depths.empty()) {
      const std::size_t at = depths.size() * 95 / 100;
      std::nth_element(depths.begin(), depths.begin() + static_cast<long>(at), depths.end());
      dmax = depths[at];
    }
  }
  const bool legend = dmax > 0;  // the ring sizes of a few depths, below the map and colour bar
  const int bar_block = options.colour_bar ? margin + bar_h + 4 + 7 * text_size + margin : 0;
  const int legend_h = legend ? 2 * static_cast<int>(kMaxRing) + 8 + 8 * text_size : 0;
  const int width = options.colour_bar || legend ? std::max(map_w, 160 * text_size) : map_w;
  const int height = map_h + bar_block + legend_h;
  Canvas canvas(width, height);
  canvas.fill(0, map_h, width, height, 255, 255, 255);

  std::vector<float> sorted;
  sorted.reserve(grid.values.size());
  for (float v : grid.values)
    if (!is_null(v)) sorted.push_back(v);
  std::sort(sorted.begin(), sorted.end());
  const double lo = sorted.empty() ? 0 : sorted.front(), hi = sorted.empty() ? 1 : sorted.back();
  auto position = [&](double v) {
    if (options.equalize && sorted.size() > 1) {
      auto it = std::lower_bound(sorted.begin(), sorted.end(), static_cast<float>(v));
      auto it2 = std::upper_bound(it, sorted.end(), static_cast<float>(v));
      double rank = 0.5 * (static_cast<double>(it - sorted.begin()) + static_cast<double>(it2 - sorted.begin()) - 1);
      return rank / static_cast<double>(sorted.size() - 1);
    }
    return hi > lo ? (v - lo) / (hi - lo) : 0.5;
  };

  // Hillshade at node resolution: Lambert shading of the surface normal from central differences.
  std::vector<float> shade;
  if (options.hillshade) {
    shade.assign(grid.values.size(), 1.0f);
    std::vector<double> gx(grid.values.size(), 0), gy(grid.values.size(), 0), mags;
    auto value = [&](int i, int j) { return grid.values[static_cast<std::size_t>(j) * nx + i]; };
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i) {
        if (is_null(value(i, j))) continue;
        // Central differences, one-sided at the edges and next to nulls (so that the nodes along a
        // null area are shaded like the others instead of showing as a flat, bright rim).
        int il = std::max(i - 1, 0), ir = std::min(i + 1, nx - 1), jd = std::max(j - 1, 0), ju = std::min(j + 1, ny - 1);
        if (is_null(value(il, j))) il = i;
        if (is_null(value(ir, j))) ir = i;
        if (is_null(value(i, jd))) jd = j;
        if (is_null(value(i, ju))) ju = j;
        float a = value(il, j), b = value(ir, j), c = value(i, jd), d = value(i, ju);
        if (ir == il || ju == jd) continue;
        std::size_t k = static_cast<std::size_t>(j) * nx + i;
        gx[k] = (b - a) / ((ir - il) * grid.dx);
        gy[k] = (d - c) / ((ju - jd) * grid.dy);
        mags.push_back(std::hypot(gx[k], gy[k]));
      }
    double zf = options.z_factor;
    if (zf <= 0 && !mags.empty()) {
      // Exaggeration that tilts the 99th-percentile slope to 45 degrees: fields in nT or mGal over
      // metres have slopes far from 1, so a fixed factor would show nothing or only black and white.
      std::nth_element(mags.begin(), mags.begin() + static_cast<long>(mags.size() * 99 / 100), mags.end());
      double m = mags[mags.size() * 99 / 100];
      zf = m > 0 ? 1.0 / m : 1.0;
    }
    const double az = options.sun_azimuth * kPi / 180, el = options.sun_elevation * kPi / 180;
    // Direction to the sun with x east, y north, z up.
    const double sx = std::sin(az) * std::cos(el), sy = std::cos(az) * std::cos(el), sz = std::sin(el);
    for (std::size_t k = 0; k < shade.size(); ++k) {
      double nxv = -zf * gx[k], nyv = -zf * gy[k], nz = 1.0;
      double len = std::sqrt(nxv * nxv + nyv * nyv + nz * nz);
      shade[k] = static_cast<float>(std::max(0.0, (nxv * sx + nyv * sy + nz * sz) / len));
    }
  }

  std::array<std::array<std::uint8_t, 3>, 256> lut;
  for (int k = 0; k < 256; ++k) lut[k] = colour_of(k / 255.0);
  for (int j = 0; j < ny; ++j) {
    for (int i = 0; i < nx; ++i) {
      std::size_t k = static_cast<std::size_t>(j) * nx + i;
      float v = grid.values[k];
      if (is_null(v)) continue;  // transparent
      auto c = lut[static_cast<int>(std::lround(255.0 * std::clamp(position(v), 0.0, 1.0)))];
      double f = options.hillshade ? 0.5 + 0.5 * shade[k] / std::sin(options.sun_elevation * kPi / 180 + 1e-9) : 1.0;
      f = std::clamp(f, 0.0, 1.3);
      std::uint8_t r = static_cast<std::uint8_t>(std::clamp(c[0] * f, 0.0, 255.0));
      std::uint8_t g = static_cast<std::uint8_t>(std::clamp(c[1] * f, 0.0, 255.0));
      std::uint8_t b = static_cast<std::uint8_t>(std::clamp(c[2] * f, 0.0, 255.0));
      const int top = (ny - 1 - j) * scale;  // the largest y at the top of the picture
      for (int dy = 0; dy < scale; ++dy)
        for (int dx = 0; dx < scale; ++dx) canvas.set(i * scale + dx, top + dy, r, g, b);
    }
  }

  // Euler solutions: rings of radius proportional to the depth (kMaxRing pixels at dmax), the
  // deepest drawn first so that the small rings of shallow sources stay on top.
  auto ring_radius = [&](double depth) { return std::clamp(kMaxRing * std::fabs(depth) / dmax, kMinRing, kMaxRing); };
  if (!options.symbols.empty() && dmax > 0) {
    std::vector<std::array<double, 3>> order = options.symbols;
    // (Non-finite depths are skipped below; here they only need a strict weak order.)
    auto key = [](const std::array<double, 3>& v) { return std::isfinite(v[2]) ? std::fabs(v[2]) : -1.0; };
    std::sort(order.begin(), order.end(), [&](const auto& a, const auto& b) { return key(a) > key(b); });
    for (const auto& s : order) {
      if (!(std::isfinite(s[0]) && std::isfinite(s[1]) && std::isfinite(s[2]))) continue;
      double px = (s[0] - grid.x0) / grid.dx * scale + 0.5 * scale;
      double py = (grid.y0 + (ny - 1) * grid.dy - s[1]) / grid.dy * scale + 0.5 * scale;
      const double radius = ring_radius(s[2]);
      canvas.ring(px, py, radius + 1.0, 0);
      canvas.ring(px, py, radius, 255);
    }
  }

  if (options.colour_bar) {
    // Tick values: round numbers for a linear map; for an equalised one the quartiles, each rounded
    // to three significant digits and placed at the rank of its rounded value.
    std::vector<double> ticks;
    std::vector<std::string> labels;
    if (!sorted.empty() && hi > lo) {
      if (options.equalize) {
        for (int q = 0; q <= 4; ++q) {
          labels.push_back(label_text(sorted[static_cast<std::size_t>(q / 4.0 * (sorted.size() - 1))], 3));
          ticks.push_back(std::strtod(labels.back().c_str(), nullptr));
        }
      } else {
        double step = nice_step(hi - lo, 4);
        for (double t = std::ceil(lo / step) * step; t <= hi + 1e-9 * step; t += step) {
          ticks.push_back(std::fabs(t) < 1e-9 * step ? 0 : t);
          labels.push_back(label_text(ticks.back()));
        }
      }
    } else if (!sorted.empty()) {
      ticks.push_back(lo);
      labels.push_back(label_text(lo));
    }
    // The bar is inset by half the widest label, so that the labels of its ends are whole.
    int widest = 0;
    for (const auto& l : labels) widest = std::max(widest, canvas.text(0, 0, l, text_size, false));
    const int inset = std::min(std::max(4 * text_size, widest / 2 + 2 * text_size), width / 4);
    const int x0 = inset, x1 = width - inset, y0 = map_h + margin;
    for (int x = x0; x < x1; ++x) {
      double t = (x - x0) / static_cast<double>(std::max(1, x1 - x0 - 1));
      auto c = colour_of(t);
      for (int y = y0; y < y0 + bar_h; ++y) canvas.set(x, y, c[0], c[1], c[2]);
    }
    int last_end = -1000;
    for (std::size_t k = 0; k < ticks.size(); ++k) {
      double pos = hi > lo ? std::clamp(position(ticks[k]), 0.0, 1.0) : 0.5;
      int px = x0 + static_cast<int>(std::lround(pos * (x1 - x0 - 1)));
      canvas.fill(px, y0 + bar_h, px + 1, y0 + bar_h + 4, 0, 0, 0);
      int w = canvas.text(0, 0, labels[k], text_size, false);
      int left = std::clamp(px - w / 2, 0, std::max(0, width - w));
      if (left <= last_end + 2 * text_size) continue;  // labels must not overlap
      canvas.text(left, y0 + bar_h + 4, labels[k], text_size);
      last_end = left + w;
    }
  }

  if (legend) {
    // "depth" and rings of up to three round depths, each with its value.
    const int cy = map_h + bar_block + legend_h / 2;
    int x = 4 * text_size;
    x += canvas.text(x, cy - 7 * text_size / 2, "depth", text_size) + 6 * text_size;
    const double step = nice_step(dmax, 3);
    for (double d = step; d <= dmax * (1 + 1e-9) && x < width; d += step) {
      const double r = ring_radius(d);
      canvas.ring(x + r + 1, cy, r + 1.0, 0);
      x += static_cast<int>(std::ceil(2 * r + 2)) + 3 * text_size;
      x += canvas.text(x, cy - 7 * text_size / 2, label_text(d), text_size) + 6 * text_size;
    }
  }
  return canvas.take();
}

void write_png(const std::string& path, const Picture& picture) {
  GDALAllRegister();
  CPLSetErrorHandler(CPLQuietErrorHandler);
  GDALDriver* mem = GetGDALDriverManager()->GetDriverByName("MEM");
  GDALDriver* png = GetGDALDriverManager()->GetDriverByName("PNG");
  if (!mem || !png) throw JobError("the GDAL PNG driver is not available");
  std::unique_ptr<GDALDataset, void (*)(GDALDataset*)> ds(
      mem->Create("", picture.width, picture.height, 4, GDT_Byte, nullptr), [](GDALDataset* d) { GDALClose(d); });
  if (!ds) throw JobError(path + ": cannot allocate the picture", -997);
  for (int b = 0; b < 4; ++b) {
    std::vector<std::uint8_t> plane(static_cast<std::size_t>(picture.width) * picture.height);
    for (std::size_t k = 0; k < plane.size(); ++k) plane[k] = picture.rgba[4 * k + b];
    if (ds->GetRasterBand(b + 1)->RasterIO(GF_Write, 0, 0, picture.width, picture.height, plane.data(), picture.width,
                                           picture.height, GDT_Byte, 0, 0) != CE_None)
      throw JobError(path + ": cannot fill the picture");
    ds->GetRasterBand(b + 1)->SetColorInterpretation(static_cast<GDALColorInterp>(GCI_RedBand + b));
  }
  // Written beside the target and put in place once complete.
  Output file(path);
  gdal_copy_through_memory(png, ds.get(), nullptr, file, "PNG");
  file.commit();
}

}  // namespace devarev::cli
