// Point data file reader: record size, partial records, missing files, passes, block boundaries.
#include <gtest/gtest.h>

#include <vector>

#include "io/io.h"
#include "support/test_support.h"

namespace io = devarev::io;

namespace {

// Stops at the first empty record, which stands for the end of the data. Each record is copied out
// before next() is called again, so the result does not depend on the reader's buffer.
std::vector<std::vector<float>> read_all(io::PointReader& r) {
  std::vector<std::vector<float>> out;
  for (auto rec = r.next(); !rec.empty(); rec = r.next()) out.emplace_back(rec.begin(), rec.end());
  return out;
}

TEST(PointReader, RecordsPassesAndPartialTail) {
  devarev::test::ScopedWorkDir wd;
  // With NCH = 1 a record is x, y and one value, 12 bytes; of the 32 bytes written, the last 8
  // make no full record and must not be returned.
  std::vector<float> data = {1, 2, 3, 4, 5, 6, 7, 8};  // two records of NCH = 1 and two stray floats
  devarev::test::write_bytes("p.dat", data.data(), data.size() * 4);
  io::PointReader r("p.dat", 1);
  ASSERT_TRUE(r.opened());
  auto first = read_all(r);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0], (std::vector<float>{1, 2, 3}));
  EXPECT_EQ(first[1], (std::vector<float>{4, 5, 6}));
  // The reader is drained here, so without the rewind the second pass would be empty.
  r.rewind();
  EXPECT_EQ(read_all(r), first);

  io::PointReader missing("none.dat", 1);
  EXPECT_FALSE(missing.opened());
  EXPECT_TRUE(read_all(missing).empty());
  devarev::test::write_bytes("empty.dat", "", 0);
  io::PointReader empty("empty.dat", 2);
  EXPECT_TRUE(read_all(empty).empty());
}

TEST(PointReader, ManyRecordsAcrossBlocks) {
  devarev::test::ScopedWorkDir wd;
  const int n = 20011, nch = 3;  // records of 20 bytes do not divide the read block
  std::vector<float> data;
  for (int k = 0; k < n; ++k)
    for (int c = 0; c < 2 + nch; ++c) data.push_back(static_cast<float>(k * 10 + c));
  devarev::test::write_bytes("p.dat", data.data(), data.size() * 4);
  io::PointReader r("p.dat", nch);
  auto all = read_all(r);
  ASSERT_EQ(all.size(), static_cast<std::size_t>(n));
  // Checks the last channel of sampled records: k = 997 must give 9974. A slip at a block boundary
  // would shift the fields after it.
  for (int k = 0; k < n; k += 997) EXPECT_EQ(all[k][4], static_cast<float>(k * 10 + 4));
  EXPECT_EQ(all.back()[0], static_cast<float>((n - 1) * 10));
}

}  // namespace
