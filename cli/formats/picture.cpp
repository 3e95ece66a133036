// Maps of grids drawn with cairo, part of the formats module; see picture.h.
#include "picture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <utility>

#include <cairo-pdf.h>
#include <cairo-svg.h>
#include <cairo.h>
#include <gdal_alg.h>
#include <ogr_spatialref.h>

#include "colour_maps.h"
#include "common.h"
#include "formats/module.h"

namespace devarev::cli {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kDefaultWidth = 1000;
const char* const kFont = "DejaVu Sans";

bool is_null(float v) { return !(v > kNullThreshold) || std::isnan(v); }

// ---------------------------------------------------------------------------------------------
// Values to colours.

// Where each value falls on the colour map: linear over the range, or by rank (histogram
// equalisation); a diverging map keeps zero in its middle.
class ValueScale {
 public:
  ValueScale(const GridData& grid, const PlotOptions& o, bool diverging) : equalize_(o.equalize), diverging_(diverging) {
    for (float v : grid.values)
      if (!is_null(v)) sorted_.push_back(v);
    std::sort(sorted_.begin(), sorted_.end());
    if (o.has_range) {
      lo_ = o.range_lo;
      hi_ = o.range_hi;
    } else if (!sorted_.empty()) {
      lo_ = sorted_.front();
      hi_ = sorted_.back();
      if (diverging_) {
        const double m = std::max(std::fabs(lo_), std::fabs(hi_));
        lo_ = -m;
        hi_ = m;
      }
    }
    // Equalised values are ranked after clamping to the range.
    if (equalize_) {
      for (float& v : sorted_) v = static_cast<float>(std::clamp<double>(v, lo_, hi_));
      negatives_ = static_cast<std::size_t>(std::lower_bound(sorted_.begin(), sorted_.end(), 0.0f) - sorted_.begin());
      positives_from_ = static_cast<std::size_t>(std::upper_bound(sorted_.begin(), sorted_.end(), 0.0f) - sorted_.begin());
    }
  }
  double lo() const { return lo_; }
  double hi() const { return hi_; }
  bool valid() const { return !sorted_.empty(); }
  bool equalized() const { return equalize_ && sorted_.size() > 1; }

  double position(double v) const {
    v = std::clamp(v, lo_, hi_);
    if (equalized()) {
      const float f = static_cast<float>(v);
      auto rank = [&](std::size_t from, std::size_t to) {  // mid-rank of f within sorted_[from, to)
        auto b = sorted_.begin() + static_cast<long>(from), e = sorted_.begin() + static_cast<long>(to);
        auto l = std::lower_bound(b, e, f), u = std::upper_bound(l, e, f);
        return 0.5 * (static_cast<double>(l - b) + static_cast<double>(u - b));
      };
      if (diverging_) {
        if (v < 0) return negatives_ ? 0.5 * rank(0, negatives_) / static_cast<double>(negatives_) : 0.0;
        if (v > 0) {
          const std::size_t n = sorted_.size() - positives_from_;
          return n ? 0.5 + 0.5 * rank(positives_from_, sorted_.size()) / static_cast<double>(n) : 1.0;
        }
        return 0.5;
      }
      return (rank(0, sorted_.size()) - 0.5) / static_cast<double>(sorted_.size() - 1);
    }
    return hi_ > lo_ ? (v - lo_) / (hi_ - lo_) : 0.5;
  }
  // The value at fraction q of the (clamped) values, for the ticks of an equalised colour bar.
  double quantile(double q) const { return sorted_[static_cast<std::size_t>(std::lround(q * (sorted_.size() - 1)))]; }

 private:
  bool equalize_, diverging_;
  std::vector<float> sorted_;
  std::size_t negatives_ = 0, positives_from_ = 0;
  double lo_ = 0, hi_ = 1;
};

// Lambert shading of each node from central differences (one-sided at edges and next to nulls,
// so that nodes along a null area are shaded like the others instead of showing a bright rim),
// as a brightness factor around 1.
std::vector<float> hillshade(const GridData& grid, const PlotOptions& options) {
  const int nx = grid.nx, ny = grid.ny;
  std::vector<float> shade(grid.values.size(), 1.0f);
  std::vector<double> gx(grid.values.size(), 0), gy(grid.values.size(), 0), mags;
  auto value = [&](int i, int j) { return grid.values[static_cast<std::size_t>(j) * nx + i]; };
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      if (is_null(value(i, j))) continue;
      int il = std::max(i - 1, 0), ir = std::min(i + 1, nx - 1), jd = std::max(j - 1, 0), ju = std::min(j + 1, ny - 1);
      if (is_null(value(il, j))) il = i;
      if (is_null(value(ir, j))) ir = i;
      if (is_null(value(i, jd))) jd = j;
      if (is_null(value(i, ju))) ju = j;
      if (ir == il || ju == jd) continue;
      const std::size_t k = static_cast<std::size_t>(j) * nx + i;
      gx[k] = (value(ir, j) - value(il, j)) / ((ir - il) * grid.dx);
      gy[k] = (value(i, ju) - value(i, jd)) / ((ju - jd) * grid.dy);
      mags.push_back(std::hypot(gx[k], gy[k]));
    }
  double zf = options.z_factor;
  if (zf <= 0 && !mags.empty()) {
    // Exaggeration that tilts the 99th-percentile slope to 45 degrees: fields in nT or mGal over
    // metres have slopes far from 1, so a fixed factor would show nothing or only black and white.
    std::nth_element(mags.begin(), mags.begin() + static_cast<long>(mags.size() * 99 / 100), mags.end());
    const double m = mags[mags.size() * 99 / 100];
    zf = m > 0 ? 1.0 / m : 1.0;
  }
  const double az = options.sun_azimuth * kPi / 180, el = options.sun_elevation * kPi / 180;
  // Direction to the sun with x east, y north, z up.
  const double sx = std::sin(az) * std::cos(el), sy = std::cos(az) * std::cos(el), sz = std::sin(el);
  for (std::size_t k = 0; k < shade.size(); ++k) {
    const double nxv = -zf * gx[k], nyv = -zf * gy[k];
    const double len = std::sqrt(nxv * nxv + nyv * nyv + 1.0);
    const double lambert = std::max(0.0, (nxv * sx + nyv * sy + sz) / len);
    shade[k] = static_cast<float>(std::clamp(0.5 + 0.5 * lambert / std::sin(el + 1e-9), 0.0, 1.3));
  }
  return shade;
}

