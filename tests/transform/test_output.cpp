// TRSOUT, HGRADS_GRID and the catalogue lines.
#include <gtest/gtest.h>

#include <cmath>

#include "fixtures.h"

namespace devarev::transform {
namespace {

using testing::TopDownGrid;

// A 3 × 2 input with one null, placed at offset (1, 1) of a 5 × 4 processed grid whose node (c, r)
// holds 10·r + c.
struct OutputFixture {
  TopDownGrid input{3, 2, 1, 1, {1, kNull, 3, 4, 5, 6}};
  OutputGeometry g{3, 2, 5, 4, 1, 1, 100.0f, 200.0f, 1.0f, 1.0f};
  io::TempFile source{"~grdml.tmp"};
  // The constructor writes in.grd into the current directory, so a test has to create its
  // ScopedWorkDir before the fixture.
  OutputFixture() {
    testing::write_grid_file("in.grd", input);
    std::vector<float> v(20);
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 5; ++c) v[r * 5 + c] = static_cast<float>(10 * r + c);
    // The 20 values go in row by row with no header, so node (c, r) sits at byte 4·(5·r + c).
    source.file().write_at(0, v.data(), v.size() * 4);
  }
  // The input is opened again on each call, so a test can rewrite in.grd or the scratch file
  // between building the fixture and running it.
  bool run(std::int32_t index, std::int32_t hflag, OutputMode mode, std::int32_t itrend, const Plane& plane,
           Range& range, io::LogFile* log = nullptr) {
    auto in = io::InputGrid::open("in.grd", 3, 2);
    if (mode == OutputMode::new_file)
      return TRSOUT("out.grd", *in, index, hflag, itrend, g, source.file(), plane, range, log);
    // Appended rows go to the end of an open file, as the levels of index 114 do.
    io::File out = io::file_exists("out.grd") ? io::File::open_read_write("out.grd") : io::File::create("out.grd");
    // The seek has to come first: a file opened for update is not positioned at its end here, and
    // without it a second call could overwrite the first rows. A failed seek returns false before
    // TRSOUT runs.
    return out.seek(out.size()) && TRSOUT(out, *in, index, hflag, mode, itrend, g, source.file(), plane, range, log);
  }
};

// The cut takes columns 1 to 3 and rows 1 to 2 of the processed grid, that is 11, 12, 13 and 21,
// 22, 23. With HFLAG = -1 the input's null at column 1, row 0 replaces the 12.
TEST(Trsout, CutsTheAreaRestoresNullsAndWritesTheHeader) {
  test::ScopedWorkDir wd;
  OutputFixture f;
  Range range;
  io::LogFile log = io::LogFile::create("trs.log");
  ASSERT_TRUE(f.run(101, -1, OutputMode::new_file, 0, {}, range, &log));
  const auto bytes = test::read_bytes("out.grd");
  // The header takes 512 bytes and the 3 × 2 float32 values take 24.
  ASSERT_EQ(bytes.size(), 512u + 24u);
  EXPECT_EQ(test::load<std::int32_t>(bytes, 16), -2);
  EXPECT_EQ(test::load<double>(bytes, 36), 100.0);
  EXPECT_EQ(test::load<double>(bytes, 44), 200.0);
  EXPECT_EQ(test::load<float>(bytes, 168), kNull);
  // The expected double is the widened float32 null, because a double written from the same
  // decimal could differ in its last bits.
  EXPECT_EQ(test::load<double>(bytes, 176), static_cast<double>(kNull));
  const TopDownGrid out = testing::read_output("out.grd");
  EXPECT_EQ(out.values, (std::vector<float>{11, kNull, 13, 21, 22, 23}));
  // The null takes no part in the range, so the limits are the smallest and largest real values,
  // both in the header and in the caller's Range.
  EXPECT_EQ(test::load<float>(bytes, 160), 11.0f);
  EXPECT_EQ(test::load<float>(bytes, 164), 23.0f);
  EXPECT_EQ(range.zmin, 11.0f);
  EXPECT_EQ(range.zmax, 23.0f);
  // The log is still open at this point, so the line must have reached the file without waiting
  // for the close.
  const auto text = test::read_bytes("trs.log");
  // "Transformed range : ", 14 characters of the minimum, three blanks, 12 characters of the maximum.
  EXPECT_EQ(std::string(text.begin(), text.end()),
            "Transformed range : " + std::string(7, ' ') + "11.0000" + std::string(3, ' ') + std::string(7, ' ') +
                "23.00\r\n");
}

TEST(Trsout, HoleFlagPlaneAndAppend) {
  test::ScopedWorkDir wd;
  OutputFixture f;
  Range range;
  // HFLAG >= 0: the hole takes the processed value.
  ASSERT_TRUE(f.run(112, 0, OutputMode::new_file, 1, {5, 0, 0}, range));
  // Index 112 never gets the plane.
  EXPECT_EQ(testing::read_output("out.grd").values, (std::vector<float>{11, 12, 13, 21, 22, 23}));

  OutputFixture g;
  // Columns and rows of the plane count from 0 at the first node of the cut area, not of the
  // processed grid: the third node gives 13 + 5 + 1·2 + 2·0 = 20 and the last 23 + 5 + 2 + 2 = 32.
  ASSERT_TRUE(g.run(101, -1, OutputMode::new_file, 1, {5, 1, 2}, range));
  // Plane 5 + 1·col + 2·row added to every non-null node.
  EXPECT_EQ(testing::read_output("out.grd").values, (std::vector<float>{16, kNull, 20, 28, 30, 32}));

  // Append mode on a missing file creates it without a header; a second call appends.
  io::remove_file("out.grd");
  OutputFixture a;
  ASSERT_TRUE(a.run(101, -1, OutputMode::append, 0, {}, range));
  OutputFixture b;
  ASSERT_TRUE(b.run(101, -1, OutputMode::append, 0, {}, range));
  const auto bytes = test::read_bytes("out.grd");
  // Two calls of 24 bytes each and no header, so the second block starts at byte 24 with the same
  // 11.
  ASSERT_EQ(bytes.size(), 48u);
  EXPECT_EQ(test::load<float>(bytes, 0), 11.0f);
  EXPECT_EQ(test::load<float>(bytes, 24), 11.0f);
}

TEST(Trsout, RangeOfFallingValuesAndOfAnEmptyGrid) {
  test::ScopedWorkDir wd;
  {
    OutputFixture f;
    std::vector<float> falling(20);
    // Every value is lower than the one before, so a scan that looked at the maximum only when the
    // minimum had not changed would never set it. The area runs from k = 6 (94) to k = 13 (87).
    for (int k = 0; k < 20; ++k) falling[k] = 100.0f - k;
    f.source.file().write_at(0, falling.data(), 80);
    Range range;
    ASSERT_TRUE(f.run(101, 0, OutputMode::new_file, 0, {}, range));
    EXPECT_EQ(range.zmax, 94.0f);  // node (2, 2) of the processed grid, the first one written
    EXPECT_EQ(range.zmin, 87.0f);
  }
  {
    OutputFixture f;
    // With HFLAG = -1 all six nodes stay null and nothing enters the range. The limits are then
    // 1e7 and -1e7, a minimum above the maximum, which callers can tell from a real range.
    f.input.values.assign(6, kNull);
    testing::write_grid_file("in.grd", f.input);
    Range range;
    ASSERT_TRUE(f.run(101, -1, OutputMode::new_file, 0, {}, range));
    EXPECT_EQ(range.zmin, 1.0e7f);
    EXPECT_EQ(range.zmax, -1.0e7f);
  }
}

TEST(HgradsGrid, PlaneGivesItsSlopeSquared) {
  test::ScopedWorkDir wd;
  const int nxe = 6, nye = 5;
  // Unequal spacings and slopes of opposite sign expose swapped axes or a missing division by the
  // spacing. The expected interior value is 3² + 1.5² = 11.25.
  const float dx = 2, dy = 0.5f, a = 3, b = -1.5f;
  io::TempFile file("~grdml.tmp");
  std::vector<float> v(nxe * nye);
  for (int r = 0; r < nye; ++r)
    for (int c = 0; c < nxe; ++c) v[r * nxe + c] = a * c * dx + b * r * dy;
  file.file().write_at(0, v.data(), v.size() * 4);
  // The result replaces the input in the same file, which is why the values are read back from it.
  HGRADS_GRID(nxe, nye, dx, dy, file.file());
  file.file().read_at(0, v.data(), v.size() * 4);
  for (int r = 0; r < nye; ++r)
    for (int c = 0; c < nxe; ++c) {
      const bool border = r == 0 || r == nye - 1 || c == 0 || c == nxe - 1;
      EXPECT_NEAR(v[r * nxe + c], border ? 0.0 : a * a + b * b, 1e-4) << r << "," << c;  // float32 differences
    }
  // Two rows: only the zero border rows.
  io::TempFile two("~grdml2.tmp");
  // The fill of 7 makes sure that the zeros read back were written by the call.
  std::vector<float> w(2 * nxe, 7.0f);
  two.file().write_at(0, w.data(), w.size() * 4);
  HGRADS_GRID(nxe, 2, dx, dy, two.file());
  two.file().read_at(0, w.data(), w.size() * 4);
  for (float x : w) EXPECT_EQ(x, 0.0f);
}

TEST(Catalogue, LinesAndSettings) {
  // The elements all differ, so a number printed in a line shows which one was used.
  std::array<float, 8> par = {1, 2, 3, 4, 5, 6, 7, 8};
  struct Case {
    std::int32_t index;
    std::string line;  // without CR LF, blank padded to 78
  };
  auto pad = [](std::string s) {
    // The 78 characters plus CR LF make the 80 bytes that a catalogue line takes in the log.
    s.resize(78, ' ');
    return s + "\r\n";
  };
  const std::string b(1, ' ');
  const Case cases[] = {
      {101, "continuation " + std::string(6, ' ') + "    7.0000"},
      {102, "vert gradient" + std::string(6, ' ') + "    2.0000" + "    0.5000" + "      6.00"},
      {103, "magnetic layer extraction" + std::string(4, ' ') + "    7.0000" + "    8.0000"},
      {108, "spectral slope" + std::string(5, ' ') + "9" + std::string(9, ' ') + "6"},
      {115, "strike filter" + std::string(16, ' ') + "    7.0000" + "    8.0000"},
      {201, "reduction to the pole" + std::string(8, ' ') + "    2.0000" + "    1.0000" + "    5.0000" + "    4.0000"},
      {150, std::string(29, ' ') + "    2.0000" + "    1.0000" + "    5.0000" + "    4.0000"},
      {204, "horizontal grad" + std::string(4, ' ') + "    7.0000" + "    6.0000" + "    3.0000"},
      {106, "total gradient"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    // A fresh vector for each case keeps settings of an earlier index from showing through, since
    // elements an index does not set are left alone.
    FilterVector fpar;
    EXPECT_EQ(CHECK_FILTER_PARAMETERS(c.index, 9, 2.0f, 0.5f, par, fpar, nullptr), 0);
    EXPECT_EQ(catalogue_line(c.index, 9, 2.0f, 0.5f, par, fpar), pad(c.line));
    EXPECT_EQ(fpar(0), 4.0f);
    EXPECT_EQ(fpar(6), static_cast<float>(c.index));
  }
  FilterVector fpar;
  CHECK_FILTER_PARAMETERS(101, 9, 2.0f, 0.5f, par, fpar, nullptr);
  // The level 7 divided by the spacing 2 gives 3.5.
  EXPECT_EQ(fpar(1), 3.5f);  // level in grid intervals
  par[6] = -30;
  par[7] = 1;
  CHECK_FILTER_PARAMETERS(115, 9, 2.0f, 0.5f, par, fpar, nullptr);
  // A strike has no sense of direction, so angles 180 degrees apart are equal: -30 becomes 150,
  // and 400 below becomes 40.
  EXPECT_EQ(fpar(1), 150.0f);
  EXPECT_EQ(fpar(2), 5.0f);
  EXPECT_EQ(fpar(3), 0.0f);
  par[6] = 400;
  CHECK_FILTER_PARAMETERS(115, 9, 2.0f, 0.5f, par, fpar, nullptr);
  EXPECT_EQ(fpar(1), 40.0f);

  // Elements an index does not set keep their values.
  fpar(4) = 77.0f;
  CHECK_FILTER_PARAMETERS(101, 9, 2.0f, 0.5f, par, fpar, nullptr);
  EXPECT_EQ(fpar(4), 77.0f);
}

TEST(Catalogue, Statuses) {
  test::ScopedWorkDir wd;
  // The order 0.001 is not exactly zero, yet the indices below must refuse it as a zero order.
  std::array<float, 8> par = {1, 2, 3, 4, 5, 0.001f, 7, 8};
  FilterVector fpar;
  {
    io::LogFile log = io::LogFile::create("trs.log");
    EXPECT_EQ(CHECK_FILTER_PARAMETERS(99, 9, 1, 1, par, fpar, &log), kUnknownIndex);
    // These are the nearest indices outside the catalogue that are tried, 210 being still known
    // below.
    EXPECT_EQ(CHECK_FILTER_PARAMETERS(211, 9, 1, 1, par, fpar, &log), kUnknownIndex);
  }
  // An unknown index leaves the log empty, unlike a zero order. The block above closes the log
  // before it is read.
  EXPECT_TRUE(test::read_bytes("trs.log").empty());
  for (std::int32_t index : {204, 205, 206, 208, 210}) {
    SCOPED_TRACE(index);
    {
      // The log has to start empty for each index, or the size would reach 160 at the second one.
      io::LogFile log = io::LogFile::create("trs.log");
      EXPECT_EQ(CHECK_FILTER_PARAMETERS(index, 9, 1, 1, par, fpar, &log), kZeroOrder);
    }
    EXPECT_EQ(test::read_bytes("trs.log").size(), 80u);  // the line is still written
  }
}

}  // namespace
}  // namespace devarev::transform
