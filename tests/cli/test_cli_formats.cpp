// What devarev writes into its files for other tools (netCDF attributes, GeoTIFF statistics, XYZ
// nulls), "-" for standard input and output, and the command-line habits: --version, the man page
// and completion made from the option definitions, --size, --region, the columns named on stderr.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#ifdef DEVAREV_WITH_GDAL
#include <gdal_priv.h>
#endif

#include "cli_run.h"

namespace devarev::test {
namespace {

// Survey points on a plane z = 1 + x / 10 + 2 y / 10 over 0..10 × 0..10, under a header that the
// defaults match only by other names than x, y and z.
void write_plane_points(const std::string& path, const std::string& header = "easting,northing,elevation") {
  std::string text = header + "\n";
  for (int j = 0; j <= 10; j += 2)
    for (int i = 0; i <= 10; i += 2) text += std::to_string(i) + "," + std::to_string(j) + "," + std::to_string(1 + i / 10.0 + 2 * j / 10.0) + "\n";
  write_bytes(path, text.data(), text.size());
}

bool have_gmt() { return std::system("gmt --version >/dev/null 2>&1") == 0; }

// Output of a shell command, "" when it cannot run.
std::string shell_output(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    pclose(p);
  }
  return out;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

#ifdef DEVAREV_WITH_GDAL
struct Dataset {
  explicit Dataset(const std::string& path) {
    GDALAllRegister();
    ds = static_cast<GDALDataset*>(GDALOpen(path.c_str(), GA_ReadOnly));
  }
  ~Dataset() {
    if (ds) GDALClose(ds);
  }
  std::string item(const char* name, const char* domain = nullptr) const {
    const char* v = ds->GetMetadataItem(name, domain);
    return v ? v : "";
  }
  std::string band_item(const char* name, const char* domain = nullptr) const {
    const char* v = ds->GetRasterBand(1)->GetMetadataItem(name, domain);
    return v ? v : "";
  }
  GDALDataset* ds = nullptr;
};
#endif

TEST(CliFormats, NetcdfCarriesNameUnitsRangeConventionsAndHistory) {
  REQUIRE_CLI();
#ifndef DEVAREV_WITH_GDAL
  GTEST_SKIP() << "no GDAL in this build";
#else
  ScopedWorkDir wd;
  write_plane_points("p.csv");
  RunResult r = run_cli("grid triangulate p.csv --spacing 1 --units m -o g.nc");
  ASSERT_EQ(r.code, 0) << r.err;
  // The defaults chose the columns by other names: the choice is said, once.
  EXPECT_EQ(r.err, "devarev: using x=easting, y=northing, z=elevation\n");
  {
    Dataset d("g.nc");
    ASSERT_NE(d.ds, nullptr);
    EXPECT_EQ(d.band_item("long_name"), "elevation");
    EXPECT_EQ(d.band_item("units"), "m");
    EXPECT_EQ(d.band_item("actual_range"), "{1,4}");  // the plane at (0, 0) and (10, 10)
    EXPECT_EQ(d.item("NC_GLOBAL#Conventions"), "CF-1.8");
    EXPECT_EQ(d.item("NC_GLOBAL#history"), "devarev grid triangulate p.csv --spacing 1 --units m -o g.nc");
  }
  // info shows what the file says; explicit columns are not announced.
  r = run_cli("info --json g.nc");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "\"long_name\": \"elevation\"")) << r.out;
  EXPECT_TRUE(contains(r.out, "\"units\": \"m\"")) << r.out;
  r = run_cli("grid triangulate p.csv --x easting --y northing --z elevation --spacing 1 -o h.nc");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  if (!have_gmt()) GTEST_SKIP() << "gmt is not installed: grdinfo not compared";
  const std::string info = shell_output("gmt grdinfo g.nc 2>&1");
  EXPECT_TRUE(contains(info, "v_min: 1 v_max: 4 name: elevation [m]")) << info;
  EXPECT_TRUE(contains(info, "Command: devarev grid triangulate")) << info;
#endif
}

