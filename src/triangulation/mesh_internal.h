// Pieces of the triangulation shared by the files of src/triangulation and its tests: the owned
// interleaved structure, the predicates and random generator, the triangle search, the steps of the
// construction and the nearest-node sets. Other subsystems use triangulation.h only.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <utility>
#include <vector>

#include "triangulation/triangulation.h"

namespace devarev::triangulation {

// ---------------------------------------------------------------- owned structure

// An adjacency structure in interleaved storage, owned.
struct PackedMesh {
  std::vector<std::int32_t> pairs;  // (ADJ, LINK) per entry
  std::vector<std::int32_t> last;
  std::int32_t nfree = 1;
  std::vector<std::int32_t> new_label;  // set by repack_rings when nodes were renumbered
  bool rings_packed = false;            // set by repack_rings
  Adjacency view() {
    return {pairs.data(), pairs.data() + 1, last.data(), nfree, 2, new_label.empty() ? nullptr : new_label.data(),
            rings_packed};
  }
};

// The same rings with each node's entries consecutive, in ring order and node order, so that a search
// reads a ring from one place. With `order` (original node numbers listed in their new order) the nodes
// are also renumbered. Neighbours, their order and the hull marks are unchanged.
// The rings are written on `threads` threads, with the same result.
PackedMesh repack_rings(std::int32_t n, const Adjacency& mesh, std::span<const std::int32_t> order = {},
                        std::int32_t threads = 1);

// ---------------------------------------------------------------- working rings of the construction

// The rings while the mesh is built: each node's ring in consecutive slots, in ring order from the entry
// after LAST (the last slot holds LAST's entry), each slot with the number of the entry it stands for, so
// that the linked lists follow at the end. A ring's slots live in its node's record, or in a block of
// the overflow store when it outgrows them (nodes numbered along a space-filling curve: the rings a
// search or a swap reads lie near each other).
class RingStore {
 public:
  struct Pos {
    std::int32_t v = 0, i = 0;  // node and slot
  };
  // Slots of a ring kept with its node; a longer ring moves to a block of the overflow store.
  static constexpr std::int32_t kInline = 10;

  // Nodes 1..n with their coordinates (interleaved), rings empty.
  RingStore(std::size_t n, const float* xy);
  ~RingStore();
  RingStore(const RingStore&) = delete;
  RingStore& operator=(const RingStore&) = delete;

  // The coordinates as Nodes (working numbers).
  Nodes nodes() const { return {&node_[1].x, &node_[1].y, sizeof(Node) / sizeof(float)}; }

  std::int32_t degree(std::int32_t v) const { return node_[v].degree; }
  // Asks for node v's lines ahead of their use.
  void prefetch(std::int32_t v) const {
    __builtin_prefetch(&node_[v]);
    __builtin_prefetch(reinterpret_cast<const char*>(&node_[v]) + 64);
  }
  const std::int32_t* ring(std::int32_t v) const { return slots(node_[v]); }
  std::int32_t* ring(std::int32_t v) { return slots(node_[v]); }
  const std::int32_t* entries(std::int32_t v) const { return entry_slots(node_[v]); }
  std::int32_t last(std::int32_t v) const { return degree(v) - 1; }
  std::int32_t next(std::int32_t v, std::int32_t i) const { return i + 1 == degree(v) ? 0 : i + 1; }

  // Slot holding nb exactly, else the last slot (as TRPTR). The whole ring is read, so that the loop
  // ends where the ring ends rather than at a match.
  std::int32_t find(std::int32_t v, std::int32_t nb) const {
    const Node& h = node_[v];
    const std::int32_t* a = slots(h);
    std::int32_t at = h.degree - 1;
    for (std::int32_t i = h.degree - 2; i >= 0; --i) at = a[i] == nb ? i : at;
    return at;
  }

