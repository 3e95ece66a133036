// Delaunay triangulation by incremental insertion with diagonal swaps, kept in circular neighbour rings
// (ADJ/LINK/LAST): the node pre-pass, the first triangle and the insertion of every further node with
// a nearest-node structure that gives each insertion a short triangle search, and the repacking of
// the rings. Insertion and swaps, the triangle search, the predicates and the nearest-node sets each
// have their own file.
#include <algorithm>
#include <atomic>
#include <bit>
#include <exception>
#include <thread>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "triangulation/mesh_internal.h"
#include "triangulation/sort.h"
#include "parallel/huge_pages.h"
#include "parallel/parallel.h"

namespace devarev::triangulation {

std::int32_t PRENOD(std::int32_t& n, float* x, float* y, float* companion, std::int32_t threads) {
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
  // The keys and their gathering in sorted order: each element on its own, in blocks on the threads
  // when there are enough of them.
  constexpr std::size_t kBlock = std::size_t{1} << 15;
  const std::int32_t helpers = count >= 2 * kBlock ? std::max<std::int32_t>(1, threads) : 1;
  const auto in_blocks = [&](const auto& body) {
    parallel::KeptPool kept(helpers);  // let go before the sort takes it
    kept.pool().for_each_index(static_cast<std::int64_t>((count + kBlock - 1) / kBlock), [&](std::int64_t b) {
      const std::size_t from = static_cast<std::size_t>(b) * kBlock;
      for (std::size_t i = from; i < std::min(count, from + kBlock); ++i) body(i);
    });
  };
  in_blocks([&](std::size_t i) {
    key[i] = cell(y[i] - ymin, dy) * 32768 + cell(x[i] - xmin, dx);
    flag[i] = static_cast<std::int32_t>(i) + 1;
  });
  KSORTI(key, order, threads);
  {  // the keys in sorted order
    std::vector<std::int32_t> sorted(count);
    in_blocks([&](std::size_t i) { sorted[i] = key[static_cast<std::size_t>(order[i]) - 1]; });
    key.swap(sorted);
  }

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

// Threads keeping parts of the nearest-node sets: beyond this the rings they all read cost more than
// the parts save.
constexpr std::int32_t kMaxSetsThreads = 4;

// The insertions of nodes 4..n with the nearest-node sets kept by other threads. The insertion of K
// needs NRST(K) as the sets hold it after the insertion of K-1. The sets are split by node number
// modulo H, each part kept by a thread of its own (a node's moves depend only on its own record and
// the rings). Each sets thread takes the rings of the inserted nodes (their neighbours as recorded when
// each insertion ends) in order, and after taking node J publishes NRST(J+D+1) when that node is in
// its part; the inserting thread waits until the part of K has taken node K-D-1, reads NRST(K) as it
// was then, and applies the D insertions since then itself, as the sets do: K moves to the set of a
// later node K' when its owner is a neighbour of K' and |K K'|^2 < |K owner|^2 (DSQ(K) is that squared
// distance, formed alike).
template <class Construction>
std::int32_t build_pipelined(std::int32_t n, const Nodes& p, Construction& mesh, TriangulationState& state,
                             const MeshOptions& options, std::int32_t parts) {
  constexpr std::int32_t kBehind = 16;                // D
  constexpr std::size_t kWindow = 2 * (kBehind + 1);  // published NRST, by node modulo kWindow
  constexpr std::int32_t kPublishEvery = 4;           // rings, well within D
  static_assert(kPublishEvery <= kBehind, "a search start must never wait for a ring not yet published");
  // int32 values in flight: the largest power of two within the option (a position's slot is then a
  // mask away, not a division).
  const std::size_t capacity = std::bit_floor(std::max<std::size_t>(2, options.pipeline_buffer));
  const std::size_t slot_mask = capacity - 1;
  const auto dist2 = [&](std::int32_t a, std::int32_t b) {
    const float ddx = p.X(a) - p.X(b), ddy = p.Y(a) - p.Y(b);
    return ddx * ddx + ddy * ddy;
  };
  // Each published NRST in a cache line of its own: the sets threads write neighbouring slots at once.
  struct alignas(64) Published {
    std::int32_t node = 0;
  };
  std::vector<Published> window(kWindow);
  std::vector<std::int32_t> buffer(capacity);
  // Positions and progress, one cache line each.
  struct alignas(64) Counter {
    std::atomic<std::uint64_t> value{0};
  };
  struct alignas(64) Progress {
    std::atomic<std::int32_t> taken{2};  // the last node whose insertion the part has taken; 3 once built
  };
  Counter written;
  std::vector<Counter> reads(static_cast<std::size_t>(parts));
  std::vector<Progress> progress(static_cast<std::size_t>(parts));
  std::atomic<bool> stop{false};
  std::atomic<bool> failed{false};
  const auto wait_until = [&](const auto& ready) {
    for (int spins = 0; !ready(); ++spins) {
      if (spins > 64) std::this_thread::yield();
    }
  };

  // The rings pass through a circular buffer value by value (a ring may be longer than the buffer).
  // Each side publishes its position when it has to wait for the other; the sets threads also at the end
  // of every ring, the inserting thread at the end of every kPublishEvery-th.
  const auto keep_sets = [&](std::int32_t part) {
    NearestSets sets(static_cast<std::size_t>(n), p, options.block_scan, part, parts, true);
    const auto own = [&](std::int32_t k) { return k % parts == part; };
    for (std::int32_t k = 4; k <= std::min(n, kBehind + 4); ++k) {
      if (own(k)) window[static_cast<std::size_t>(k) % kWindow].node = sets.nearest(k);
    }
    std::atomic<std::int32_t>& taken = progress[static_cast<std::size_t>(part)].taken;
    std::atomic<std::uint64_t>& read = reads[static_cast<std::size_t>(part)].value;
    taken.store(3, std::memory_order_release);
    std::vector<std::int32_t> ring;
    std::uint64_t at = 0, available = 0;
    const auto pop = [&](std::int32_t& value) {
      while (at >= available) {
        read.store(at, std::memory_order_release);
        wait_until([&] {
          return written.value.load(std::memory_order_acquire) > at || stop.load(std::memory_order_acquire);
        });
        available = written.value.load(std::memory_order_acquire);
        if (available <= at) return false;  // stopped
      }
      value = buffer[at & slot_mask];
      ++at;
      return true;
    };
    for (std::int32_t k = 4; k <= n; ++k) {
      std::int32_t degree = 0;
      if (!pop(degree)) return;
      ring.resize(static_cast<std::size_t>(degree));
      for (std::int32_t& v : ring) {
        if (!pop(v)) return;
      }
      read.store(at, std::memory_order_release);
      sets.insert(k, ring.data(), ring.size());
      const std::int32_t later = k + kBehind + 1;
      if (later <= n && own(later)) window[static_cast<std::size_t>(later) % kWindow].node = sets.nearest(later);
      taken.store(k, std::memory_order_release);
    }
  };

  std::int32_t status = kMeshOk;
  const auto insert_nodes = [&] {
    std::vector<std::vector<std::int32_t>> recent(kBehind);  // rings of the last D insertions
    std::vector<std::int32_t> seen(static_cast<std::size_t>(parts), 2);  // each part's progress as last read
    std::int32_t inserted = 3;
    std::uint64_t at = 0, freed = 0;
    const auto slowest_read = [&] {
      std::uint64_t r = reads[0].value.load(std::memory_order_acquire);
      for (const Counter& c : reads) r = std::min(r, c.value.load(std::memory_order_acquire));
      return r;
    };
    const auto push = [&](std::int32_t value) {
      while (at - freed >= capacity) {
        written.value.store(at, std::memory_order_release);
        wait_until([&] { return at - slowest_read() < capacity || failed.load(std::memory_order_acquire); });
        if (failed.load(std::memory_order_acquire)) return false;
        freed = slowest_read();
      }
      buffer[at & slot_mask] = value;
      ++at;
      return true;
    };
    for (std::int32_t k = 4; k <= n; ++k) {
      const std::int32_t base = std::max(3, k - kBehind - 1);
      const auto part = static_cast<std::size_t>(k % parts);
      std::atomic<std::int32_t>& taken = progress[part].taken;
      // The progress last seen is read again only when it does not suffice: each read of a line the
      // sets thread writes is a transfer between cores.
      if (seen[part] < base) {
        wait_until([&] {
          seen[part] = taken.load(std::memory_order_acquire);
          return seen[part] >= base || failed.load(std::memory_order_acquire);
        });
      }
      if (failed.load(std::memory_order_acquire)) return;
      // The slot a few insertions on was written by another core: ask for it now.
      __builtin_prefetch(&window[static_cast<std::size_t>(k + 4) % kWindow]);
      std::int32_t owner = window[static_cast<std::size_t>(k) % kWindow].node;
      // The distance test first: most of the recent nodes lie far from K (their rings are not read).
      float owner_dsq = dist2(k, owner);
      for (std::int32_t q = base + 1; q < k; ++q) {
        const float d = dist2(k, q);
        if (!(d < owner_dsq)) continue;
        const std::vector<std::int32_t>& ring = recent[static_cast<std::size_t>(q) % kBehind];
        if (std::find(ring.begin(), ring.end(), owner) != ring.end()) owner = q, owner_dsq = d;
      }
      status = mesh.add(k, owner, inserted, state);
      if (status != kMeshOk) break;
      std::vector<std::int32_t>& ring = recent[static_cast<std::size_t>(k) % kBehind];
      mesh.neighbours(k, ring);
      if (!push(static_cast<std::int32_t>(ring.size()))) return;
      for (const std::int32_t v : ring) {
        if (!push(v)) return;
      }
      // Published every few rings: each store to the line the sets threads read takes it from them,
      // and the sets may run a few rings behind without holding up a search start.
      if (k % kPublishEvery == 0 || k == n) written.value.store(at, std::memory_order_release);
    }
    stop.store(true, std::memory_order_release);
  };

  parallel::Pool pool(parts + 1);
  std::vector<std::exception_ptr> errors(static_cast<std::size_t>(parts) + 1);
  pool.for_each_index(parts + 1, [&](std::int64_t item) {
    try {
      if (item == 0) {
        insert_nodes();
      } else {
        keep_sets(static_cast<std::int32_t>(item) - 1);
      }
    } catch (...) {
      errors[static_cast<std::size_t>(item)] = std::current_exception();
      failed.store(true, std::memory_order_release);
      stop.store(true, std::memory_order_release);
    }
  });
  for (const std::exception_ptr& e : errors) {
    if (e) std::rethrow_exception(e);
  }
  return status;
}

// The insertions on the caller's linked lists themselves.
struct LinkedConstruction {
  LinkedConstruction(std::int32_t n, const Nodes& nodes, Adjacency& mesh)
      : p(nodes), m(mesh), twins(6 * static_cast<std::size_t>(n), mesh) {}
  const Nodes& p;
  Adjacency& m;
  EntriesOfK entries;
  EntryTwins twins;
  std::int32_t add(std::int32_t k, std::int32_t ist, std::int32_t& inserted, TriangulationState& state) {
    return TRADD(k, ist, inserted, p, m, entries, twins, state);
  }
  // K's neighbours right after its insertion: those it gained, as recorded (the sets take them in any
  // order), without a walk through its ring.
  void neighbours(std::int32_t, std::vector<std::int32_t>& out) const { entries.nodes(out); }
};

// The insertions of nodes 4..n on one thread, each search starting at the node's nearest-node set.
template <class Construction>
std::int32_t insert_serially(std::int32_t n, const Nodes& p, Construction& mesh, TriangulationState& state,
                             const MeshOptions& options) {
  NearestSets sets(static_cast<std::size_t>(n), p, options.block_scan);
  std::vector<std::int32_t> ring;
  std::int32_t inserted = 3;
  for (std::int32_t k = 4; k <= n; ++k) {
    const std::int32_t status = mesh.add(k, sets.nearest(k), inserted, state);
    if (status != kMeshOk) return status;
    mesh.neighbours(k, ring);
    sets.insert(k, ring.data(), ring.size());
  }
  return kMeshOk;
}

// The nearest-node sets of NearestSets, with the same moves, for the working rings: the set of each
// node is found by its working number, so that the sets of a node's neighbours are found in nearby
// memory, and NRST is kept as a working number. A record's node is its original number (its
// insertion). The arena is compacted in working order, so that the runs of neighbours lie near each
// other too. block_scan as for NearestSets.
class StartSets {
 public:
  StartSets(std::int32_t n, const Nodes& p, const MeshBuilder& builder, bool block_scan)
      : block_scan_(block_scan), working_(builder.rings().nodes()) {
    // Reached at random: on huge pages where the system gives them.
    const auto nodes = static_cast<std::size_t>(n) + 1;
    parallel::reserve_huge(owner_, nodes);
    parallel::reserve_huge(run_, nodes);
    parallel::reserve_huge(arena_, 2 * static_cast<std::size_t>(n) + 16);
    owner_.assign(nodes, 0);
    run_.assign(nodes, Run{0, 0});
    arena_.resize(2 * static_cast<std::size_t>(n) + 16);
    // Every unprocessed node joins the set of the nearest of nodes 1, 2, 3 (ties to the lower number).
    std::int32_t first[4] = {0, builder.working(1), builder.working(2), builder.working(3)};
    std::vector<std::int8_t> which(static_cast<std::size_t>(n) + 1, 0);
    std::uint32_t size[4] = {0, 0, 0, 0};
    for (std::int32_t k = 4; k <= n; ++k) {
      const float d1 = dist2(p, k, 1), d2 = dist2(p, k, 2), d3 = dist2(p, k, 3);
      const int j = d1 <= d2 && d1 <= d3 ? 1 : (d2 <= d1 && d2 <= d3 ? 2 : 3);
      which[static_cast<std::size_t>(k)] = static_cast<std::int8_t>(j);
      ++size[j];
    }
    std::size_t fill[4] = {0, 0, size[1], size[1] + size[2]};
    for (int j = 1; j <= 3; ++j) run_[static_cast<std::size_t>(first[j])] = {static_cast<std::uint32_t>(fill[j]), size[j]};
    end_ = fill[3] + size[3];
    for (std::int32_t k = 4; k <= n; ++k) {
      const int j = which[static_cast<std::size_t>(k)];
      const float d = dist2(p, k, j);
      owner_[static_cast<std::size_t>(k)] = first[j];
      arena_[fill[j]++] = {p.X(k), p.Y(k), d, k};
    }
  }

  // NRST(k), working number.
  std::int32_t start(std::int32_t k) const { return owner_[static_cast<std::size_t>(k)]; }

  // NRST(k) as insert(j, jw, xj, yj, ring, degree) of the node inserted before k would leave it, from
  // k's set as it is: k moves to j when its owner is a neighbour of j and it is nearer to j (the
  // distances formed as the scan forms them: DSQ(k) is k's distance to its owner, formed alike).
  std::int32_t start_after(std::int32_t k, const Nodes& p, std::int32_t jw, float xj, float yj, const std::int32_t* ring,
                           std::int32_t degree) const {
    const std::int32_t o = owner_[static_cast<std::size_t>(k)];
    bool neighbour = false;
    for (std::int32_t t = 0; t < degree; ++t) neighbour = neighbour || std::abs(ring[t]) == o;
    const float ddx = p.X(k) - xj, ddy = p.Y(k) - yj;
    const float d = ddx * ddx + ddy * ddy;
    const float odx = p.X(k) - working_.X(o), ody = p.Y(k) - working_.Y(o);
    const float dsq = odx * odx + ody * ody;
    return neighbour && d < dsq ? jw : o;
  }

  // Asks for the records that insert() with these neighbours will scan.
  void prefetch_runs(const std::int32_t* ring, std::int32_t degree) const {
    for (std::int32_t t = 0; t < degree; ++t) {
      const Run& run = run_[static_cast<std::size_t>(std::abs(ring[t]))];
      // Every line the run's first 64 records touch (a run need not start on a line).
      const char* from = reinterpret_cast<const char*>(arena_.data() + run.begin);
      const char* to = reinterpret_cast<const char*>(arena_.data() + run.begin + std::min<std::uint32_t>(run.size, 64));
      for (const char* line = from; line < to; line += 64) __builtin_prefetch(line);
      if (to > from) __builtin_prefetch(to - 1);
    }
  }

  // Original node k (working number kw, coordinates xk, yk) has just been inserted; ring: its
  // neighbours, working numbers with boundary marks.
  void insert(std::int32_t k, std::int32_t kw, float xk, float yk, const std::int32_t* ring, std::int32_t degree) {
    std::size_t pending = 0;
    for (std::int32_t t = 0; t < degree; ++t) pending += run_[static_cast<std::size_t>(std::abs(ring[t]))].size;
    if (end_ + pending > arena_.size()) compact(k);
    Record* arena = arena_.data();
    std::size_t end = end_;
    for (std::int32_t t = 0; t < degree; ++t) {
      Run& run = run_[static_cast<std::size_t>(std::abs(ring[t]))];
      Record* records = arena + run.begin;
      std::uint32_t kept = 0, r = 0;
      if (block_scan_) {
        std::size_t kept_fours = 0;
        r = static_cast<std::uint32_t>(scan_set_fours(records, run.size, kept_fours, arena, end, k, xk, yk));
        kept = static_cast<std::uint32_t>(kept_fours);
      }
      for (; r < run.size; ++r) {
        const Record rec = records[r];
        const float ddx = rec.x - xk, ddy = rec.y - yk;
        const float d = ddx * ddx + ddy * ddy;
        const bool alive = rec.node > k;  // not inserted (K itself among those that are)
        const bool nearer = d < rec.dsq;
        // Stored at both places; only the one the record belongs to advances.
        arena[end] = {rec.x, rec.y, d, rec.node};
        if (kept != r) records[kept] = rec;
        end += alive && nearer;
        kept += alive && !nearer;
      }
      run.size = kept;
    }
    run_[static_cast<std::size_t>(kw)] = {static_cast<std::uint32_t>(end_), static_cast<std::uint32_t>(end - end_)};
    for (std::size_t q = end_; q < end; ++q) owner_[static_cast<std::size_t>(arena[q].node)] = kw;
    end_ = end;
  }

  // Asks for the run head of working node v's set.
  void prefetch_head(std::int32_t v) const { __builtin_prefetch(&run_[static_cast<std::size_t>(v)]); }

 private:
  using Record = SetRecord;
  struct Run {
    std::uint32_t begin, size;  // the arena holds fewer than 2^32 records (N < 2^31 / 6)
  };
  static float dist2(const Nodes& p, std::int32_t a, std::int32_t b) {
    const float ddx = p.X(a) - p.X(b), ddy = p.Y(a) - p.Y(b);
    return ddx * ddx + ddy * ddy;
  }
  // The live runs to a fresh arena in working order, dropping inserted nodes (nodes up to k).
  void compact(std::int32_t k) {
    if (spare_.size() != arena_.size()) {
      parallel::reserve_huge(spare_, arena_.size());
      spare_.resize(arena_.size());
    }
    std::size_t write = 0;
    for (Run& run : run_) {
      const std::size_t from = run.begin;
      run.begin = static_cast<std::uint32_t>(write);
      for (std::uint32_t r = 0; r < run.size; ++r) {
        const Record& rec = arena_[from + r];
        if (rec.node > k) spare_[write++] = rec;
      }
      run.size = static_cast<std::uint32_t>(write - run.begin);
    }
    arena_.swap(spare_);
    end_ = write;
  }

  bool block_scan_;
  // NRST of unprocessed nodes (working numbers), by original number; DSQ is formed again from the
  // coordinates where it is needed.
  std::vector<std::int32_t> owner_;
  std::vector<Run> run_;      // by working number
  Nodes working_;             // coordinates by working number
  std::vector<Record> arena_, spare_;
  std::size_t end_ = 0;
};

// The insertions of nodes 4..n on one thread on the working rings. The sets' scan after node j goes in
// is made after the insertion of the next node k, whose start is found from k's record alone
// (start_after), so that the records of the scan arrive while k goes in; the scans still run in node
// order, each with j's ring as j's insertion left it. While node k goes in, the memory the next
// insertions read first is also asked for: three ahead their start nodes' lines, two ahead the
// start's and its neighbours' lines and set heads.
std::int32_t insert_serially(std::int32_t n, const Nodes& p, MeshBuilder& mesh, TriangulationState& state,
                             bool block_scan) {
  StartSets sets(n, p, mesh, block_scan);
  const RingStore& rings = mesh.rings();
  const Nodes nodes = rings.nodes();
  std::vector<std::int32_t> ring;  // of the node inserted last, whose scan is pending
  std::int32_t j = 0, jw = 0;      // that node, 0 for none
  std::int32_t inserted = 3;
  for (std::int32_t k = 4; k <= n; ++k) {
    if (k + 3 <= n) {
      rings.prefetch(sets.start(k + 3));
      rings.prefetch(mesh.working(k + 3));
    }
    if (k + 2 <= n) {
      const std::int32_t v = sets.start(k + 2);
      const std::int32_t* r = rings.ring(v);
      const std::int32_t degree = std::min(rings.degree(v), RingStore::kInline);
      sets.prefetch_head(v);
      for (std::int32_t i = 0; i < degree; ++i) rings.prefetch(std::abs(r[i])), sets.prefetch_head(std::abs(r[i]));
    }
    const auto degree_j = static_cast<std::int32_t>(ring.size());
    const std::int32_t start =
        j == 0 ? sets.start(k) : sets.start_after(k, p, jw, nodes.X(jw), nodes.Y(jw), ring.data(), degree_j);
    const std::int32_t status = mesh.add_at(k, start, inserted, state);
    if (status != kMeshOk) return status;
    if (j != 0) sets.insert(j, jw, nodes.X(jw), nodes.Y(jw), ring.data(), degree_j);
    j = k;
    jw = mesh.working(k);
    ring.assign(rings.ring(jw), rings.ring(jw) + rings.degree(jw));
    sets.prefetch_runs(ring.data(), static_cast<std::int32_t>(ring.size()));
  }
  return kMeshOk;
}

bool pipelined_road(std::int32_t n, const MeshOptions& options) {
  return options.threads >= 2 && n > options.pipeline_minimum;
}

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
    m.nfree = 1;
    return kMeshCollinear;
  }
  for (int e = 1; e <= 6; ++e) m.LINK(e) = kLinks[e - 1];
  m.LAST(1) = 2;
  m.LAST(2) = 4;
  m.LAST(3) = 6;
  m.nfree = 7;
  if (n == 3) return kMeshOk;

