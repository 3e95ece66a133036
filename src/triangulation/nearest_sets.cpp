// The nearest-node sets of the construction: each insertion starts its triangle search at the
// triangulation node nearest to the new node found so far.
#include <algorithm>
#include <cstdlib>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

#include "triangulation/mesh_internal.h"

namespace devarev::triangulation {

NearestSets::NearestSets(std::size_t n, const Nodes& p, bool block_scan, std::int32_t part, std::int32_t parts,
                         bool own_thread)
    : p_(p), block_scan_(block_scan), nrst_(n + 1, 0), begin_(n + 1, 0), size_(n + 1, 0) {
  const std::int32_t first = 4 + ((part - 4) % parts + parts) % parts;  // the part's first node from 4
  // The arena holds the part's records twice over, and on a thread of its own up to six times more
  // (at most 2^22 records more): there every compaction stalls the insertions waiting for the part,
  // and a larger arena fills less often.
  const std::size_t records = n / static_cast<std::size_t>(parts) + 1;
  const std::size_t slack = own_thread ? std::min<std::size_t>(6 * records, std::size_t{1} << 22) : 0;
  // Left uninitialised: its pages are touched as the runs fill it, not all before the first insertion.
  arena_size_ = 2 * records + slack + 16;
  arena_.reset(new Record[arena_size_]);
  // Every unprocessed node joins the set of the nearest of nodes 1, 2, 3 (ties to the lower number).
  const auto k_max = static_cast<std::int32_t>(n);
  for (std::int32_t k = first; k <= k_max; k += parts) {
    const float d1 = dist2(k, 1), d2 = dist2(k, 2), d3 = dist2(k, 3);
    std::int32_t j;
    if (d1 <= d2 && d1 <= d3) {
      j = 1;
    } else if (d2 <= d1 && d2 <= d3) {
      j = 2;
    } else {
      j = 3;
    }
    nrst_[static_cast<std::size_t>(k)] = j;
    ++size_[static_cast<std::size_t>(j)];
  }
  begin_[1] = 0;
  begin_[2] = size_[1];
  begin_[3] = size_[1] + size_[2];
  end_ = begin_[3] + size_[3];
  std::size_t fill[4] = {0, begin_[1], begin_[2], begin_[3]};
  for (std::int32_t k = first; k <= k_max; k += parts) {
    const std::int32_t j = nrst_[static_cast<std::size_t>(k)];
    arena_[fill[j]++] = {p.X(k), p.Y(k), dist2(k, j), k};
  }
}

void NearestSets::insert(std::int32_t k, const Adjacency& m) {
  ring_of(k, m, neighbours_);
  insert(k, neighbours_.data(), neighbours_.size());
}

void NearestSets::insert(std::int32_t k, const std::int32_t* neighbours, std::size_t degree) {
  std::size_t pending = 0;
  for (std::size_t t = 0; t < degree; ++t) pending += size_[static_cast<std::size_t>(neighbours[t])];
  if (end_ + pending > arena_size_) compact(k);

  const auto kk = static_cast<std::size_t>(k);
  begin_[kk] = static_cast<std::uint32_t>(end_);
  const float xk = p_.X(k), yk = p_.Y(k);
  for (std::size_t t = 0; t < degree; ++t) {
    const auto j = static_cast<std::size_t>(neighbours[t]);
    Record* run = arena_.get() + begin_[j];
    const std::size_t size = size_[j];
    std::size_t kept = 0;
    std::size_t r = block_scan_ ? scan_set_fours(run, size, kept, arena_.get(), end_, k, xk, yk) : 0;
    for (; r < size; ++r) {
      Record rec = run[r];
      if (rec.node <= k) continue;  // already inserted (K itself among them)
      const float ddx = rec.x - xk, ddy = rec.y - yk;
      const float d = ddx * ddx + ddy * ddy;
      if (d < rec.dsq) {
        rec.dsq = d;
        arena_[end_++] = rec;
      } else {
        run[kept++] = rec;
      }
    }
    size_[j] = static_cast<std::uint32_t>(kept);
  }
  size_[kk] = static_cast<std::uint32_t>(end_ - begin_[kk]);
  for (std::size_t q = begin_[kk]; q < end_; ++q) nrst_[static_cast<std::size_t>(arena_[q].node)] = k;
}

#if defined(__SSE2__)
namespace {

// Number of bits set among the low four (the records of a block before each one).
constexpr std::uint8_t kBelow[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};

// Stores those of the four records r0..r3 whose bit is set in `mask` one after the other at `at`
// (each later record written over the place of a dropped one); returns how many.
inline std::size_t store_selected(SetRecord* at, __m128 r0, __m128 r1, __m128 r2, __m128 r3, int mask) {
  float* to = reinterpret_cast<float*>(at);
  _mm_storeu_ps(to, r0);
  _mm_storeu_ps(to + 4 * kBelow[mask & 1], r1);
  _mm_storeu_ps(to + 4 * kBelow[mask & 3], r2);
  _mm_storeu_ps(to + 4 * kBelow[mask & 7], r3);
  return kBelow[mask];
}

}  // namespace
#endif

std::size_t scan_set_fours(SetRecord* run, std::size_t size, std::size_t& kept, SetRecord* moved, std::size_t& end,
                           std::int32_t k, float xk, float yk) {
#if defined(__SSE2__)
  const __m128 vxk = _mm_set1_ps(xk), vyk = _mm_set1_ps(yk);
  const __m128i vk = _mm_set1_epi32(k);
  std::size_t keep = kept, at = end, r = 0;
  for (; r + 4 <= size; r += 4) {
    float* base = reinterpret_cast<float*>(run + r);
    const __m128 r0 = _mm_loadu_ps(base), r1 = _mm_loadu_ps(base + 4), r2 = _mm_loadu_ps(base + 8),
                 r3 = _mm_loadu_ps(base + 12);
    __m128 vx = r0, vy = r1, vdsq = r2, vnode = r3;
    _MM_TRANSPOSE4_PS(vx, vy, vdsq, vnode);
    const __m128 ddx = _mm_sub_ps(vx, vxk), ddy = _mm_sub_ps(vy, vyk);
    const __m128 d = _mm_add_ps(_mm_mul_ps(ddx, ddx), _mm_mul_ps(ddy, ddy));
    const __m128 alive = _mm_castsi128_ps(_mm_cmpgt_epi32(_mm_castps_si128(vnode), vk));
    const __m128 nearer = _mm_cmplt_ps(d, vdsq);
    const int moves = _mm_movemask_ps(_mm_and_ps(alive, nearer));
    const int stays = _mm_movemask_ps(_mm_andnot_ps(nearer, alive));
    if (stays == 15 && keep == r) {
      // Nothing left this run so far and the whole block stays: it is already in place. Most runs
      // scanned lose nothing, and are then only read.
      keep += 4;
      continue;
    }
    keep += store_selected(run + keep, r0, r1, r2, r3, stays);
    if (moves != 0) {
      __m128 m0 = vx, m1 = vy, m2 = d, m3 = vnode;
      _MM_TRANSPOSE4_PS(m0, m1, m2, m3);
      at += store_selected(moved + at, m0, m1, m2, m3, moves);
    }
  }
  kept = keep;
  end = at;
  return r;
#else
  (void)run, (void)size, (void)kept, (void)moved, (void)end, (void)k, (void)xk, (void)yk;
  return 0;
#endif
}

void NearestSets::compact(std::int32_t k) {
  std::size_t write = 0;
  for (std::int32_t j = 1; j < k; ++j) {
    const auto jj = static_cast<std::size_t>(j);
    const std::size_t from = begin_[jj], size = size_[jj];
    begin_[jj] = static_cast<std::uint32_t>(write);
    for (std::size_t r = 0; r < size; ++r) {
      const Record rec = arena_[from + r];
      if (rec.node > k) arena_[write++] = rec;
    }
    size_[jj] = static_cast<std::uint32_t>(write - begin_[jj]);
  }
  end_ = write;
}

}  // namespace devarev::triangulation