using SurfacePtr = std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)>;
using ContextPtr = std::unique_ptr<cairo_t, void (*)(cairo_t*)>;

// The grid's colours as an image of one pixel per node, the largest y in the top row; nulls are
// transparent.
SurfacePtr node_image(const GridData& grid, const PlotOptions& options, const ValueScale& scale, const ColourMap& cmap) {
  SurfacePtr img(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, grid.nx, grid.ny), cairo_surface_destroy);
  if (cairo_surface_status(img.get()) != CAIRO_STATUS_SUCCESS) throw JobError("cannot allocate the grid's image", -997);
  std::vector<float> shade;
  if (options.hillshade) shade = hillshade(grid, options);
  cairo_surface_flush(img.get());
  unsigned char* data = cairo_image_surface_get_data(img.get());
  const int stride = cairo_image_surface_get_stride(img.get());
  for (int j = 0; j < grid.ny; ++j) {
    auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::size_t>(grid.ny - 1 - j) * stride);
    for (int i = 0; i < grid.nx; ++i) {
      const std::size_t k = static_cast<std::size_t>(j) * grid.nx + i;
      const float v = grid.values[k];
      if (is_null(v)) {
        row[i] = 0;
        continue;
      }
      Rgb c = cmap.at(scale.position(v));
      const double f = shade.empty() ? 1.0 : shade[k];
      std::uint32_t px = 0xFF000000u;
      for (int b = 0; b < 3; ++b)
        px |= static_cast<std::uint32_t>(std::clamp(c[b] * f, 0.0, 255.0)) << (16 - 8 * b);
      row[i] = px;
    }
  }
  cairo_surface_mark_dirty(img.get());
  return img;
}

// ---------------------------------------------------------------------------------------------
// Text and numbers.

struct Pen {
  cairo_t* cr;
  void font(double size, bool bold = false) {
    cairo_select_font_face(cr, kFont, CAIRO_FONT_SLANT_NORMAL, bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
  }
  double width(const std::string& s) {
    cairo_text_extents_t e;
    cairo_text_extents(cr, s.c_str(), &e);
    return e.x_advance;
  }
  // Text with its box at fraction `ax` of its width and `ay` of the font's height (0 top, 1 bottom)
  // at (x, y), turned by `angle` radians (counter-clockwise on the page) about that point.
  void text(const std::string& s, double x, double y, double ax, double ay, double angle = 0) {
    cairo_font_extents_t fe;
    cairo_font_extents(cr, &fe);
    cairo_save(cr);
    cairo_translate(cr, x, y);
    cairo_rotate(cr, -angle);
    cairo_move_to(cr, -ax * width(s), fe.ascent - ay * (fe.ascent + fe.descent));
    cairo_show_text(cr, s.c_str());
    cairo_restore(cr);
  }
  void colour(double r, double g, double b, double a = 1) { cairo_set_source_rgba(cr, r, g, b, a); }
};

// Round step of about span / target: 1, 2 or 5 times a power of ten.
double nice_step(double span, double target) {
  const double raw = span / target;
  const double p = std::pow(10.0, std::floor(std::log10(raw)));
  const double f = raw / p;
  return (f < 1.5 ? 1 : f < 3 ? 2 : f < 7 ? 5 : 10) * p;
}

// A number with `decimals` decimals, a true minus sign, and thin spaces between thousands of a
// number of five digits or more.
std::string number_text(double v, int decimals) {
  if (std::fabs(v) < 0.5 * std::pow(10.0, -decimals)) v = 0;
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", std::max(0, decimals), std::fabs(v));
  std::string s = buffer;
  const std::size_t point = std::min(s.find('.'), s.size());
  if (point >= 5)
    for (std::size_t at = point; at > 3; at -= 3) s.insert(at - 3, "\u2009");
  return (v < 0 ? "\u2212" : "") + s;
}

int decimals_for(double step) { return step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9)); }

// A value for a label to 3 significant digits (colour bars of equalised maps, depth ranges).
std::string short_text(double v) {
  if (v == 0) return "0";
  const int magnitude = static_cast<int>(std::floor(std::log10(std::fabs(v))));
  if (magnitude >= 5 || magnitude < -3) {
    char b[32];
    std::snprintf(b, sizeof b, "%.2g", v);
    return b;
  }
  std::string s = number_text(v, std::max(0, 2 - magnitude));
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  return s;
}

struct Tick {
  double value, pos;
  std::string label;
};

