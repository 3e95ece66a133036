// Delaunay triangulation by incremental insertion with diagonal swaps, kept in circular neighbour rings
// (ADJ/LINK/LAST), with a nearest-node structure that gives each insertion a short triangle search.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

#include "triangulation/sort.h"
#include "triangulation/triangulation.h"

namespace devarev::triangulation {

std::int32_t RANDIX(std::int32_t m, TriangulationState& s) {
  s.seed_x = (171 * s.seed_x) % 30269;
  s.seed_y = (172 * s.seed_y) % 30307;
  s.seed_z = (170 * s.seed_z) % 30323;
  const float u = static_cast<float>(s.seed_y) / 30307.0f + static_cast<float>(s.seed_x) / 30269.0f +
                  static_cast<float>(s.seed_z) / 30323.0f;
  const float f = u - std::trunc(u);
  const auto r = static_cast<std::int64_t>(static_cast<float>(m) * f + 1.0f);
  // For m beyond 2^24, m·f can round up to m; keep the draw a valid node number.
  if (r < 1) return 1;
  return r > m ? m : static_cast<std::int32_t>(r);
}

namespace {

[[gnu::always_inline]] inline bool lside(const Nodes& p, std::int32_t a, std::int32_t b, std::int32_t c) {
  return LSIDE(p.X(a), p.Y(a), p.X(b), p.Y(b), p.X(c), p.Y(c));
}
[[gnu::always_inline]] inline bool lside_point(const Nodes& p, std::int32_t a, std::int32_t b, float px, float py) {
  return LSIDE(p.X(a), p.Y(a), p.X(b), p.Y(b), px, py);
}

// C lies forward of A in the direction of B, in double precision. Each difference, product and the sum
// round by at most 2^-53 relative, so the sum is within 4·2^-53 (plus second-order terms) of
// |t1| + |t2| of the exact value; inside that band the sign is decided exactly. A zero product is exact
// (differences of floats round to zero only when zero), and the sum then has the sign of the other.
bool fwd(float xa, float ya, float xb, float yb, float xc, float yc) {
  constexpr double kBound = 6.0e-16;
  const double t1 = (static_cast<double>(xb) - xa) * (static_cast<double>(xc) - xa);
  const double t2 = (static_cast<double>(yb) - ya) * (static_cast<double>(yc) - ya);
  const double sum = t1 + t2;
  if (std::fabs(sum) > kBound * (std::fabs(t1) + std::fabs(t2)) || t1 == 0.0 || t2 == 0.0) return sum >= 0.0;
  return exact::dot(xa, ya, xb, yb, xc, yc) >= 0;
}

// New entry holding k, inserted after entry lp; returns it.
std::int32_t TRLINK(std::int32_t k, std::int32_t lp, Adjacency& m) {
  const std::int32_t e = m.nfree;
  m.ADJ(e) = k;
  m.LINK(e) = m.LINK(lp);
  m.LINK(lp) = e;
  m.nfree = e + 1;
  return e;
}

// While node K is being added: for each neighbour of K, the entry of its ring that holds K. Edges at K
// are only ever added while K goes in, so each entry stays valid to the end of the insertion, and the
// entry after it leads straight to the next neighbour, without a search through a cold ring.
class EntriesOfK {
 public:
  void clear() { pairs_.clear(); }
  void add(std::int32_t node, std::int32_t entry) { pairs_.push_back({node, entry}); }
  // The latest entry recorded for node, 0 if none. The whole (short) list is read, so that the loop
  // ends where the list ends rather than at a match.
  std::int32_t of(std::int32_t node) const {
    std::int32_t entry = 0;
    for (const auto& [n, e] : pairs_) entry = n == node ? e : entry;
    return entry;
  }

