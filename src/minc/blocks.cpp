// The block loop: start surface from the regional grid, data, strips from solved neighbours, hole
// filling, the iteration, the block record on "~mincsb.tmp" and one log line per block.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "minc/job.h"

namespace devarev::minc {

namespace {

// The file holds one tier at a time: records 1 to ns are the solutions, ns + 1 to 2·ns the data
// flags, and the next tier overwrites them.
std::int64_t block_offset(const Plan& pl, std::int32_t record) { return (record - 1) * pl.block_nodes() * 4; }

// Writes n words at the start of block record r.
bool WRBLK(const Plan& pl, io::File& blocks, std::int32_t record, const void* values) {
  return blocks.write_at(block_offset(pl, record), values, static_cast<std::size_t>(pl.block_nodes()) * 4);
}

bool read_block(const Plan& pl, io::File& blocks, std::int32_t record, float* values) {
  const std::size_t n = static_cast<std::size_t>(pl.block_nodes()) * 4;
  return blocks.read_at(block_offset(pl, record), values, n) == n;
}

// Start surface of the block at padded offset (xoff, yoff) by cubic patches of the regional grid.
std::int32_t ZGINT(Job& job, float xoff, float yoff, std::span<float> z) {
  const Plan& pl = job.plan;
  const Regional& rg = job.regional;
  const std::int32_t f = rg.f, o = rg.o;
  // First and last node of the block, counted from 1 in the padded frame: offset 50 with 55
  // columns gives 51 to 105. The 0.001 keeps an offset just under a whole number from losing a
  // node.
  const std::int32_t ia = static_cast<std::int32_t>(std::trunc(xoff + 0.001f)) + 1;
  const std::int32_t ib = static_cast<std::int32_t>(std::trunc(xoff + 0.001f)) + pl.bc;
  const std::int32_t ja = static_cast<std::int32_t>(std::trunc(yoff + 0.001f)) + 1;
  const std::int32_t jb = static_cast<std::int32_t>(std::trunc(yoff + 0.001f)) + pl.br;
  // Coarse cells holding those nodes. With f = 4 and o = -7, node 51 falls in cell 58/4 + 1 = 15,
  // whose left node is 49, and node 105 in cell 29.
  const std::int32_t ca = (ia - o) / f + 1, cb = (ib - o) / f + 1;
  const std::int32_t ra = (ja - o) / f + 1, rb = (jb - o) / f + 1;
  // A cubic patch needs a coarse node before its cell and one after it, so the outermost cells
  // cannot be used.
  if (ca < 2 || cb > rg.cx - 2) return kCoarseX;
  if (ra < 2 || rb > rg.cy - 2) return kCoarseY;
  const std::int64_t fw = static_cast<std::int64_t>(cb - ca + 1) * f + 1;
  const std::int64_t fh = static_cast<std::int64_t>(rb - ra + 1) * f + 1;
  // The fine grid borrows job.coef, so its size is checked before the span is made.
  if (fw * fh > kCoefficients) return kFineTooLarge;
  std::span<float> t(job.coef.data(), static_cast<std::size_t>(fw * fh));  // the temporary fine grid
  std::fill(t.begin(), t.end(), job.empty);
  std::vector<float> patch(static_cast<std::size_t>(f + 1) * (f + 1));
  for (std::int32_t cj = ra; cj <= rb; ++cj) {
    for (std::int32_t ci = ca; ci <= cb; ++ci) {
      // Adjoining patches share their edge nodes, so f nodes per side suffice except in the last
      // column and row, which need the closing node: cells 15 to 29 give 15·4 + 1 = 61.
      const int m = (ci == cb || cj == rb) ? f + 1 : f;
      CELL3(m, f, ci, cj, rg.cx, rg.grid, patch);
      const std::int32_t status = INSERT((ci - ca) * f + 1, (cj - ra) * f + 1, patch, m, t,
                                         static_cast<int>(fw), static_cast<int>(fh));
      if (status != kOk) return status;
    }
  }
  if (pl.block_nodes() > kBlockNodes) return kFineTooLarge;
  std::fill(z.begin(), z.end(), job.empty);
  // Position of the block's first node within the fine grid, from 1: node 51 in a grid starting at
  // 49 gives 3.
  const std::int32_t ox = ia - ((ca - 1) * f + o) + 1, oy = ja - ((ra - 1) * f + o) + 1;
  if (ox < 1 || oy < 1) return kBlockBeforeFine;
  if (ox + pl.bc - 1 > fw || oy + pl.br - 1 > fh) return kBlockBeyondFine;
  for (std::int32_t j = 1; j <= pl.br; ++j)
    std::copy_n(t.begin() + (oy + j - 2) * fw + (ox - 1), pl.bc, z.begin() + static_cast<std::ptrdiff_t>(j - 1) * pl.bc);
  return kOk;
}

// Imposes the strips of the solved neighbours: columns (rows) 1 and 2 fixed, 3 as start values.
void CONTIN(Job& job, int s, int t, std::span<float> z) {
  const Plan& pl = job.plan;
  const std::ptrdiff_t bc = pl.bc;
  if (s != 1) {
    for (std::int32_t r = 0; r < pl.br; ++r) {
      // The third column gets a value but keeps its own flag, so it can still change in the
      // iteration.
      for (int c = 0; c < 3; ++c) z[r * bc + c] = job.left_strip[3 * r + c];
      job.flags[r * bc] = -1;
      job.flags[r * bc + 1] = -1;
    }
  }
  // Applied after the left strip, so the corner nodes shared by both take the values of the tier
  // below.
  if (t != 1) {
    std::copy_n(job.bottom_strip.begin(), 3 * bc, z.begin());
    std::fill_n(job.flags.begin(), 2 * bc, -1);
  }
}

// One block: start surface, data, strips, holes, iteration; the solution becomes record s.
std::int32_t ICONTL(Job& job, int s, int t, io::File& bins, io::File& blocks) {
  const Plan& pl = job.plan;
  const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(pl.block_nodes(), kBlockNodes));
  // The block is solved in place in job.work, where PCONTL picks up the solution after the return.
  std::span<float> z(job.work.data(), n);
  std::fill_n(job.flags.begin(), n, 0);
  const float xoff = static_cast<float>((s - 1) * pl.sx), yoff = static_cast<float>((t - 1) * pl.sy);
  // Must come before coef is cleared below, because ZGINT leaves its temporary fine grid there.
  std::int32_t status = ZGINT(job, xoff, yoff, z);
  if (status != kOk) return status;
  const float empty_weight = 0.0f;  // weighted mode: no data is a weight sum of 0
  std::fill_n(job.coef.begin(), 6 * n, empty_weight);
  std::fill_n(job.sums.begin(), 4 * n, 0.0);