// Ticks of an axis running from value v0 at pixel p0 to v1 at p1: the finest round step whose
// labels (of the pen's font, laid along the axis) keep `gap` pixels apart and whose ticks are at
// least `min_spacing` pixels apart.
std::vector<Tick> axis_ticks(Pen& pen, double v0, double v1, double p0, double p1, double gap, double min_spacing,
                             const std::function<std::string(double, int)>& label) {
  const double span = std::fabs(v1 - v0);
  std::vector<Tick> best;
  if (!(span > 0)) return best;
  const double lo = std::min(v0, v1), hi = std::max(v0, v1);
  double step = std::pow(10.0, std::floor(std::log10(span)) - 2);
  for (int attempt = 0; attempt < 40; ++attempt) {
    std::vector<Tick> ticks;
    const int decimals = decimals_for(step);
    double widest = 0;
    for (double k = std::ceil(lo / step - 1e-9); k * step <= hi + 1e-9 * step; k += 1) {
      const double v = k * step;
      Tick t{v, p0 + (v - v0) / (v1 - v0) * (p1 - p0), label(v, decimals)};
      widest = std::max(widest, pen.width(t.label));
      ticks.push_back(std::move(t));
    }
    const double spacing = step / span * std::fabs(p1 - p0);
    if (ticks.size() >= 2 && spacing >= std::max(widest + gap, min_spacing)) return ticks;
    if (!ticks.empty()) best = std::move(ticks);
    const double m = step / std::pow(10.0, std::floor(std::log10(step) + 1e-9));
    step *= m < 1.5 ? 2.0 : m < 3 ? 2.5 : 2.0;  // 1, 2, 5, 10, ...
  }
  if (best.size() > 1) best.resize(1);
  return best;
}

// ---------------------------------------------------------------------------------------------
// Coordinate reference system.

struct CrsInfo {
  bool known = false, geographic = false;
  std::string label;   // "EPSG:32633 · WGS 84 / UTM zone 33N", or a note that there is none
  std::string unit;    // of a projected CRS: "m", "ft", ...
  double unit_metres = 1;
};

CrsInfo crs_info(const std::string& wkt) {
  CrsInfo c;
  c.label = "no coordinate reference system";
  if (wkt.empty()) return c;
  OGRSpatialReference srs;
  if (srs.importFromWkt(wkt.c_str()) != OGRERR_NONE) return c;
  c.known = true;
  c.geographic = srs.IsGeographic();
  const std::string code = crs_label(wkt);
  const char* name = srs.GetName();
  c.label = code;
  if (name && code != name) c.label += std::string(code.empty() ? "" : " \u00b7 ") + name;
  if (!c.geographic) {
    const char* unit_name = nullptr;
    c.unit_metres = srs.GetLinearUnits(&unit_name);
    const std::string u = unit_name ? to_lower(unit_name) : "";
    c.unit = u == "metre" || u == "meter" ? "m" : u.find("foot") != std::string::npos ? "ft" : u;
  }
  return c;
}

std::string degrees_text(double v, int decimals, bool longitude) {
  std::string s = number_text(std::fabs(v), decimals) + "\u00b0";
  if (std::fabs(v) < 0.5 * std::pow(10.0, -decimals)) return s;
  return s + (longitude ? (v > 0 ? "E" : "W") : (v > 0 ? "N" : "S"));
}

// ---------------------------------------------------------------------------------------------
// Contours through GDAL's contour generator.

struct ContourLine {
  double level;
  std::vector<std::pair<double, double>> points;  // in node-image pixels, (0, 0) the top-left corner
};

CPLErr collect_contour(double level, int n, double* x, double* y, void* data) {
  auto* lines = static_cast<std::vector<ContourLine>*>(data);
  ContourLine line{level, {}};
  line.points.reserve(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) line.points.emplace_back(x[k], y[k]);
  lines->push_back(std::move(line));
  return CE_None;
}

std::vector<ContourLine> contour_lines(const GridData& grid, double interval) {
  std::vector<ContourLine> lines;
  GDALContourGeneratorH cg = GDAL_CG_Create(grid.nx, grid.ny, TRUE, static_cast<double>(kNull), interval, 0.0,
                                            collect_contour, &lines);
  if (!cg) throw JobError("--contours: the contour generator could not start");
  std::vector<double> row(static_cast<std::size_t>(grid.nx));
  CPLErr err = CE_None;
  for (int r = 0; r < grid.ny && err == CE_None; ++r) {
    const int j = grid.ny - 1 - r;  // the top image row holds the largest y
    for (int i = 0; i < grid.nx; ++i) {
      const float v = grid.values[static_cast<std::size_t>(j) * grid.nx + i];
      row[static_cast<std::size_t>(i)] = is_null(v) ? static_cast<double>(kNull) : v;
    }
    err = GDAL_CG_FeedLine(cg, row.data());
  }
  GDAL_CG_Destroy(cg);  // flushes the lines still open
  if (err != CE_None) throw JobError("--contours: the contour generator failed");
  return lines;
}

// ---------------------------------------------------------------------------------------------
// Layout.

struct Rect {
  double x = 0, y = 0, w = 0, h = 0;
};

struct Layout {
  int width = 0, height = 0;
  double f = 12;  // base font size, pixels
  Rect map;       // the grid's image; its edges are the outer edges of the edge nodes' cells
  double legend_top = 0, legend_h = 0, crs_y = 0;
};

// Maps map coordinates to pixels.
struct Projector {
  double left, top, sx, sy, xw, yn;  // sx, sy pixels per map unit; xw, yn the west and north edges
  double px(double x) const { return left + (x - xw) * sx; }
  double py(double y) const { return top + (yn - y) * sy; }
};