TEST(CliFormats, GeotiffCarriesStatisticsDescriptionUnitsTilesAndCog) {
  REQUIRE_CLI();
#ifndef DEVAREV_WITH_GDAL
  GTEST_SKIP() << "no GDAL in this build";
#else
  ScopedWorkDir wd;
  // Values 1..12 on 4 × 3 nodes with a null at (2, 2): mean and spread of the eleven others.
  write_test_grid("g.grd", 4, 3, 100, 200, 10, 10, [](int i, int j) { return (i == 2 && j == 2) ? kNull : float(i + 4 * (j - 1)); });
  std::vector<double> valid;
  for (int v = 1; v <= 12; ++v)
    if (v != 6) valid.push_back(v);
  double mean = 0, var = 0;
  for (double v : valid) mean += v / valid.size();
  for (double v : valid) var += (v - mean) * (v - mean) / valid.size();
  // A name and units come from a netCDF input (its long_name) and --units.
  ASSERT_EQ(run_cli("convert g.grd -o g.nc").code, 0);
  for (const char* args : {"convert g.nc -o t.tif --units nT", "convert g.nc -o c.tif --units nT --cog"}) {
    SCOPED_TRACE(args);
    RunResult r = run_cli(args);
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string name = contains(args, "--cog") ? "c.tif" : "t.tif";
    EXPECT_FALSE(std::filesystem::exists(name + ".aux.xml"));  // everything is inside the TIFF
    Dataset d(name);
    ASSERT_NE(d.ds, nullptr);
    GDALRasterBand* band = d.ds->GetRasterBand(1);
    EXPECT_EQ(std::stod(d.band_item("STATISTICS_MINIMUM")), 1.0);
    EXPECT_EQ(std::stod(d.band_item("STATISTICS_MAXIMUM")), 12.0);
    EXPECT_NEAR(std::stod(d.band_item("STATISTICS_MEAN")), mean, 1e-9);
    EXPECT_NEAR(std::stod(d.band_item("STATISTICS_STDDEV")), std::sqrt(var), 1e-9);
    EXPECT_STREQ(band->GetDescription(), "z");
    EXPECT_STREQ(band->GetUnitType(), "nT");
    EXPECT_EQ(d.item("COMPRESSION", "IMAGE_STRUCTURE"), "DEFLATE");
    int bx = 0, by = 0;
    band->GetBlockSize(&bx, &by);
    EXPECT_EQ(bx, 256);  // tiled: square blocks, not strips of rows
    EXPECT_EQ(by, 256);
    EXPECT_EQ(d.item("LAYOUT", "IMAGE_STRUCTURE"), name == "c.tif" ? "COG" : "");
  }
  RunResult r = run_cli("convert g.grd -o x.nc --cog");
  EXPECT_EQ(r.code, 2);
  EXPECT_TRUE(contains(r.err, "--cog")) << r.err;
  if (!have_gmt()) GTEST_SKIP() << "gmt is not installed: grdinfo not compared";
  const std::string info = shell_output("gmt grdinfo t.tif 2>&1");
  EXPECT_TRUE(contains(info, "v_min: 1 v_max: 12")) << info;
#endif
}

TEST(CliFormats, XyzWritesNullsAsNaNAndReadsThemBack) {
  REQUIRE_CLI();
  ScopedWorkDir wd;
  write_test_grid("g.grd", 3, 2, 0.5, 1000000.25, 0.5, 0.25, [](int i, int j) { return (i == 2 && j == 1) ? kNull : 0.1f * i - j; });
  ASSERT_EQ(run_cli("convert g.grd -o g.xyz").code, 0);
  const std::string text = slurp("g.xyz");
  // The row of the largest y first; full digits of the coordinates; the null as NaN.
  EXPECT_EQ(text.substr(0, text.find('\n')), "0.5 1000000.5 -1.9");
  EXPECT_TRUE(contains(text, "1 1000000.25 NaN\n")) << text;
  EXPECT_FALSE(contains(text, "e+32")) << text;
  ASSERT_EQ(run_cli("convert g.xyz -o back.grd").code, 0);
  auto a = io::read_grid("g.grd"), b = io::read_grid("back.grd");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(b->header.nx, 3);
  EXPECT_EQ(b->header.ny, 2);
  EXPECT_EQ(b->header.x0, 0.5);
  EXPECT_EQ(b->header.y0, 1000000.25);
  EXPECT_EQ(a->values, b->values);
  // A NaN on the first line (which GDAL's reader takes for a header) and lines in any order.
  const std::string shuffled = "0 1 NaN\n1 0 4\n0 0 3\n1 1 0\n";
  write_bytes("s.xyz", shuffled.data(), shuffled.size());
  RunResult r = run_cli("info --json s.xyz");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "\"nulls\": 1")) << r.out;
  EXPECT_TRUE(contains(r.out, "\"zmin\": 0, \"zmax\": 4")) << r.out;
  const std::string ragged = "0 0 1\n0.5 0 2\n0.7 0 3\n";
  write_bytes("r.xyz", ragged.data(), ragged.size());
  r = run_cli("info r.xyz");
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(contains(r.err, "regular")) << r.err;
}

