// Point passes (range and binning), the bin records of "~mincir.tmp" and the regional surface.
#include <cmath>
#include <cstring>

#include "minc/job.h"

namespace devarev::minc {

namespace {

// Bin record: int32 next, int32 count, 3·P float32 (u, v, z) triples; record r at (r-1)·(3P+2)·4.
std::int64_t bin_offset(const Job& job, std::int64_t record) {
  // Records count from 1 and all have the same length: with P = 100 a record takes 302 words, so
  // record 3 starts at byte 2·302·4 = 2416. The product is formed in 64 bits because large record
  // numbers would overflow 32.
  return (record - 1) * (3 * static_cast<std::int64_t>(job.plan.p) + 2) * 4;
}

// Writes one bin record with a single write.
bool WRBLK2(const Job& job, io::File& bins, std::int32_t record, std::int32_t next, std::int32_t count,
            const float* points, std::vector<unsigned char>& staging) {
  // All P points go out whatever the count, which keeps the record length fixed. Floats past the
  // count are leftovers, so a reader must go by the count.
  const std::size_t n3 = 3 * static_cast<std::size_t>(job.plan.p);
  staging.resize((n3 + 2) * 4);
  std::memcpy(staging.data(), &next, 4);
  std::memcpy(staging.data() + 4, &count, 4);
  std::memcpy(staging.data() + 8, points, n3 * 4);
  return bins.write_at(bin_offset(job, record), staging.data(), staging.size());
}

}  // namespace

// Loads one record: the points land in job.record, replacing the previous ones, and the header in
// next and count. A short read returns false and leaves all three untouched. The header values are
// not checked here; the callers bound them before use.
bool read_bin(Job& job, io::File& bins, std::int32_t record, std::int32_t* next, std::int32_t* count) {
  const std::size_t n3 = 3 * static_cast<std::size_t>(job.plan.p);
  std::vector<unsigned char>& staging = job.staging;
  staging.resize((n3 + 2) * 4);
  if (bins.read_at(bin_offset(job, record), staging.data(), staging.size()) != staging.size()) return false;
  std::memcpy(next, staging.data(), 4);
  std::memcpy(count, staging.data() + 4, 4);
  std::memcpy(job.record.data(), staging.data() + 8, n3 * 4);
  return true;
}

// Turns a raw record into frame coordinates in cell units, or rejects it. RNGDAT and SEQDAT share
// it, so the extent and the binning admit points by the same tests. z comes back untransformed.
bool frame_point(const Job& job, std::span<const float> record, float* x, float* y, float* z) {
  const MincRequest& rq = job.request;
  // Channels count from 1 after the two coordinates, so channel 1 is record[2].
  const float px = record[0], py = record[1], pz = record[static_cast<std::size_t>(rq.zch) + 1];
  // A value beyond the data range (or NaN, or infinite) is skipped like an invalid point.
  if (!std::isfinite(px) || !std::isfinite(py) || !is_data_value(pz)) return false;
  if (pz == rq.znull || pz == job.empty) return false;
  if (rq.ztrans == io::kTransformLog && !(pz > 0.0f)) return false;
  float fx = px, fy = py;
  if (job.rotated) {
    // Rotated coordinates are relative to the centre (xc, yc), which is not added back. With
    // cosine 0 and sine 1, a point one unit along x from the centre becomes (0, 1).
    fx = (px - job.xc) * job.cosine - (py - job.yc) * job.sine;
    fy = (px - job.xc) * job.sine + (py - job.yc) * job.cosine;
  }
  *x = fx / rq.dx;
  *y = fy / rq.dy;
  *z = pz;
  // Dividing by a tiny cell size can overflow, so the result is tested again; the outputs are
  // already set when this fails.
  return std::isfinite(*x) && std::isfinite(*y);
}

// Widens the extent it is given, so the caller must preset it. When no point is admitted it stays
// as it was and the status is still kOk.
std::int32_t RNGDAT(const Job& job, Extent* extent) {
  io::PointSource reader(job.request.points, job.request.input_name, job.request.nch);
  for (auto rec = reader.next(); !rec.empty(); rec = reader.next()) {
    float x, y, z;
    if (!frame_point(job, rec, &x, &y, &z)) continue;
    // The four tests are independent rather than else-branches, because the first point may have
    // to set both a minimum and a maximum.
    if (x < extent->xmin) extent->xmin = x;
    if (x > extent->xmax) extent->xmax = x;
    if (y < extent->ymin) extent->ymin = y;
    if (y > extent->ymax) extent->ymax = y;
  }
  return kOk;
}

// Distributes the points over blocks, each with a buffer of P points in job.work and a chain of
// records on file. Block k's chain starts at record k, so REJONL and ICONTL find it without an
// index; continuation records are numbered from blocks + 1.
std::int32_t SEQDAT(Job& job, io::File& bins) {
  const Plan& pl = job.plan;
  // The padded frame reaches two nodes beyond the work grid on each side. Since u and v below
  // count from 1, a point on the work grid's first node gets u = v = 3.
  const float x0p = pl.xorg - 2.0f, y0p = pl.yorg - 2.0f;
  const std::int32_t nxp = pl.nxw + 4, nyp = pl.nyw + 4;
  const float xlo = x0p + 0.01f, xhi = x0p + static_cast<float>(nxp - 1) - 0.01f;
  const float ylo = y0p + 0.01f, yhi = y0p + static_cast<float>(nyp - 1) - 0.01f;
  const float fsx = static_cast<float>(pl.sx), fsy = static_cast<float>(pl.sy);
  // Width of the overlap as a fraction of the block step: an overlap of 5 with a step of 50 gives
  // 4.9/50 = 0.098.
  const float tx = (static_cast<float>(pl.ov) - 0.1f) / fsx, ty = (static_cast<float>(pl.ov) - 0.1f) / fsy;
  const std::int32_t blocks = pl.ns * pl.nt;
  const std::int32_t n3 = 3 * pl.p;

  std::fill(job.work.begin(), job.work.begin() + static_cast<std::ptrdiff_t>(blocks) * n3, job.empty);
  for (std::int32_t k = 1; k <= blocks; ++k) {
    // The counter is the 1-based position of the next float, not a number of points: it grows by 3
    // per point, and (counter - 1) / 3 gives the count.
    job.fill_counter[k - 1] = 1;
    job.current_record[k - 1] = k;
  }
  std::int32_t free_record = blocks + 1;
  std::vector<unsigned char> staging;
  bool written = true;

  auto store = [&](std::int32_t m, float u, float v, float z) {
    float* buffer = job.work.data() + static_cast<std::ptrdiff_t>(m - 1) * n3;
    std::int32_t& counter = job.fill_counter[m - 1];
    buffer[counter - 1] = u;
    buffer[counter] = v;
    buffer[counter + 1] = z;
    counter += 3;
    if (counter - 1 == n3) {  // the buffer holds P points: chain a new record
      // The full record already names its successor, which gets written later. The final loop must
      // therefore write a last record for each block, even an empty one. Testing `written` second
      // lets one failure stick.
      written = WRBLK2(job, bins, job.current_record[m - 1], free_record, pl.p, buffer, staging) && written;
      job.current_record[m - 1] = free_record;
      ++free_record;
      counter = 1;
    }
  };

  std::int64_t counted = 0;
  io::PointSource reader(job.request.points, job.request.input_name, job.request.nch);
  for (auto rec = reader.next(); !rec.empty() && written; rec = reader.next()) {
    float x, y, z;
    if (!frame_point(job, rec, &x, &y, &z)) continue;
    if (!(x >= xlo && x <= xhi && y >= ylo && y <= yhi)) continue;  // positive test: NaN never passes
    if (!io::apply_transform(job.request.ztrans, z)) continue;
    ++counted;
    const float u = x - x0p + 1.0f, v = y - y0p + 1.0f;
    const float a = u / fsx, b = v / fsy;
    // Block i ends at u = i·sx + 1.005, so a point on the shared node stays in the lower block.
    // With sx = 50, u = 51 gives trunc(1.9999) = 1 and u = 51.01 gives trunc(2.0001) = 2.
    std::int32_t i = static_cast<std::int32_t>(std::trunc(a + 1.0f - 1.005f / fsx));
    std::int32_t j = static_cast<std::int32_t>(std::trunc(b + 1.0f - 1.005f / fsy));
    if (i < 1) i = 1;
    if (j < 1) j = 1;
    float fa = a - static_cast<float>(i - 1), fb = b - static_cast<float>(j - 1);
    // Points past the last step belong to the last block's extra width. They lie at its high end,
    // so the fraction is set to 1 to keep them from being copied to the left.
    if (i > pl.ns) {
      i = pl.ns;
      fa = 1.0f;
    }
    if (j > pl.nt) {
      j = pl.nt;
      fb = 1.0f;
    }
    const std::int32_t k = (j - 1) * pl.ns + i;
    store(k, u, v, z);
    // A point near the low edge of its block also goes to the blocks below and to the left.
    if (j != 1 && fb <= ty) store(k - pl.ns, u, v, z);
    // A point in both low strips is stored four times: in its own block, below, left, and
    // diagonally.
    if (i != 1 && j != 1 && fb <= ty && fa <= tx) store(k - pl.ns - 1, u, v, z);
    if (i != 1 && fa <= tx) store(k - 1, u, v, z);
    if (free_record > (1 << 30)) return kFileFailure;  // record numbers beyond any work file we can hold
  }
  for (std::int32_t k = 1; k <= blocks && written; ++k)
    written = WRBLK2(job, bins, job.current_record[k - 1], 0, (job.fill_counter[k - 1] - 1) / 3,
                     job.work.data() + static_cast<std::ptrdiff_t>(k - 1) * n3, staging);
  if (!written) return kFileFailure;
  // Upper bound for record numbers and chain lengths when the chains are walked later.
  job.records_written = free_record - 1;
  return counted == 0 ? kNoPoints : kOk;
}

// Grids all the points on one coarse grid over the whole padded frame. ZGINT later cuts each
// block's start surface from rg.grid, so this must run after SEQDAT and before the block loop.
std::int32_t REJONL(Job& job, io::File& bins) {
  const Plan& pl = job.plan;
  Regional& rg = job.regional;
  const std::int64_t tx = static_cast<std::int64_t>(pl.sx) * (pl.ns - 1) + pl.bc - 1;
  const std::int64_t ty = static_cast<std::int64_t>(pl.sy) * (pl.nt - 1) + pl.br - 1;
  // Takes the smallest step from 4 up whose grid fits kBlockNodes; the 7 extra nodes leave margins
  // around the data. A span of 154 cells at step 4 needs 154/4 + 7 = 45 nodes.
  std::int64_t f = 4, cx = tx / f + 7, cy = ty / f + 7;
  while (cx * cy > kBlockNodes) {
    ++f;
    cx = tx / f + 7;
    cy = ty / f + 7;
  }
  rg.f = static_cast<std::int32_t>(f);
  rg.cx = static_cast<std::int32_t>(cx);
  rg.cy = static_cast<std::int32_t>(cy);
  // Fine-node position of coarse node 1. Coarse node c lies at (c - 1)·f + o, which puts coarse
  // node 3 on fine node 1, matching the + 3 in the mapping below.
  rg.o = 1 - 2 * rg.f;
  const std::size_t n = static_cast<std::size_t>(cx * cy);
  rg.grid.assign(n, job.empty);
  std::fill(job.flags.begin(), job.flags.end(), 0);
  std::fill(job.coef.begin(), job.coef.end(), 0.0f);
  std::fill(job.sums.begin(), job.sums.end(), 0.0);

  const float ff = static_cast<float>(f);
  std::vector<float> mapped;
  mapped.reserve(3 * static_cast<std::size_t>(pl.p));
  for (std::int32_t j = 1; j <= pl.nt; ++j) {
    for (std::int32_t i = 1; i <= pl.ns; ++i) {
      // Only the block's own part: the copies given to the blocks below and to the left are dropped
      // (the same threshold as the binning, so no point is lost).
      const float ulimit = static_cast<float>(i * pl.sx) + 1.005f;
      const float vlimit = static_cast<float>(j * pl.sy) + 1.005f;
      std::int32_t record = (j - 1) * pl.ns + i;
      for (std::int32_t steps = 0; record != 0; ++steps) {
        // Limiting the steps to the number of records ends a chain that loops back on itself.
        if (record < 1 || record > job.records_written || steps >= job.records_written) return kBadChain;
        std::int32_t next = 0, count = 0;
        if (!read_bin(job, bins, record, &next, &count)) return kFileFailure;
        if (count > kMaxBinPoints || count < 0 || count > pl.p) return kBadCount;
        mapped.clear();
        for (std::int32_t q = 0; q < count; ++q) {
          // Stored positions count from the padded frame's first node in every block, so one
          // mapping serves them all: at step 4, u = 9 becomes 8/4 + 3 = 5.
          const float u = job.record[3 * q], v = job.record[3 * q + 1];
          if ((i == pl.ns || u <= ulimit) && (j == pl.nt || v <= vlimit))
            mapped.insert(mapped.end(), {(u - 1.0f) / ff + 3.0f, (v - 1.0f) / ff + 3.0f, job.record[3 * q + 2]});
        }
        ASSIGN(kRegionalWeight, 0.0f, 0.0f, rg.cx, rg.cy, job.coef, job.sums, mapped);
        record = next;
      }
    }
  }
  // Runs once after the last record, since coef and sums are shared by all the ASSIGN calls above.
  BWTS(true, kRegionalWeight, 0.0f, rg.cx, rg.cy, rg.grid, job.flags, job.coef, job.sums);
  const std::int32_t status = GRIDR(rg.cx, rg.cy, rg.grid, job.empty);
  if (status != kOk) return status;
  // The sweep result is ignored: this surface is only a starting point for the blocks.
  CURVMN(rg.grid, job.flags, job.coef, rg.cx, rg.cy, kTolerance, kRegionalSweeps, *job.relaxation);
  return kOk;
}

}  // namespace devarev::minc