void draw_colour_bar(Pen& pen, const Rect& r, double f, const ColourMap& cmap, const std::string& title,
                     const std::vector<Tick>& ticks) {
  cairo_t* cr = pen.cr;
  pen.font(0.85 * f);
  pen.colour(0, 0, 0);
  pen.text(title, r.x, r.y - 0.25 * f, 0, 1);
  // One rectangle per device pixel column, from the map's first colour to its last.
  const int n = std::max(2, static_cast<int>(std::lround(r.w)));
  for (int k = 0; k < n; ++k) {
    Rgb c = cmap.at(k / double(n - 1));
    cairo_set_source_rgb(cr, c[0] / 255.0, c[1] / 255.0, c[2] / 255.0);
    cairo_rectangle(cr, r.x + r.w * k / n, r.y, r.w / n + (k + 1 < n ? 0.5 : 0), r.h);
    cairo_fill(cr);
  }
  const double lw = std::max(1.0, std::round(f / 14));
  cairo_set_line_width(cr, lw);
  pen.colour(0, 0, 0);
  cairo_rectangle(cr, r.x - lw / 2, r.y - lw / 2, r.w + lw, r.h + lw);
  cairo_stroke(cr);
  pen.font(0.8 * f);
  double last_end = -1e9;
  for (const Tick& t : ticks) {
    cairo_move_to(cr, t.pos, r.y + r.h);
    cairo_line_to(cr, t.pos, r.y + r.h + 0.3 * f);
    cairo_stroke(cr);
    const double w = pen.width(t.label);
    const double left = t.pos - w / 2;
    if (left < last_end + 0.4 * f) continue;  // labels must not overlap
    pen.text(t.label, t.pos, r.y + r.h + 0.35 * f, 0.5, 0);
    last_end = left + w;
  }
}

}  // namespace