  // A new slot holding value for entry, at slot i (the later slots move up one).
  void insert(std::int32_t v, std::int32_t i, std::int32_t value, std::int32_t entry) {
    Node& h = node_[v];
    if (h.degree == h.capacity) grow(h);
    std::int32_t* a = slots(h);
    std::int32_t* e = entry_slots(h);
    for (std::int32_t j = h.degree; j > i; --j) a[j] = a[j - 1], e[j] = e[j - 1];
    a[i] = value;
    e[i] = entry;
    ++h.degree;
  }
  // A new slot after slot i, as LINK places it: after the last slot, the new one comes first in ring
  // order and the last slot stays last. Returns the new slot.
  std::int32_t insert_after(std::int32_t v, std::int32_t i, std::int32_t value, std::int32_t entry) {
    const std::int32_t at = i + 1 == degree(v) ? 0 : i + 1;
    insert(v, at, value, entry);
    return at;
  }
  // A new last slot.
  void append(std::int32_t v, std::int32_t value, std::int32_t entry) { insert(v, degree(v), value, entry); }
  // Removes slot i; returns its entry. Removing the last slot makes the one before it last.
  std::int32_t remove(std::int32_t v, std::int32_t i) {
    Node& h = node_[v];
    std::int32_t* a = slots(h);
    std::int32_t* e = entry_slots(h);
    const std::int32_t entry = e[i];
    for (std::int32_t j = i + 1; j < h.degree; ++j) a[j - 1] = a[j], e[j - 1] = e[j];
    --h.degree;
    return entry;
  }

  std::int32_t nfree = 1;  // the next entry number

 private:
  // One node in 96 bytes, within two cache lines: coordinates, ring size, and the ring's first slots
  // (or, for a ring in the overflow store, its block there in place of the slots). Rings longer than
  // 10 are rare in a Delaunay mesh (the mean degree is below 6); two nodes take three lines instead of
  // four, less to fault in and to keep in the caches.
  struct alignas(32) Node {
    float x, y;
    std::int32_t degree, capacity;
    std::int32_t nb[kInline];
    std::int32_t entry[kInline];
  };
  static_assert(sizeof(Node) == 96);
  static std::size_t block(const Node& h) {
    std::size_t base;
    std::memcpy(&base, h.entry, sizeof base);
    return base;
  }
  const std::int32_t* slots(const Node& h) const { return h.capacity == kInline ? h.nb : overflow_nb_.data() + block(h); }
  std::int32_t* slots(Node& h) { return h.capacity == kInline ? h.nb : overflow_nb_.data() + block(h); }
  const std::int32_t* entry_slots(const Node& h) const {
    return h.capacity == kInline ? h.entry : overflow_entry_.data() + block(h);
  }
  std::int32_t* entry_slots(Node& h) { return h.capacity == kInline ? h.entry : overflow_entry_.data() + block(h); }
  void grow(Node& h);
  // Bytes of nodes 0..n (std::bad_alloc when they cannot be counted).
  static std::size_t node_bytes(std::size_t n) {
    if (n >= SIZE_MAX / sizeof(Node)) throw std::bad_alloc();
    return (n + 1) * sizeof(Node);
  }

