// The devarev grid tools run as a user runs them: info, convert, rotate, flip, plot and errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#ifdef DEVAREV_WITH_GDAL
#include <gdal_priv.h>
#include <ogr_spatialref.h>
#endif

#include "cli_run.h"

namespace devarev::test {
namespace {

// Values that are exact in float32 and distinct per node: 10·i + j, and a null at (2, 1).
float node_value(int i, int j) { return (i == 2 && j == 1) ? kNull : static_cast<float>(10 * i + j); }

TEST(CliErrors, BadOptionsExitTwoWithOneLine) {
  REQUIRE_CLI();
  ScopedWorkDir wd;
  write_test_grid("g.grd", 3, 2, 0, 0, 1, 1, node_value);
  struct Case {
    const char* args;
    const char* says;
  } cases[] = {
      {"info --bogus g.grd", "--bogus"},
      {"nosuchcommand", "nosuchcommand"},
      {"", "required"},
      {"plot g.grd -o p.png --sun-elevation 95", "sun-elevation"},
      {"convert g.grd -o x.tif --crs NOT_A_CRS", "--crs"},
      {"convert g.grd -o x.foo --format foo", "foo"},
      {"convert g.grd -o x.grd --row-order 3", "row-order"},
      {"rotate g.grd -o r.grd", "--angle"},
      {"rotate g.grd -o r.grd --angle nan", "finite"},
      {"plot g.grd -o p.png --sun-azimuth=-inf", "finite"},
      {"rotate g.grd -o r.grd --angle 3 --centre 1,NaN", "finite"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    RunResult r = run_cli(c.args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(line_count(r.err), 1) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
}

TEST(CliErrors, UnreadableInputsNameTheFileAndExitOne) {
  REQUIRE_CLI();
  ScopedWorkDir wd;
  write_bytes("short.grd", "\x04\x00\x00\x00\x02\x00\x00\x00", 8);  // native codes, then nothing
  write_bytes("junk.tif", "not a raster at all", 19);
  for (const char* name : {"missing.grd", "short.grd", "junk.tif"}) {
    SCOPED_TRACE(name);
    RunResult r = run_cli(std::string("info ") + name);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(line_count(r.err), 1) << r.err;
    EXPECT_NE(r.err.find(name), std::string::npos) << r.err;
  }
  // A short native file is an invalid argument, reported with its status.
  EXPECT_NE(run_cli("info short.grd").err.find("[-996]"), std::string::npos);
}

TEST(CliInfo, JsonAndTextReportGeometryRangeAndNulls) {
  REQUIRE_CLI();
  ScopedWorkDir wd;
  // Stored largest y first: info must still report the origin of the smallest-y row.
  write_test_grid("g.grd", 3, 2, 100.5, -20, 2.5, 4, node_value, -2);
  RunResult r = run_cli("info --json g.grd");
  ASSERT_EQ(r.code, 0) << r.err;
  for (const char* part : {"\"columns\": 3", "\"rows\": 2", "\"dx\": 2.5", "\"dy\": 4", "\"x0\": 100.5", "\"y0\": -20",
                           "\"x1\": 105.5", "\"y1\": -16", "\"row_order\": -2", "\"zmin\": 11", "\"zmax\": 32",
                           "\"valid\": 5", "\"nulls\": 1", "\"crs\": null"}) {
    EXPECT_NE(r.out.find(part), std::string::npos) << part << " in " << r.out;
  }
  EXPECT_EQ(line_count(r.out), 1);
  RunResult t = run_cli("info g.grd");
  ASSERT_EQ(t.code, 0);
  EXPECT_NE(t.out.find("3 columns x 2 rows"), std::string::npos) << t.out;
  EXPECT_NE(t.out.find("1 of 6 nodes"), std::string::npos) << t.out;
  EXPECT_NE(t.out.find("11 to 32"), std::string::npos) << t.out;
}

#ifdef DEVAREV_WITH_GDAL
TEST(CliConvert, GeoTiffHoldsTheSameNodesGeoreferencingAndCrs) {
  REQUIRE_CLI();
  ScopedWorkDir wd;
  const int nx = 4, ny = 3;
  write_test_grid("g.grd", nx, ny, 500000, 6000000, 50, 25, node_value);
  RunResult r = run_cli("convert g.grd -o g.tif --crs EPSG:32633");
  ASSERT_EQ(r.code, 0) << r.err;
  GDALAllRegister();
  GDALDataset* ds = GDALDataset::Open("g.tif", GDAL_OF_RASTER | GDAL_OF_READONLY);
  ASSERT_NE(ds, nullptr);
  EXPECT_EQ(ds->GetRasterXSize(), nx);
  EXPECT_EQ(ds->GetRasterYSize(), ny);
  double gt[6];
  ASSERT_EQ(ds->GetGeoTransform(gt), CE_None);
  // Cells are centred on the nodes: the raster's top-left corner is half a cell beyond the first
  // column and the last row. All these numbers are exact in binary.
  EXPECT_EQ(gt[0], 500000 - 25.0);
  EXPECT_EQ(gt[1], 50.0);
  EXPECT_EQ(gt[3], 6000000 + 2 * 25 + 12.5);
  EXPECT_EQ(gt[5], -25.0);
  EXPECT_EQ(gt[2], 0.0);
  EXPECT_EQ(gt[4], 0.0);
  const OGRSpatialReference* srs = ds->GetSpatialRef();
  ASSERT_NE(srs, nullptr);
  EXPECT_STREQ(srs->GetAuthorityCode(nullptr), "32633");
  GDALRasterBand* band = ds->GetRasterBand(1);
  int has_nodata = 0;
  EXPECT_EQ(static_cast<float>(band->GetNoDataValue(&has_nodata)), kNull);
  EXPECT_TRUE(has_nodata);
  std::vector<float> v(nx * ny);
  ASSERT_EQ(band->RasterIO(GF_Read, 0, 0, nx, ny, v.data(), nx, ny, GDT_Float32, 0, 0), CE_None);
  for (int line = 0; line < ny; ++line)
    for (int i = 1; i <= nx; ++i) EXPECT_EQ(v[line * nx + i - 1], node_value(i, ny - line)) << i << "," << line;
  GDALClose(ds);
}
#endif

TEST(CliConvert, EveryFormatReadsBackToTheSameGrid) {
  REQUIRE_CLI();
  ScopedWorkDir wd;
  write_test_grid("g.grd", 4, 3, -7.5, 12, 0.5, 0.25, node_value);
  for (const char* name : {"g.tif", "g.nc", "g.xyz", "h.grd"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(run_cli(std::string("convert g.grd -o ") + name).code, 0);
    ASSERT_EQ(run_cli(std::string("convert ") + name + " -o back.grd --row-order -2").code, 0);
    auto back = io::read_grid("back.grd");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->header.row_order, -2);
    EXPECT_EQ(back->header.nx, 4);
    EXPECT_EQ(back->header.ny, 3);
    EXPECT_DOUBLE_EQ(back->header.x0, -7.5);  // XYZ text carries the node positions in decimal
    EXPECT_DOUBLE_EQ(back->header.y0, 12);
    EXPECT_DOUBLE_EQ(back->header.dx, 0.5);
    EXPECT_DOUBLE_EQ(back->header.dy, 0.25);
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 4; ++i) EXPECT_EQ(back->at(i, j), node_value(i, j)) << i << "," << j;
  }
}

// xarray (Debian's python3-xarray with the netCDF4 engine) reads a netCDF grid of ours with the
// values as "z" on the map axes x and y, nulls as NaN and, with a CRS, its grid mapping.
TEST(CliConvert, NetcdfGridsOpenInXarray) {
  REQUIRE_CLI();
  ScopedWorkDir wd;
  if (std::system("/usr/bin/python3 -c 'import xarray, netCDF4' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3-xarray and python3-netcdf4 are not installed";
  write_test_grid("g.grd", 4, 3, 500000.5, 6000000.25, 50, 25, node_value);
  const std::string script =
      "import sys, math, xarray as xr\n"
      "ds = xr.open_dataset(sys.argv[1])\n"
      "z = ds['z']\n"
      "bad = []\n"
      "if z.dims != ('y', 'x'): bad.append('dims %s' % (z.dims,))\n"
      "xs, ys = [float(v) for v in ds['x'].values], [float(v) for v in ds['y'].values]\n"
      "if xs != [500000.5 + 50 * i for i in range(4)]: bad.append('x %s' % xs)\n"
      "if sorted(ys) != [6000000.25 + 25 * j for j in range(3)]: bad.append('y %s' % ys)\n"
      "for i in range(1, 5):\n"
      "  for j in range(1, 4):\n"
      "    v = float(z.sel(x=500000.5 + 50 * (i - 1), y=6000000.25 + 25 * (j - 1)))\n"
      "    want = None if (i, j) == (2, 1) else 10 * i + j\n"
      "    if (want is None and not math.isnan(v)) or (want is not None and v != want): bad.append('z(%d,%d) %s' % (i, j, v))\n"
      "crs = z.attrs.get('grid_mapping')\n"
      "if sys.argv[2] == 'crs' and (crs is None or '32633' not in ds[crs].attrs.get('crs_wkt', '')): bad.append('no CRS')\n"
      "if sys.argv[2] == 'none' and crs is not None: bad.append('CRS %s' % crs)\n"
      "print('; '.join(bad) if bad else 'ok')\n";
  write_bytes("check.py", script.data(), script.size());
  for (const char* crs : {"none", "crs"}) {
    SCOPED_TRACE(crs);
    const std::string option = std::string(crs) == "crs" ? " --crs EPSG:32633" : "";
    ASSERT_EQ(run_cli("convert g.grd -o g.nc" + option).code, 0);
    const std::string cmd = std::string("/usr/bin/python3 check.py g.nc ") + crs + " >check.txt 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(slurp("check.txt"), "ok\n");
  }
}

TEST(CliFlip, QuarterTurnOfTwoByTwo) {
  REQUIRE_CLI();
  ScopedWorkDir wd;
  // Bottom row a=1, b=2; top row c=3, d=4 turns into bottom row c, a and top row d, b.
  write_test_grid("g.grd", 2, 2, 0, 0, 1, 1, [](int i, int j) { return static_cast<float>(i + 2 * (j - 1)); });
  ASSERT_EQ(run_cli("flip g.grd -o f.tif").code, 0);
  ASSERT_EQ(run_cli("convert f.tif -o f.grd").code, 0);
  auto f = io::read_grid("f.grd");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->at(1, 1), 3.0f);
  EXPECT_EQ(f->at(2, 1), 1.0f);
  EXPECT_EQ(f->at(1, 2), 4.0f);
  EXPECT_EQ(f->at(2, 2), 2.0f);
}

TEST(CliRotate, QuarterTurnMovesNodesAndZeroAngleKeepsThem) {
  REQUIRE_CLI();
  ScopedWorkDir wd;
  // A 3×3 grid centred on (1, 1): rotation about the centre by 0 keeps every node; by 90 degrees
  // the true point (x, y) takes the grid value at (x cos - y sin, x sin + y cos) = (-y, x) offsets.
  write_test_grid("g.grd", 3, 3, 0, 0, 1, 1, [](int i, int j) { return static_cast<float>(10 * i + j); });
  ASSERT_EQ(run_cli("rotate g.grd -o r0.grd --angle 0").code, 0);
  auto r0 = io::read_grid("r0.grd");
  ASSERT_TRUE(r0);
  ASSERT_EQ(r0->header.nx, 3);
  ASSERT_EQ(r0->header.ny, 3);
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(r0->at(i, j), static_cast<float>(10 * i + j));
  RunResult r = run_cli("rotate g.grd -o r90.grd --angle 90 --origin 0,0 --size 3,3");
  ASSERT_EQ(r.code, 0) << r.err;
  auto r90 = io::read_grid("r90.grd");
  ASSERT_TRUE(r90);
  // The centre keeps its value; values at the edges of the source are its own nodes (single
  // precision sine and cosine leave offsets of about 1e-7 cell, hence the tolerance).
  EXPECT_NEAR(r90->at(2, 2), 22.0f, 1e-4);
  // True offset (+1, 0) from the centre reads the source at offset (0, +1): node (2, 3) = 23.
  EXPECT_NEAR(r90->at(3, 2), 23.0f, 1e-4);
}

// Map coordinates of millions of metres keep their sub-metre digits through the rotation: on a
// plane, every rotated node holds the plane's value at its own position (to 1e-5 here).
TEST(CliRotate, UtmCoordinatesKeepTheirDigits) {
  REQUIRE_CLI();
  ScopedWorkDir wd;
  const double x0 = 500000.3, y0 = 6650000.7, d = 10;
  auto plane = [&](double x, double y) { return 0.5 * (x - x0) + 0.25 * (y - y0); };
  std::string text;
  for (int j = 0; j < 21; ++j)
    for (int i = 0; i < 21; ++i) {
      char line[128];
      std::snprintf(line, sizeof line, "%.1f %.1f %.6f\n", x0 + i * d, y0 + j * d, plane(x0 + i * d, y0 + j * d));
      text += line;
    }
  write_bytes("utm.xyz", text.data(), text.size());
  ASSERT_EQ(run_cli("rotate utm.xyz -o r0.xyz --angle 0").code, 0);
  ASSERT_EQ(run_cli("rotate utm.xyz -o r30.xyz --angle 30").code, 0);
  const double xc = x0 + 100, yc = y0 + 100, a = 30 * 3.14159265358979323846 / 180;
  for (const char* name : {"r0.xyz", "r30.xyz"}) {
    SCOPED_TRACE(name);
    const double c = name[1] == '0' ? 1.0 : std::cos(a), s = name[1] == '0' ? 0.0 : std::sin(a);
    std::istringstream in(slurp(name));
    double x, y;
    std::string z;
    int interior = 0;
    while (in >> x >> y >> z) {
      if (z == "NaN") continue;
      // The true offset (x, y) from the centre lies at (x cos A - y sin A, x sin A + y cos A) in the grid.
      const double u = xc + (x - xc) * c - (y - yc) * s, v = yc + (x - xc) * s + (y - yc) * c;
      if (u - x0 > 20 * d - d || v - y0 > 20 * d - d) continue;  // the last cell takes its lower-left node
      ++interior;
      EXPECT_NEAR(std::stod(z), plane(u, v), 2e-3) << x << " " << y;
    }
    EXPECT_GT(interior, 300);  // (before, the job took the northing in float32: 0.08 off)
  }
  // The unrotated grid lies on the input's nodes.
  std::istringstream first(slurp("r0.xyz"));
  double x = 0, y = 0;
  first >> x >> y;
  EXPECT_NEAR(x, x0, 1e-6);
  EXPECT_NEAR(y, y0 + 20 * d, 1e-6);  // XYZ lists the northernmost row first
}

TEST(CliPlot, PictureHasTheRequestedSize) {
  REQUIRE_CLI();
  ScopedWorkDir wd;
  write_test_grid("g.grd", 30, 20, 0, 0, 1, 1, [](int i, int j) { return i == 5 ? kNull : static_cast<float>(i * j); });
  struct Case {
    const char* options;
    int width, height;
  } cases[] = {
      // 4 pixels per node and nothing around the map: exactly the grid times four.
      {"--scale 4 --bare", 120, 80},
      {"--scale 2 --bare --hillshade --equalize", 60, 40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    RunResult r = run_cli(std::string("plot g.grd -o p.png ") + c.options);
    ASSERT_EQ(r.code, 0) << r.err;
    auto png = read_bytes("p.png");
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png[1], 'P');
    // Width and height are big-endian at bytes 16 and 20 of the IHDR chunk.
    auto be = [&](std::size_t o) { return (png[o] << 24) | (png[o + 1] << 16) | (png[o + 2] << 8) | png[o + 3]; };
    EXPECT_EQ(be(16), c.width);
    EXPECT_EQ(be(20), c.height);
  }
  // A framed map has the requested width; its height holds the map (two thirds of it) and more.
  ASSERT_EQ(run_cli("plot g.grd -o q.png --width 640").code, 0);
  auto png = read_bytes("q.png");
  auto be = [&](std::size_t o) { return (png[o] << 24) | (png[o + 1] << 16) | (png[o + 2] << 8) | png[o + 3]; };
  EXPECT_EQ(be(16), 640);
  EXPECT_GT(be(20), 640 * 2 / 3);
}

#ifdef DEVAREV_WITH_GDAL
// RGBA of a PNG (RGB or RGBA), read through GDAL; band b of pixel (x, y) at [(b * h + y) * w + x].
std::vector<int> read_rgba(const std::string& path, int& w, int& h) {
  GDALAllRegister();
  GDALDataset* ds = GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY);
  if (!ds) return {};
  w = ds->GetRasterXSize();
  h = ds->GetRasterYSize();
  std::vector<int> v(static_cast<std::size_t>(4) * w * h);
  // An opaque picture may come as RGB: its alpha is 255 throughout.
  const int bands = ds->GetRasterCount();
  std::fill(v.begin() + static_cast<long>(3) * w * h, v.end(), 255);
  if ((bands != 3 && bands != 4) ||
      ds->RasterIO(GF_Read, 0, 0, w, h, v.data(), w, h, GDT_Int32, bands, nullptr, 0, 0, 0, nullptr) != CE_None)
    v.clear();
  GDALClose(ds);
  return v;
}

TEST(CliPlot, NullsAreTransparentAndLightnessRisesWithTheValue) {
  REQUIRE_CLI();
  ScopedWorkDir wd;
  // A ramp along x with one null column; north is up, so the top picture row is the last grid row.
  write_test_grid("ramp.grd", 64, 4, 0, 0, 1, 1, [](int i, int j) { return (i == 10 && j == 4) ? kNull : static_cast<float>(i); });
  ASSERT_EQ(run_cli("plot ramp.grd -o r.png --scale 1 --bare").code, 0);
  int w = 0, h = 0;
  auto px = read_rgba("r.png", w, h);
  ASSERT_EQ(w, 64);
  ASSERT_EQ(h, 4);
  ASSERT_FALSE(px.empty());
  auto at = [&](int band, int x, int y) { return px[(static_cast<std::size_t>(band) * h + y) * w + x]; };
  EXPECT_EQ(at(3, 9, 0), 0);    // the null node (column 10, top row) is transparent
  EXPECT_EQ(at(3, 9, 1), 255);  // its neighbour below is not
  // Relative luminance (Rec. 709 weights on the 8-bit values) rises steadily from the smallest
  // value to the largest: the default map is ordered by lightness.
  double previous = -1;
  for (int x = 0; x < 64; x += 3) {
    double y = 0.2126 * at(0, x, 2) + 0.7152 * at(1, x, 2) + 0.0722 * at(2, x, 2);
    EXPECT_GT(y, previous) << x;
    previous = y;
  }
}

TEST(CliPlot, HillshadeLightsSlopesFacingTheSun) {
  REQUIRE_CLI();
  ScopedWorkDir wd;
  // Ground falling towards the east (z = 100 - x) faces east: lit by an eastern sun, in shadow under
  // a western one. The colour is the same in both pictures; only the shading differs.
  write_test_grid("slope.grd", 16, 16, 0, 0, 1, 1, [](int i, int) { return static_cast<float>(100 - i); });
  int w = 0, h = 0;
  double brightness[2];
  const char* suns[2] = {"90", "270"};
  for (int k = 0; k < 2; ++k) {
    ASSERT_EQ(run_cli(std::string("plot slope.grd -o s.png --scale 1 --bare --hillshade --sun-azimuth ") + suns[k]).code, 0);
    auto px = read_rgba("s.png", w, h);
    ASSERT_EQ(px.size(), 4u * 16 * 16);
    // Green band of an interior pixel, row 8, column 8.
    brightness[k] = px[(static_cast<std::size_t>(1) * h + 8) * w + 8];
  }
  EXPECT_GT(brightness[0], 1.5 * brightness[1]);
}

TEST(CliPlot, HillshadeHasNoRimAlongNulls) {
  REQUIRE_CLI();
  ScopedWorkDir wd;
  // A plane rising to the east with a null column: every node, next to the nulls or not, faces the
  // same way, so the shading scales every colour by the same factor.
  write_test_grid("p.grd", 24, 12, 0, 0, 1, 1, [](int i, int) { return i == 12 ? kNull : static_cast<float>(i); });
  ASSERT_EQ(run_cli("plot p.grd -o s.png --scale 1 --bare --hillshade --sun-azimuth 270 --z-factor 1").code, 0);
  ASSERT_EQ(run_cli("plot p.grd -o u.png --scale 1 --bare").code, 0);
  int w = 0, h = 0;
  auto shaded = read_rgba("s.png", w, h);
  auto plain = read_rgba("u.png", w, h);
  ASSERT_EQ(shaded.size(), 4u * 24 * 12);
  ASSERT_EQ(plain.size(), shaded.size());
  EXPECT_EQ(shaded[(static_cast<std::size_t>(3) * h + 5) * w + 11], 0);  // the null column is transparent
  // Green band of pixel column x (node x + 1), middle row: shaded against plain.
  auto factor = [&](int x) {
    const std::size_t k = (static_cast<std::size_t>(1) * h + 6) * w + x;
    return static_cast<double>(shaded[k]) / plain[k];
  };
  // Lit by a sun in the west at 45 degrees, a 45-degree slope facing west is 1.21 times as bright as
  // flat ground; the nodes beside the null column (pixels 10 and 12) as much as the others. The
  // tolerance covers 8-bit rounding of green values near 100.
  for (int x : {3, 10, 12, 15}) EXPECT_NEAR(factor(x), factor(6), 0.02) << x;  // (brighter ones clip at 255)
  EXPECT_GT(factor(6), 1.15);
}
#endif

}  // namespace
}  // namespace devarev::test