// The range in a native file's header is that of one pass over the valid values in row order
// (first value, then std::min and std::max), bit for bit: a zero extreme keeps the sign of the first
// zero, nulls and NaN are left out, a grid of nulls gets 0 and 0. 7 × 5 nodes: more than one piece
// of eight values and a remainder.
TEST(CliFormats, NativeHeaderRangeIsThatOfOnePassInOrder) {
  REQUIRE_CLI();
  ScopedWorkDir wd;
  const float nan = std::nanf("");
  struct Case {
    const char* name;
    float first_zero, later_zero, sign;  // zeros at nodes 6 and 17, the others sign × (1 + k % 5)
    bool all_null;
  };
  const Case cases[] = {{"max -0 before +0", -0.0f, 0.0f, -1, false}, {"max +0 before -0", 0.0f, -0.0f, -1, false},
                        {"min -0 before +0", -0.0f, 0.0f, 1, false},  {"min +0 before -0", 0.0f, -0.0f, 1, false},
                        {"every node null", 0.0f, 0.0f, 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_test_grid("in.grd", 7, 5, 0, 0, 1, 1, [&](int i, int j) {
      const int k = (j - 1) * 7 + (i - 1);
      if (c.all_null || k == 0 || k == 14) return kNull;
      if (k == 5 || k == 30) return nan;
      if (k == 6) return c.first_zero;
      if (k == 17) return c.later_zero;
      return c.sign * static_cast<float>(1 + k % 5);
    });
    ASSERT_EQ(run_cli("convert in.grd -o out.grd").code, 0);
    const auto in = io::read_grid("in.grd"), out = io::read_grid("out.grd");
    ASSERT_TRUE(in && out);
    bool any = false;
    float lo = 0.0f, hi = 0.0f;
    for (float v : in->values) {
      if (!(v > kNullThreshold)) continue;
      if (!any) lo = hi = v;
      any = true;
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
    EXPECT_EQ(std::bit_cast<std::uint32_t>(out->header.zmin), std::bit_cast<std::uint32_t>(lo)) << out->header.zmin;
    EXPECT_EQ(std::bit_cast<std::uint32_t>(out->header.zmax), std::bit_cast<std::uint32_t>(hi)) << out->header.zmax;
    for (std::size_t k = 0; k < out->values.size(); ++k)
      EXPECT_EQ(out->values[k], in->values[k] > kNullThreshold ? in->values[k] : kNull) << k;
  }
}

TEST(CliFormats, DashIsStandardInputAndOutput) {
  REQUIRE_CLI();
  ScopedWorkDir wd;
  write_plane_points("p.csv", "x,y,z");
  ASSERT_EQ(run_cli("grid triangulate p.csv --spacing 1 -o file.xyz").code, 0);
  RunResult r = run_cli("grid triangulate - --spacing 1 -o - < p.csv");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, slurp("file.xyz"));  // the grid only: no output name on stdout
  EXPECT_TRUE(wd.scratch_files().empty());
  ASSERT_EQ(run_cli("convert file.xyz -o g.grd").code, 0);
  r = run_cli("convert g.grd -o -");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, slurp("file.xyz"));
  struct Refusal {
    const char* args;
    const char* says;
  } refusals[] = {
      {"convert g.grd -o - --format tif", "standard output"},
      {"convert g.grd -o - --format grd", "standard output"},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.args);
    r = run_cli(c.args);
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(contains(r.err, c.says)) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // The Euler table as CSV on stdout, the same as in a .csv file.
  write_test_grid("t.grd", 48, 48, 0, 0, 10, 10, [](int i, int j) {
    const double x = (i - 24) * 10.0, y = (j - 24) * 10.0, z = 60;
    return static_cast<float>(1e6 * z / std::pow(x * x + y * y + z * z, 1.5));
  });
  ASSERT_EQ(run_cli("euler t.grd --structural-index 2 -o e.csv").code, 0);
  r = run_cli("euler t.grd --structural-index 2 -o -");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, slurp("e.csv"));
  EXPECT_EQ(r.out.rfind("x,y,z,depth,fit\n", 0), 0u);
  r = run_cli("filter derivatives t.grd -o -");
  EXPECT_EQ(r.code, 2);
  EXPECT_TRUE(contains(r.err, "sixteen")) << r.err;
}

