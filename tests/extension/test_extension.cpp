// Edge extension: margins, plane, holes, outline, logs and both row orders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "extension/extension.h"
#include "support/test_support.h"

namespace devarev::extension {
namespace {

// Writes a grid file from rows given top-down (largest y first), stored under row order `code`.
void write_grid_file(const std::string& path, int nx, int ny, const std::vector<float>& top_down, int code = -2) {
  io::GridHeader h;
  h.nx = nx;
  h.ny = ny;
  h.row_order = code;
  h.dx = h.dy = 1;
  const auto header = io::encode_header(h);
  std::vector<unsigned char> bytes(header.begin(), header.end());
  for (int s = 0; s < ny; ++s) {
    const int r = code == 1 ? ny - 1 - s : s;  // code 1 stores the bottom row first
    const auto* p = reinterpret_cast<const unsigned char*>(top_down.data() + static_cast<std::size_t>(r) * nx);
    bytes.insert(bytes.end(), p, p + 4 * nx);
  }
  test::write_bytes(path, bytes.data(), bytes.size());
}

std::vector<float> read_work(io::File& f, int nxe, int nye) {
  std::vector<float> v(static_cast<std::size_t>(nxe) * nye);
  EXPECT_EQ(f.read_at(0, v.data(), v.size() * 4), v.size() * 4);
  return v;
}

struct Extended {
  ExtensionResult result;
  std::vector<float> grid;
};

Extended extend(bool fill_holes, const std::vector<float>& data, int nx, int ny, ExtensionRequest q, int code = -2) {
  write_grid_file("in.grd", nx, ny, data, code);
  q.nx = nx;
  q.ny = ny;
  if (q.dx == 0) q.dx = q.dy = 1;
  auto input = InputGrid::open("in.grd", nx, ny);
  EXPECT_TRUE(input.has_value());
  io::TempFile work(kExtendedGridName);
  io::LogFile log = io::LogFile::create("trs.log");
  Extended r;
  r.result = fill_holes ? FILGRD(*input, q, work.file(), &log) : EXTGRD(*input, q, work.file(), &log);
  r.grid = read_work(work.file(), q.nxe, q.nye);
  return r;
}

ExtensionRequest margins(int nx, int ny, int pad, int extn, int ifft) {
  ExtensionRequest q;
  q.padx = q.pady = pad;
  q.nxe = nx + 2 * pad;
  q.nye = ny + 2 * pad;
  q.extn = extn;
  q.ifft = ifft;
  return q;
}

TEST(Extgrd, FullGridFillsOnlyTheMargin) {
  test::ScopedWorkDir wd;
  const int nx = 6, ny = 5, pad = 6;
  std::vector<float> data(nx * ny);
  for (int r = 0; r < ny; ++r)
    for (int c = 0; c < nx; ++c) data[r * nx + c] = static_cast<float>((c * 7 + r * 3) % 5) + 0.5f * c;
  for (int ifft : {2, 1}) {
    SCOPED_TRACE(ifft);
    const ExtensionRequest q = margins(nx, ny, pad, 3, ifft);
    const Extended out = extend(false, data, nx, ny, q);
    ASSERT_EQ(out.result.status, 0);
    const int nxe = q.nxe;
    for (float v : out.grid) EXPECT_GT(v, kNullThreshold);  // every node has a value
    for (int r = 0; r < ny; ++r)
      for (int c = 0; c < nx; ++c) {
        const float expected = data[r * nx + c] - plane_value(out.result.plane, c, r, 1, 1);
        EXPECT_EQ(out.grid[(pad + r) * nxe + pad + c], expected);  // data nodes: plane removed, never tapered
      }
    if (ifft == 1) {
      for (int i = 0; i < nxe; ++i) {
        EXPECT_EQ(out.grid[i], 0.0f);                             // first row
        EXPECT_EQ(out.grid[(q.nye - 1) * nxe + i], 0.0f);         // last row
      }
      for (int j = 0; j < q.nye; ++j) EXPECT_EQ(out.grid[j * nxe], 0.0f);
    } else {
      // Constant extension: the outermost column repeats the value two nodes inside the box edge.
      const int row = pad + 2;
      EXPECT_EQ(out.grid[row * nxe + 0], out.grid[row * nxe + 2]);
    }
  }
}

// Without a margin the constant extension must not overwrite the data in the outer two rows and columns.
TEST(Extgrd, NoMarginKeepsEveryDataNode) {
  test::ScopedWorkDir wd;
  const int nx = 7, ny = 6;
  std::vector<float> data(nx * ny);
  for (int k = 0; k < nx * ny; ++k) data[k] = static_cast<float>((k * 37) % 11);
  const Extended out = extend(false, data, nx, ny, margins(nx, ny, 0, 8, 0));
  for (int r = 0; r < ny; ++r)
    for (int c = 0; c < nx; ++c)
      EXPECT_EQ(out.grid[r * nx + c], data[r * nx + c] - plane_value(out.result.plane, c, r, 1, 1)) << r << "," << c;
}

TEST(Extgrd, PlaneComesFromTheEdgeOfTheData) {
  test::ScopedWorkDir wd;
  const int nx = 8, ny = 6;
  std::vector<float> data(nx * ny);
  for (int r = 0; r < ny; ++r)
    for (int c = 0; c < nx; ++c) {
      data[r * nx + c] = 2.0f + 0.5f * c - 0.25f * r;
      if (r > 0 && r < ny - 1 && c > 0 && c < nx - 1) data[r * nx + c] += 40.0f;  // interior bump
    }
  const Extended out = extend(false, data, nx, ny, margins(nx, ny, 4, 3, 2));
  // Exact plane through the outer rows and columns; float32 data and float64 sums.
  EXPECT_NEAR(out.result.plane.t0, 2.0, 1e-5);
  EXPECT_NEAR(out.result.plane.tx, 0.5, 1e-6);
  EXPECT_NEAR(out.result.plane.ty, -0.25, 1e-6);
}

TEST(Extgrd, DegeneratePlanes) {
  test::ScopedWorkDir wd;
  // One row of data: every edge point lies on that row, so the plane is their mean without slopes.
  const Extended row = extend(false, {1, 2, 3, 4, 10}, 5, 1, margins(5, 1, 3, 3, 2));
  EXPECT_EQ(row.result.plane.t0, 4.0f);
  EXPECT_EQ(row.result.plane.tx, 0.0f);
  EXPECT_EQ(row.result.plane.ty, 0.0f);
  // One column: no row has two data nodes, so there is no edge point; the data mean is used.
  const Extended column = extend(false, {1, 2, 6}, 1, 3, margins(1, 3, 3, 3, 2));
  EXPECT_EQ(column.result.plane.t0, 3.0f);
  EXPECT_EQ(column.result.plane.tx, 0.0f);
  // A single node.
  const Extended single = extend(false, {7}, 1, 1, margins(1, 1, 3, 3, 1));
  EXPECT_EQ(single.result.plane.t0, 7.0f);
  for (float v : single.grid) EXPECT_GT(v, kNullThreshold);
}

// 9 × 9 grid: zero outline (so the plane is exactly zero) and distinct interior values, one hole.
std::vector<float> holed_grid(int hole_r, int hole_c) {
  std::vector<float> d(81, 0.0f);
  for (int r = 1; r < 8; ++r)
    for (int c = 1; c < 8; ++c) d[r * 9 + c] = static_cast<float>(r * 10 + c);
  d[hole_r * 9 + hole_c] = kNull;
  return d;
}

TEST(Extgrd, SingleHoleTakesTheWeightedMean) {
  test::ScopedWorkDir wd;
  const std::vector<float> data = holed_grid(4, 4);
  const ExtensionRequest q = margins(9, 9, 3, 3, 2);
  const Extended out = extend(false, data, 9, 9, q);
  EXPECT_EQ(out.result.plane.t0, 0.0f);
  double sum = 0, sum_w = 0;
  for (int a = -2; a <= 2; ++a)
    for (int b = -2; b <= 2; ++b) {
      if (a == 0 && b == 0) continue;
      const double w = 1.0 / (1 + a * a + b * b);
      sum += w * data[(4 + a) * 9 + 4 + b];
      sum_w += w;
    }
  EXPECT_NEAR(out.grid[(3 + 4) * q.nxe + 3 + 4], sum / sum_w, 1e-4);  // float32 weighted sum
}

// Fill passes written directly from their rule, on a grid in memory (0-based, nulls = no data):
// a node without data whose 8 neighbours hold data takes the (weighted) mean over its neighbourhood,
// all decisions from the values before the pass, until a pass changes nothing.
std::vector<float> reference_fill(std::vector<float> g, int n, int radius, bool weighted, int first, int last,
                                  int max_passes) {
  auto data = [](float v) { return v > kNullThreshold; };
  for (int p = 0; p < max_passes; ++p) {
    std::vector<float> next = g;
    bool changed = false;
    for (int j = first; j <= last; ++j)
      for (int i = first; i <= last; ++i) {
        if (data(g[j * n + i])) continue;
        bool near = false;
        for (int a = -1; a <= 1; ++a)
          for (int b = -1; b <= 1; ++b) near = near || data(g[(j + a) * n + i + b]);
        if (!near) continue;
        double sum = 0, sum_w = 0;
        for (int a = -radius; a <= radius; ++a)
          for (int b = -radius; b <= radius; ++b) {
            const float z = g[(j + a) * n + i + b];
            if (!data(z)) continue;
            const double w = weighted ? 1.0 / (1 + a * a + b * b) : 1.0;
            sum += w * z;
            sum_w += w;
          }
        next[j * n + i] = static_cast<float>(sum / sum_w);
        changed = true;
      }
    g = next;
    if (!changed) break;
  }
  return g;
}

TEST(Extension, LargeHolesMatchTheFillRule) {
  test::ScopedWorkDir wd;
  const int n = 24;
  std::vector<float> data(n * n, 0.0f);  // zero outline: the plane is exactly zero
  for (int r = 1; r < n - 1; ++r)
    for (int c = 1; c < n - 1; ++c) data[r * n + c] = static_cast<float>((r * 7 + c * 3) % 10);
  for (int r = 5; r < 19; ++r)
    for (int c = 4; c < 20; ++c) data[r * n + c] = kNull;  // a 14 × 16 hole: several passes
  // EXTGRD without a margin: weighted 5 × 5 means inside rows and columns 3..n-2.
  const Extended weighted = extend(false, data, n, n, margins(n, n, 0, 3, 0));
  ASSERT_EQ(weighted.result.plane.t0, 0.0f);
  const std::vector<float> want = reference_fill(data, n, 2, true, 2, n - 3, 100);
  for (int k = 0; k < n * n; ++k) EXPECT_NEAR(weighted.grid[k], want[k], 1e-4) << k;  // float32 sums

  // FILGRD, HFLAG 0, EXTN 41: twenty passes of 8-neighbour means inside rows and columns 2..n-1.
  ExtensionRequest q = margins(n, n, 0, 41, 0);
  q.hflag = 0;
  const Extended plain = extend(true, data, n, n, q);
  const std::vector<float> want_plain = reference_fill(data, n, 1, false, 1, n - 2, 20);
  for (int k = 0; k < n * n; ++k) EXPECT_NEAR(plain.grid[k], want_plain[k], 1e-4) << k;  // float32 sums
}

TEST(Filgrd, HoleFlags) {
  test::ScopedWorkDir wd;
  // HFLAG 0: one pass (EXTN 3); a single hole takes the mean of its eight neighbours.
  {
    const std::vector<float> data = holed_grid(4, 4);
    ExtensionRequest q = margins(9, 9, 0, 3, 0);
    q.hflag = 0;
    const Extended out = extend(true, data, 9, 9, q);
    const double mean = (33 + 34 + 35 + 43 + 45 + 53 + 54 + 55) / 8.0;
    EXPECT_NEAR(out.grid[4 * 9 + 4], mean, 1e-5);
    EXPECT_EQ(out.grid[0], 0.0f);  // data unchanged
  }
  // A 3 × 3 hole: one pass fills its ring; the centre, with no data among its neighbours, stays empty.
  {
    std::vector<float> data = holed_grid(4, 4);
    for (int r = 3; r <= 5; ++r)
      for (int c = 3; c <= 5; ++c) data[r * 9 + c] = kNull;
    ExtensionRequest q = margins(9, 9, 0, 3, 0);
    q.hflag = 0;
    const Extended out = extend(true, data, 9, 9, q);
    EXPECT_EQ(out.grid[4 * 9 + 4], kNull);
    EXPECT_GT(out.grid[3 * 9 + 3], kNullThreshold);
    EXPECT_GT(out.grid[5 * 9 + 4], kNullThreshold);
  }
  // HFLAG 1: the hole inside the outline is filled, everything outside the outline is null.
  {
    std::vector<float> data(81, kNull);
    for (int r = 2; r <= 6; ++r)
      for (int c = 2; c <= 6; ++c) data[r * 9 + c] = 1.0f + r;
    data[4 * 9 + 4] = kNull;
    ExtensionRequest q = margins(9, 9, 0, 3, 0);
    q.hflag = 1;
    const Extended out = extend(true, data, 9, 9, q);
    EXPECT_NEAR(out.grid[4 * 9 + 4], 5.0, 1e-6);  // mean of rows 3, 4, 5 values 4, 5, 6
    for (int r = 0; r < 9; ++r)
      for (int c = 0; c < 9; ++c) {
        const bool inside = r >= 2 && r <= 6 && c >= 2 && c <= 6;
        if (!inside) {
          EXPECT_EQ(out.grid[r * 9 + c], kNull) << r << "," << c;
        }
      }
  }
  // HFLAG -1: a border of the average; interior data kept where the ramp is 1.
  {
    const std::vector<float> data = holed_grid(4, 4);
    ExtensionRequest q = margins(9, 9, 0, 3, 0);
    q.hflag = -1;
    const Extended out = extend(true, data, 9, 9, q);
    for (int i = 0; i < 9; ++i) {
      EXPECT_EQ(out.grid[i], out.result.average);
      EXPECT_EQ(out.grid[i * 9 + 8], out.result.average);
    }
    EXPECT_EQ(out.grid[3 * 9 + 3], 33.0f);
    EXPECT_GT(out.grid[4 * 9 + 4], kNullThreshold);
  }
}

TEST(Extension, NoDataAndLogLines) {
  test::ScopedWorkDir wd;
  const Extended empty = extend(false, std::vector<float>(12, kNull), 4, 3, margins(4, 3, 3, 3, 1));
  EXPECT_EQ(empty.result.status, kNoData);
  for (float v : empty.grid) EXPECT_EQ(v, kNull);
  const auto log = test::read_bytes("trs.log");
  const std::string text(log.begin(), log.end());
  // Range at columns 20 and 32 (width 12), count at column 16, average at column 25.
  const std::string b8(8, ' '), b6(6, ' '), b5(5, ' '), b14(14, ' ');
  EXPECT_EQ(text, "Grid data range :" + b8 + "0.0000" + b6 + "0.0000\r\n" + "Grid average : 0" + b14 + "0.0000\r\n");

  const Extended some = extend(false, {1, 2, 3, 4, 10}, 5, 1, margins(5, 1, 3, 3, 2));
  const auto log2 = test::read_bytes("trs.log");
  EXPECT_EQ(std::string(log2.begin(), log2.end()),
            "Grid data range :" + b8 + "1.0000" + b5 + "10.0000\r\n" + "Grid average : 5" + b14 + "4.0000\r\n");
  EXPECT_EQ(some.result.count, 5);
}

TEST(Extension, RowOrderCodesGiveTheSameGridAndNanIsNull) {
  test::ScopedWorkDir wd;
  std::vector<float> data(7 * 5);
  for (std::size_t k = 0; k < data.size(); ++k) data[k] = std::sin(0.7f * k) * 10.0f + k;
  data[12] = kNull;
  const ExtensionRequest q = margins(7, 5, 4, 3, 1);
  const Extended top_down = extend(false, data, 7, 5, q, -2);
  const Extended bottom_up = extend(false, data, 7, 5, q, 1);
  EXPECT_EQ(top_down.grid, bottom_up.grid);

  std::vector<float> with_nan = data;
  with_nan[12] = std::nanf("");
  const Extended nan = extend(false, with_nan, 7, 5, q, -2);
  EXPECT_EQ(nan.grid, top_down.grid);
}

TEST(Extension, InputGridRejectsMissingAndShortFiles) {
  test::ScopedWorkDir wd;
  InputGrid::Error e;
  EXPECT_FALSE(InputGrid::open("missing.grd", 4, 4, &e));
  EXPECT_EQ(e, InputGrid::Error::cannot_open);
  write_grid_file("small.grd", 4, 3, std::vector<float>(12, 1.0f));
  EXPECT_FALSE(InputGrid::open("small.grd", 4, 4, &e));  // header promises more rows than stored
  EXPECT_EQ(e, InputGrid::Error::short_file);
  EXPECT_TRUE(InputGrid::open("small.grd", 4, 3, &e));
}

// A grid in memory reads as its file reads (top-down), unusable nodes as nulls, finite nulls kept;
// a grid of another size than asked is refused.
TEST(Extension, InputGridInMemoryReadsAsItsFile) {
  test::ScopedWorkDir wd;
  std::vector<float> top_down(5 * 4);
  for (std::size_t k = 0; k < top_down.size(); ++k) top_down[k] = 0.5f * static_cast<float>(k) - 3.0f;
  top_down[2] = std::nanf("");
  top_down[7] = INFINITY;
  top_down[11] = 2.0e20f;
  top_down[13] = -5.0e30f;
  write_grid_file("g.grd", 5, 4, top_down, 1);
  std::optional<io::Grid> grid = io::read_grid("g.grd");
  ASSERT_TRUE(grid);
  auto file = InputGrid::open("g.grd", 5, 4);
  auto memory = InputGrid::in_memory(*grid, 5, 4);
  ASSERT_TRUE(file && memory);
  std::vector<float> a(5), b(5);
  for (int r = 1; r <= 4; ++r) {
    ASSERT_TRUE(file->read_row(r, a));
    ASSERT_TRUE(memory->read_row(r, b));
    EXPECT_EQ(a, b) << r;
  }
  ASSERT_TRUE(memory->read_row(1, b));
  EXPECT_EQ(b[0], top_down[0]);
  EXPECT_EQ(b[2], kNull);
  ASSERT_TRUE(memory->read_row(2, b));
  EXPECT_EQ(b[2], kNull);  // infinity
  ASSERT_TRUE(memory->read_row(3, b));
  EXPECT_EQ(b[1], kNull);  // beyond the largest usable magnitude
  EXPECT_EQ(b[3], -5.0e30f);
  EXPECT_FALSE(memory->read_row(5, b));  // no such row

  InputGrid::Error e;
  EXPECT_FALSE(InputGrid::in_memory(*grid, 4, 5, &e));
  EXPECT_EQ(e, InputGrid::Error::short_file);
  grid->values.pop_back();
  EXPECT_FALSE(InputGrid::in_memory(*grid, 5, 4, &e));
}

// The block cache of a work grid on a file: rows written in any order, over block boundaries, mixed
// with whole-band transfers, read back as written, and on the file after flush(); a row the file
// does not hold reads as missing.
TEST(WorkGrid, CachedRowsAndBandsStayCoherentWithTheFile) {
  test::ScopedWorkDir wd;
  const std::int64_t nxe = 1000, nye = 2500;  // 4 MB blocks of 1048 rows: three blocks
  auto value = [](std::int64_t r, std::int64_t c, int pass) { return static_cast<float>(r * 10007 + c * 3 + pass); };
  io::TempFile file("~work.tmp");
  std::vector<float> expected(static_cast<std::size_t>(nxe * nye));
  std::vector<float> row(static_cast<std::size_t>(nxe));
  {
    WorkGrid grid(file.file(), nxe, nye);
    EXPECT_FALSE(grid.read(5, row));  // nothing on the file yet
    // Rows from the bottom up, then a band across the first block boundary over them, then single
    // rows again inside that band (the cache must not keep the rows the band replaced).
    for (std::int64_t r = nye; r >= 1; --r) {
      for (std::int64_t c = 0; c < nxe; ++c) row[c] = value(r, c, 0);
      ASSERT_TRUE(grid.write(r, row));
    }
    std::vector<float> band(static_cast<std::size_t>(100 * nxe));
    for (std::int64_t k = 0; k < 100 * nxe; ++k) band[k] = value(1000 + k / nxe, k % nxe, 1);
    ASSERT_TRUE(grid.read(1030, row));  // the block of row 1030 is cached
    ASSERT_TRUE(grid.write_rows(1000, 100, band.data()));
    ASSERT_TRUE(grid.read(1030, row));
    EXPECT_EQ(row[7], value(1030, 7, 1));
    for (std::int64_t c = 0; c < nxe; ++c) row[c] = value(1050, c, 2);
    ASSERT_TRUE(grid.write(1050, row));
    // A band read sees the changed row that is still only in the cache.
    ASSERT_TRUE(grid.read_rows(1049, 3, band.data()));
    EXPECT_EQ(band[static_cast<std::size_t>(nxe + 9)], value(1050, 9, 2));
    EXPECT_EQ(band[static_cast<std::size_t>(2 * nxe + 9)], value(1051, 9, 1));
    EXPECT_FALSE(grid.read_rows(2400, 200, band.data()));  // beyond the last row
    EXPECT_FALSE(grid.read(nye + 1, row));
    for (std::int64_t r = 1; r <= nye; ++r)
      for (std::int64_t c = 0; c < nxe; ++c)
        expected[static_cast<std::size_t>((r - 1) * nxe + c)] =
            value(r, c, r == 1050 ? 2 : (r >= 1000 && r < 1100 ? 1 : 0));
    ASSERT_TRUE(grid.read(2500, row));
    EXPECT_EQ(row[999], expected[expected.size() - 1]);
    EXPECT_TRUE(grid.flush());
    EXPECT_FALSE(grid.failed());
  }
  EXPECT_EQ(read_work(file.file(), static_cast<int>(nxe), static_cast<int>(nye)), expected);
}

// A write that the file refuses (a handle open for reading only) is reported by flush() and failed().
TEST(WorkGrid, FailedWriteBackIsReported) {
  test::ScopedWorkDir wd;
  { io::File f = io::File::create("ro.tmp"); }
  io::File f = io::File::open_read("ro.tmp");
  WorkGrid grid(f, 4, 3);
  const std::vector<float> row(4, 1.0f);
  grid.write(2, row);
  EXPECT_FALSE(grid.flush());
  EXPECT_TRUE(grid.failed());
}

// A grid and a work grid in memory: the passes on any number of threads give the work grid, range,
// count, average and plane of the serial road on a work file bit for bit, with rows without data,
// nulls, NaN and a range whose minimum is zero met first as -0 and then as +0 (the serial scan keeps
// the first); for the taper of the wavenumber road, the wide margins of the space road (the fill box
// growing over several passes) and the hole filling.
TEST(Extension, ThreadsInMemoryGiveTheSerialBits) {
  test::ScopedWorkDir wd;
  const int nx = 37, ny = 29;
  io::Grid g;
  g.header.nx = nx;
  g.header.ny = ny;
  g.header.dx = g.header.dy = 1;
  g.header.row_order = -2;
  g.values.resize(static_cast<std::size_t>(nx) * ny);
  for (int r = 0; r < ny; ++r)
    for (int c = 0; c < nx; ++c) {
      const double x = c - 15.0, y = r - 11.0;
      g.values[static_cast<std::size_t>(r) * nx + c] = static_cast<float>(3.0 + std::sin(0.3 * x) * std::cos(0.2 * y) + 0.01 * x);
    }
  auto set = [&](int c, int r, float v) { g.values[static_cast<std::size_t>(r) * nx + c] = v; };
  for (int c = 0; c < nx; ++c) set(c, 6, kNull);  // a row without data
  for (int r = 12; r < 19; ++r)
    for (int c = 9; c < 20; ++c) set(c, r, kNull);  // a hole
  set(30, 2, std::nanf(""));
  set(3, 27, -0.0f);  // rows are presented top-down: this one is met first
  set(5, 1, 0.0f);
  set(0, 0, -1.0e31f);
  for (float& v : g.values)
    if (v > 0.0f && v < 2.5f) v = 2.5f;  // 0 the smallest value
  struct Case {
    bool fill;
    ExtensionRequest base;
  };
  for (const Case& c : {Case{false, margins(nx, ny, 6, 5, 1)}, Case{false, margins(nx, ny, 12, 7, 0)},
                        Case{true, margins(nx, ny, 0, 5, 0)}}) {
    const bool fill = c.fill;
    std::vector<float> serial_grid;
    ExtensionResult serial;
    for (const std::int32_t threads : {0, 1, 2, 3, 8}) {  // 0: the serial road on a work file
      ExtensionRequest q = c.base;
      q.nx = nx;
      q.ny = ny;
      q.dx = q.dy = 1;
      q.threads = std::max(threads, 1);
      auto input = InputGrid::in_memory(g, nx, ny);
      ASSERT_TRUE(input);
      std::vector<float> values(static_cast<std::size_t>(q.nxe) * q.nye, 7.0f);
      ExtensionResult r;
      if (threads == 0) {
        io::File file = io::File::create("work.tmp");
        {
          WorkGrid work(file, q.nxe, q.nye);
          r = fill ? FILGRD(*input, q, work, nullptr) : EXTGRD(*input, q, work, nullptr);
        }
        ASSERT_EQ(file.read_at(0, values.data(), values.size() * 4), values.size() * 4);
      } else {
        WorkGrid work(values, q.nxe, q.nye);
        r = fill ? FILGRD(*input, q, work, nullptr) : EXTGRD(*input, q, work, nullptr);
      }
      ASSERT_EQ(r.status, 0);
      if (threads == 0) {
        serial_grid = values;
        serial = r;
        EXPECT_TRUE(r.data_min == 0.0f && std::signbit(r.data_min)) << r.data_min;
        continue;
      }
      SCOPED_TRACE(testing::Message() << (fill ? "FILGRD" : "EXTGRD") << " pad " << q.padx << ", threads " << threads);
      EXPECT_EQ(std::memcmp(values.data(), serial_grid.data(), values.size() * 4), 0);
      EXPECT_EQ(r.count, serial.count);
      EXPECT_EQ(std::memcmp(&r.average, &serial.average, 4), 0);
      EXPECT_EQ(std::memcmp(&r.data_min, &serial.data_min, 4), 0);
      EXPECT_EQ(std::memcmp(&r.data_max, &serial.data_max, 4), 0);
      EXPECT_EQ(std::memcmp(&r.plane, &serial.plane, sizeof(Plane)), 0);
    }
  }
}

}  // namespace
}  // namespace devarev::extension
