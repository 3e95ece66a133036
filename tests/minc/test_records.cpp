// Bin records of the binning pass and the tier assembly of block records into rows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "io/io.h"
#include "minc/job.h"
#include "support/test_support.h"

namespace devarev::minc {
namespace {

struct Bin {
  std::int32_t next, count;
  std::vector<float> points;
};

// Reads bin record r of a file written with P points per record.
Bin read_record(const std::string& path, int p, int r) {
  const auto bytes = test::read_bytes(path);
  const std::size_t off = static_cast<std::size_t>(r - 1) * (3 * p + 2) * 4;
  Bin b{test::load<std::int32_t>(bytes, off), test::load<std::int32_t>(bytes, off + 4), {}};
  for (int k = 0; k < 3 * b.count; ++k) b.points.push_back(test::load<float>(bytes, off + 8 + 4 * k));
  return b;
}

class Records : public ::testing::Test {
 protected:
  void SetUp() override {
    request.input_name = "pts.bin";
    request.znull = -99999.0f;
  }
  // A plan over a work grid with origin 0 (padded node (1, 1) at -2).
  void plan(int nxw, int nyw, int ov, int ns, int nt, int bc, int br, int p) {
    Plan& pl = job.plan;
    pl.nxw = nxw, pl.nyw = nyw, pl.ov = ov, pl.ns = ns, pl.nt = nt, pl.bc = bc, pl.br = br, pl.p = p;
    pl.sx = bc - ov;
    pl.sy = br - ov;
    pl.chunk_rows = static_cast<std::int32_t>((kWorkCapacity - pl.block_nodes()) / nxw);
    job.empty = request.znull;
    job.work.assign(kWorkCapacity, 0.0f);
    job.fill_counter.assign(kBlockTableCapacity, 0);
    job.current_record.assign(kBlockTableCapacity, 0);
    job.record.assign(kRecordCapacity, 0.0f);
  }
  test::ScopedWorkDir wd;
  MincRequest request;
  io::LogFile log = io::LogFile::create("minc.log");
  OverRelaxationState relaxation;
  Job job{request, log, &relaxation};
};

TEST_F(Records, FullRecordChainsAnOverflowRecord) {
  plan(50, 40, 1, 1, 1, 54, 44, 900);
  std::vector<std::vector<float>> pts;
  for (int k = 0; k < 901; ++k) pts.push_back({1.0f + (k % 40), 1.0f + (k / 40), static_cast<float>(k)});
  test::write_points("pts.bin", pts);
  io::TempFile bins("~mincir.tmp");
  ASSERT_EQ(SEQDAT(job, bins.file()), kOk);
  EXPECT_EQ(job.records_written, 2);
  const Bin head = read_record("~mincir.tmp", 900, 1), overflow = read_record("~mincir.tmp", 900, 2);
  EXPECT_EQ(head.next, 2);
  EXPECT_EQ(head.count, 900);
  EXPECT_EQ(overflow.next, 0);
  EXPECT_EQ(overflow.count, 1);
  // Padded positions: u = x - (0 - 2) + 1.
  EXPECT_EQ(head.points[0], 4.0f);
  EXPECT_EQ(head.points[1], 4.0f);
  EXPECT_EQ(overflow.points[2], 900.0f);
}

// Two sections of 60 columns, overlap 10 (steps of 50): a point whose fraction in section 2 is at most
// (10 - 0.1)/50 also goes to section 1; a point beyond the last step stays in the last section.
TEST_F(Records, CopiesIntoTheLeftNeighbour) {
  plan(106, 40, 10, 2, 1, 60, 44, 100);
  request.ztrans = 3;
  // u = x + 3: 55 (fraction 0.1, copied), 65 (0.3, not copied), 108 (beyond: section 2, fraction 1).
  test::write_points("pts.bin", {{52.0f, 5.0f, 0.5f}, {62.0f, 5.0f, 2.7182817f}, {105.0f, 5.0f, -1.0f}});
  io::TempFile bins("~mincir.tmp");
  ASSERT_EQ(SEQDAT(job, bins.file()), kOk);
  const Bin first = read_record("~mincir.tmp", 100, 1), second = read_record("~mincir.tmp", 100, 2);
  ASSERT_EQ(first.count, 1);
  EXPECT_EQ(first.points[0], 55.0f);
  ASSERT_EQ(second.count, 3);
  EXPECT_EQ(second.points[0], 55.0f);
  EXPECT_EQ(second.points[2], 0.5f);                      // signed log: |z| <= 1 unchanged
  EXPECT_NEAR(second.points[5], 2.0f, 1.0e-6f);           // 1 + ln e
  EXPECT_EQ(second.points[6], 108.0f);
  EXPECT_EQ(second.points[8], -1.0f);
}

// The regional surface takes a copied point once: two points of section 2 symmetric about a coarse
// node (one also copied into section 1) fix that node at their plain mean. Counted twice, the copy
// would pull the mean position off the node and the mean value towards it.
TEST_F(Records, RegionalSurfaceUsesCopiesOnce) {
  plan(106, 40, 10, 2, 1, 60, 44, 100);
  job.flags.assign(kBlockNodes, 0);
  job.coef.assign(kCoefficients, 0.0f);
  job.sums.assign(kDataSums, 0.0);
  // u = x + 3, v = y + 3: u 59.4 (fraction 0.188, copied) and 62.6 (0.252, not copied) map to coarse
  // columns 17.6 and 18.4, v 13 to coarse row 6.
  test::write_points("pts.bin", {{56.4f, 10.0f, 1.0f}, {59.6f, 10.0f, 3.0f}});
  io::TempFile bins("~mincir.tmp");
  ASSERT_EQ(SEQDAT(job, bins.file()), kOk);
  ASSERT_EQ(read_record("~mincir.tmp", 100, 1).count, 1);  // the copy in section 1
  ASSERT_EQ(REJONL(job, bins.file()), kOk);
  const Regional& rg = job.regional;
  EXPECT_EQ(rg.f, 4);
  EXPECT_EQ(rg.cx, 34);  // (50 + 60 - 1) / 4 + 7
  EXPECT_EQ(rg.cy, 17);  // (44 - 1) / 4 + 7
  EXPECT_NEAR(rg.grid[(6 - 1) * rg.cx + (18 - 1)], 2.0f, 1.0e-6f);
}

TEST_F(Records, NoValidPoint) {
  plan(50, 40, 1, 1, 1, 54, 44, 900);
  request.ztrans = 2;
  test::write_points("pts.bin", {{5.0f, 5.0f, 0.0f}, {6.0f, 6.0f, -99999.0f}, {-9.0f, 6.0f, 3.0f}});
  io::TempFile bins("~mincir.tmp");
  EXPECT_EQ(SEQDAT(job, bins.file()), kNoPoints);
}

// Two sections of 100 columns and overlap 10: the first gives columns 3 to 90 of its rows (88 values),
// the second the rest of each row from its column 1.
TEST_F(Records, AssemblyCutsTheBlocksOwnParts) {
  const int bc = 100, br = 20, nxw = 2 * 90 + 10 - 4, nyw = 16;
  plan(nxw, nyw, 10, 2, 1, bc, br, 100);
  io::TempFile blocks("~mincsb.tmp"), grid("~mincgr.tmp");
  for (int s = 1; s <= 2; ++s) {
    std::vector<float> values(bc * br);
    for (int r = 1; r <= br; ++r)
      for (int c = 1; c <= bc; ++c) values[(r - 1) * bc + (c - 1)] = s * 100000.0f + r * 1000.0f + c;
    ASSERT_TRUE(blocks.file().write_at((s - 1) * bc * br * 4, values.data(), values.size() * 4));
  }
  std::int32_t rows = 0;
  ASSERT_EQ(ASSEMB(job, 1, false, blocks.file(), grid.file(), nullptr, &rows), kOk);
  EXPECT_EQ(rows, nyw);  // one tier: all work rows, from block row 3 on
  const auto bytes = test::read_bytes("~mincgr.tmp");
  ASSERT_EQ(bytes.size(), static_cast<std::size_t>(nxw * nyw * 4));
  for (int j = 1; j <= nyw; ++j) {
    for (int i = 1; i <= nxw; ++i) {
      const float v = test::load<float>(bytes, ((j - 1) * nxw + (i - 1)) * 4);
      const float expected = i <= 88 ? 100000.0f + (j + 2) * 1000.0f + (i + 2) : 200000.0f + (j + 2) * 1000.0f + (i - 88);
      ASSERT_EQ(v, expected) << i << "," << j;
    }
  }
}

// Mask mode with H = 2: NYW + 4 records after the header, the first two and the last two zero; data
// flags become 1 and the seam column keeps a flag from either side.
TEST_F(Records, MaskRecords) {
  const int bc = 30, br = 12, nxw = 2 * 20 + 10 - 4, nyw = 8;
  plan(nxw, nyw, 10, 2, 1, bc, br, 100);
  job.plan.h = 2;
  job.plan.mask_chunk_rows = static_cast<std::int32_t>((kWorkCapacity - bc * br) / job.plan.mw());
  const int mw = job.plan.mw();
  io::TempFile blocks("~mincsb.tmp"), grid("~mincgr.tmp"), mask("~mincms.tmp");
  std::vector<std::int32_t> f1(bc * br, 0), f2(bc * br, 0);
  f1[(4 - 1) * bc + (5 - 1)] = 3;     // section 1, block (5, 4): work (3, 2)
  f1[(6 - 1) * bc + (21 - 1)] = -1;   // section 1, block column 21 = section 2 column 1: work (19, 4)
  f2[(7 - 1) * bc + (2 - 1)] = 2;     // section 2, block (2, 7): work (20, 5)
  ASSERT_TRUE(blocks.file().write_at(2 * bc * br * 4, f1.data(), f1.size() * 4));
  ASSERT_TRUE(blocks.file().write_at(3 * bc * br * 4, f2.data(), f2.size() * 4));
  std::int32_t counter = 0;
  ASSERT_TRUE(PADROW(job, 2, &counter, mask.file()));
  ASSERT_EQ(ASSEMB(job, 1, true, blocks.file(), grid.file(), &mask.file(), &counter), kOk);
  ASSERT_TRUE(PADROW(job, 2, &counter, mask.file()));
  EXPECT_EQ(counter, nyw + 4);
  std::vector<std::int32_t> row(mw);
  for (int k = 1; k <= nyw + 4; ++k) {
    SCOPED_TRACE(k);
    ASSERT_TRUE(ROWMSK(job, mask.file(), k, row));
    for (int i = 1; i <= mw; ++i) {
      const int wi = i - 2, wj = k - 2;  // work node
      const bool data = (wi == 3 && wj == 2) || (wi == 19 && wj == 4) || (wi == 20 && wj == 5);
      EXPECT_EQ(row[i - 1], data ? 1 : 0) << i;
    }
  }
}

}  // namespace
}  // namespace devarev::minc