  Node* node_ = nullptr;  // nodes 0..n, on huge pages where the system gives them
  std::vector<std::int32_t> overflow_nb_, overflow_entry_;
  std::vector<std::vector<std::size_t>> free_;  // free overflow blocks by capacity 32, 64, ...
};

// ---------------------------------------------------------------- predicates

// The value rounded to single precision. Float arithmetic here is IEEE single (no excess precision, no
// contraction), so a float value is already stored; the name marks where the rounding matters.
inline float FSTORE(float value) { return value; }

// Exact signs of the determinants behind the predicates, evaluated without rounding on the float32
// inputs (each an integer multiple of a power of two); 0 when an input is not finite. The predicates
// below use them only where their floating-point test cannot decide.
namespace exact {
// Sign of (b - a) x (c - a): positive when c lies left of the directed line a -> b.
int orientation(float ax, float ay, float bx, float by, float cx, float cy);
// Sign of (b - a) . (c - a).
int dot(float ax, float ay, float bx, float by, float cx, float cy);
// Sign of the swap test's SIN1·COS2 + COS1·SIN2 for nodes in1, in2, io1, io2 (x[0..3], y[0..3]):
// negative when in2 lies strictly inside the circle through io1, io2, in1.
int swap_sine(const float x[4], const float y[4]);
// LSIDE where its rounding bound does not decide: exactly, or with a coordinate that is not finite, the
// single-precision test as it stands.
bool lside(float x1, float y1, float x2, float y2, float x0, float y0);
}  // namespace exact

// Relative bound on the rounding of the single-precision differences in LSIDE: each difference is within
// 2^-24 of its exact value, so DX1·DY2 - DX2·DY1 lies within (2·2^-24 + 2^-48)/(1 - 2^-24)^2 times
// |DX1·DY2| + |DX2·DY1| of the exact determinant (the products are exact in double precision). 1.2e-7
// exceeds that (1.19209e-7) with room for the rounding of the bound itself.
inline constexpr double kLsideBound = 1.2e-7;

// True if (x0, y0) lies left of or on the directed line (x1, y1) -> (x2, y2). Differences are single
// precision; the two cross products are formed exactly in double precision and compared exactly. Where
// their difference is within the rounding bound of the differences, the side is decided exactly instead,
// so that every test agrees with the exact geometry.
inline bool LSIDE(float x1, float y1, float x2, float y2, float x0, float y0) {
  const float dx1 = x2 - x1, dy1 = y2 - y1, dx2 = x0 - x1, dy2 = y0 - y1;
  const double p = static_cast<double>(dx1) * dy2, q = static_cast<double>(dx2) * dy1;
  const double d = p - q;  // its sign is that of p - q
  if (std::fabs(d) > kLsideBound * (std::fabs(p) + std::fabs(q))) return d >= 0.0;
  return exact::lside(x1, y1, x2, y2, x0, y0);
}

// Wichmann-Hill combined generator on the seeds of `state`: a pseudo-random integer in 1..m.
std::int32_t RANDIX(std::int32_t m, TriangulationState& state);

// True if the diagonal io1-io2 of the quadrilateral (in1, io1, in2, io2) is to be replaced by in1-in2
// (swap tolerance state.flptol).
bool TRFTST(std::int32_t in1, std::int32_t in2, std::int32_t io1, std::int32_t io2, const Nodes& nodes,
            const TriangulationState& state);

// ---------------------------------------------------------------- triangle search

struct Location {
  std::int32_t i1 = 0, i2 = 0, i3 = 0;
  // The search gave up after its capped number of restarts (rounding inconsistencies, or a point
  // with a NaN or infinite coordinate); i1 = i2 = i3 = 0 then.
  bool failed = false;
};

// Locates P in the triangulation of nodes 1..n, starting the search at node nst (a random node when nst
// is outside 1..n). Inside a triangle (or on its border): its vertices counterclockwise. Outside the
// hull: i3 = 0 and i1, i2 the ends of the visible hull chain (clockwise from i1 to i2). All nodes
// collinear: all zero.
// Random restarts draw from state's seeds.
Location TRLOC(std::int32_t nst, float px, float py, std::int32_t n, const Nodes& nodes, const Adjacency& mesh,
               TriangulationState& state);

// The same search on the linked lists while they are built, using each entry's twin (kept by the
// construction for every entry) in place of searches through rings; the same result and draws.
class EntryTwins;
Location TRLOC(std::int32_t nst, float px, float py, std::int32_t n, const Nodes& nodes, const Adjacency& mesh,
               const EntryTwins& twins, TriangulationState& state);

// The same search on the working rings, the nodes there numbered by label (working number of original
// node k at element k-1): nst is the working number of an inserted node, or 0 for a random start; the
// restart draws are original numbers, mapped by label.
Location TRLOC(std::int32_t nst, float px, float py, std::int32_t n, const Nodes& nodes, const RingStore& rings,
               const std::int32_t* label, TriangulationState& state);

// Number of restarts after which TRLOC gives up: 100 + 10·min(N, 1000).
std::int64_t trloc_restart_cap(std::int32_t n);

// ---------------------------------------------------------------- mesh construction

// Entry of node nb in the ring whose last entry is lpl (lpl itself when no entry holds nb exactly).
std::int32_t TRPTR(std::int32_t lpl, std::int32_t nb, const Adjacency& mesh);

// The neighbours of node k in ring order (from the entry after LAST(k)), boundary marks dropped,
// in place of the contents of `ring`.
inline void ring_of(std::int32_t k, const Adjacency& mesh, std::vector<std::int32_t>& ring) {
  ring.clear();
  const std::int32_t lpl = mesh.LAST(k);
  std::int32_t lp = lpl;
  do {
    lp = mesh.LINK(lp);
    ring.push_back(std::abs(mesh.ADJ(lp)));
  } while (lp != lpl);
}

// Node pre-pass: drops near-coincident nodes (same cell of a 32767 x 32767 lattice over the extent),
// keeping companion values with their nodes, and exchanges node 1 with the first node off the line of
// nodes 1, 2, 3 when those are collinear. Returns 0, -1 (too few nodes, zero extent), -2 (collinear)
// or -996 (non-finite coordinates or an extent that overflows). The keys are sorted on `threads`
// threads, with the same permutation.
std::int32_t PRENOD(std::int32_t& n, float* x, float* y, float* companion, std::int32_t threads = 1);

// Choices of how TRMESH computes, none of which changes its results. block_scan: the nearest-node sets
// are scanned four records at a time where the processor allows it, else one record at a time (the
// straightforward form, kept to check the other against).
// threads: with 2 or more and more than pipeline_minimum nodes (below that the threads cost more than
// they save), the nearest-node sets are kept, in up to four parts, by threads of their own a few
// insertions behind the inserting one (see build_pipelined); the results are the same.
// working_rings: on one thread, the insertions work on the working rings (MeshBuilder) instead of on
// the linked lists themselves (the plain form, also kept to check the rings against). The working
// rings pay off where successive insertions fall far apart (nodes as callers give them, scattered);
// the lists serve an order whose recent insertions lie close together better (the gridding job's
// value order, along one contour at a time: the lists' entries, allocated in insertion order, keep
// them close in memory), and the threaded road always works on them.
struct MeshOptions {
  bool block_scan = true;
  bool working_rings = false;
  std::int32_t threads = 1;
  std::int32_t pipeline_minimum = 20000;
  std::size_t pipeline_buffer = std::size_t{1} << 20;  // int32 values of rings in flight between the two
};
std::int32_t TRMESH(std::int32_t& n, float* x, float* y, float* companion, Adjacency& mesh,
                    TriangulationState& state, const MeshOptions& options);

// ---------------------------------------------------------------- grid evaluation

struct GridNodes {
  float x0 = 0, y0 = 0, dx = 1, dy = 1;
  std::int32_t nx = 0, ny = 0;
};

// INTRC0 at every node of the grid, row after row from row 1, each row in increasing column, the start
// node carried from node to node from ist. A node whose status is not 0 gets null_value. Returns the
// status of the last node. The rows are evaluated on `threads` threads with the same results, bytes and
// random restarts (their seeds advanced alike) as one thread evaluating them in order.
std::int32_t interpolate_grid(std::int32_t n, const Nodes& nodes, const float* z, const Adjacency& mesh,
                              std::int32_t ist, TriangulationState& state, const GridNodes& grid_nodes,
                              float null_value, float* grid, std::int32_t threads, const ProgressSink& progress);

// ---------------------------------------------------------------- construction steps

[[gnu::always_inline]] inline bool lside(const Nodes& p, std::int32_t a, std::int32_t b, std::int32_t c) {
  return LSIDE(p.X(a), p.Y(a), p.X(b), p.Y(b), p.X(c), p.Y(c));
}
[[gnu::always_inline]] inline bool lside_point(const Nodes& p, std::int32_t a, std::int32_t b, float px, float py) {
  return LSIDE(p.X(a), p.Y(a), p.X(b), p.Y(b), px, py);
}

// While node K is being added: for each neighbour of K, the entry of its ring that holds K. Edges at K
// are only ever added while K goes in, so each entry stays valid to the end of the insertion, and the
// entry after it leads straight to the next neighbour, without a search through a cold ring.
class EntriesOfK {
 public:
  void clear() {
    pairs_.clear();
    if (++generation_ == 0) {  // the stamps wrapped: forget them all
      for (Slot& slot : slots_) slot.generation = 0;
      generation_ = 1;
    }
  }
  void add(std::int32_t node, std::int32_t entry) {
    pairs_.push_back({node, entry});
    if (pairs_.size() > kIndexed) return;  // of() then reads the list
    std::uint32_t i = home(node);
    while (slots_[i].generation == generation_ && slots_[i].node != node) i = (i + 1) & kMask;
    slots_[i] = {node, entry, generation_};
  }
  std::size_t size() const { return pairs_.size(); }
  // The nodes recorded, in the order they were added, in place of the contents of out.
  void nodes(std::vector<std::int32_t>& out) const {
    out.clear();
    for (const auto& [n, e] : pairs_) out.push_back(n);
  }
  // The entry of the i-th record, in the order they were added.
  std::int32_t entry_at(std::size_t i) const { return pairs_[i].second; }
  // The latest entry recorded for node, 0 if none: from a small hash table while it holds every
  // record (a node's later record replaces its earlier one there), else from the list.
  std::int32_t of(std::int32_t node) const {
    if (pairs_.size() <= kIndexed) {
      for (std::uint32_t i = home(node);; i = (i + 1) & kMask) {
        const Slot& slot = slots_[i];
        if (slot.generation != generation_) return 0;
        if (slot.node == node) return slot.entry;
      }
    }
    std::int32_t entry = 0;
    for (const auto& [n, e] : pairs_) entry = n == node ? e : entry;
    return entry;
  }

