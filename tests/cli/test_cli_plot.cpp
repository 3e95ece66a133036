// The maps of devarev plot, read back pixel by pixel: coordinate ticks, colour bars, contours, Euler
// solutions, and the PDF and SVG outputs.
#include <gtest/gtest.h>

#include <array>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#ifdef DEVAREV_WITH_GDAL
#include <gdal_priv.h>
#endif

#include "cli_run.h"

namespace devarev::test {
namespace {

#ifdef DEVAREV_WITH_GDAL
// An RGBA picture read through GDAL.
struct Image {
  int w = 0, h = 0;
  std::vector<int> v;  // band b of pixel (x, y) at [(b * h + y) * w + x]
  int at(int band, int x, int y) const { return v[(static_cast<std::size_t>(band) * h + y) * w + x]; }
  bool dark(int x, int y) const { return at(0, x, y) < 80 && at(1, x, y) < 80 && at(2, x, y) < 80; }
  std::array<int, 3> rgb(int x, int y) const { return {at(0, x, y), at(1, x, y), at(2, x, y)}; }
};

Image read_png(const std::string& path) {
  Image img;
  GDALAllRegister();
  GDALDataset* ds = GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY);
  if (!ds) return img;
  img.w = ds->GetRasterXSize();
  img.h = ds->GetRasterYSize();
  img.v.resize(static_cast<std::size_t>(4) * img.w * img.h);
  // An opaque picture may come as RGB: its alpha is 255 throughout.
  const int bands = ds->GetRasterCount();
  std::fill(img.v.begin() + static_cast<long>(3) * img.w * img.h, img.v.end(), 255);
  if ((bands != 3 && bands != 4) ||
      ds->RasterIO(GF_Read, 0, 0, img.w, img.h, img.v.data(), img.w, img.h, GDT_Int32, bands, nullptr, 0, 0, 0, nullptr) != CE_None)
    img = Image{};
  GDALClose(ds);
  return img;
}

// Darkness-weighted centres of the dark runs along a line of pixels (a row when `along_x`), in pixel
// coordinates (pixel k spans [k, k + 1]).
std::vector<double> run_centres(const Image& img, int fixed, int from, int to, bool along_x) {
  std::vector<double> centres;
  double sum = 0, moment = 0;
  for (int k = from; k <= to; ++k) {
    const int x = along_x ? k : fixed, y = along_x ? fixed : k;
    const double darkness = k < to ? 255.0 - img.at(1, x, y) : 0.0;
    if (darkness > 40) {
      sum += darkness;
      moment += darkness * (k + 0.5);
    } else if (sum > 0) {
      centres.push_back(moment / sum);
      sum = moment = 0;
    }
  }
  return centres;
}

// The map's frame: the columns and rows that are dark over most of the map's length. Returns the
// image's rectangle inside it.
struct Frame {
  int left = -1, top = -1, right = -1, bottom = -1;  // first and last pixels inside the frame
};
Frame find_frame(const Image& img, int map_w, int map_h) {
  Frame fr;
  std::vector<int> columns, rows;
  for (int x = 0; x < img.w; ++x) {
    int n = 0;
    for (int y = 0; y < img.h; ++y) n += img.dark(x, y);
    if (n >= map_h) columns.push_back(x);
  }
  for (int y = 0; y < img.h; ++y) {
    int n = 0;
    for (int x = 0; x < img.w; ++x) n += img.dark(x, y);
    if (n >= map_w) rows.push_back(y);
  }
  if (columns.size() < 2 || rows.size() < 2) return fr;
  // The first group of frame columns ends before the image; the last group starts after it.
  std::size_t k = 0;
  while (k + 1 < columns.size() && columns[k + 1] == columns[k] + 1) ++k;
  fr.left = columns[k] + 1;
  k = columns.size() - 1;
  while (k > 0 && columns[k - 1] == columns[k] - 1) --k;
  fr.right = columns[k] - 1;
  k = 0;
  while (k + 1 < rows.size() && rows[k + 1] == rows[k] + 1) ++k;
  fr.top = rows[k] + 1;
  k = rows.size() - 1;
  while (k > 0 && rows[k - 1] == rows[k] - 1) --k;
  fr.bottom = rows[k] - 1;
  return fr;
}

// True when the values form an arithmetic series of a round step (1, 2 or 5 times a power of ten)
// covering [lo, hi] to within a step.
void expect_round_series(const std::vector<double>& values, double lo, double hi, double tolerance) {
  ASSERT_GE(values.size(), 3u);
  const double step = values[1] - values[0];
  const double p = std::pow(10.0, std::floor(std::log10(std::fabs(step)) + 1e-9));
  const double m = std::round(std::fabs(step) / p);
  EXPECT_TRUE(m == 1 || m == 2 || m == 5) << step;
  const double round_step = std::copysign(m * p, step);
  for (std::size_t k = 0; k < values.size(); ++k) {
    EXPECT_NEAR(values[k], values[0] + k * round_step, tolerance) << k;
    EXPECT_NEAR(values[k], std::round(values[k] / (m * p)) * m * p, tolerance) << k;  // a multiple of the step
  }
  EXPECT_LT(std::min(values.front(), values.back()) - lo, m * p);
  EXPECT_LT(hi - std::max(values.front(), values.back()), m * p);
}

TEST(CliMap, TickMarksSitAtTheirCoordinates) {
  REQUIRE_CLI();
  ScopedWorkDir wd;
  // 100 × 50 nodes 10 apart from (1000, 2000): the image spans x 995..1995 and y 1995..2495 and, at
  // 4 pixels per node, 400 × 200 pixels. Light grey everywhere but the north-west node, black.
  write_test_grid("g.grd", 100, 50, 1000, 2000, 10, 10, [](int i, int j) { return i == 1 && j == 50 ? -1000.0f : 0.0f; });
  ASSERT_EQ(run_cli("plot g.grd -o m.png --scale 4 --cmap grey --range -1000,1").code, 0);
  const Image img = read_png("m.png");
  ASSERT_GT(img.w, 400);
  const Frame fr = find_frame(img, 350, 180);
  ASSERT_GE(fr.left, 0);
  EXPECT_EQ(fr.right - fr.left + 1, 400);
  EXPECT_EQ(fr.bottom - fr.top + 1, 200);
  // The north-west node fills the top-left 4 × 4 pixels inside the frame, and only those.
  EXPECT_TRUE(img.dark(fr.left + 3, fr.top + 3));
  EXPECT_FALSE(img.dark(fr.left + 5, fr.top + 1));
  EXPECT_FALSE(img.dark(fr.left + 1, fr.top + 5));

  // Ticks below the bottom frame line and left of the left one; each centre in map units.
  std::vector<double> xs, ys;
  for (double c : run_centres(img, fr.bottom + 3, fr.left - 1, fr.right + 2, true)) xs.push_back(995 + (c - fr.left) / 400 * 1000);
  for (double c : run_centres(img, fr.left - 3, fr.top - 1, fr.bottom + 2, false)) ys.push_back(2495 - (c - fr.top) / 200 * 500);
  SCOPED_TRACE(::testing::PrintToString(xs) + " " + ::testing::PrintToString(ys));
  // A quarter pixel is 0.625 map units.
  expect_round_series(xs, 995, 1995, 0.625);
  expect_round_series(ys, 1995, 2495, 0.625);
}

// The outline of the longest dark horizontal run below row `below`: a colour bar's top edge.
struct BarEdge {
  int y = -1, a = 0, b = 0;
};
BarEdge longest_run(const Image& img, int below) {
  BarEdge best;
  for (int y = below; y < img.h; ++y)
    for (int x = 0; x < img.w;) {
      if (!img.dark(x, y)) {
        ++x;
        continue;
      }
      int e = x;
      while (e + 1 < img.w && img.dark(e + 1, y)) ++e;
      if (e - x > best.b - best.a) best = {y, x, e};
      x = e + 1;
    }
  return best;
}

TEST(CliMap, ColourBarEndsAreTheRangesColours) {
  REQUIRE_CLI();
  ScopedWorkDir wd;
  // Values -30 + i (i = 1..120) along x: node 31 holds 0 and the last node 90.
  write_test_grid("r.grd", 120, 30, 0, 0, 1, 1, [](int i, int) { return static_cast<float>(i - 31); });
  struct Case {
    const char* options;
    int low_node, high_node;  // nodes whose colours the ends of the bar must have
    int centre_node;          // node of the colour at the bar's middle, 0 for no check
  } cases[] = {
      {"--cmap sequential --range -20,60", 11, 91, 0},
      {"--cmap rainbow --range -20,60", 1, 120, 0},  // values beyond the range take the ends' colours
      {"--cmap sequential-r --range 0,80", 31, 111, 71},
      // A diverging map is symmetric about zero: its ends are -90 and 90, its middle is 0.
      {"--cmap diverging", 0, 120, 31},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    ASSERT_EQ(run_cli(std::string("plot r.grd -o bare.png --bare --scale 1 ") + c.options).code, 0);
    ASSERT_EQ(run_cli(std::string("plot r.grd -o map.png --scale 6 ") + c.options).code, 0);
    const Image bare = read_png("bare.png"), map = read_png("map.png");
    ASSERT_EQ(bare.w, 120);
    const Frame fr = find_frame(map, 600, 150);
    ASSERT_GE(fr.bottom, 0);
    const BarEdge bar = longest_run(map, fr.bottom + 8);
    ASSERT_GT(bar.b - bar.a, 200);
    const int y = bar.y + 3, a = bar.a + 1, b = bar.b - 1;  // inside the outline
    if (c.low_node > 0) {
      EXPECT_EQ(map.rgb(a, y), bare.rgb(c.low_node - 1, 10));
    }
    EXPECT_EQ(map.rgb(b, y), bare.rgb(c.high_node - 1, 10));
    if (c.centre_node > 0) {
      const auto mid = map.rgb((a + b + 1) / 2, y);
      const auto want = bare.rgb(c.centre_node - 1, 10);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(mid[k], want[k], 3) << k;
    }
    if (c.low_node == 0) {
      EXPECT_NE(map.rgb(a, y), bare.rgb(0, 10));  // -30 is not the end of the bar
    }
  }
}

TEST(CliMap, RegionMapsOnlyItsNodes) {
  REQUIRE_CLI();
  ScopedWorkDir wd;
  write_test_grid("r.grd", 120, 30, 0, 0, 1, 1, [](int i, int) { return static_cast<float>(i - 31); });
  ASSERT_EQ(run_cli("plot r.grd -o whole.png --bare --scale 1 --range -30,90").code, 0);
  // Nodes x = 40..79, y = 5..24 (nodes on the edges kept): a 40 × 20 image of those columns.
  ASSERT_EQ(run_cli("plot r.grd -o part.png --bare --scale 1 --range -30,90 --region 40,79,5,24").code, 0);
  const Image whole = read_png("whole.png"), part = read_png("part.png");
  ASSERT_EQ(part.w, 40);
  ASSERT_EQ(part.h, 20);
  for (int i : {0, 17, 39}) EXPECT_EQ(part.rgb(i, 10), whole.rgb(40 + i, 10)) << i;
  EXPECT_EQ(run_cli("plot r.grd -o none.png --region 500,600,0,10").code, 2);  // holds no node
  EXPECT_FALSE(std::filesystem::exists("none.png"));
}

TEST(CliMap, ContoursRunWhereTheFieldCrossesTheirLevels) {
  REQUIRE_CLI();
  ScopedWorkDir wd;
  // z = 10 i - 5 on 60 × 40 nodes at 4 pixels each: level 100 k runs half way between nodes 10 k
  // and 10 k + 1, whose centres are pixel columns 40 k - 2 and 40 k + 2. Colours in the light
  // greys, so that only lines and labels are dark.
  write_test_grid("z.grd", 60, 40, 0, 0, 1, 1, [](int i, int) { return static_cast<float>(10 * i - 5); });
  ASSERT_EQ(run_cli("plot z.grd -o c.png --bare --scale 4 --cmap grey --range -2000,600 --contours 100").code, 0);
  ASSERT_EQ(run_cli("plot z.grd -o n.png --bare --scale 4 --cmap grey --range -2000,600").code, 0);
  const Image img = read_png("c.png"), plain = read_png("n.png");
  ASSERT_EQ(img.w, 240);
  ASSERT_EQ(img.h, 160);
  const int levels[] = {40, 80, 120, 160, 200};
  auto distance = [&](int x) {
    int d = 1000;
    for (int l : levels) d = std::min(d, std::abs(x - l));
    return d;
  };
  // Ink: pixels darker than the same pixel without contours (the lines are thinner than a pixel).
  auto ink = [&](int x, int y) { return img.at(1, x, y) < plain.at(1, x, y) - 40; };
  int far_ink = 0, plain_dark = 0;
  std::vector<int> on_line(5, 0);  // rows in which the line of each level is found
  for (int y = 0; y < img.h; ++y) {
    for (int x = 0; x < img.w; ++x) {
      plain_dark += plain.dark(x, y);
      if (ink(x, y) && distance(x) > 7) ++far_ink;  // neither a line nor a label along one
    }
    for (int k = 0; k < 5; ++k) on_line[k] += ink(levels[k], y) || ink(levels[k] - 1, y) || ink(levels[k] + 1, y);
  }
  EXPECT_EQ(plain_dark, 0);
  EXPECT_EQ(far_ink, 0);
  // Each line runs the whole height but where its label interrupts it.
  for (int k = 0; k < 5; ++k) EXPECT_GE(on_line[k], img.h * 3 / 4) << levels[k];
}

TEST(CliMap, EulerSolutionsAreDotsColouredByDepthFilteredAndThinned) {
  REQUIRE_CLI();
  ScopedWorkDir wd;
  // Values equal to x (0 to 1000 by 10) so that the map's colour at x = d is the depth colour of d.
  write_test_grid("f.grd", 101, 20, 0, 0, 10, 10, [](int i, int) { return static_cast<float>(10 * (i - 1)); });
  // At 0.4 pixels per map unit the image starts at x = -5 and its top at y = 195: (2.5 k - 3.75,
  // 193.75 - 2.5 r) is the centre of pixel (k, r).
  std::string csv = "x,y,z,depth,fit\n";
  csv += "203.75,93.75,-700,700,0.1\n";    // pixel (83, 40): drawn, colour of 700
  csv += "803.75,93.75,-300,300,0.2\n";    // pixel (323, 40): drawn, colour of 300
  csv += "503.75,93.75,-500,500,5\n";      // misfit above --max-fit: left out
  csv += "603.75,93.75,-1500,1500,0.1\n";  // below --depth-range: left out
  for (int k = 0; k < 20; ++k) csv += "403.75,93.75," + std::to_string(-100 - 10 * k) + "," + std::to_string(100 + 10 * k) + ",0.1\n";
  write_bytes("sol.csv", csv.data(), csv.size());
  const std::string common = "plot f.grd --bare --scale 4 --cmap rainbow --range 0,1000 ";
  ASSERT_EQ(run_cli(common + "-o plain.png").code, 0);
  RunResult r = run_cli(common + "-o e.png --euler sol.csv --max-fit 1 --depth-range 0,1000 --depth-cmap rainbow");
  ASSERT_EQ(r.code, 0) << r.err;
  // A crowd of twenty solutions in one spot is drawn once.
  EXPECT_NE(r.err.find("24 solutions, 22 within the map and the filters, 3 drawn"), std::string::npos) << r.err;
  const Image img = read_png("e.png"), plain = read_png("plain.png");
  ASSERT_EQ(img.w, 404);
  // The map's colour of value d lies in pixel column 0.4 d + 2 of the top row.
  auto colour_of_value = [&](int d) { return plain.rgb(static_cast<int>(0.4 * d + 2), 0); };
  EXPECT_EQ(img.rgb(83, 40), colour_of_value(700));
  EXPECT_EQ(img.rgb(323, 40), colour_of_value(300));
  EXPECT_EQ(img.rgb(163, 40), colour_of_value(190));  // the crowd's median depth (100 to 290)
  EXPECT_EQ(img.rgb(203, 40), plain.rgb(203, 40));    // filtered out
  EXPECT_EQ(img.rgb(243, 40), plain.rgb(243, 40));
  // Each dot has a dark outline a few pixels from its centre.
  bool outline = false;
  for (int d = 1; d < 8; ++d) outline = outline || img.dark(83 + d, 40);
  EXPECT_TRUE(outline);
}
#endif

TEST(CliMap, PdfAndSvgMapsAreWholeDocuments) {
  REQUIRE_CLI();
  ScopedWorkDir wd;
  write_test_grid("g.grd", 40, 30, 0, 0, 25, 25, [](int i, int j) { return static_cast<float>(i * j); });
  ASSERT_EQ(run_cli("plot g.grd -o m.pdf --width 500 --contours 200").code, 0);
  ASSERT_EQ(run_cli("plot g.grd -o m.svg --width 500").code, 0);
  const std::string pdf = slurp("m.pdf");
  ASSERT_GT(pdf.size(), 1000u);
  EXPECT_EQ(pdf.compare(0, 7, "%PDF-1."), 0);
  EXPECT_NE(pdf.find("%%EOF", pdf.size() - 8), std::string::npos);
  EXPECT_EQ(pdf, (run_cli("plot g.grd -o again.pdf --width 500 --contours 200").code, slurp("again.pdf")));  // no dates
  if (std::system("command -v pdftoppm >/dev/null 2>&1") == 0) {
    // 72 dots per inch: one pixel per point.
    ASSERT_EQ(std::system("pdftoppm -r 72 -png -singlefile m.pdf page >/dev/null 2>&1"), 0);
    auto png = read_bytes("page.png");
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ((png[16] << 24) | (png[17] << 16) | (png[18] << 8) | png[19], 500);
  }
  const std::string check =
      "python3 -c \"import sys, xml.etree.ElementTree as E; r = E.parse('m.svg').getroot(); "
      "ns = '{http://www.w3.org/2000/svg}'; "
      "sys.exit(0 if r.tag == ns + 'svg' and r.get('width') == '500px' and r.find('.//' + ns + 'image') is not None else 1)\"";
  EXPECT_EQ(std::system(check.c_str()), 0);
}

TEST(CliMap, BadRequestsExitTwoAndWriteNothing) {
  REQUIRE_CLI();
  ScopedWorkDir wd;
  write_test_grid("g.grd", 10, 10, 0, 0, 1, 1, [](int i, int j) { return static_cast<float>(i + j); });
  const std::string csv = "x,y,z,depth,fit\n1,1,-5,5,0.1\n";
  write_bytes("s.csv", csv.data(), csv.size());
  struct Case {
    const char* args;
    const char* says;
    const char* output;
  } cases[] = {
      {"plot g.grd -o m.png --cmap jet", "--cmap", "m.png"},
      {"plot g.grd -o m.png --euler s.csv --depth-cmap nope", "--depth-cmap", "m.png"},
      {"plot g.grd -o m.png --range 5,5", "--range", "m.png"},
      {"plot g.grd -o m.jpg", ".png", "m.jpg"},
      {"plot g.grd -o m.png --max-fit 1", "--euler", "m.png"},
      {"plot g.grd -o m.png --contours 0.001", "--contours", "m.png"},
      {"plot g.grd -o m.png --width 500 --scale 2", "--scale", "m.png"},
      {"plot g.grd -o m.png --euler s.csv --depth-range 9,1", "--depth-range", "m.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    RunResult r = run_cli(c.args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(line_count(r.err), 1) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_FALSE(io::file_exists(c.output));
  }
}

}  // namespace
}  // namespace devarev::test
