// TRS and FOURN as a host calls them through the library: statuses, names, logs, scratch files.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "DEVarev32.h"
#include "fixtures.h"

namespace devarev::transform {
namespace {

using testing::TopDownGrid;

struct Library {
  void* handle = dlopen(DEVAREV_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ~Library() {
    if (handle) dlclose(handle);
  }
  template <typename F>
  F* get(const char* name) {
    return reinterpret_cast<F*>(dlsym(handle, name));
  }
};

// One TRS call with every argument by reference, as the host makes it.
struct HostCall {
  std::string infile = test::padded("in.grd", 256, true);
  std::string outfile = test::padded("out.grd", 256, true);
  std::int32_t ihdr[10] = {};
  float rhdr[6] = {0, 0, 0, 0, 1, 1};
  std::int32_t index = 101, itrend = 0, nwin = 5, ifft = 1;
  float par[8] = {};
  float zmin = -5, zmax = -5;
  std::int32_t ier = 12345;
  std::vector<float> work;

  HostCall(const TopDownGrid& g) {
    ihdr[7] = g.nx;
    ihdr[8] = g.ny;
    rhdr[4] = g.dx;
    rhdr[5] = g.dy;
  }
  std::int32_t operator()(Library& lib) {
    auto* trs = lib.get<decltype(::TRS)>("TRS");
    const auto need = work_floats(index, nwin, ifft, ihdr[7], ihdr[8]);
    work.assign(static_cast<std::size_t>(std::max<std::int64_t>(need, 1)), 0.0f);
    trs(infile.data(), static_cast<int32_t>(infile.size()), ihdr, rhdr, outfile.data(),
        static_cast<int32_t>(outfile.size()), &index, &itrend, &nwin, &ifft, work.data(), &par[0], &par[1], &par[2],
        &par[3], &par[4], &par[5], &par[6], &par[7], &zmin, &zmax, &ier);
    return ier;
  }
};

TopDownGrid small_field() {
  return testing::sample(40, 30, 1.0f, [](double x, double y) { return std::sin(x / 5) + std::cos(y / 7); });
}

// Replaces the bytes-per-value and storage codes of a grid file's header.
void set_codes(const char* path, std::int32_t value_bytes, std::int32_t storage) {
  auto bytes = test::read_bytes(path);
  std::memcpy(bytes.data(), &value_bytes, 4);
  std::memcpy(bytes.data() + 4, &storage, 4);
  test::write_bytes(path, bytes.data(), bytes.size());
}

TEST(TrsEntry, StatusesOfBadRequests) {
  Library lib;
  ASSERT_NE(lib.handle, nullptr);
  struct Case {
    const char* name;
    void (*edit)(HostCall&);
    std::int32_t status;
    bool log_exists;
  };
  const Case cases[] = {
      {"DX zero", [](HostCall& c) { c.rhdr[4] = 0; }, -1001, false},
      {"DY negative", [](HostCall& c) { c.rhdr[5] = -1; }, -1001, false},
      {"DX NaN", [](HostCall& c) { c.rhdr[4] = std::nanf(""); }, -1001, false},
      {"window even", [](HostCall& c) { c.nwin = 4; }, -1002, false},
      {"window 2 is small before even", [](HostCall& c) { c.nwin = 2; }, -1003, false},
      {"slope window 7", [](HostCall& c) { c.index = 108; c.nwin = 7; }, -1005, false},
      {"slope window INT32_MIN", [](HostCall& c) { c.index = 108; c.nwin = std::numeric_limits<std::int32_t>::min(); }, -1005, false},
      {"index 99", [](HostCall& c) { c.index = 99; }, -2001, true},
      {"index 211", [](HostCall& c) { c.index = 211; }, -2001, true},
      {"zero order", [](HostCall& c) { c.index = 204; }, -2204, true},
      {"levels on files", [](HostCall& c) { c.index = 114; c.ifft = -1; c.par[2] = 1; }, -1, true},
      {"products on files", [](HostCall& c) { c.index = 205; c.ifft = -1; c.par[5] = 1; }, -1, true},
      {"level step zero", [](HostCall& c) { c.index = 114; c.par[6] = 5; }, -996, true},
      // Levels -2.5/100 up to 1e30/100 in steps of 8.74768/100: about 2.4e7 levels before the float32
      // level stops growing (the run took hours); more than 1000 levels are refused.
      {"millions of levels", [](HostCall& c) { c.index = 114; c.rhdr[4] = 100; c.par[2] = 8.74768f; c.par[5] = -2.5f; c.par[6] = 1e30f; }, -996, true},
      {"1001 levels", [](HostCall& c) { c.index = 114; c.par[2] = 1; c.par[6] = 1001; }, -996, true},
      {"missing input", [](HostCall& c) { c.infile = test::padded("nothere.grd", 256, true); }, -999, true},
      {"truncated input", [](HostCall& c) { c.ihdr[8] = 31; }, -999, true},
      // Only float32 grids are read: other codes in the header would be misread as float32 values.
      {"eight bytes per value", [](HostCall&) { set_codes("in.grd", 8, 2); }, -999, true},
      {"storage code 99", [](HostCall&) { set_codes("in.grd", 4, 99); }, -999, true},
      {"Euler on zero codes", [](HostCall& c) { c.index = 107; set_codes("in.grd", 0, 0); }, -999, true},
      {"blank output", [](HostCall& c) { c.outfile = std::string(256, ' '); }, -998, true},
      {"out of core below 65536 values", [](HostCall& c) { c.ifft = -1; }, -3003, true},
      {"no space-domain form", [](HostCall& c) { c.index = 150; c.ifft = 0; }, -3002, true},
      {"Euler step 0", [](HostCall& c) { c.index = 107; }, -1003, true},
      {"NaN level", [](HostCall& c) { c.par[6] = std::nanf(""); }, -996, true},
      {"extension beyond capacity", [](HostCall& c) { c.nwin = 70001; }, -996, true},
      {"slope window 4 passes its check, h = 1 is too small", [](HostCall& c) { c.index = 108; c.nwin = 4; c.par[5] = 1; }, -996, true},
      {"processing grid beyond 2^30 values", [](HostCall& c) { c.nwin = 20001; }, -996, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    test::ScopedWorkDir wd;
    testing::write_grid_file("in.grd", small_field());
    HostCall call(small_field());
    k.edit(call);
    EXPECT_EQ(call(lib), k.status);
    EXPECT_EQ(io::file_exists("trs.log"), k.log_exists);
    EXPECT_TRUE(wd.scratch_files().empty());
    EXPECT_EQ(call.zmin, -5.0f);  // no range reported
  }
}

TEST(TrsEntry, GridWithoutDataAndScratchFiles) {
  Library lib;
  test::ScopedWorkDir wd;
  TopDownGrid empty = small_field();
  empty.values.assign(empty.values.size(), kNull);
  testing::write_grid_file("in.grd", empty);
  for (std::int32_t index : {101, 112}) {
    HostCall call(empty);
    call.index = index;
    EXPECT_EQ(call(lib), -1);
    EXPECT_TRUE(wd.scratch_files().empty());
  }
  // A stale scratch file from an earlier run is removed too.
  test::write_bytes("~extfft.tmp", "x", 1);
  HostCall call(small_field());
  testing::write_grid_file("in.grd", small_field());
  EXPECT_EQ(call(lib), 0);
  EXPECT_TRUE(wd.scratch_files().empty());
}

TEST(TrsEntry, LogNamesAndRange) {
  Library lib;
  test::ScopedWorkDir wd;
  const TopDownGrid g = small_field();
  testing::write_grid_file("in.grd", g);
  HostCall call(g);
  call.outfile = test::padded("result.grd", 40, false);  // no NUL: the name ends at its first blank
  call.par[6] = 2.0f;
  ASSERT_EQ(call(lib), 0);
  ASSERT_TRUE(io::file_exists("result.grd"));
  const auto bytes = test::read_bytes("result.grd");
  ASSERT_EQ(bytes.size(), 512u + 4u * 40 * 30);
  EXPECT_EQ(call.zmin, test::load<float>(bytes, 160));
  EXPECT_EQ(call.zmax, test::load<float>(bytes, 164));
  EXPECT_LT(call.zmin, call.zmax);

  const auto log = test::read_bytes("trs.log");
  // 24-byte index line, 80-byte catalogue line, two extension lines (45, 38), range line (51).
  ASSERT_EQ(log.size(), 24u + 80u + 45u + 38u + 51u);
  EXPECT_EQ(std::string(log.begin(), log.begin() + 24), "Filter index :  101   \r\n");
  EXPECT_EQ(std::string(log.begin() + 24, log.begin() + 37), "continuation ");
  EXPECT_EQ(std::string(log.begin() + 187, log.begin() + 207), "Transformed range : ");
}

TEST(TrsEntry, IndexWithoutNameAndSlopeWindow) {
  Library lib;
  test::ScopedWorkDir wd;
  testing::write_grid_file("in.grd", small_field());
  HostCall call(small_field());
  call.index = 150;  // takes the settings of 201 without a name; passes through in the wavenumber domain
  call.par[1] = call.par[4] = 90;
  ASSERT_EQ(call(lib), 0);
  const auto log = test::read_bytes("trs.log");
  EXPECT_EQ(std::string(log.begin() + 24, log.begin() + 44), std::string(20, ' '));
  EXPECT_EQ(log[24 + 78], '\r');
}

TEST(TrsEntry, SpectralSlopeTablePlacesRowsFromG1AndG4AsGiven) {
  // The table's X = G1 + (Q + 0.5)·DX and Y = G4 − (R + 0.5)·DY for the window whose columns are
  // Q − h/2 + 1 .. Q + h/2 and rows R − h/2 + 1 .. R + h/2 of the presented grid (from the top),
  // with G1 = RHDR(1) and G4 = RHDR(4) as the host passes them; G2 and G3 play no part. A zero grid
  // with one spike at presented column 30, row 24 (1-based) gives lines for exactly the windows
  // holding it: Q and R from 22 to 37 and from 16 to 31 for h = 16 moved by one node.
  Library lib;
  test::ScopedWorkDir wd;
  TopDownGrid g = testing::sample(64, 64, 10.0f, [](double, double) { return 0.0; });
  g.at(29, 23) = 100;
  const double first_x = 1000, top_y = 2630;  // the first column's and the top row's coordinates
  struct Case {
    int row_order;
    float g1, g2, g3, g4;
    double x_low, y_high;  // the first line's position: Q = 22, R = 16
  };
  const Case cases[] = {
      // The grid's own coordinates: every row one node east and one node south of its window's centre.
      {-2, 1000, 1630, 2000, 2630, first_x + 22.5 * 10, top_y - 16.5 * 10},
      {1, 1000, -7, 5e6, 2630, first_x + 22.5 * 10, top_y - 16.5 * 10},
      // G1 one spacing west of the first column and G4 one spacing above the top row: the centres.
      {1, 990, 0, 0, 2640, first_x + 21.5 * 10, top_y - 15.5 * 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.row_order) + " " + std::to_string(c.g1));
    testing::write_grid_file("in.grd", g, c.row_order);
    HostCall call(g);
    call.index = 108;
    call.nwin = 33;
    call.ifft = 0;
    call.par[5] = 1;  // step
    call.rhdr[0] = c.g1;
    call.rhdr[1] = c.g2;
    call.rhdr[2] = c.g3;
    call.rhdr[3] = c.g4;
    ASSERT_EQ(call(lib), 0);
    const auto lines = test::file_lines("out.grd");
    ASSERT_EQ(lines.size(), 2u + 16u * 16u);
    EXPECT_DOUBLE_EQ(std::stod(lines[2].substr(0, 9)), c.x_low);
    EXPECT_DOUBLE_EQ(std::stod(lines[2].substr(10, 10)), c.y_high);
    const std::string& last = lines.back();  // Q = 37, R = 31
    EXPECT_DOUBLE_EQ(std::stod(last.substr(0, 9)), c.x_low + 15 * 10);
    EXPECT_DOUBLE_EQ(std::stod(last.substr(10, 10)), c.y_high - 15 * 10);
  }
  // With the compensated G1 and G4 the mean position is the spike's, at column 30 and row 24.
  double sx = 0, sy = 0;
  const auto lines = test::file_lines("out.grd");
  for (std::size_t k = 2; k < lines.size(); ++k) {
    sx += std::stod(lines[k].substr(0, 9));
    sy += std::stod(lines[k].substr(10, 10));
  }
  EXPECT_DOUBLE_EQ(sx / 256, first_x + 29 * 10);
  EXPECT_DOUBLE_EQ(sy / 256, top_y - 23 * 10);
}

TEST(FournEntry, ForwardThenInverse) {
  Library lib;
  auto* fourn = lib.get<decltype(::FOURN)>("FOURN");
  ASSERT_NE(fourn, nullptr);
  std::vector<float> data(2 * 16 * 8);
  for (std::size_t k = 0; k < data.size(); ++k) data[k] = static_cast<float>(k % 7) - 3;
  const std::vector<float> original = data;
  const std::int32_t ndim = 2, nn[2] = {16, 8}, forward = 1, inverse = -1;
  fourn(data.data(), &ndim, nn, &forward);
  EXPECT_EQ(data[0], [&] {  // the zero-wavenumber term is the plain sum of the real parts
    float s = 0;
    for (std::size_t k = 0; k < data.size(); k += 2) s += original[k];
    return s;
  }());
  fourn(data.data(), &ndim, nn, &inverse);
  for (std::size_t k = 0; k < data.size(); ++k) EXPECT_NEAR(data[k], 128 * original[k], 1e-3);  // float32 round trip
  fourn(nullptr, &ndim, nn, &forward);  // no crash
}

}  // namespace
}  // namespace devarev::transform
