// Grid header bytes, row orders, GEOOUT rules, header validation and the file layer.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "io/io.h"
#include "support/test_support.h"

namespace io = devarev::io;
using devarev::kNull;
using devarev::test::load;
using devarev::test::read_bytes;
using devarev::test::ScopedWorkDir;

namespace {

// A 3 x 2 grid, row 1 = {1, 2, 3}, row 2 = {4, 5, 6}.
const std::vector<float> kGrid = {1, 2, 3, 4, 5, 6};

TEST(Geoout, HeaderFieldsAndRowOrderOne) {
  ScopedWorkDir wd;
  auto r = io::GEOOUT(nullptr, "g.grd", 3, 2, kGrid, 10.0f, 20.0f, 0.5f, 0.25f, 0, 1, -99.0f);
  ASSERT_TRUE(r.written);
  auto b = read_bytes("g.grd");
  ASSERT_EQ(b.size(), 512u + 4 * 6);
  EXPECT_EQ(load<int32_t>(b, 0), 4);
  EXPECT_EQ(load<int32_t>(b, 4), 2);
  EXPECT_EQ(load<int32_t>(b, 8), 3);
  EXPECT_EQ(load<int32_t>(b, 12), 2);
  EXPECT_EQ(load<int32_t>(b, 16), 1);
  EXPECT_EQ(load<double>(b, 20), 0.5);
  EXPECT_EQ(load<double>(b, 28), 0.25);
  EXPECT_EQ(load<double>(b, 36), 10.0);
  EXPECT_EQ(load<double>(b, 44), 20.0);
  EXPECT_EQ(load<double>(b, 52), 0.0);
  EXPECT_EQ(load<double>(b, 60), 0.0);
  EXPECT_EQ(load<double>(b, 68), 1.0);
  for (int k = 76; k < 140; ++k) ASSERT_EQ(b[k], ' ') << k;
  for (int k = 140; k < 160; k += 4) EXPECT_EQ(load<int32_t>(b, k), 0);
  EXPECT_EQ(load<float>(b, 160), 1.0f);
  EXPECT_EQ(load<float>(b, 164), 6.0f);
  uint32_t null_bits = load<uint32_t>(b, 168);
  EXPECT_EQ(null_bits, 0xF49DC5AEu);
  EXPECT_EQ(load<float>(b, 172), kNull);
  EXPECT_EQ(load<double>(b, 176), static_cast<double>(kNull));
  EXPECT_EQ(load<int32_t>(b, 184), 0);
  for (int k = 188; k < 512; ++k) ASSERT_EQ(b[k], ' ') << k;
  for (int k = 0; k < 6; ++k) EXPECT_EQ(load<float>(b, 512 + 4 * k), kGrid[k]);
  EXPECT_EQ(r.zmin, 1.0f);
  EXPECT_EQ(r.zmax, 6.0f);
}

TEST(Geoout, RowOrderMinusTwoPutsLastRowFirst) {
  ScopedWorkDir wd;
  io::GEOOUT(nullptr, "g.grd", 3, 2, kGrid, 0, 0, 1, 1, 0, 0, -99.0f);
  auto b = read_bytes("g.grd");
  EXPECT_EQ(load<int32_t>(b, 16), -2);
  const float expected[] = {4, 5, 6, 1, 2, 3};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(load<float>(b, 512 + 4 * k), expected[k]);
  auto g = io::read_grid("g.grd");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->values, kGrid);  // read back in grid order
}

TEST(Geoout, NullsReplacedAndOutOfRange) {
  ScopedWorkDir wd;
  const std::vector<float> grid = {-5.0f, 2.0f, -5.0f, 7.0f};
  auto r = io::GEOOUT(nullptr, "g.grd", 2, 2, grid, 0, 0, 1, 1, 0, 1, -5.0f);
  auto b = read_bytes("g.grd");
  EXPECT_EQ(load<float>(b, 512), kNull);
  EXPECT_EQ(load<float>(b, 520), kNull);
  EXPECT_EQ(r.zmin, 2.0f);
  EXPECT_EQ(r.zmax, 7.0f);

  // Every node null: the range keeps its starting values, also in the header.
  const std::vector<float> empty(4, -5.0f);
  r = io::GEOOUT(nullptr, "e.grd", 2, 2, empty, 0, 0, 1, 1, 0, 1, -5.0f);
  b = read_bytes("e.grd");
  EXPECT_EQ(r.zmin, 1.0e7f);
  EXPECT_EQ(r.zmax, -1.0e7f);
  EXPECT_EQ(load<float>(b, 160), 1.0e7f);
  EXPECT_EQ(load<float>(b, 164), -1.0e7f);
  // Values beyond the starting range: ZMIN stays 1.0e7 when every value exceeds it.
  const std::vector<float> big = {2.0e7f, 3.0e7f};
  r = io::GEOOUT(nullptr, "b.grd", 2, 1, big, 0, 0, 1, 1, 0, 1, kNull);
  EXPECT_EQ(r.zmin, 1.0e7f);
  EXPECT_EQ(r.zmax, 3.0e7f);
}