  const bool pipelined = pipelined_road(n, options);
  const std::int32_t parts = std::min(options.threads - 1, kMaxSetsThreads);
  if (!options.working_rings || pipelined) {
    LinkedConstruction linked(n, p, m);
    if (pipelined) return build_pipelined(n, p, linked, state, options, parts);
    return insert_serially(n, p, linked, state, options);
  }
  MeshBuilder builder(n, p, m);
  const std::int32_t status = insert_serially(n, p, builder, state, options.block_scan);
  builder.write(m);
  return status;
}

}  // namespace

// Without options the nodes come as callers give them, typically scattered: the working rings.
std::int32_t TRMESH(std::int32_t& n, float* x, float* y, float* companion, Adjacency& m,
                    TriangulationState& state) {
  return TRMESH(n, x, y, companion, m, state, 1);
}

std::int32_t TRMESH(std::int32_t& n, float* x, float* y, float* companion, Adjacency& m,
                    TriangulationState& state, std::int32_t threads) {
  MeshOptions options;
  options.threads = threads;
  options.working_rings = true;
  return TRMESH(n, x, y, companion, m, state, options);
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
  const std::int32_t pre = PRENOD(n, x, y, companion, std::max<std::int32_t>(1, options.threads));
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
  // The working rings are written out at the end; the linked lists are built in interleaved storage.
  if (m.stride == 2 || (options.working_rings && !pipelined_road(n, options))) return build_mesh(n, p, m, state, options);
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

// ---------------------------------------------------------------- the working rings

namespace {

// Node numbers (1-based) in the order of a Z curve over the nodes' extent, 16 bits per axis, equal keys
// in node order (a radix sort, byte by byte).
std::vector<std::int32_t> z_order(std::int32_t n, const Nodes& p) {
  const auto count = static_cast<std::size_t>(n);
  float xmin = p.X(1), xmax = xmin, ymin = p.Y(1), ymax = ymin;
  for (std::int32_t k = 2; k <= n; ++k) {
    xmin = std::min(xmin, p.X(k)), xmax = std::max(xmax, p.X(k));
    ymin = std::min(ymin, p.Y(k)), ymax = std::max(ymax, p.Y(k));
  }
  const double sx = 65535.0 / std::max(static_cast<double>(xmax) - xmin, 1e-300);
  const double sy = 65535.0 / std::max(static_cast<double>(ymax) - ymin, 1e-300);
  const auto spread = [](std::uint32_t v) {  // bits of v to the even bit positions
    v &= 0xFFFFu;
    v = (v | (v << 8)) & 0x00FF00FFu;
    v = (v | (v << 4)) & 0x0F0F0F0Fu;
    v = (v | (v << 2)) & 0x33333333u;
    v = (v | (v << 1)) & 0x55555555u;
    return v;
  };
  const auto cell = [](double offset, double scale) {
    const double c = std::min(std::max(offset * scale, 0.0), 65535.0);
    return static_cast<std::uint32_t>(c);
  };
  std::vector<std::uint32_t> key(count), key2(count);
  std::vector<std::int32_t> order(count), order2(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto k = static_cast<std::int32_t>(i) + 1;
    key[i] = spread(cell(static_cast<double>(p.X(k)) - xmin, sx)) |
             (spread(cell(static_cast<double>(p.Y(k)) - ymin, sy)) << 1);
    order[i] = k;
  }
  for (int shift = 0; shift < 32; shift += 8) {
    std::size_t start[257] = {};
    for (std::size_t i = 0; i < count; ++i) ++start[((key[i] >> shift) & 255u) + 1];
    for (int b = 0; b < 256; ++b) start[b + 1] += start[b];
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t at = start[(key[i] >> shift) & 255u]++;
      key2[at] = key[i];
      order2[at] = order[i];
    }
    key.swap(key2);
    order.swap(order2);
  }
  return order;
}

// Numbers the nodes along the Z curve (label: working number of each original node, original: the
// reverse) and returns their coordinates, interleaved, in that order.
std::vector<float> working_coordinates(std::int32_t n, const Nodes& p, std::vector<std::int32_t>& label,
                                       std::vector<std::int32_t>& original) {
  const std::vector<std::int32_t> order = z_order(n, p);
  std::vector<float> xy(2 * order.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    const std::int32_t k = order[i];
    const auto v = static_cast<std::int32_t>(i) + 1;
    label[static_cast<std::size_t>(k) - 1] = v;
    original[static_cast<std::size_t>(v)] = k;
    xy[2 * i] = p.X(k);
    xy[2 * i + 1] = p.Y(k);
  }
  return xy;
}

}  // namespace