TEST(CliFormats, GmtNetcdfGrdIsReadByItsContent) {
  REQUIRE_CLI();
  ScopedWorkDir wd;
  write_test_grid("g.grd", 5, 4, 0, 0, 2, 2, [](int i, int j) { return float((i - 1) * (j - 1)); });
  // A netCDF file under the native extension, as GMT writes its grids: made by GMT when it is there.
  const bool gmt = have_gmt();
  if (gmt) {
    ASSERT_EQ(std::system("gmt grdmath -R0/8/0/6 -I2 X Y MUL 4 DIV = nc.grd >/dev/null 2>&1"), 0);
    ASSERT_EQ(std::system("gmt grdedit nc.grd '-D+zgravity [mGal]' >/dev/null 2>&1"), 0);
  } else {
    ASSERT_EQ(run_cli("convert g.grd -o nc.grd --format nc --units mGal").code, 0);
  }
  const std::string head = slurp("nc.grd").substr(0, 4);
  ASSERT_TRUE(head == std::string("CDF\x01", 4) || head == std::string("CDF\x02", 4) || head == "\x89HDF") << head;
  RunResult r = run_cli("info --json nc.grd");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "\"format\": \"netCDF\"")) << r.out;
  EXPECT_TRUE(contains(r.out, "\"columns\": 5, \"rows\": 4")) << r.out;
  EXPECT_TRUE(contains(r.out, "\"units\": \"mGal\"")) << r.out;
  if (gmt) {
    EXPECT_TRUE(contains(r.out, "\"long_name\": \"gravity\"")) << r.out;
  }
  // Every reader takes it: it converts to the native grid of the same values.
  ASSERT_EQ(run_cli("convert nc.grd -o back.grd").code, 0);
  auto a = io::read_grid("g.grd"), b = io::read_grid("back.grd");
  ASSERT_TRUE(a && b);
  for (std::size_t k = 0; k < a->values.size(); ++k) EXPECT_FLOAT_EQ(b->values[k], a->values[k]) << k;
  // A damaged netCDF file is named as one.
  write_bytes("bad.grd", "CDF\x01 and then nothing", 21);
  r = run_cli("info bad.grd");
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(contains(r.err, "netCDF")) << r.err;
}