TEST(Geoout, UndoesValueTransform) {
  ScopedWorkDir wd;
  const float ln10 = std::log(10.0f);
  const std::vector<float> signed_log = {1.0f + ln10, -(1.0f + ln10), 0.5f, -1.0f};
  io::GEOOUT(nullptr, "s.grd", 4, 1, signed_log, 0, 0, 1, 1, 3, 1, kNull);
  auto b = read_bytes("s.grd");
  // Single-precision E and powf: within a few float ulps of the exact inverse.
  EXPECT_NEAR(load<float>(b, 512), 10.0f, 4e-6f);
  EXPECT_NEAR(load<float>(b, 516), -10.0f, 4e-6f);
  EXPECT_EQ(load<float>(b, 520), 0.5f);
  EXPECT_EQ(load<float>(b, 524), -1.0f);
  const std::vector<float> natural_log = {std::log(5.0f)};
  io::GEOOUT(nullptr, "n.grd", 1, 1, natural_log, 0, 0, 1, 1, 2, 1, kNull);
  EXPECT_NEAR(load<float>(read_bytes("n.grd"), 512), 5.0f, 2e-6f);
  // Forward and inverse agree on the reader side.
  float v = 10.0f;
  ASSERT_TRUE(io::apply_transform(3, v));
  EXPECT_NEAR(io::undo_transform(3, v), 10.0f, 4e-6f);
  float nonpositive = 0.0f;
  EXPECT_FALSE(io::apply_transform(2, nonpositive));
}

TEST(Geoout, RowsFromWorkFile) {
  ScopedWorkDir wd;
  io::TempFile work("~work.tmp");
  ASSERT_TRUE(work.ok());
  ASSERT_TRUE(work.file().write(kGrid.data(), kGrid.size() * 4));
  auto r = io::GEOOUT(&work.file(), "w.grd", 3, 2, {}, 0, 0, 1, 1, 0, 1, kNull);
  EXPECT_TRUE(r.written);
  EXPECT_EQ(work.file().tell(), 24);  // left just after its last row
  auto g = io::read_grid("w.grd");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->values, kGrid);
  // A work file with fewer rows than NY is reported as not written.
  io::TempFile short_work("~short.tmp");
  short_work.file().write(kGrid.data(), 12);
  EXPECT_FALSE(io::GEOOUT(&short_work.file(), "s.grd", 3, 2, {}, 0, 0, 1, 1, 0, 1, kNull).written);
  // An output that cannot be created is reported too.
  EXPECT_FALSE(io::GEOOUT(nullptr, "no/such/dir/x.grd", 3, 2, kGrid, 0, 0, 1, 1, 0, 1, kNull).written);
}

// The in-memory road forms rows in blocks on threads and writes each block at once; the work-file road
// goes row by row. Both must give the same file and range, in both row orders, with the transform
// undone, nulls replaced and ties of the extremes (0 and -0) resolved alike, and for grids of several
// blocks (a block holds 2^18 values) with a short last one; the Grid result must hold the same values.
TEST(Geoout, BlocksOnThreadsGiveTheRowByRowFile) {
  ScopedWorkDir wd;
  struct Case {
    int32_t nx, ny, ztrans, roword;
  };
  for (const Case c : {Case{100, 6000, 0, 1}, Case{100, 6000, 3, 0}, Case{7, 5, 0, 0}, Case{300000, 2, 2, 1}}) {
    SCOPED_TRACE(std::to_string(c.nx) + " x " + std::to_string(c.ny) + " ztrans " + std::to_string(c.ztrans) +
                 " roword " + std::to_string(c.roword));
    const std::size_t count = static_cast<std::size_t>(c.nx) * static_cast<std::size_t>(c.ny);
    std::vector<float> grid(count);
    for (std::size_t q = 0; q < count; ++q) {
      const float v = std::sin(0.37f * static_cast<float>(q % 9973)) * 3.0f + 0.1f * static_cast<float>(q % 5);
      grid[q] = q % 11 == 0 ? -77.0f : (c.ztrans == 2 ? std::fabs(v) + 0.5f : v);
    }
    grid[count / 2] = 0.0f, grid[count / 3] = -0.0f;  // one of each sign where the range may end
    io::TempFile work("~rows.tmp");
    ASSERT_TRUE(work.file().write(grid.data(), count * 4));
    const io::GeooutResult rows = io::GEOOUT(&work.file(), "rows.grd", c.nx, c.ny, {}, 1, 2, 3, 4, c.ztrans, c.roword, -77.0f);
    ASSERT_TRUE(rows.written);
    const std::vector<unsigned char> expected = read_bytes("rows.grd");
    for (int32_t threads : {1, 3, 8}) {
      SCOPED_TRACE(threads);
      const io::GeooutResult blocks = io::GEOOUT(nullptr, "blocks.grd", c.nx, c.ny, grid, 1, 2, 3, 4, c.ztrans, c.roword,
                                                 -77.0f, threads);
      ASSERT_TRUE(blocks.written);
      EXPECT_TRUE(read_bytes("blocks.grd") == expected);
      EXPECT_EQ(std::memcmp(&blocks.zmin, &rows.zmin, 4), 0);
      EXPECT_EQ(std::memcmp(&blocks.zmax, &rows.zmax, 4), 0);
      io::Grid held;
      ASSERT_TRUE(io::GEOOUT(nullptr, held, c.nx, c.ny, grid, 1, 2, 3, 4, c.ztrans, c.roword, -77.0f, threads).written);
      const auto from_file = io::read_grid("rows.grd");
      ASSERT_TRUE(from_file);
      EXPECT_TRUE(std::memcmp(held.values.data(), from_file->values.data(), count * 4) == 0);
      EXPECT_EQ(std::memcmp(&held.header.zmin, &rows.zmin, 4), 0);
    }
  }
}