MeshBuilder::MeshBuilder(std::int32_t n, const Nodes& original, const Adjacency& m)
    : n_(n), label_(static_cast<std::size_t>(n)), original_(static_cast<std::size_t>(n) + 1),
      rings_(static_cast<std::size_t>(n), working_coordinates(n, original, label_, original_).data()),
      nodes_(rings_.nodes()) {
  for (std::int32_t k = 1; k <= 3; ++k) {
    const std::int32_t lpl = m.LAST(k);
    std::int32_t lp = lpl;
    do {
      lp = m.LINK(lp);
      const std::int32_t a = m.ADJ(lp);
      const std::int32_t w = label_[static_cast<std::size_t>(std::abs(a)) - 1];
      rings_.append(label_[static_cast<std::size_t>(k) - 1], a < 0 ? -w : w, lp);
    } while (lp != lpl);
  }
  rings_.nfree = m.nfree;
}

void MeshBuilder::write(Adjacency& m) const {
  for (std::int32_t v = 1; v <= n_; ++v) {
    const std::int32_t k = original_[static_cast<std::size_t>(v)];
    const std::int32_t degree = rings_.degree(v);
    if (degree == 0) {
      m.LAST(k) = 0;
      continue;
    }
    const std::int32_t* r = rings_.ring(v);
    const std::int32_t* e = rings_.entries(v);
    for (std::int32_t i = 0; i < degree; ++i) {
      const std::int32_t w = original_[static_cast<std::size_t>(std::abs(r[i]))];
      m.ADJ(e[i]) = r[i] < 0 ? -w : w;
      m.LINK(e[i]) = e[i + 1 == degree ? 0 : i + 1];
    }
    m.LAST(k) = e[degree - 1];
  }
  m.nfree = rings_.nfree;
}