 private:
  std::vector<std::pair<std::int32_t, std::int32_t>> pairs_;
};

// Links node k inside the counterclockwise triangle (i1, i2, i3).
void TRIINS(std::int32_t k, std::int32_t i1, std::int32_t i2, std::int32_t i3, Adjacency& m, EntriesOfK& ek) {
  ek.add(i1, TRLINK(k, TRPTR(m.LAST(i1), i2, m), m));
  ek.add(i2, TRLINK(k, TRPTR(m.LAST(i2), i3, m), m));
  ek.add(i3, TRLINK(k, TRPTR(m.LAST(i3), i1, m), m));
  const std::int32_t e = m.nfree;
  m.ADJ(e) = i1;
  m.ADJ(e + 1) = i2;
  m.ADJ(e + 2) = i3;
  m.LINK(e) = e + 1;
  m.LINK(e + 1) = e + 2;
  m.LINK(e + 2) = e;
  m.LAST(k) = e + 2;
  m.nfree = e + 3;
}

// Links node k, outside the hull, to the hull chain that runs clockwise from i1 to i2.
void TRBINS(std::int32_t k, std::int32_t i1, std::int32_t i2, Adjacency& m, EntriesOfK& ek) {
  // K becomes the last (clockwise hull) neighbour of I1.
  const std::int32_t lp1 = m.LAST(i1);
  const std::int32_t first_chain = -m.ADJ(lp1);
  m.ADJ(lp1) = first_chain;
  m.LAST(i1) = TRLINK(-k, lp1, m);
  ek.add(i1, m.LAST(i1));
  // K becomes the first neighbour of every further chain node; all but I2 stop being hull nodes.
  std::int32_t nd = first_chain;
  for (;;) {
    const std::int32_t lp = m.LAST(nd);
    ek.add(nd, TRLINK(k, lp, m));
    if (nd == i2) break;
    const std::int32_t next = -m.ADJ(lp);
    m.ADJ(lp) = next;
    nd = next;
  }
  // K's ring: I1, the chain in order, -I2, in consecutive entries.
  const std::int32_t first = m.nfree;
  std::int32_t e = first;
  m.ADJ(e) = i1;
  nd = first_chain;
  for (;;) {
    ++e;
    m.LINK(e - 1) = e;
    if (nd == i2) {
      m.ADJ(e) = -i2;
      break;
    }
    m.ADJ(e) = nd;
    nd = m.ADJ(m.LAST(nd));  // made positive above: the next chain node
  }
  m.LINK(e) = first;
  m.LAST(k) = e;
  m.nfree = e + 1;
}

// A node exactly on a hull edge a->b of the triangle found (c the third vertex) splits that edge and
// becomes a hull node between a and b, instead of being linked inside the triangle, which would leave
// a zero-area triangle on the hull that no swap can remove. Uses four entries, like any new hull node.
// Returns false (nothing changed) when the node is not on a hull edge of the triangle.
bool insert_on_hull_edge(std::int32_t k, const Location& loc, const Nodes& nodes, Adjacency& m, EntriesOfK& ek) {
  const std::int32_t v[3] = {loc.i1, loc.i2, loc.i3};
  for (int e = 0; e < 3; ++e) {
    const std::int32_t a = v[e], b = v[(e + 1) % 3], c = v[(e + 2) % 3];
    if (!lside(nodes, a, b, k) || !lside(nodes, b, a, k)) continue;  // (rare) k on the line a-b
    if (m.ADJ(m.LAST(b)) != -a) continue;  // a->b is a counterclockwise hull edge
    m.ADJ(m.LINK(m.LAST(a))) = k;  // a's first neighbour: b becomes k
    m.ADJ(m.LAST(b)) = -k;         // b's last neighbour: a becomes k
    ek.add(a, m.LINK(m.LAST(a)));
    ek.add(b, m.LAST(b));
    ek.add(c, TRLINK(k, TRPTR(m.LAST(c), a, m), m));
    const std::int32_t f = m.nfree;  // k's ring: b, c, -a
    m.ADJ(f) = b;
    m.ADJ(f + 1) = c;
    m.ADJ(f + 2) = -a;
    m.LINK(f) = f + 1;
    m.LINK(f + 1) = f + 2;
    m.LINK(f + 2) = f;
    m.LAST(k) = f + 2;
    m.nfree = f + 3;
    return true;
  }
  return false;
}

// Replaces the diagonal io1-io2 of the counterclockwise quadrilateral (in1, io1, in2, io2) by in1-in2,
// reusing the two freed entries. Returns the entry of in1 in in2's ring, or 0 when in1 and in2 are
// already adjacent (nothing changed). lp_in2 is the entry of in2 in io1's ring; the entry of in2 in
// in1's ring is stored in new_in2.
std::int32_t TRFLIP(std::int32_t in1, std::int32_t in2, std::int32_t io1, std::int32_t io2, Adjacency& m,
                    std::int32_t lp_in2, std::int32_t& new_in2) {
  // Adjacency is symmetric, so in2's ring answers it; in2 is the node being inserted, whose short ring
  // was just touched, while in1's ring is cold.
  if (std::abs(m.ADJ(TRPTR(m.LAST(in2), in1, m))) == in1) return 0;
  // io1's ring loses io2 (the entry after in2); in1's ring gains in2 after io1.
  std::int32_t lp = lp_in2;
  std::int32_t lph = m.LINK(lp);
  m.LINK(lp) = m.LINK(lph);
  if (m.LAST(io1) == lph) m.LAST(io1) = lp;
  lp = TRPTR(m.LAST(in1), io1, m);
  m.LINK(lph) = m.LINK(lp);
  m.LINK(lp) = lph;
  m.ADJ(lph) = in2;
  new_in2 = lph;
  // io2's ring loses io1 (the entry after in1); in2's ring gains in1 after io2.
  lp = TRPTR(m.LAST(io2), in1, m);
  lph = m.LINK(lp);
  m.LINK(lp) = m.LINK(lph);
  if (m.LAST(io2) == lph) m.LAST(io2) = lp;
  lp = TRPTR(m.LAST(in2), io2, m);
  m.LINK(lph) = m.LINK(lp);
  m.LINK(lp) = lph;
  m.ADJ(lph) = in1;
  return lph;
}

// Adds node k = n+1 at (x(k), y(k)) to the triangulation of nodes 1..n and restores the Delaunay
// property by swaps around it. Returns 0, or -4 on a failed search or swap.
std::int32_t TRADD(std::int32_t k, std::int32_t ist, std::int32_t& n, const Nodes& nodes, Adjacency& m,
                   EntriesOfK& ek, TriangulationState& state) {
  const Location loc = TRLOC(ist, nodes.X(k), nodes.Y(k), n, nodes, m, state);
  if (loc.failed || loc.i1 == 0) return kMeshSwapFailed;
  n = n + 1;
  ek.clear();
  if (loc.i3 == 0) {
    TRBINS(k, loc.i1, loc.i2, m, ek);
  } else if (!insert_on_hull_edge(k, loc, nodes, m, ek)) {
    TRIINS(k, loc.i1, loc.i2, loc.i3, m, ek);
  }
  // Test the edges opposite K, swapping until every one passes.
  const std::int32_t lpf = m.LINK(m.LAST(k));
  std::int32_t io2 = m.ADJ(lpf);
  std::int32_t lpo1 = m.LINK(lpf);
  std::int32_t io1 = std::abs(m.ADJ(lpo1));
  // Each swap removes an edge for good in exact arithmetic; the bound only stops a rounding loop.
  std::int64_t swaps_left = 4 * static_cast<std::int64_t>(n) + 100;
  for (;;) {
    // The entry of io2 in io1's ring: around io1, io2 follows K (the triangle K, io2, io1).
    std::int32_t lp_k = ek.of(io1);
    if (lp_k == 0) lp_k = TRPTR(m.LAST(io1), k, m);  // not reached in a consistent structure
    const std::int32_t lp = m.LINK(lp_k);
    if (m.ADJ(lp) >= 0) {
      const std::int32_t in1 = std::abs(m.ADJ(m.LINK(lp)));
      if (TRFTST(in1, k, io1, io2, nodes, state)) {
        std::int32_t lp_k_in1 = 0;
        lpo1 = TRFLIP(in1, k, io1, io2, m, lp_k, lp_k_in1);
        if (lpo1 == 0 || --swaps_left < 0) return kMeshSwapFailed;
        ek.add(in1, lp_k_in1);
        io1 = in1;
        continue;
      }
    }
    if (lpo1 == lpf || m.ADJ(lpo1) < 0) return kMeshOk;
    io2 = io1;
    lpo1 = m.LINK(lpo1);
    io1 = std::abs(m.ADJ(lpo1));
  }
}

// The nearest-node structure. Every unprocessed node I belongs to the set of NRST(I), the triangulation
// node nearest to it found so far, at squared distance DSQ(I). When K is inserted, every node I in the
// set of a neighbour of K with |IK|^2 < DSQ(I) moves to K's set. Which node ends up in which set does
// not depend on the order inside a set, so each set is held as a contiguous run of records
// (coordinates, DSQ, node) in one arena: scanning a set is a sequential read instead of a chase through
// scattered per-node arrays. Runs lie in the arena in node order; K's run is appended when K is
// inserted, shrinks in place later, and the arena is compacted when it fills (it holds 2N records).
class NearestSets {
 public:
  NearestSets(std::size_t n, const Nodes& p, bool block_scan)
      : p_(p), block_scan_(block_scan), nrst_(n + 1, 0), begin_(n + 1, 0), size_(n + 1, 0) {
    arena_.resize(2 * n + 16);
    // Every unprocessed node joins the set of the nearest of nodes 1, 2, 3 (ties to the lower number).
    const auto k_max = static_cast<std::int32_t>(n);
    for (std::int32_t k = 4; k <= k_max; ++k) {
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
    for (std::int32_t k = 4; k <= k_max; ++k) {
      const std::int32_t j = nrst_[static_cast<std::size_t>(k)];
      arena_[fill[j]++] = {p.X(k), p.Y(k), dist2(k, j), k};
    }
  }

  std::int32_t nearest(std::int32_t k) const { return nrst_[static_cast<std::size_t>(k)]; }

  // K has just been inserted: nodes of its neighbours' sets that are nearer to K move to K's set.
  void insert(std::int32_t k, const Adjacency& m) {
    const std::int32_t lpl = m.LAST(k);
    std::size_t pending = 0;
    std::int32_t lp = lpl;
    do {
      lp = m.LINK(lp);
      pending += size_[static_cast<std::size_t>(std::abs(m.ADJ(lp)))];
    } while (lp != lpl);
    if (end_ + pending > arena_.size()) compact(k);

    const auto kk = static_cast<std::size_t>(k);
    begin_[kk] = end_;
    const float xk = p_.X(k), yk = p_.Y(k);
    lp = lpl;
    do {
      lp = m.LINK(lp);
      const auto j = static_cast<std::size_t>(std::abs(m.ADJ(lp)));
      Record* run = arena_.data() + begin_[j];
      const std::size_t size = size_[j];
      std::size_t kept = 0;
      std::size_t r = block_scan_ ? scan_blocks(run, size, kept, k, xk, yk) : 0;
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
      size_[j] = kept;
    } while (lp != lpl);
    size_[kk] = end_ - begin_[kk];
    for (std::size_t q = begin_[kk]; q < end_; ++q) nrst_[static_cast<std::size_t>(arena_[q].node)] = k;
  }

 private:
  struct Record {
    float x, y, dsq;
    std::int32_t node;
  };
  static_assert(sizeof(Record) == 4 * sizeof(float));

  // The scan of a run in blocks of four records, without a branch on the outcome of each record (it
  // is close to random): the same distances, rounded the same way, as the record-by-record scan, and
  // the same records kept and moved. Every record of a block is stored at the next position of both
  // destinations, and only those that belong there advance it; a later store overwrites the others.
  // The positions stay at or below the records already read (kept) and inside the arena (moved: the
  // caller made room for every record scanned). Returns the number of records scanned.
  std::size_t scan_blocks(Record* run, std::size_t size, std::size_t& kept, std::int32_t k, float xk, float yk) {
#if defined(__SSE2__)
    static constexpr std::uint8_t kBelow[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
    const __m128 vxk = _mm_set1_ps(xk), vyk = _mm_set1_ps(yk);
    const __m128i vk = _mm_set1_epi32(k);
    Record* arena = arena_.data();
    std::size_t end = end_, keep = kept, r = 0;
    for (; r + 4 <= size; r += 4) {
      float* base = reinterpret_cast<float*>(run + r);
      __m128 r0 = _mm_loadu_ps(base), r1 = _mm_loadu_ps(base + 4);
      __m128 r2 = _mm_loadu_ps(base + 8), r3 = _mm_loadu_ps(base + 12);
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
      __m128 m0 = vx, m1 = vy, m2 = d, m3 = vnode;
      _MM_TRANSPOSE4_PS(m0, m1, m2, m3);
      float* keep_at = reinterpret_cast<float*>(run + keep);
      _mm_storeu_ps(keep_at, r0);
      _mm_storeu_ps(keep_at + 4 * kBelow[stays & 1], r1);
      _mm_storeu_ps(keep_at + 4 * kBelow[stays & 3], r2);
      _mm_storeu_ps(keep_at + 4 * kBelow[stays & 7], r3);
      float* move_at = reinterpret_cast<float*>(arena + end);
      _mm_storeu_ps(move_at, m0);
      _mm_storeu_ps(move_at + 4 * kBelow[moves & 1], m1);
      _mm_storeu_ps(move_at + 4 * kBelow[moves & 3], m2);
      _mm_storeu_ps(move_at + 4 * kBelow[moves & 7], m3);
      keep += kBelow[stays];
      end += kBelow[moves];
    }
    end_ = end;
    kept = keep;
    return r;
#else
    (void)run, (void)size, (void)kept, (void)k, (void)xk, (void)yk;
    return 0;
#endif
  }

  float dist2(std::int32_t a, std::int32_t b) const {
    const float ddx = p_.X(a) - p_.X(b), ddy = p_.Y(a) - p_.Y(b);
    return ddx * ddx + ddy * ddy;
  }

  // Moves the runs of nodes 1..K-1 to the front in node order, dropping inserted nodes.
  void compact(std::int32_t k) {
    std::size_t write = 0;
    for (std::int32_t j = 1; j < k; ++j) {
      const auto jj = static_cast<std::size_t>(j);
      const std::size_t from = begin_[jj], size = size_[jj];
      begin_[jj] = write;
      for (std::size_t r = 0; r < size; ++r) {
        const Record rec = arena_[from + r];
        if (rec.node > k) arena_[write++] = rec;
      }
      size_[jj] = write - begin_[jj];
    }
    end_ = write;
  }

  Nodes p_;
  bool block_scan_;
  std::vector<std::int32_t> nrst_;           // NRST of unprocessed nodes, 1-based
  std::vector<std::size_t> begin_, size_;    // run of each triangulation node's set
  std::vector<Record> arena_;
  std::size_t end_ = 0;
};

}  // namespace

std::int32_t TRPTR(std::int32_t lpl, std::int32_t nb, const Adjacency& m) {
  std::int32_t lp = m.LINK(lpl);
  for (;;) {
    if (m.ADJ(lp) == nb || lp == lpl) return lp;
    lp = m.LINK(lp);
  }
}

namespace {

// The swap test decided exactly: in2 strictly inside the circle through io1, io2, in1.
[[gnu::noinline]] bool swap_exactly(std::int32_t in1, std::int32_t in2, std::int32_t io1, std::int32_t io2,
                                    const Nodes& p) {
  const float x[4] = {p.X(in1), p.X(in2), p.X(io1), p.X(io2)};
  const float y[4] = {p.Y(in1), p.Y(in2), p.Y(io1), p.Y(io2)};
  return exact::swap_sine(x, y) < 0;
}

}  // namespace

bool TRFTST(std::int32_t in1, std::int32_t in2, std::int32_t io1, std::int32_t io2, const Nodes& p,
            const TriangulationState& state) {
  const float dx11 = p.X(io1) - p.X(in1), dx12 = p.X(io2) - p.X(in1);
  const float dx22 = p.X(io2) - p.X(in2), dx21 = p.X(io1) - p.X(in2);
  const float dy11 = p.Y(io1) - p.Y(in1), dy12 = p.Y(io2) - p.Y(in1);
  const float dy22 = p.Y(io2) - p.Y(in2), dy21 = p.Y(io1) - p.Y(in2);
  const float cx1 = dx11 * dx12, cy1 = dy11 * dy12, cx2 = dx22 * dx21, cy2 = dy22 * dy21;
  const float cos1 = cx1 + cy1;
  const float cos2 = cx2 + cy2;
  // Rounding bounds (u = 2^-24). The differences are within u of their exact values, so a sum of two
  // products is within 4u (to first order) of the sum of the products' magnitudes, taken as 5u of the
  // rounded magnitudes; SIN12 = SIN1·COS2 + COS1·SIN2 carries 8u from its factors and 2u from its own
  // two roundings, taken as 12u of |SIN1|·|COS2| + |COS1|·|SIN2| in magnitudes. Where a test lies
  // inside its bound, the exact sign of SIN12 decides (a swap when it is negative). Magnitudes below
  // 2^-60 leave room for underflow and are decided exactly too, unless a difference makes both products
  // zero; a term that overflowed is not finite and fails every comparison with its bound.
  constexpr float kCosBound = 5.0f / 16777216.0f, kSinBound = 12.0f / 16777216.0f, kTiny = 0x1p-60f;
  const float mc1 = std::fabs(cx1) + std::fabs(cy1), mc2 = std::fabs(cx2) + std::fabs(cy2);
  const auto exact_swap = [&] { return swap_exactly(in1, in2, io1, io2, p); };
  const auto zero_products = [](float a, float b, float c, float d) {
    return (a == 0.0f || b == 0.0f) && (c == 0.0f || d == 0.0f);
  };
  if (!(mc1 >= kTiny) && !zero_products(dx11, dx12, dy11, dy12)) return exact_swap();
  if (!(mc2 >= kTiny) && !zero_products(dx22, dx21, dy22, dy21)) return exact_swap();
  if (cos1 >= 0.0f && cos2 >= 0.0f) {
    if ((mc1 == 0.0f || cos1 > kCosBound * mc1) && (mc2 == 0.0f || cos2 > kCosBound * mc2)) return false;
    return exact_swap();
  }
  if (cos1 < 0.0f && cos2 < 0.0f) {
    if (cos1 < -kCosBound * mc1 && cos2 < -kCosBound * mc2) return true;
    return exact_swap();
  }
  const float sx1 = dx11 * dy12, sy1 = dx12 * dy11, sx2 = dx22 * dy21, sy2 = dx21 * dy22;
  const float sin1 = sx1 - sy1;
  const float sin2 = sx2 - sy2;
  const float sin12 = sin1 * cos2 + cos1 * sin2;
  const float ms1 = std::fabs(sx1) + std::fabs(sy1), ms2 = std::fabs(sx2) + std::fabs(sy2);
  if (!(ms1 >= kTiny) && !zero_products(dx11, dy12, dx12, dy11)) return exact_swap();
  if (!(ms2 >= kTiny) && !zero_products(dx22, dy21, dx21, dy22)) return exact_swap();
  const float sin_bound = kSinBound * (ms1 * mc2 + mc1 * ms2);
  // FLPTOL guards against swapping back and forth on rounding noise. As an absolute bound it swamps
  // the test for tiny quadrilaterals (coordinates in degrees, say: terms near 1e-12), which then keep
  // non-Delaunay diagonals and even zero-area triangles. Below terms of kSmallQuad it shrinks in
  // proportion, so it stays below the terms yet far above their rounding error; from there up it is
  // FLPTOL unchanged.
  constexpr float kSmallQuad = 1.0e-3f;
  const float size = std::fabs(sin1 * cos2) + std::fabs(cos1 * sin2);
  const float flptol = state.flptol;
  const float tolerance = size < kSmallQuad ? flptol * (size / kSmallQuad) : flptol;
  if (sin12 < -tolerance) return sin12 < -sin_bound ? true : exact_swap();
  // No swap: certain when SIN12 lies beyond its bound on either side (inside the circle by less than
  // the tolerance keeps the diagonal); near zero the exact sign decides.
  if (sin12 > sin_bound || sin12 < -sin_bound) return false;
  return exact_swap();
}

// 100 + 10·N restarts, with N counted up to 1000: a point that rounding makes unlocatable costs every
// restart a walk across the mesh, so a cap growing with N without bound would stall large meshes for
// minutes on a single point.
namespace {

// Triangles (as vertex sets) at which the consistency check of the triangle search failed. A point
// that rounding places outside a triangle from one side and inside it from the other fails there from
// every start; once one triangle has failed kGiveUp times the search stops instead of restarting.
class InconsistentTriangles {
 public:
  // Records a failure at (a, b, c); true when that triangle has now failed kGiveUp times.
  bool note(std::int32_t a, std::int32_t b, std::int32_t c) {
    if (a > b) std::swap(a, b);
    if (b > c) std::swap(b, c);
    if (a > b) std::swap(a, b);
    for (std::size_t i = 0; i < used_; ++i) {
      Entry& e = entries_[i];
      if (e.a == a && e.b == b && e.c == c) return ++e.count >= kGiveUp;
    }
    entries_[next_] = {a, b, c, 1};
    next_ = (next_ + 1) % entries_.size();
    used_ = std::max(used_, next_ == 0 ? entries_.size() : next_);
    return false;
  }