TEST(CliFormats, SizeAndRegionShapeTheGrids) {
  REQUIRE_CLI();
  ScopedWorkDir wd;
  write_test_grid("g.grd", 6, 5, 100, 200, 10, 10, [](int i, int j) { return float(10 * i + j); });
  // --region on convert keeps the nodes inside it, edges included.
  ASSERT_EQ(run_cli("convert g.grd -o c.grd --region 115,140,210,230").code, 0);
  auto c = io::read_grid("c.grd");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->header.nx, 3);  // x 120, 130, 140
  EXPECT_EQ(c->header.ny, 3);  // y 210, 220, 230
  EXPECT_EQ(c->header.x0, 120);
  EXPECT_EQ(c->header.y0, 210);
  EXPECT_EQ(c->at(1, 1), 10 * 3 + 2);
  EXPECT_EQ(c->at(3, 3), 10 * 5 + 4);
  for (const char* bad : {"convert g.grd -o c.grd --region 300,400,0,10", "convert g.grd -o c.grd --region 140,115,210,230"}) {
    SCOPED_TRACE(bad);
    RunResult r = run_cli(bad);
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(contains(r.err, "--region")) << r.err;
  }
  // A filter sees the whole grid and writes the crop of what it would write without --region.
  ASSERT_EQ(run_cli("filter smooth g.grd -o s.grd").code, 0);
  ASSERT_EQ(run_cli("filter smooth g.grd -o sc.grd --region 115,140,210,230").code, 0);
  auto s = io::read_grid("s.grd"), sc = io::read_grid("sc.grd");
  ASSERT_TRUE(s && sc);
  ASSERT_EQ(sc->header.nx, 3);
  ASSERT_EQ(sc->header.ny, 3);
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(sc->at(i, j), s->at(i + 2, j + 1)) << i << "," << j;
  write_plane_points("p.csv", "x,y,z");
  RunResult r = run_cli("grid triangulate p.csv --size 5,3 -o t.grd");
  ASSERT_EQ(r.code, 0) << r.err;
  auto t = io::read_grid("t.grd");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->header.nx, 5);
  EXPECT_EQ(t->header.ny, 3);
  EXPECT_EQ(t->header.dx, 2.5);  // the points' extent 0..10 in 4 and 2 steps
  EXPECT_EQ(t->header.dy, 5.0);
  EXPECT_NEAR(t->at(5, 3), 1 + 1.0 + 2.0, 1e-5);
  for (const char* bad : {"grid triangulate p.csv -o t.grd", "grid triangulate p.csv --spacing 1 --size 5,3 -o t.grd"}) {
    SCOPED_TRACE(bad);
    r = run_cli(bad);
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(contains(r.err, "--size")) << r.err;
  }
}

TEST(CliHabits, VersionNamesLibraryGdalAndBuildAndTheLibraryHasASoname) {
  REQUIRE_CLI();
#if defined(DEVAREV_VERSION) && defined(DEVAREV_WITH_GDAL)
  ScopedWorkDir wd;  // run_cli captures through files in the working directory
  RunResult r = run_cli("--version");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.rfind(std::string("devarev ") + DEVAREV_VERSION + "\n", 0), 0u) << r.out;
  EXPECT_TRUE(contains(r.out, std::string("library: DEVarev32 ") + DEVAREV_VERSION)) << r.out;
  // The GDAL that the formats module was built with: --version does not load the module.
  EXPECT_TRUE(contains(r.out, std::string("GDAL: built with ") + GDAL_RELEASE_NAME + ", in libdevarev-formats.so")) << r.out;
  EXPECT_TRUE(contains(r.out, "build: ")) << r.out;
  const std::string dynamic = shell_output(std::string("readelf -d '") + DEVAREV_LIBRARY_PATH + "' 2>/dev/null");
  if (dynamic.empty()) GTEST_SKIP() << "readelf is not available";
  const std::string major = std::string(DEVAREV_VERSION).substr(0, std::string(DEVAREV_VERSION).find('.'));
  EXPECT_TRUE(contains(dynamic, "[libDEVarev32.so." + major + "]")) << dynamic;
#else
  GTEST_SKIP() << "no version or GDAL in this build";
#endif
}

// Subcommand paths ("grid minc") and the options --help lists for each.
struct HelpEntry {
  std::string path;
  std::vector<std::string> options;
};

void collect_help(const std::string& path, std::vector<HelpEntry>& out) {
  RunResult r = run_cli(path + " --help");
  ASSERT_EQ(r.code, 0) << path;
  HelpEntry entry{path, {}};
  std::istringstream lines(r.out);
  std::string line, section;
  std::vector<std::string> subs;
  const std::regex option(R"(^\s+(?:-\w, ?)?(--[a-z][a-z0-9-]*))");
  while (std::getline(lines, line)) {
    if (!line.empty() && line[0] != ' ') {
      section = line;
      continue;
    }
    std::smatch m;
    if (section.rfind("Options", 0) == 0 && std::regex_search(line, m, option)) entry.options.push_back(m[1]);
    if (section.rfind("Subcommands", 0) == 0) {
      std::istringstream words(line);
      std::string name;
      if (words >> name) subs.push_back(name);
    }
  }
  if (!path.empty()) out.push_back(entry);
  for (const auto& s : subs) collect_help(path.empty() ? s : path + " " + s, out);
}