  bool any = false;
  std::int32_t record = (t - 1) * pl.ns + s;
  // An out-of-range number or a failed read simply ends the walk here; REJONL has already walked
  // the chains and returned an error for such cases.
  for (std::int32_t steps = 0; record >= 1 && record <= job.records_written && steps < job.records_written; ++steps) {
    std::int32_t next = 0, count = 0;
    if (!read_bin(job, bins, record, &next, &count)) break;
    count = std::clamp(count, 0, pl.p);
    if (count > 0) {
      // The points carry frame positions, so the block's offset is passed along to place them on
      // its own nodes.
      ASSIGN(kBlockWeight, xoff, yoff, pl.bc, pl.br, job.coef, job.sums,
             std::span<const float>(job.record.data(), 3 * static_cast<std::size_t>(count)));
      any = true;
    }
    if (next == 0) break;
    record = next;
  }
  std::span<std::int32_t> f(job.flags.data(), n);
  std::span<float> d(job.coef.data(), 6 * n);
  if (any) BWTS(false, kBlockWeight, empty_weight, pl.bc, pl.br, z, f, d, job.sums);
  // Written before CONTIN marks the strips with -1: the mask assembly takes any nonzero flag as
  // data, and would count the strips as covered.
  if (pl.h > 0 && !WRBLK(pl, blocks, pl.ns + s, f.data())) return kFileFailure;  // data flags for the mask
  // Comes after the data so that the neighbours' values win in the shared columns and rows, which
  // keeps adjacent blocks continuous.
  CONTIN(job, s, t, z);
  status = GRIDR(pl.bc, pl.br, z, job.empty);
  if (status != kOk) return status;
  const CurvmnResult r = CURVMN(z, f, d, pl.bc, pl.br, kTolerance, job.maxit, *job.relaxation);
  if (!WRBLK(pl, blocks, s, z.data())) return kFileFailure;
  // 41 columns plus CR LF; the last field fills columns 38 to 41 exactly.
  io::LogLine line(43);
  line.put(2, io::real_field(static_cast<float>(t), 4, 0))
      .put(8, io::real_field(static_cast<float>(s), 4, 0))
      .put(13, io::real_field(r.err0, 10, 4))
      .put(24, io::real_field(r.err1, 10, 4))
      .put(38, io::real_field(static_cast<float>(r.nit), 4, 0));
  job.log.write(line);
  return kOk;
}

}  // namespace