 private:
  static constexpr std::uint32_t kSlots = 128, kMask = kSlots - 1;
  static constexpr std::size_t kIndexed = 64;  // records kept in the table, at most half its slots
  struct Slot {
    std::int32_t node = 0, entry = 0;
    std::uint32_t generation = 0;
  };
  static std::uint32_t home(std::int32_t node) { return (static_cast<std::uint32_t>(node) * 2654435761u) >> 25; }
  std::vector<std::pair<std::int32_t, std::int32_t>> pairs_;
  Slot slots_[kSlots];
  std::uint32_t generation_ = 1;
};

// For each entry of the linked lists, the entry of the same edge seen from the other end: the entry
// holding u in v's ring is the twin of the one holding v in u's ring (hull marks aside). A swap then
// reaches the entries it changes directly instead of searching the rings.
class EntryTwins {
 public:
  // Entries 1..entries; the first triangle's six (as build_mesh sets them) paired from the rings.
  EntryTwins(std::size_t entries, const Adjacency& m);
  std::int32_t of(std::int32_t e) const { return twin_[static_cast<std::size_t>(e)]; }
  void pair(std::int32_t a, std::int32_t b) {
    twin_[static_cast<std::size_t>(a)] = b;
    twin_[static_cast<std::size_t>(b)] = a;
  }