void write_raw_header(const std::string& name, int32_t nx, int32_t ny, std::size_t data_bytes, int32_t value_bytes = 4,
                      int32_t storage = 2) {
  io::GridHeader h;
  h.nx = nx;
  h.ny = ny;
  h.value_bytes = value_bytes;
  h.storage = storage;
  auto bytes = io::encode_header(h);
  std::vector<unsigned char> file(bytes.begin(), bytes.end());
  file.resize(file.size() + data_bytes, 0);
  devarev::test::write_bytes(name, file.data(), file.size());
}

TEST(ReadHeader, RejectsImpossibleSizesAndForeignCodes) {
  ScopedWorkDir wd;
  struct Case {
    const char* label;
    int32_t nx, ny;
    std::size_t data;
    io::GridError expected;
    int32_t value_bytes = 4, storage = 2;
  } cases[] = {
      {"valid", 3, 2, 24, io::GridError::none},
      {"longer file is fine", 3, 2, 100, io::GridError::none},
      {"truncated rows", 3, 2, 20, io::GridError::bad_size},
      {"zero columns", 0, 2, 24, io::GridError::bad_size},
      {"negative rows", 3, -2, 24, io::GridError::bad_size},
      {"product beyond the file", 2147483647, 2147483647, 24, io::GridError::bad_size},
      // Only float32 values (4 bytes, storage code 2) are read: other codes would be misread.
      {"eight bytes per value", 3, 2, 48, io::GridError::bad_codes, 8, 2},
      {"storage code 99", 3, 2, 24, io::GridError::bad_codes, 4, 99},
      {"zero codes", 3, 2, 24, io::GridError::bad_codes, 0, 0},
      {"codes exchanged", 3, 2, 24, io::GridError::bad_codes, 2, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    write_raw_header("h.grd", c.nx, c.ny, c.data, c.value_bytes, c.storage);
    io::GridError e = io::GridError::none;
    io::File f = io::File::open_read("h.grd");
    EXPECT_EQ(io::read_header(f, &e).has_value(), c.expected == io::GridError::none);
    EXPECT_EQ(e, c.expected);
  }
  devarev::test::write_bytes("short.grd", "abc", 3);
  io::GridError e;
  io::File f = io::File::open_read("short.grd");
  EXPECT_FALSE(io::read_header(f, &e));
  EXPECT_EQ(e, io::GridError::short_header);
  EXPECT_FALSE(io::read_grid("missing.grd", &e));
  EXPECT_EQ(e, io::GridError::cannot_open);
}

TEST(FileLayer, ShortReadsSeeksAndScratchFiles) {
  ScopedWorkDir wd;
  {
    io::File f = io::File::create("a.bin");
    ASSERT_TRUE(f.write("0123456789", 10));
    ASSERT_TRUE(f.seek(7));
    char buf[8] = {};
    EXPECT_EQ(f.read(buf, 8), 3u);  // short read at end of file
    EXPECT_EQ(std::string(buf, 3), "789");
    EXPECT_EQ(f.read_at(2, buf, 2), 2u);
    EXPECT_EQ(std::string(buf, 2), "23");
    EXPECT_EQ(f.size(), 10);
  }
  io::File missing = io::File::open_read("nope.bin");
  EXPECT_FALSE(missing.ok());
  char c;
  EXPECT_EQ(missing.read(&c, 1), 0u);
  EXPECT_FALSE(missing.write(&c, 1));

#ifndef _WIN32  // no symbolic links or POSIX modes on Windows
  // A scratch file never follows a planted link, and is removed on scope exit.
  devarev::test::write_bytes("target.txt", "keep", 4);
  ASSERT_EQ(symlink("target.txt", "~scratch.tmp"), 0);
  {
    io::TempFile t("~scratch.tmp");
    ASSERT_TRUE(t.ok());
    t.file().write("xyz", 3);
    struct stat st;
    ASSERT_EQ(lstat("~scratch.tmp", &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  EXPECT_FALSE(io::file_exists("~scratch.tmp"));
  EXPECT_EQ(read_bytes("target.txt").size(), 4u);
#endif
  // A stale regular file of the same name is replaced.
  devarev::test::write_bytes("~stale.tmp", "old data", 8);
  {
    io::TempFile t("~stale.tmp");
    ASSERT_TRUE(t.ok());
    EXPECT_EQ(t.file().size(), 0);
  }
  EXPECT_TRUE(wd.scratch_files().empty());
  EXPECT_TRUE(io::remove_file("never-existed"));
}

}  // namespace