// Solves the blocks left to right, tier after tier, because each takes strips from its left and
// lower neighbours. The bins and the regional grid must be ready. Any failure stops the job with
// its status.
std::int32_t PCONTL(Job& job, io::File& bins, io::File& blocks, io::File& grid, io::File* mask) {
  const Plan& pl = job.plan;
  const std::ptrdiff_t bc = pl.bc;
  job.left_strip.assign(3 * static_cast<std::size_t>(pl.br), 0.0f);
  job.bottom_strip.assign(3 * static_cast<std::size_t>(pl.bc), 0.0f);
  std::int32_t mask_counter = 0, grid_rows = 0;
  // Mask rows are h wider than the work grid at both ends, so h zero rows go in before the first
  // tier and h after the last.
  if (pl.h > 0 && !PADROW(job, pl.h, &mask_counter, *mask)) return kFileFailure;
  // Same memory as the block inside ICONTL, so it holds the solution just computed until the next
  // read or block.
  std::span<float> z(job.work.data(), static_cast<std::size_t>(pl.block_nodes()));
  for (std::int32_t t = 1; t <= pl.nt; ++t) {
    for (std::int32_t s = 1; s <= pl.ns; ++s) {
      // Share of blocks finished before this one: with 3 by 2 blocks, the first of tier 2 reports
      // 3/6 = 0.5.
      job.request.progress(static_cast<double>((t - 1) * pl.ns + s - 1) / (static_cast<double>(pl.nt) * pl.ns));
      job.log.write(std::string("\r\n"));
      job.log.write(std::string(" tier  sect   init err    end err    #iterations\r\n"));
      if (t > 1) {
        // Record s still holds the solution of the tier below; ICONTL overwrites it for this tier.
        // Its first three overlap rows become the bottom strip.
        if (!read_block(pl, blocks, s, z.data())) return kFileFailure;
        std::copy_n(z.begin() + (pl.br - pl.ov) * bc, 3 * bc, job.bottom_strip.begin());
      }
      const std::int32_t status = ICONTL(job, s, t, bins, blocks);
      if (status != kOk) return status;
      // Saved at once, since the next block reuses the same memory.
      if (s < pl.ns)
        for (std::int32_t r = 0; r < pl.br; ++r)
          for (int c = 0; c < 3; ++c) job.left_strip[3 * r + c] = z[r * bc + (pl.bc - pl.ov) + c];
    }
    // The tier must be assembled now, while its records are complete and before the next tier
    // replaces them. Both row counters carry on from tier to tier.
    std::int32_t status = ASSEMB(job, t, false, blocks, grid, mask, &grid_rows);
    if (status == kOk && pl.h > 0) status = ASSEMB(job, t, true, blocks, grid, mask, &mask_counter);
    if (status != kOk) return status;
  }
  if (pl.h > 0 && !PADROW(job, pl.h, &mask_counter, *mask)) return kFileFailure;
  return kOk;
}

}  // namespace devarev::minc