 private:
  // Left uninitialised: every entry is paired when it is made, before it is read.
  std::unique_ptr<std::int32_t[]> twin_;
};

// Adds node k = n+1 at (x(k), y(k)) to the triangulation of nodes 1..n and restores the Delaunay
// property by swaps around it, keeping twins. Returns 0, or -4 on a failed search or swap.
std::int32_t TRADD(std::int32_t k, std::int32_t ist, std::int32_t& n, const Nodes& nodes, Adjacency& m,
                   EntriesOfK& ek, EntryTwins& twins, TriangulationState& state);

// The construction on the working rings. Nodes are given and inserted by original number (1..n); the
// rings hold working numbers along a space-filling curve, with their coordinates interleaved in that
// order. Every step is the one TRADD takes on the linked lists, entry for entry, so that write() gives
// the arrays the linked construction leaves.
class MeshBuilder {
 public:
  // Nodes 1, 2, 3 form the first triangle, whose rings are taken from the first six entries of m.
  MeshBuilder(std::int32_t n, const Nodes& original, const Adjacency& m);

  // TRADD of original node k, the search starting at the node of working number start (an inserted
  // node); inserted counts the nodes in.
  std::int32_t add_at(std::int32_t k, std::int32_t start, std::int32_t& inserted, TriangulationState& state);
  std::int32_t working(std::int32_t k) const { return label_[static_cast<std::size_t>(k) - 1]; }
  const RingStore& rings() const { return rings_; }
  // The linked lists of nodes 1..n (LAST 0 for a node not inserted) and nfree.
  void write(Adjacency& m) const;