std::string roff_escaped(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '-' ? std::string("\\-") : std::string(1, c);
  return out;
}

TEST(CliHabits, ManPageAndCompletionCoverEveryOptionOfHelp) {
  REQUIRE_CLI();
#if defined(DEVAREV_MAN_PAGE) && defined(DEVAREV_COMPLETION)
  ScopedWorkDir wd;
  std::vector<HelpEntry> entries;
  collect_help("", entries);
  ASSERT_GT(entries.size(), 5u);
  const std::string man = slurp(DEVAREV_MAN_PAGE), completion = slurp(DEVAREV_COMPLETION);
  EXPECT_EQ(run_cli("--man").out, man);  // the installed page is what the command makes
  EXPECT_EQ(run_cli("--completion").out, completion);
  std::set<std::string> paths;
  for (const HelpEntry& e : entries) {
    SCOPED_TRACE(e.path);
    paths.insert(e.path);
    EXPECT_FALSE(e.options.empty());  // --help at least
    // The man page's section of this subcommand, up to the next one.
    const std::string title = ".SS \"devarev " + e.path + "\"\n";
    const auto at = man.find(title);
    ASSERT_NE(at, std::string::npos);
    const std::string section = man.substr(at, man.find(".SS ", at + title.size()) - at);
    const auto line_at = completion.find("    \"" + e.path + "\") words=\"");
    ASSERT_NE(line_at, std::string::npos);
    std::string words(1, ' ');
    words += completion.substr(line_at, completion.find('\n', line_at) - line_at);
    words += ' ';
    for (const std::string& o : e.options) {
      EXPECT_TRUE(contains(section, ".B " + roff_escaped(o)) || contains(section, ", " + roff_escaped(o))) << o;
      EXPECT_TRUE(contains(words, " " + o + " ") || contains(words, "\"" + o + " ") || contains(words, " " + o + "\""))
          << o;
    }
  }
  for (const char* p : {"info", "convert", "grid minc", "filter upward", "filter derivatives", "euler"}) {
    if (std::string(p).rfind("grid", 0) != 0 || paths.count("grid")) {
      EXPECT_TRUE(paths.count(p)) << p;
    }
  }
  // bash runs the script and completes an option of a subcommand.
  const std::string script = std::string("source '") + DEVAREV_COMPLETION +
                             "'; COMP_WORDS=(devarev convert x.grd --reg); COMP_CWORD=3; _devarev; echo \"${COMPREPLY[@]}\"";
  write_bytes("complete.sh", script.data(), script.size());
  EXPECT_EQ(shell_output("bash complete.sh"), "--region\n");
#else
  GTEST_SKIP() << "the man page is not part of this build";
#endif
}

TEST(CliHabits, HelpNamesTheFilesAndColumnsWritten) {
  REQUIRE_CLI();
  ScopedWorkDir wd;
  RunResult r = run_cli("euler --help");
  ASSERT_EQ(r.code, 0);
  EXPECT_TRUE(contains(r.out, "x, y, z (")) << r.out;
  EXPECT_TRUE(contains(r.out, "depth")) << r.out;
  r = run_cli("filter derivatives --help");
  ASSERT_EQ(r.code, 0);
  for (const char* product : {"input", "dx", "dy", "dz", "dxdz", "dydz", "dxx", "dyy", "dzz", "dxdy", "iz", "izdx", "izdy", "iz2",
                              "total_gradient", "iz_total_gradient"})
    EXPECT_TRUE(contains(r.out, std::string("_") + product + " ") || contains(r.out, std::string("_") + product + ","))
        << product;
  EXPECT_TRUE(contains(r.out, "Sixteen")) << r.out;
}

}  // namespace
}  // namespace devarev::test