PackedMesh repack_rings(std::int32_t n, const Adjacency& mesh, std::span<const std::int32_t> order,
                        std::int32_t threads) {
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
  const auto node_at = [&](std::size_t i) { return renumber ? order[i] : static_cast<std::int32_t>(i) + 1; };
  // Ring sizes, their running sum (the first entry of each ring), then the rings: each node's part is
  // written from its own ring alone, so blocks of nodes are filled on the threads independently.
  std::vector<std::int32_t> first(count + 1, 0);
  // Blocks small enough that a mesh of 10^5 nodes keeps every thread busy: each ring is a walk
  // through entries scattered in insertion order.
  const std::size_t block = 2048;
  const auto blocks = static_cast<std::int64_t>((count + block - 1) / block);
  // The job's kept threads (none to start, so that every block may have one).
  parallel::KeptPool kept(std::max<std::int32_t>(1, threads));
  parallel::Pool& pool = kept.pool();
  pool.for_each_index(blocks, [&](std::int64_t b) {
    for (std::size_t i = static_cast<std::size_t>(b) * block; i < std::min(count, static_cast<std::size_t>(b + 1) * block); ++i) {
      const std::int32_t lpl = mesh.LAST(node_at(i));
      std::int32_t lp = lpl, degree = 0;
      do {
        lp = mesh.LINK(lp);
        ++degree;
      } while (lp != lpl);
      first[i + 1] = degree;
    }
  });
  first[0] = 1;
  for (std::size_t i = 0; i < count; ++i) first[i + 1] += first[i];
  out.pairs.assign(2 * std::max<std::size_t>(6 * count, 6), 0);
  out.last.assign(count, 0);
  pool.for_each_index(blocks, [&](std::int64_t b) {
    for (std::size_t i = static_cast<std::size_t>(b) * block; i < std::min(count, static_cast<std::size_t>(b + 1) * block); ++i) {
      const std::int32_t lpl = mesh.LAST(node_at(i));
      std::int32_t lp = lpl, e = first[i];
      do {
        lp = mesh.LINK(lp);
        out.pairs[2 * static_cast<std::size_t>(e - 1)] = label(mesh.ADJ(lp));
        out.pairs[2 * static_cast<std::size_t>(e - 1) + 1] = e + 1;
        ++e;
      } while (lp != lpl);
      out.pairs[2 * static_cast<std::size_t>(e - 2) + 1] = first[i];  // close the ring
      out.last[i] = e - 1;
    }
  });
  out.nfree = first[count];
  out.rings_packed = true;
  return out;
}

}  // namespace devarev::triangulation