 private:
  static constexpr int kGiveUp = 16;
  struct Entry {
    std::int32_t a, b, c;
    int count;
  };
  std::array<Entry, 8> entries_;  // the first used_ are set; left unset so a search starts for free
  std::size_t next_ = 0, used_ = 0;
};

}  // namespace

std::int64_t trloc_restart_cap(std::int32_t n) { return 100 + 10 * static_cast<std::int64_t>(std::min(n, 1000)); }

Location TRLOC(std::int32_t nst, float px, float py, std::int32_t n, const Nodes& p, const Adjacency& m,
               TriangulationState& state) {
  Location out;
  if (!std::isfinite(px) || !std::isfinite(py) || n < 1) {
    out.failed = true;
    return out;
  }
  const auto left = [&](std::int32_t a, std::int32_t b) { return lside_point(p, a, b, px, py); };
  const auto forward = [&](std::int32_t a, std::int32_t b, float xc, float yc) {
    return fwd(p.X(a), p.Y(a), p.X(b), p.Y(b), xc, yc);
  };
  // Every return to the restart point counts; past the cap the search gives up instead of looping.
  const std::int64_t cap = trloc_restart_cap(n);
  std::int64_t restarts = 0;
  // A straight walk crosses each of the fewer than 2N triangles at most once, and a hull walk passes
  // each hull node at most once; longer runs can only come from rounding and are treated as cycles.
  const std::int64_t walk_cap = 2 * static_cast<std::int64_t>(n) + 10;
  const auto draw = [&] {
    const std::int32_t r = RANDIX(n, state);
    return m.random_label ? m.random_label[r - 1] : r;
  };

  InconsistentTriangles inconsistent;
  std::int32_t n0 = nst;
  if (n0 < 1 || n0 > n) n0 = draw();
  std::int32_t n1 = 0, n2 = 0, n3 = 0, n4 = 0, nf = 0, nl = 0, nb = 0, np = 0, npp = 0, lp = 0;
  std::int32_t n1s = 0, n2s = 0;
  std::int64_t steps = 0;

restart:
  if (++restarts > cap) {
    out.failed = true;
    return out;
  }
  nl = m.ADJ(m.LAST(n0));
  lp = m.LINK(m.LAST(n0));
  nf = m.ADJ(lp);
  n1 = nf;
  if (nl > 0 && m.rings_packed && m.LAST(n0) - lp < 63) {
    // N0 interior, its ring in consecutive entries: the same two scans as below, done on the set of
    // neighbours N with P left of or on N0->N, which is formed without a branch per neighbour.
    const std::int32_t last_entry = m.LAST(n0);
    const int degree = last_entry - lp + 1;
    std::uint64_t is_left = 0;
    for (int i = 0; i < degree; ++i) is_left |= static_cast<std::uint64_t>(left(n0, m.ADJ(lp + i))) << i;
    // The first scan: the first of neighbours 0..degree-2 with P left of or on its edge.
    const std::uint64_t first_scan = is_left & ((std::uint64_t{1} << (degree - 1)) - 1);
    if (first_scan == 0) {
      n1 = nl;
      lp = last_entry;
      goto edge_from_first;
    }
    const int t = std::countr_zero(first_scan);
    // The second scan: the first neighbour after it with P right of its edge.
    const std::uint64_t second_scan =
        ~is_left & ((std::uint64_t{1} << degree) - 1) & ~((std::uint64_t{2} << t) - 1);
    if (second_scan == 0) {
      n1 = nl;
      lp = last_entry;
      goto left_of_all;
    }
    const int f = std::countr_zero(second_scan);
    lp += f;
    n1 = m.ADJ(lp - 1);
    n2 = m.ADJ(lp);
    goto walk_start;
  }
  if (nl > 0) {
    // N0 interior: find the first neighbour with P left of or on N0->N1.
    while (!left(n0, n1)) {
      lp = m.LINK(lp);
      n1 = m.ADJ(lp);
      if (n1 == nl) goto edge_from_first;
    }
  } else {
    nl = -nl;
    if (!left(n0, nf)) {
      nl = n0;
      goto outside;
    }
    if (!left(nl, n0)) {
      nb = nf;
      nf = n0;
      np = nl;
      npp = n0;
      steps = 0;
      goto ccw_end_test;
    }
  }
  // Step on through the ring while P stays left of N0->N2.
  do {
    lp = m.LINK(lp);
    n2 = std::abs(m.ADJ(lp));
    if (!left(n0, n2)) goto walk_start;
    n1 = n2;
  } while (n1 != nl);
left_of_all:
  // P is left of or on every edge from N0.
  if (!left(n0, nf)) goto edge_from_first;
  if (px == p.X(n0) && py == p.Y(n0)) {
    n0 = n1;
    goto restart;
  }
  for (;;) {
    if (!left(n1, n0)) {
      n0 = n1;
      goto restart;
    }
    lp = m.LINK(lp);
    n1 = std::abs(m.ADJ(lp));
    if (n1 == nl) return out;  // all nodes collinear
  }

edge_from_first:
  n2 = nf;

walk_start:
  // P lies between N0->N1 and N0->N2: walk across the edges N1-N2 towards P.
  n3 = n0;
  n1s = n1;
  n2s = n2;
  steps = 0;
  for (;;) {
    if (left(n1, n2)) {
      const float b1 = static_cast<float>(
          static_cast<double>(p.X(n3) - p.X(n2)) * static_cast<double>(py - p.Y(n2)) -
          static_cast<double>(px - p.X(n2)) * static_cast<double>(p.Y(n3) - p.Y(n2)));
      const float b2 = static_cast<float>(
          static_cast<double>(p.X(n1) - p.X(n3)) * static_cast<double>(py - p.Y(n3)) -
          static_cast<double>(px - p.X(n3)) * static_cast<double>(p.Y(n1) - p.Y(n3)));
      // The tests of the walk are exact, so P lies in the triangle; the check in single precision can
      // still reject a point near its border, and is then made exactly.
      if ((FSTORE(b1 + 1.0f) >= 1.0f && FSTORE(b2 + 1.0f) >= 1.0f) ||
          (exact::orientation(p.X(n2), p.Y(n2), p.X(n3), p.Y(n3), px, py) >= 0 &&
           exact::orientation(p.X(n3), p.Y(n3), p.X(n1), p.Y(n1), px, py) >= 0)) {
        out.i1 = n1;
        out.i2 = n2;
        out.i3 = n3;
        return out;
      }
      // Rounding made the answer inconsistent: start again from a random node, unless this triangle
      // has already failed so often that other approaches (other vertex orders) were tried.
      if (inconsistent.note(n1, n2, n3)) {
        out.failed = true;
        return out;
      }
      n0 = draw();
      goto restart;
    }
    lp = TRPTR(m.LAST(n2), n1, m);
    if (m.ADJ(lp) < 0) {
      nf = n2;
      nl = n1;
      goto outside;
    }
    n4 = std::abs(m.ADJ(m.LINK(lp)));
    bool go_on;
    if (left(n0, n4)) {
      n3 = n1;
      n1 = n4;
      n2s = n2;
      go_on = n1 != n1s && n1 != n0;
    } else {
      n3 = n2;
      n2 = n4;
      n1s = n1;
      go_on = n2 != n2s && n2 != n0;
    }
    if (!go_on || ++steps > walk_cap) {
      // The walk met its start again: a cycle.
      n0 = draw();
      goto restart;
    }
  }

outside:
  // P is outside the hull edge NL->NF: find both ends of the chain of hull edges it sees.
  np = nl;
  npp = nf;
  steps = 0;
ccw_end:
  nb = m.ADJ(m.LINK(m.LAST(nf)));
  if (!left(nf, nb)) goto ccw_next;
ccw_end_test:
  if (forward(nf, np, px, py) || forward(nf, np, p.X(nb), p.Y(nb))) goto cw_end;
ccw_next:
  np = nf;
  nf = nb;
  if (++steps > walk_cap) {
    n0 = draw();
    goto restart;
  }
  goto ccw_end;

cw_end:
  out.i1 = nf;
  steps = 0;
  for (;;) {
    nb = -m.ADJ(m.LAST(nl));
    if (left(nb, nl) && (forward(nl, npp, px, py) || forward(nl, npp, p.X(nb), p.Y(nb)))) {
      out.i2 = nl;
      out.i3 = 0;
      return out;
    }
    npp = nl;
    nl = nb;
    if (++steps > walk_cap) {
      out.i1 = 0;
      n0 = draw();
      goto restart;
    }
  }
}

std::int32_t PRENOD(std::int32_t& n, float* x, float* y, float* companion) {
  if (n < 1) return kMeshTooFewNodes;
  for (std::int32_t i = 0; i < n; ++i) {
    if (!std::isfinite(x[i]) || !std::isfinite(y[i])) return kMeshInvalidNodes;
  }
  float xmin = x[0], xmax = x[0], ymin = y[0], ymax = y[0];
  for (std::int32_t i = 1; i < n; ++i) {
    if (x[i] < xmin) {
      xmin = x[i];
    } else if (x[i] > xmax) {
      xmax = x[i];
    }
    if (y[i] < ymin) {
      ymin = y[i];
    } else if (y[i] > ymax) {
      ymax = y[i];
    }
  }
  if (!std::isfinite(xmax - xmin) || !std::isfinite(ymax - ymin)) return kMeshInvalidNodes;
  const float dx = (xmax - xmin) / 32767.0f;
  const float dy = (ymax - ymin) / 32767.0f;
  if (!(dx > 0.0f) || !(dy > 0.0f)) return kMeshTooFewNodes;

  const auto count = static_cast<std::size_t>(n);
  std::vector<std::int32_t> key(count), order(count), flag(count);
  // The quotient cannot exceed 32767 by more than rounding; the clamp keeps the key inside the lattice.
  const auto cell = [](float offset, float size) {
    const float q = offset / size;
    const auto c = static_cast<std::int32_t>(q < 32767.0f ? q : 32767.0f);
    return c < 0 ? 0 : c;
  };
  for (std::size_t i = 0; i < count; ++i) {
    key[i] = cell(y[i] - ymin, dy) * 32768 + cell(x[i] - xmin, dx);
    flag[i] = static_cast<std::int32_t>(i) + 1;
  }
  KSORTI(key, order);
  KPERMI(order, key);

  // Of every run of equal keys the node at the first sorted position stays.
  std::int32_t removed = 0;
  std::size_t i = 0;
  while (i + 1 < count) {
    std::size_t j = i;
    while (j + 1 < count && key[j + 1] == key[i]) {
      ++j;
      flag[static_cast<std::size_t>(order[j]) - 1] = -1;
      ++removed;
    }
    i = j + 1;
  }
  if (removed > 0) {
    std::size_t kept = 0;
    for (std::size_t k = 0; k < count; ++k) {
      if (flag[k] <= 0) continue;
      x[kept] = x[k];
      y[kept] = y[k];
      if (companion) companion[kept] = companion[k];
      ++kept;
    }
    n = static_cast<std::int32_t>(kept);
  }

  if (n >= 3) {
    const Nodes p{x, y};
    if (lside(p, 1, 2, 3) && lside(p, 2, 1, 3)) {
      for (std::int32_t k = 4; k <= n; ++k) {
        if (lside(p, k, 2, 3) && lside(p, 2, k, 3)) continue;
        std::swap(x[0], x[k - 1]);
        std::swap(y[0], y[k - 1]);
        if (companion) std::swap(companion[0], companion[k - 1]);
        return kMeshOk;
      }
      return kMeshCollinear;
    }
  }
  return kMeshOk;
}

namespace {

// Steps after the pre-pass: the first triangle, then every further node in index order.
std::int32_t build_mesh(std::int32_t n, const Nodes& p, Adjacency& m, TriangulationState& state,
                        const MeshOptions& options) {
  for (std::int32_t i = 1; i <= n; ++i) m.LAST(i) = 0;
  // First triangle, counterclockwise.
  static constexpr std::int32_t kLinks[6] = {2, 1, 4, 3, 6, 5};
  if (!lside(p, 1, 2, 3)) {
    static constexpr std::int32_t kAdj[6] = {3, -2, 1, -3, 2, -1};
    for (int e = 1; e <= 6; ++e) m.ADJ(e) = kAdj[e - 1];
  } else if (!lside(p, 2, 1, 3)) {
    static constexpr std::int32_t kAdj[6] = {2, -3, 3, -1, 1, -2};
    for (int e = 1; e <= 6; ++e) m.ADJ(e) = kAdj[e - 1];
  } else {
    return kMeshCollinear;
  }
  for (int e = 1; e <= 6; ++e) m.LINK(e) = kLinks[e - 1];
  m.LAST(1) = 2;
  m.LAST(2) = 4;
  m.LAST(3) = 6;
  m.nfree = 7;
  if (n == 3) return kMeshOk;

  NearestSets sets(static_cast<std::size_t>(n), p, options.block_scan);
  EntriesOfK entries;
  std::int32_t inserted = 3;
  for (std::int32_t k = 4; k <= n; ++k) {
    const std::int32_t status = TRADD(k, sets.nearest(k), inserted, p, m, entries, state);
    if (status != kMeshOk) return status;
    sets.insert(k, m);
  }
  return kMeshOk;
}

}  // namespace

std::int32_t TRMESH(std::int32_t& n, float* x, float* y, float* companion, Adjacency& m,
                    TriangulationState& state) {
  return TRMESH(n, x, y, companion, m, state, MeshOptions{});
}

std::int32_t TRMESH(std::int32_t& n, float* x, float* y, float* companion, Adjacency& m,
                    TriangulationState& state, const MeshOptions& options) {
  // The swap tolerance: 20 units of the single-precision rounding of 1.
  float eps = 1.0f;
  do {
    eps = eps / 2.0f;
  } while (FSTORE(eps + 1.0f) > 1.0f);
  state.flptol = 20.0f * eps;

  if (n > std::numeric_limits<std::int32_t>::max() / 6) return kMeshInvalidNodes;
  const std::int32_t pre = PRENOD(n, x, y, companion);
  if (pre < 0) return pre;
  if (n < 3) {
    for (std::int32_t i = 1; i <= n; ++i) m.LAST(i) = 0;
    return kMeshTooFewNodes;
  }

  // The construction works on interleaved copies (one memory access per entry and per node) and
  // leaves the caller's arrays exactly as a construction in place would.
  const auto count = static_cast<std::size_t>(n);
  std::vector<float> xy(2 * count);
  for (std::size_t i = 0; i < count; ++i) xy[2 * i] = x[i], xy[2 * i + 1] = y[i];
  const Nodes p{xy.data(), xy.data() + 1, 2};
  if (m.stride == 2) return build_mesh(n, p, m, state, options);
  PackedMesh packed;
  packed.pairs.assign(2 * std::max<std::size_t>(6 * count, 6), 0);
  packed.last.assign(count, 0);
  Adjacency work = packed.view();
  const std::int32_t status = build_mesh(n, p, work, state, options);
  for (std::int32_t e = 1; e < work.nfree; ++e) {
    m.ADJ(e) = work.ADJ(e);
    m.LINK(e) = work.LINK(e);
  }
  for (std::int32_t i = 1; i <= n; ++i) m.LAST(i) = work.LAST(i);
  m.nfree = work.nfree;
  return status;
}

PackedMesh repack_rings(std::int32_t n, const Adjacency& mesh, std::span<const std::int32_t> order) {
  PackedMesh out;
  const auto count = static_cast<std::size_t>(n);
  const bool renumber = !order.empty();
  if (renumber) {
    out.new_label.assign(count, 0);
    for (std::size_t i = 0; i < count; ++i) out.new_label[static_cast<std::size_t>(order[i]) - 1] = static_cast<std::int32_t>(i) + 1;
  }
  const auto label = [&](std::int32_t v) {
    if (!renumber) return v;
    const std::int32_t l = out.new_label[static_cast<std::size_t>(std::abs(v)) - 1];
    return v < 0 ? -l : l;
  };
  out.last.assign(count, 0);
  out.pairs.reserve(2 * std::max<std::size_t>(6 * count, 6));
  std::int32_t e = 0;  // entries written so far
  for (std::size_t i = 0; i < count; ++i) {
    const std::int32_t k = renumber ? order[i] : static_cast<std::int32_t>(i) + 1;
    const std::int32_t lpl = mesh.LAST(k);
    const std::int32_t first = e + 1;
    std::int32_t lp = lpl;
    do {
      lp = mesh.LINK(lp);
      ++e;
      out.pairs.push_back(label(mesh.ADJ(lp)));
      out.pairs.push_back(e + 1);
    } while (lp != lpl);
    out.pairs[2 * static_cast<std::size_t>(e - 1) + 1] = first;  // close the ring
    out.last[i] = e;
  }
  out.nfree = e + 1;
  out.rings_packed = true;
  return out;
}

}  // namespace devarev::triangulation
