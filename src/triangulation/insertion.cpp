// Insertion of a node into the triangulation and the diagonal swaps that restore the Delaunay
// property around it, on the circular neighbour rings (ADJ/LINK/LAST).
#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>

#include "parallel/huge_pages.h"
#include "triangulation/mesh_internal.h"

namespace devarev::triangulation {

namespace {

// New entry holding k, inserted after entry lp; returns it.
std::int32_t TRLINK(std::int32_t k, std::int32_t lp, Adjacency& m) {
  const std::int32_t e = m.nfree;
  m.ADJ(e) = k;
  m.LINK(e) = m.LINK(lp);
  m.LINK(lp) = e;
  m.nfree = e + 1;
  return e;
}

// Links node k inside the counterclockwise triangle (i1, i2, i3).
void TRIINS(std::int32_t k, std::int32_t i1, std::int32_t i2, std::int32_t i3, Adjacency& m, EntriesOfK& ek,
            EntryTwins& twins) {
  // The three searches (TRPTR of i2 in i1's ring, i3 in i2's, i1 in i3's) step by step side by side:
  // the rings are cold, and each step of one search is independent of the others' steps.
  const std::int32_t v[3] = {i1, i2, i3}, nb[3] = {i2, i3, i1};
  std::int32_t lpl[3], lp[3];
  for (int j = 0; j < 3; ++j) lpl[j] = m.LAST(v[j]);
  for (int j = 0; j < 3; ++j) lp[j] = m.LINK(lpl[j]);
  for (;;) {
    bool done = true;
    for (int j = 0; j < 3; ++j) {
      if (m.ADJ(lp[j]) == nb[j] || lp[j] == lpl[j]) continue;
      lp[j] = m.LINK(lp[j]);
      done = false;
    }
    if (done) break;
  }
  const std::int32_t a1 = TRLINK(k, lp[0], m);
  const std::int32_t a2 = TRLINK(k, lp[1], m);
  const std::int32_t a3 = TRLINK(k, lp[2], m);
  ek.add(i1, a1);
  ek.add(i2, a2);
  ek.add(i3, a3);
  const std::int32_t e = m.nfree;
  twins.pair(a1, e);
  twins.pair(a2, e + 1);
  twins.pair(a3, e + 2);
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
void TRBINS(std::int32_t k, std::int32_t i1, std::int32_t i2, Adjacency& m, EntriesOfK& ek, EntryTwins& twins) {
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
  // The entries holding K were added above in the same order (I1 first), so the twins follow ek.
  const std::int32_t first = m.nfree;
  std::int32_t e = first;
  m.ADJ(e) = i1;
  twins.pair(e, ek.entry_at(0));
  nd = first_chain;
  for (;;) {
    ++e;
    m.LINK(e - 1) = e;
    twins.pair(e, ek.entry_at(static_cast<std::size_t>(e - first)));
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
bool insert_on_hull_edge(std::int32_t k, const Location& loc, const Nodes& nodes, Adjacency& m, EntriesOfK& ek,
                         EntryTwins& twins) {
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
    twins.pair(f, m.LAST(b));
    twins.pair(f + 1, ek.of(c));
    twins.pair(f + 2, m.LINK(m.LAST(a)));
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
// already adjacent (nothing changed). in2 is the node being inserted; lp_in2 is the entry of in2 in
// io1's ring; the entry of in2 in in1's ring is stored in new_in2.
// Every entry the lists' searches would find is reached through twins instead: the entry of io1 in
// in1's ring is the twin of in1's entry in io1's ring (which follows io2 there), io2 follows io1 in
// in1's ring, and io2's entry in in2's ring is the twin of in2's entry in io2's ring. A search for a
// neighbour finds the entry holding it exactly, or the last entry, which is where a neighbour marked as
// the hull's stands; a twin is that same entry, so the lists change exactly as under the searches.
std::int32_t TRFLIP(std::int32_t in1, std::int32_t in2, std::int32_t io1, std::int32_t io2, const Nodes& nodes,
                    Adjacency& m, const EntriesOfK& ek, EntryTwins& twins, std::int32_t lp_in2,
                    std::int32_t& new_in2) {
  // Every neighbour in2 has gained is in ek.
  const std::int32_t in2_in_io2 = ek.of(io2);
  if (ek.of(in1) != 0 || in2_in_io2 == 0) return 0;
  // io1's ring loses io2 (the entry after in2); in1's ring gains in2 after io1.
  std::int32_t lp = lp_in2;
  std::int32_t lph = m.LINK(lp);
  const std::int32_t in1_in_io1 = m.LINK(lph);
  m.LINK(lp) = in1_in_io1;
  if (m.LAST(io1) == lph) m.LAST(io1) = lp;
  lp = twins.of(in1_in_io1);  // io1 in in1's ring
  const std::int32_t io2_in_in1 = m.LINK(lp);
  // The next test reads the node after io2 in in1's ring: its loads start now, beside the rest.
  __builtin_prefetch(nodes.x_ + (std::abs(m.ADJ(m.LINK(io2_in_in1))) - 1) * nodes.stride);
  m.LINK(lph) = io2_in_in1;
  m.LINK(lp) = lph;
  m.ADJ(lph) = in2;
  new_in2 = lph;
  // io2's ring loses io1 (the entry after in1); in2's ring gains in1 after io2.
  lp = twins.of(io2_in_in1);  // in1 in io2's ring
  const std::int32_t lph2 = m.LINK(lp);
  m.LINK(lp) = m.LINK(lph2);
  if (m.LAST(io2) == lph2) m.LAST(io2) = lp;
  lp = twins.of(in2_in_io2);  // io2 in in2's ring
  m.LINK(lph2) = m.LINK(lp);
  m.LINK(lp) = lph2;
  m.ADJ(lph2) = in1;
  twins.pair(lph, lph2);
  return lph2;
}

// The first swap tests read, for each new neighbour v of K, the entry after K in v's ring, the one
// after that and the coordinates of the node it holds: three steps that depend on each other, made for
// every neighbour side by side (each step's loads are independent of one another), so that the misses
// overlap instead of following one another in the tests.
void ask_for_opposite_nodes(const Nodes& nodes, const Adjacency& m, const EntriesOfK& ek) {
  constexpr std::size_t kAtMost = 8;
  const std::size_t count = std::min(ek.size(), kAtMost);
  std::int32_t at[kAtMost];
  for (std::size_t i = 0; i < count; ++i) at[i] = m.LINK(ek.entry_at(i));
  for (std::size_t i = 0; i < count; ++i) at[i] = m.LINK(at[i]);
  for (std::size_t i = 0; i < count; ++i) {
    const std::int32_t v = std::abs(m.ADJ(at[i]));
    __builtin_prefetch(nodes.x_ + (v - 1) * nodes.stride);
  }
}

}  // namespace

// Adds node k = n+1 at (x(k), y(k)) to the triangulation of nodes 1..n and restores the Delaunay
// property by swaps around it. Returns 0, or -4 on a failed search or swap.
std::int32_t TRADD(std::int32_t k, std::int32_t ist, std::int32_t& n, const Nodes& nodes, Adjacency& m,
                   EntriesOfK& ek, EntryTwins& twins, TriangulationState& state) {
  const Location loc = TRLOC(ist, nodes.X(k), nodes.Y(k), n, nodes, m, twins, state);
  if (loc.failed || loc.i1 == 0) return kMeshSwapFailed;
  n = n + 1;
  ek.clear();
  if (loc.i3 == 0) {
    TRBINS(k, loc.i1, loc.i2, m, ek, twins);
  } else if (!insert_on_hull_edge(k, loc, nodes, m, ek, twins)) {
    TRIINS(k, loc.i1, loc.i2, loc.i3, m, ek, twins);
  }
  ask_for_opposite_nodes(nodes, m, ek);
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
        lpo1 = TRFLIP(in1, k, io1, io2, nodes, m, ek, twins, lp_k, lp_k_in1);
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

// ---------------------------------------------------------------- the same steps on the working rings

RingStore::RingStore(std::size_t n, const float* xy)
    : node_(static_cast<Node*>(parallel::allocate_aligned(node_bytes(n), alignof(Node)))) {
  for (std::size_t v = 0; v <= n; ++v) {
    Node& h = node_[v];
    h.x = v > 0 ? xy[2 * (v - 1)] : 0.0f;
    h.y = v > 0 ? xy[2 * (v - 1) + 1] : 0.0f;
    h.degree = 0;
    h.capacity = kInline;
  }
}

RingStore::~RingStore() { parallel::free_aligned(node_); }

void RingStore::grow(Node& h) {
  const std::int32_t capacity = h.capacity == kInline ? 32 : 2 * h.capacity;
  const auto size_class = static_cast<std::size_t>(std::countr_zero(static_cast<std::uint32_t>(capacity)) - 5);
  if (free_.size() <= size_class) free_.resize(size_class + 1);
  std::size_t base;
  if (!free_[size_class].empty()) {
    base = free_[size_class].back();
    free_[size_class].pop_back();
  } else {
    base = overflow_nb_.size();
    overflow_nb_.resize(base + static_cast<std::size_t>(capacity));
    overflow_entry_.resize(base + static_cast<std::size_t>(capacity));
  }
  std::copy_n(slots(h), h.degree, overflow_nb_.begin() + static_cast<std::ptrdiff_t>(base));
  std::copy_n(entry_slots(h), h.degree, overflow_entry_.begin() + static_cast<std::ptrdiff_t>(base));
  if (h.capacity > kInline) free_[size_class - 1].push_back(block(h));
  std::memcpy(h.entry, &base, sizeof base);
  h.capacity = capacity;
}

// As TRIINS.
void MeshBuilder::insert_in_triangle(std::int32_t k, std::int32_t i1, std::int32_t i2, std::int32_t i3) {
  RingStore& r = rings_;
  r.insert_after(i1, r.find(i1, i2), k, r.nfree++);
  r.insert_after(i2, r.find(i2, i3), k, r.nfree++);
  r.insert_after(i3, r.find(i3, i1), k, r.nfree++);
  r.append(k, i1, r.nfree++);
  r.append(k, i2, r.nfree++);
  r.append(k, i3, r.nfree++);
}

// As TRBINS.
void MeshBuilder::insert_outside(std::int32_t k, std::int32_t i1, std::int32_t i2) {
  RingStore& r = rings_;
  std::int32_t* ring1 = r.ring(i1);
  const std::int32_t first_chain = -ring1[r.last(i1)];
  ring1[r.last(i1)] = first_chain;
  r.append(i1, -k, r.nfree++);
  std::int32_t nd = first_chain;
  for (;;) {
    r.insert_after(nd, r.last(nd), k, r.nfree++);
    if (nd == i2) break;
    std::int32_t& lastv = r.ring(nd)[r.last(nd)];
    lastv = -lastv;
    nd = lastv;
  }
  r.append(k, i1, r.nfree++);
  nd = first_chain;
  for (;;) {
    if (nd == i2) {
      r.append(k, -i2, r.nfree++);
      break;
    }
    r.append(k, nd, r.nfree++);
    nd = r.ring(nd)[r.last(nd)];
  }
}

// As insert_on_hull_edge on the linked lists.
bool MeshBuilder::insert_on_hull_edge(std::int32_t k, const Location& loc) {
  RingStore& r = rings_;
  const std::int32_t v[3] = {loc.i1, loc.i2, loc.i3};
  for (int e = 0; e < 3; ++e) {
    const std::int32_t a = v[e], b = v[(e + 1) % 3], c = v[(e + 2) % 3];
    if (!lside(nodes_, a, b, k) || !lside(nodes_, b, a, k)) continue;
    if (r.ring(b)[r.last(b)] != -a) continue;
    r.ring(a)[0] = k;
    r.ring(b)[r.last(b)] = -k;
    r.insert_after(c, r.find(c, a), k, r.nfree++);
    r.append(k, b, r.nfree++);
    r.append(k, c, r.nfree++);
    r.append(k, -a, r.nfree++);
    return true;
  }
  return false;
}

// As TRFLIP, with slots for entries: at_in2 is the slot of in2 in io1's ring; returns the slot of in1
// in in2's ring, or -1 when in1 and in2 are already adjacent (nothing changed).
std::int32_t MeshBuilder::flip(std::int32_t in1, std::int32_t in2, std::int32_t io1, std::int32_t io2,
                               std::int32_t at_in2) {
  RingStore& r = rings_;
  if (std::abs(r.ring(in2)[r.find(in2, in1)]) == in1) return -1;
  const std::int32_t freed1 = r.remove(io1, r.next(io1, at_in2));
  r.insert_after(in1, r.find(in1, io1), in2, freed1);
  const std::int32_t freed2 = r.remove(io2, r.next(io2, r.find(io2, in1)));
  return r.insert_after(in2, r.find(in2, io2), in1, freed2);
}

std::int32_t MeshBuilder::add_at(std::int32_t k_original, std::int32_t start, std::int32_t& n,
                                TriangulationState& state) {
  const std::int32_t k = label_[static_cast<std::size_t>(k_original) - 1];
  const Location loc = TRLOC(start, nodes_.X(k), nodes_.Y(k), n, nodes_, rings_, label_.data(), state);
  if (loc.failed || loc.i1 == 0) return kMeshSwapFailed;
  n = n + 1;
  if (loc.i3 != 0) {
    // The swap tests read the nodes across the triangle's edges, and beyond: ask for them together.
    for (const std::int32_t v : {loc.i1, loc.i2, loc.i3}) {
      const std::int32_t* r = rings_.ring(v);
      const std::int32_t degree = std::min(rings_.degree(v), RingStore::kInline);
      for (std::int32_t i = 0; i < degree; ++i) rings_.prefetch(std::abs(r[i]));
    }
  }
  if (loc.i3 == 0) {
    insert_outside(k, loc.i1, loc.i2);
  } else if (!insert_on_hull_edge(k, loc)) {
    insert_in_triangle(k, loc.i1, loc.i2, loc.i3);
  }
  RingStore& r = rings_;
  // Test the edges opposite K, swapping until every one passes (slot lpo1 of K's ring holds io1).
  const std::int32_t lpf = r.entries(k)[0];
  std::int32_t io2 = r.ring(k)[0];
  std::int32_t lpo1 = r.next(k, 0);
  std::int32_t io1 = std::abs(r.ring(k)[lpo1]);
  std::int64_t swaps_left = 4 * static_cast<std::int64_t>(n) + 100;
  for (;;) {
    const std::int32_t lp_k = r.find(io1, k);
    const std::int32_t lp = r.next(io1, lp_k);
    const std::int32_t* ring1 = r.ring(io1);
    if (ring1[lp] >= 0) {
      const std::int32_t in1 = std::abs(ring1[r.next(io1, lp)]);
      if (TRFTST(in1, k, io1, io2, nodes_, state)) {
        lpo1 = flip(in1, k, io1, io2, lp_k);
        if (lpo1 < 0 || --swaps_left < 0) return kMeshSwapFailed;
        io1 = in1;
        continue;
      }
    }
    if (r.entries(k)[lpo1] == lpf || r.ring(k)[lpo1] < 0) return kMeshOk;
    io2 = io1;
    lpo1 = r.next(k, lpo1);
    io1 = std::abs(r.ring(k)[lpo1]);
  }
}

EntryTwins::EntryTwins(std::size_t entries, const Adjacency& m) : twin_(new std::int32_t[entries + 1]) {
  for (std::int32_t v = 1; v <= 3; ++v) {
    const std::int32_t lpl = m.LAST(v);
    std::int32_t lp = lpl;
    do {
      lp = m.LINK(lp);
      const std::int32_t u = std::abs(m.ADJ(lp));
      const std::int32_t lu = m.LAST(u);
      std::int32_t e = lu;
      do {
        e = m.LINK(e);
      } while (std::abs(m.ADJ(e)) != v && e != lu);
      twin_[static_cast<std::size_t>(lp)] = e;
    } while (lp != lpl);
  }
}

std::int32_t TRPTR(std::int32_t lpl, std::int32_t nb, const Adjacency& m) {
  std::int32_t lp = m.LINK(lpl);
  for (;;) {
    if (m.ADJ(lp) == nb || lp == lpl) return lp;
    lp = m.LINK(lp);
  }
}

}  // namespace devarev::triangulation