 private:
  // The steps of add() on working numbers (k, i1, ...).
  void insert_in_triangle(std::int32_t k, std::int32_t i1, std::int32_t i2, std::int32_t i3);
  void insert_outside(std::int32_t k, std::int32_t i1, std::int32_t i2);
  bool insert_on_hull_edge(std::int32_t k, const Location& loc);
  std::int32_t flip(std::int32_t in1, std::int32_t in2, std::int32_t io1, std::int32_t io2, std::int32_t at_in2);

  std::int32_t n_;
  std::vector<std::int32_t> label_;     // working number of original node k at element k-1
  std::vector<std::int32_t> original_;  // original number of working node v at element v
  RingStore rings_;
  Nodes nodes_;                         // working coordinates, kept with the rings
};

// A record of a nearest-node set: a node not yet inserted, its coordinates and its squared distance
// to the set's node.
struct SetRecord {
  float x, y, dsq;
  std::int32_t node;
};
static_assert(sizeof(SetRecord) == 4 * sizeof(float));

// The scan of a set's run after node k (at xk, yk) is inserted, in blocks of four records, without a
// branch on the outcome of each record (it is close to random): the same distances, rounded the same
// way (products and their sum in single precision, no contraction), as the record-by-record scan, and
// the same records kept (at the run's start, counted in `kept`) and moved (to moved[end..], `end`
// advanced, with dsq the distance to k). Every record of a block is stored at the next position of both
// destinations, and only those that belong there advance it; a later store overwrites the others.
// The kept positions stay at or below the records already read; the caller made room after `end` for
// every record scanned. Returns the number of records scanned (0 without SSE2).
std::size_t scan_set_fours(SetRecord* run, std::size_t size, std::size_t& kept, SetRecord* moved, std::size_t& end,
                           std::int32_t k, float xk, float yk);

// The nearest-node structure. Every unprocessed node I belongs to the set of NRST(I), the triangulation
// node nearest to it found so far, at squared distance DSQ(I). When K is inserted, every node I in the
// set of a neighbour of K with |IK|^2 < DSQ(I) moves to K's set. Which node ends up in which set does
// not depend on the order inside a set, so each set is held as a contiguous run of records
// (coordinates, DSQ, node) in one arena: scanning a set is a sequential read instead of a chase through
// scattered per-node arrays. Runs lie in the arena in node order; K's run is appended when K is
// inserted, shrinks in place later, and the arena is compacted when it fills (it holds 2N records, more
// on a thread of its own).
class NearestSets {
 public:
  // part, parts: the sets hold only the nodes k with k mod parts = part mod parts (the moves of a node
  // depend on no other node's record, so the parts can be kept apart, each by its own thread).
  // own_thread: kept by a thread other than the inserting one (the arena is then larger).
  NearestSets(std::size_t n, const Nodes& p, bool block_scan, std::int32_t part = 0, std::int32_t parts = 1,
              bool own_thread = false);

  std::int32_t nearest(std::int32_t k) const { return nrst_[static_cast<std::size_t>(k)]; }

  // K has just been inserted: nodes of its neighbours' sets that are nearer to K move to K's set.
  void insert(std::int32_t k, const Adjacency& m);
  // The same with K's neighbours given (in any order: the moves do not depend on it).
  void insert(std::int32_t k, const std::int32_t* neighbours, std::size_t degree);

 private:
  using Record = SetRecord;

  float dist2(std::int32_t a, std::int32_t b) const {
    const float ddx = p_.X(a) - p_.X(b), ddy = p_.Y(a) - p_.Y(b);
    return ddx * ddx + ddy * ddy;
  }

  // Moves the runs of nodes 1..K-1 to the front in node order, dropping inserted nodes.
  void compact(std::int32_t k);

  Nodes p_;
  bool block_scan_;
  std::vector<std::int32_t> nrst_;           // NRST of unprocessed nodes, 1-based
  // Run of each triangulation node's set; the arena holds fewer than 2^32 records (N < 2^31 / 6).
  std::vector<std::uint32_t> begin_, size_;
  std::unique_ptr<Record[]> arena_;
  std::size_t arena_size_ = 0;
  std::size_t end_ = 0;
  std::vector<std::int32_t> neighbours_;
};

}  // namespace devarev::triangulation