PlotSummary render_map(const GridData& grid, const PlotOptions& o, const std::string& path,
                       const std::function<OutputSink&()>& open_output) {
  const std::string ext = extension_of(path);
  if (ext != "png" && ext != "pdf" && ext != "svg")
    throw UsageError("-o: '" + path + "': the map is written as .png, .pdf or .svg");
  if (grid.nx < 1 || grid.ny < 1) throw JobError(path + ": the grid is empty");
  if (o.has_range && !(o.range_hi > o.range_lo)) throw UsageError("--range: LOW must be below HIGH");
  if (o.has_depth_range && !(o.depth_hi > o.depth_lo)) throw UsageError("--depth-range: the first depth must be below the second");
  const ColourMap cmap = ColourMap::named(o.cmap);
  const ColourMap depth_cmap = ColourMap::named(o.depth_cmap, "--depth-cmap");
  const ValueScale scale(grid, o, cmap.diverging());
  const CrsInfo crs = crs_info(grid.crs_wkt);

  // Extent of the image: the outer edges of the cells of the edge nodes.
  const double xw = grid.x0 - 0.5 * grid.dx, xe = grid.x0 + (grid.nx - 0.5) * grid.dx;
  const double ys = grid.y0 - 0.5 * grid.dy, yn = grid.y0 + (grid.ny - 0.5) * grid.dy;
  // Shape on the page: true to the ground, degrees of longitude shortened at the middle latitude.
  const double lat_mid = 0.5 * (ys + yn);
  const double x_ground = crs.geographic ? std::max(0.01, std::cos(std::clamp(lat_mid, -89.0, 89.0) * kPi / 180)) : 1.0;
  const double aspect = (yn - ys) / ((xe - xw) * x_ground);  // height / width

  // --- Layout ---
  Layout L;
  const bool decorated = !o.bare;
  const bool have_solutions = !o.solutions.empty();
  double left = 0, right = 0, top = 0, bottom = 0, left_margin = 0;
  auto margins = [&](double width) {
    L.f = std::clamp(0.018 * width, 9.0, 60.0);
    const double f = L.f;
    if (!decorated) return;
    left = left_margin = std::round(0.6 * f + 1.15 * f + 0.3 * f + 1.15 * f + 0.2 * f + 0.45 * f);
    right = std::round(1.6 * f);
    top = std::round(0.6 * f + (o.title == "-" ? 0.0 : 1.45 * f + 1.15 * f) + 0.5 * f);
    L.legend_h = o.colour_bar || have_solutions ? 3.4 * f : 2.6 * f;
    bottom = std::round(0.45 * f + 0.25 * f + 1.15 * f + 1.3 * f + 1.3 * f + L.legend_h + 0.5 * f + 0.95 * f + 0.4 * f);
  };
  double map_w = 0, map_h = 0;
  if (o.scale > 0 || (!decorated && o.width <= 0)) {
    // Whole pixels per node (along x; y follows the ground's shape).
    int s = o.scale;
    if (s <= 0) s = std::clamp(800 / std::max(grid.nx, grid.ny), 1, 16);
    map_w = static_cast<double>(grid.nx) * s;
    map_h = decorated || grid.dx != grid.dy || crs.geographic ? std::max(1.0, std::round(map_w * aspect))
                                                              : static_cast<double>(grid.ny) * s;
    margins(map_w / 0.85);
    L.width = static_cast<int>(left + map_w + right);
  } else {
    L.width = o.width > 0 ? o.width : kDefaultWidth;
    margins(L.width);
    map_w = L.width - left - right;
    map_h = std::max(1.0, std::round(map_w * aspect));
    if (decorated && map_h > 1.5 * L.width) {  // a tall grid: keep the map within 1.5 widths
      map_h = std::round(1.5 * L.width);
      const double w = std::max(1.0, std::round(map_h / aspect));
      left += std::round((map_w - w) / 2);
      map_w = w;
    }
  }
  if (map_w < 20 && decorated) throw UsageError("--width: too narrow for a map with a frame (give at least 200 pixels)");
  L.map = {left, top, map_w, map_h};
  L.height = static_cast<int>(top + map_h + bottom);
  if (static_cast<double>(L.width) * L.height > 1.0e8) throw UsageError("--width/--scale: the picture would exceed 100 million pixels");
  const double f = L.f;
  const Projector P{L.map.x, L.map.y, map_w / (xe - xw), map_h / (yn - ys), xw, yn};

  // --- Output surface ---
  // cairo does not report every failed write of its own (the last ones, made while a PDF is
  // finished, go unchecked), so the sink remembers any failure itself.
  struct Sink {
    OutputSink& out;
    bool failed = false;
  } sink{open_output()};
  auto write = [](void* closure, const unsigned char* data, unsigned int length) {
    auto* s = static_cast<Sink*>(closure);
    if (!s->failed && !s->out.write(data, length)) s->failed = true;
    return s->failed ? CAIRO_STATUS_WRITE_ERROR : CAIRO_STATUS_SUCCESS;
  };
  SurfacePtr surface(nullptr, cairo_surface_destroy);
  if (ext == "png") {
    surface.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, L.width, L.height));
  } else if (ext == "pdf") {
    surface.reset(cairo_pdf_surface_create_for_stream(write, &sink, L.width, L.height));
    cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_CREATOR, "devarev plot");
    // No creation date, so that the same map gives the same file.
    cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_CREATE_DATE, "");
  } else {
    surface.reset(cairo_svg_surface_create_for_stream(write, &sink, L.width, L.height));
    cairo_svg_surface_set_document_unit(surface.get(), CAIRO_SVG_UNIT_PX);
  }
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) throw JobError(path + ": cannot allocate the picture", -997);
  ContextPtr context(cairo_create(surface.get()), cairo_destroy);
  cairo_t* cr = context.get();
  Pen pen{cr};
  if (decorated) {
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
  }

  // --- The grid's image ---
  {
    SurfacePtr img = node_image(grid, o, scale, cmap);
    cairo_save(cr);
    cairo_rectangle(cr, L.map.x, L.map.y, L.map.w, L.map.h);
    cairo_clip(cr);
    cairo_translate(cr, L.map.x, L.map.y);
    const double kx = map_w / grid.nx, ky = map_h / grid.ny;
    cairo_scale(cr, kx, ky);
    cairo_set_source_surface(cr, img.get(), 0, 0);
    cairo_pattern_t* pattern = cairo_get_source(cr);
    // Nodes as blocks when enlarged; averaged when the map has fewer pixels than the grid nodes.
    cairo_pattern_set_filter(pattern, kx >= 1 && ky >= 1 ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_GOOD);
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    cairo_paint(cr);
    cairo_restore(cr);
  }

  PlotSummary summary;
  summary.width = L.width;
  summary.height = L.height;

  // --- Contours, with labels along them ---
  if (o.contour_interval > 0 && scale.valid()) {
    GridStats st = grid_stats(grid);
    const double levels = std::floor(st.zmax / o.contour_interval) - std::ceil(st.zmin / o.contour_interval) + 1;
    if (levels > 500) throw UsageError("--contours: the interval gives " + number_text(levels, 0) + " levels over the grid's range; at most 500 are drawn");
    std::vector<ContourLine> lines = contour_lines(grid, o.contour_interval);
    const double kx = map_w / grid.nx, ky = map_h / grid.ny;
    for (auto& line : lines)
      for (auto& p : line.points) p = {L.map.x + p.first * kx, L.map.y + p.second * ky};
    std::map<long long, int> seen;
    for (const auto& line : lines) seen[std::llround(line.level / o.contour_interval)] = 1;
    summary.contour_levels = static_cast<int>(seen.size());
    const bool index_only = seen.size() > 10;  // label every fifth level only when there are many
    auto is_index = [&](double level) { return std::llabs(std::llround(level / o.contour_interval)) % 5 == 0; };
    int decimals = 0;  // as many as the interval has
    while (decimals < 6 && std::fabs(o.contour_interval * std::pow(10.0, decimals) - std::round(o.contour_interval * std::pow(10.0, decimals))) > 1e-6)
      ++decimals;
    pen.font(0.7 * f);
    struct Label {
      double x, y, angle, w, h;
      std::string text;
    };
    std::vector<Label> labels;
    const double lh = 0.8 * f, spacing = 16 * f;
    for (const auto& line : lines) {
      if (index_only && !is_index(line.level)) continue;
      const std::string text = number_text(line.level, decimals);
      const double w = pen.width(text) + 0.4 * f;
      std::vector<double> s(line.points.size(), 0.0);
      for (std::size_t k = 1; k < s.size(); ++k)
        s[k] = s[k - 1] + std::hypot(line.points[k].first - line.points[k - 1].first, line.points[k].second - line.points[k - 1].second);
      if (s.empty() || s.back() < 3 * w) continue;
      auto point_at = [&](double at) {
        std::size_t k = static_cast<std::size_t>(std::upper_bound(s.begin(), s.end(), at) - s.begin());
        k = std::clamp<std::size_t>(k, 1, s.size() - 1);
        const double u = s[k] > s[k - 1] ? (at - s[k - 1]) / (s[k] - s[k - 1]) : 0;
        return std::pair<double, double>{line.points[k - 1].first + u * (line.points[k].first - line.points[k - 1].first),
                                         line.points[k - 1].second + u * (line.points[k].second - line.points[k - 1].second)};
      };
      const int count = std::max(1, static_cast<int>(s.back() / spacing));
      for (int c = 0; c < count; ++c) {
        const double at = s.back() * (c + 0.5) / count;
        auto a = point_at(at - w / 2), b = point_at(at + w / 2), m = point_at(at);
        const double chord = std::hypot(b.first - a.first, b.second - a.second);
        if (chord < 0.85 * w) continue;  // too curved here for a straight label
        if (m.first < L.map.x + w / 2 || m.first > L.map.x + map_w - w / 2 || m.second < L.map.y + lh || m.second > L.map.y + map_h - lh)
          continue;
        double angle = -std::atan2(b.second - a.second, b.first - a.first);  // counter-clockwise on the page
        if (angle > kPi / 2) angle -= kPi;
        if (angle < -kPi / 2) angle += kPi;
        bool clear = true;
        for (const auto& l : labels)
          if (std::hypot(l.x - m.first, l.y - m.second) < 0.6 * (l.w + w)) clear = false;
        if (clear) labels.push_back({m.first, m.second, angle, w, lh, text});
      }
    }
    cairo_save(cr);
    // The lines pass behind the labels: clipped to the map less the labels' boxes.
    cairo_rectangle(cr, L.map.x, L.map.y, L.map.w, L.map.h);
    for (const auto& l : labels) {
      cairo_save(cr);
      cairo_translate(cr, l.x, l.y);
      cairo_rotate(cr, -l.angle);
      cairo_rectangle(cr, -l.w / 2, -l.h / 2, l.w, l.h);
      cairo_restore(cr);
    }
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_clip(cr);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    const double lw = std::max(0.8, 0.07 * f);
    for (const auto& line : lines) {
      if (line.points.size() < 2) continue;
      cairo_set_line_width(cr, is_index(line.level) ? 1.8 * lw : lw);
      cairo_move_to(cr, line.points[0].first, line.points[0].second);
      for (std::size_t k = 1; k < line.points.size(); ++k) cairo_line_to(cr, line.points[k].first, line.points[k].second);
      pen.colour(0.1, 0.1, 0.1);
      cairo_stroke(cr);
    }
    cairo_restore(cr);
    pen.colour(0.1, 0.1, 0.1);
    for (const auto& l : labels) pen.text(l.text, l.x, l.y, 0.5, 0.5, l.angle);
  }

  // --- Euler solutions: one dot per cell, coloured by depth ---
  double depth_lo = o.depth_lo, depth_hi = o.depth_hi;
  if (have_solutions) {
    std::vector<EulerSolution> kept;
    for (const auto& s : o.solutions) {
      if (!(std::isfinite(s.x) && std::isfinite(s.y) && std::isfinite(s.depth))) continue;
      if (s.fit > o.max_fit) continue;
      if (o.has_depth_range && (s.depth < o.depth_lo || s.depth > o.depth_hi)) continue;
      if (s.x < xw || s.x > xe || s.y < ys || s.y > yn) continue;
      kept.push_back(s);
    }
    summary.solutions_kept = kept.size();
    if (!o.has_depth_range) {
      // Colours over the 2nd to 98th percentile of the depths, widened to round values.
      std::vector<double> d;
      for (const auto& s : kept) d.push_back(s.depth);
      std::sort(d.begin(), d.end());
      if (!d.empty()) {
        double a = d[d.size() * 2 / 100], b = d[std::min(d.size() - 1, d.size() * 98 / 100)];
        if (!(b > a)) {
          a -= 1;
          b += 1;
        }
        const double step = nice_step(b - a, 5);
        depth_lo = std::floor(a / step) * step;
        depth_hi = std::ceil(b / step) * step;
      } else {
        depth_lo = 0;
        depth_hi = 1;
      }
    }
    // Thinning: cells of a little more than a dot's diameter; each crowded cell keeps the solution
    // of its median depth.
    const double radius = std::clamp(0.25 * f, 2.2, 14.0), cell = 2.4 * radius;
    std::map<std::pair<long, long>, std::vector<std::size_t>> cells;
    for (std::size_t k = 0; k < kept.size(); ++k)
      cells[{static_cast<long>(std::floor((P.px(kept[k].x) - L.map.x) / cell)), static_cast<long>(std::floor((P.py(kept[k].y) - L.map.y) / cell))}]
          .push_back(k);
    std::vector<EulerSolution> drawn;
    for (auto& [key, members] : cells) {
      std::sort(members.begin(), members.end(), [&](std::size_t a, std::size_t b) {
        return kept[a].depth < kept[b].depth || (kept[a].depth == kept[b].depth && a < b);
      });
      drawn.push_back(kept[members[(members.size() - 1) / 2]]);
    }
    summary.solutions_drawn = drawn.size();
    // Deepest first, so that shallow sources stay on top.
    std::stable_sort(drawn.begin(), drawn.end(), [](const auto& a, const auto& b) { return a.depth > b.depth; });
    cairo_save(cr);
    cairo_rectangle(cr, L.map.x, L.map.y, L.map.w, L.map.h);
    cairo_clip(cr);
    cairo_set_line_width(cr, std::max(0.6, 0.2 * radius));
    for (const auto& s : drawn) {
      Rgb c = depth_cmap.at((s.depth - depth_lo) / (depth_hi - depth_lo));
      cairo_new_path(cr);
      cairo_arc(cr, P.px(s.x), P.py(s.y), radius, 0, 2 * kPi);
      cairo_set_source_rgb(cr, c[0] / 255.0, c[1] / 255.0, c[2] / 255.0);
      cairo_fill_preserve(cr);
      cairo_set_source_rgb(cr, 0, 0, 0);
      cairo_stroke(cr);
    }
    cairo_restore(cr);
  }

  if (decorated) {
    const double lw = std::max(1.0, std::round(f / 14));  // whole pixels, so that the frame is crisp
    const double tick = 0.45 * f;
    cairo_set_line_width(cr, lw);
    pen.colour(0, 0, 0);
    cairo_rectangle(cr, L.map.x - lw / 2, L.map.y - lw / 2, L.map.w + lw, L.map.h + lw);
    cairo_stroke(cr);

    // --- Coordinate ticks and labels ---
    auto x_label = [&](double v, int d) { return crs.geographic ? degrees_text(v, d, true) : number_text(v, d); };
    auto y_label = [&](double v, int d) { return crs.geographic ? degrees_text(v, d, false) : number_text(v, d); };
    pen.font(0.85 * f);
    const auto xt = axis_ticks(pen, xw, xe, P.px(xw), P.px(xe), 1.2 * f, 4.5 * f, x_label);
    const auto yt = axis_ticks(pen, yn, ys, P.py(yn), P.py(ys), 1.2 * f, 4.5 * f, y_label);
    const double frame_bottom = L.map.y + L.map.h + lw, frame_left = L.map.x - lw;
    for (const auto& t : xt) {
      cairo_move_to(cr, t.pos, frame_bottom);
      cairo_line_to(cr, t.pos, frame_bottom + tick);
      cairo_move_to(cr, t.pos, L.map.y - lw);
      cairo_line_to(cr, t.pos, L.map.y - lw - 0.5 * tick);
    }
    for (const auto& t : yt) {
      cairo_move_to(cr, frame_left, t.pos);
      cairo_line_to(cr, frame_left - tick, t.pos);
      cairo_move_to(cr, L.map.x + L.map.w + lw, t.pos);
      cairo_line_to(cr, L.map.x + L.map.w + lw + 0.5 * tick, t.pos);
    }
    cairo_stroke(cr);
    for (const auto& t : xt) {
      const double w = pen.width(t.label);
      const double x = std::clamp(t.pos, w / 2 + 0.2 * f, L.width - w / 2 - 0.2 * f);  // whole within the picture
      pen.text(t.label, x, frame_bottom + tick + 0.2 * f, 0.5, 0);
    }
    for (const auto& t : yt) {
      // A label that would reach past the frame's corner (into the x labels) is left out.
      const double w = pen.width(t.label);
      if (t.pos - w / 2 < L.map.y - 0.3 * f || t.pos + w / 2 > L.map.y + L.map.h + 0.3 * f) continue;
      const double y = t.pos;
      pen.text(t.label, frame_left - tick - 0.2 * f, y, 0.5, 1, kPi / 2);  // reads upwards, along the axis
    }
    // --- Axis titles ---
    std::string xtitle = "x", ytitle = "y";
    if (crs.geographic) {
      xtitle = "Longitude";
      ytitle = "Latitude";
    } else if (crs.known) {
      xtitle = "Easting";
      ytitle = "Northing";
    }
    if (!crs.geographic && !crs.unit.empty()) {
      xtitle += " (" + crs.unit + ")";
      ytitle += " (" + crs.unit + ")";
    }
    pen.font(0.95 * f);
    const double xtitle_y = frame_bottom + tick + 0.2 * f + 1.15 * f;
    pen.text(xtitle, L.map.x + L.map.w / 2, xtitle_y, 0.5, 0);
    pen.text(ytitle, L.map.x - left_margin + 0.6 * f, L.map.y + L.map.h / 2, 0.5, 0, kPi / 2);

    // --- Title: the file name, and what the grid is ---
    if (o.title != "-") {
      std::string title = o.title;
      if (title.empty()) {
        title = o.source_name;
        const auto slash = title.find_last_of('/');
        if (slash != std::string::npos) title = title.substr(slash + 1);
      }
      std::string what;
      if (!grid.long_name.empty()) what = grid.long_name + ", ";
      const std::string spacing_unit = crs.geographic ? "\u00b0" : crs.unit.empty() ? "" : " " + crs.unit;
      what += std::to_string(grid.nx) + " \u00d7 " + std::to_string(grid.ny) + " nodes, spacing " + short_text(grid.dx) +
              (grid.dx != grid.dy ? " by " + short_text(grid.dy) : "") + spacing_unit;
      if (o.equalize) what += ", equalised colours";
      if (o.contour_interval > 0) what += ", contours every " + short_text(o.contour_interval);
      if (have_solutions) what += ", " + std::to_string(summary.solutions_drawn) + " Euler solutions shown";
      pen.font(1.3 * f, true);
      pen.colour(0, 0, 0);
      pen.text(title, L.map.x, 0.6 * f, 0, 0);
      pen.font(0.85 * f);
      pen.colour(0.25, 0.25, 0.25);
      pen.text(what, L.map.x, 0.6 * f + 1.5 * f, 0, 0);
    }

    // --- Legend row: colour bar(s), then north arrow and scale bar ---
    L.legend_top = xtitle_y + 1.3 * f + 0.4 * f;
    const double row_y = L.legend_top + 1.1 * f;  // the bars' top, below their titles
    const double bar_h = 0.8 * f;
    // Scale bar: a round length near a fifth of the map's width.
    const double metres_per_unit = crs.geographic ? 111319.49 * x_ground : crs.unit_metres;
    const double ground_w = (xe - xw) * metres_per_unit;  // metres across the map (map units without a CRS)
    const double length = nice_step(0.2 * ground_w, 1.0) > 0.25 * ground_w ? nice_step(0.1 * ground_w, 1.0) : nice_step(0.2 * ground_w, 1.0);
    const double length_px = length / ground_w * map_w;
    std::string length_text;
    if (!crs.known) length_text = short_text(length);
    else if (crs.geographic || crs.unit == "m") length_text = length >= 1000 ? short_text(length / 1000) + " km" : short_text(length) + " m";
    else length_text = short_text(length / metres_per_unit) + " " + crs.unit;
    pen.font(0.8 * f);
    const double arrow_w = 1.2 * f;
    const double scale_block = arrow_w + 0.9 * f + length_px + 0.6 * pen.width(length_text);
    const int nbars = (o.colour_bar ? 1 : 0) + (have_solutions ? 1 : 0);
    const double bar_gap = 1.8 * f;
    // The row spans the map, or the picture less its margins when the map is narrower (a tall grid).
    const double row_x0 = std::min(L.map.x, left_margin), row_x1 = std::max(L.map.x + map_w, L.width - right);
    const double row_w = row_x1 - row_x0;
    double bar_w = nbars ? (row_w - scale_block - nbars * bar_gap) / nbars : 0;
    bar_w = std::min(bar_w, nbars == 1 ? 0.55 * row_w : 0.4 * row_w);
    double x = row_x0;
    if (o.colour_bar && scale.valid() && bar_w > 2 * f) {
      std::string title = grid.long_name;
      const std::string units = o.units.empty() ? grid.units : o.units;
      if (!units.empty()) title += title.empty() ? units : " (" + units + ")";
      if (title.empty()) title = "value";
      Rect r{std::round(x), std::round(row_y), std::round(bar_w), std::round(bar_h)};
      std::vector<Tick> ticks;
      pen.font(0.8 * f);
      if (scale.equalized()) {
        const bool div = cmap.diverging();
        const double qs[] = {0, 0.25, 0.5, 0.75, 1};
        for (double q : qs) {
          double v = div && q == 0.5 ? 0.0 : scale.quantile(q);
          std::string label = short_text(v);
          ticks.push_back({v, r.x + scale.position(v) * r.w, label});
        }
      } else {
        ticks = axis_ticks(pen, scale.lo(), scale.hi(), r.x, r.x + r.w, 0.8 * f, 3.5 * f,
                           [](double v, int d) { return number_text(v, d); });
      }
      draw_colour_bar(pen, r, f, cmap, title, ticks);
      x += bar_w + bar_gap;
    }
    if (have_solutions && bar_w > 2 * f) {
      Rect r{std::round(x), std::round(row_y), std::round(bar_w), std::round(bar_h)};
      pen.font(0.8 * f);
      auto ticks = axis_ticks(pen, depth_lo, depth_hi, r.x, r.x + r.w, 0.8 * f, 3.5 * f, [](double v, int d) { return number_text(v, d); });
      const std::string unit = crs.geographic ? "m" : crs.unit;
      draw_colour_bar(pen, r, f, depth_cmap, "Euler depth" + (unit.empty() ? std::string() : " (" + unit + ")"), ticks);
      x += bar_w + bar_gap;
    }
    // North arrow (the grid's columns run north) and the scale bar at the right end of the row.
    const double block_x = row_x1 - scale_block;
    {
      const double ax = block_x + arrow_w / 2, top_y = L.legend_top + 0.9 * f, bottom_y = row_y + bar_h + 0.9 * f;
      pen.font(0.85 * f, true);
      pen.colour(0, 0, 0);
      pen.text("N", ax, L.legend_top, 0.5, 0);
      cairo_set_line_width(cr, std::max(0.8, 0.06 * f));
      cairo_move_to(cr, ax, top_y);
      cairo_line_to(cr, ax + arrow_w / 2, bottom_y);
      cairo_line_to(cr, ax, bottom_y - 0.3 * (bottom_y - top_y));
      cairo_close_path(cr);
      cairo_fill_preserve(cr);
      cairo_stroke(cr);
      cairo_move_to(cr, ax, top_y);
      cairo_line_to(cr, ax - arrow_w / 2, bottom_y);
      cairo_line_to(cr, ax, bottom_y - 0.3 * (bottom_y - top_y));
      cairo_close_path(cr);
      cairo_stroke(cr);
    }
    {
      const double sx = std::round(block_x + arrow_w + 0.9 * f), sy = std::round(row_y), sh = std::round(0.45 * f);
      const double half = length_px / 2;
      cairo_set_line_width(cr, lw);
      pen.colour(0, 0, 0);
      cairo_rectangle(cr, sx, sy, half, sh);
      cairo_fill(cr);
      cairo_rectangle(cr, sx - lw / 2, sy - lw / 2, length_px + lw, sh + lw);
      cairo_stroke(cr);
      pen.font(0.8 * f);
      pen.text("0", sx, sy + sh + 0.35 * f, 0.5, 0);
      pen.text(length_text, sx + length_px, sy + sh + 0.35 * f, 0.5, 0);
      pen.text("Scale", sx, L.legend_top + 0.1 * f, 0, 0);
    }
    // --- The CRS in the bottom right corner ---
    double size = 0.72 * f;
    pen.font(size);
    const double room = L.width - 1.2 * f;
    if (pen.width(crs.label) > room) pen.font(size = std::max(6.0, size * room / pen.width(crs.label)));
    pen.colour(0.3, 0.3, 0.3);
    pen.text(crs.label, L.width - 0.6 * f, L.height - 0.4 * f, 1, 1);
  }

  // --- Write ---
  cairo_surface_flush(surface.get());
  if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) throw JobError(path + ": drawing failed: " + cairo_status_to_string(cairo_status(cr)));
  context.reset();
  if (ext == "png") {
    const cairo_status_t st = cairo_surface_write_to_png_stream(surface.get(), write, &sink);
    if (st != CAIRO_STATUS_SUCCESS || sink.failed) throw JobError(path + ": cannot write the PNG file", -998);
  } else {
    cairo_surface_finish(surface.get());
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS || sink.failed)
      throw JobError(path + std::string(": cannot write the ") + (ext == "pdf" ? "PDF" : "SVG") + " file", -998);
  }
  surface.reset();
  return summary;
}

}  // namespace devarev::cli
