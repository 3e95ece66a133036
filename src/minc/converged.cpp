// Converged minimum-curvature gridding: the same equations as the block solver (Briggs, 1974: the
// biharmonic equation, data constraints for points off their node, free edges), solved on the whole
// work grid at once on a coarse-to-fine sequence of grids. Each grid is relaxed until the largest
// change of a sweep is below the tolerance, then interpolated onto the next grid of half the spacing
// as its start surface; the long wavelengths, which single-grid sweeps resolve only after very many
// iterations, are settled on the coarse grids where they are short.
#ifndef _WIN32
#include <sys/mman.h>
#endif

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <thread>
#include <utility>

#include "minc/job.h"
#include "parallel/parallel.h"
#include "rotation/rotation.h"

namespace devarev::minc {

namespace {

constexpr std::int32_t kOutOfMemory = -997;
constexpr std::int32_t kInvalidArgument = -996;
constexpr std::int32_t kMaxChannels = 1000000;
constexpr float kPi = 3.1415925f;
constexpr int kPad = 2;                 // nodes of every grid beyond the work area on each side
constexpr int kMinCoarseNodes = 9;      // the coarsest grid keeps at least this many nodes per side
constexpr float kFixedRadius2 = 0.0025f;  // a datum within 0.05 spacings fixes its node
constexpr float kOmega = 1.4f;          // over-relaxation factor of the sweeps
constexpr double kMaxNodes = 2147483647.0;

// A point in work-node units relative to the work grid's first node, and its value with the trend removed.
struct Point {
  float u, v, r;
};

// An array whose elements are left unset when it is allocated, so that the threads that fill it
// also touch its pages first.
template <typename T>
class Buffer {
 public:
  void allocate(std::size_t n) {
    data_.reset(new T[n]);
    size_ = n;
  }
  void release() {
    data_.reset();
    size_ = 0;
  }
  T* data() { return data_.get(); }
  const T* data() const { return data_.get(); }
  std::size_t size() const { return size_; }
  T& operator[](std::size_t k) { return data_[k]; }
  const T& operator[](std::size_t k) const { return data_[k]; }

 private:
  std::unique_ptr<T[]> data_;
  std::size_t size_ = 0;
};

// An allocator that leaves the elements of a resized vector unset (for trivial types), so that
// the threads that fill them also touch their pages first.
template <typename T>
struct Unset : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = Unset<U>;
  };
  Unset() = default;
  template <typename U>
  Unset(const Unset<U>&) {}
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
using Points = std::vector<Point, Unset<Point>>;
using Values = std::vector<double, Unset<double>>;

// One grid of the sequence: spacing s work nodes; node (i, j), 0-based, lies at work-node position
// (s·(i − kPad), s·(j − kPad)). flag: kFixed, 0 free, else the quadrant of the node's datum (1..4
// as the flags of the block solver); the coefficient sets of the constrained nodes are stored row
// after row, those of row j from constraints[row_first[j]] on, so that a sweep, which walks every
// row in order, reads them in turn (one byte per node to move instead of four).
constexpr std::uint8_t kFixed = 255;
struct Level {
  int s = 1, nc = 0, nr = 0;
  Buffer<float> z;
  Buffer<std::uint8_t> flag;
  struct Constraint {
    float c[6];  // coefficients of nodes a, b, c, d, data term, reciprocal of the diagonal
  };
  Buffer<Constraint> constraints;
  std::vector<std::uint32_t> row_first;  // nr + 1 entries
  std::vector<unsigned char> has_data;  // 1 at the nodes with a point attached (kept on request)
  std::size_t nodes() const { return static_cast<std::size_t>(nc) * nr; }
};

// Runs fn(first, last) over [0, n) in pieces of at least `grain` on the pool (inline when the pool
// has one thread or n is small). The pieces are independent; which thread runs which does not matter.
void for_ranges(parallel::Pool& pool, std::int64_t n, std::int64_t grain,
                const std::function<void(std::int64_t, std::int64_t)>& fn) {
  if (n <= 0) return;
  const std::int64_t pieces = std::clamp<std::int64_t>(n / std::max<std::int64_t>(grain, 1), 1, 4 * static_cast<std::int64_t>(pool.threads()));
  if (pieces == 1 || pool.threads() == 1) {
    fn(0, n);
    return;
  }
  pool.for_each_index(pieces, [&](std::int64_t k) { fn(n * k / pieces, n * (k + 1) / pieces); });
}

// Default cap of sweeps per grid: 2000; for a small output grid as many as 10^8 node updates allow
// (at most 100000), since data-free stretches of a few dozen nodes take that long to settle. The
// coarser grids only give start surfaces.
int default_cap(const Level& lv) {
  if (lv.s > 1) return 2000;
  const double nodes = static_cast<double>(lv.nc) * lv.nr;
  return static_cast<int>(std::clamp(1.0e8 / nodes, 2000.0, 100000.0));
}

// Nodes per side of the grid of spacing s over a work area of `work_nodes` nodes.
int level_size(std::int32_t work_nodes, int s) {
  return static_cast<int>((static_cast<std::int64_t>(work_nodes) - 1 + s - 1) / s + 2 * kPad + 1);
}

// Orders the points by their nearest node of the finest grid (nc × nr), row after row, keeping the
// reading order within a node, so that attaching them to any grid walks its nodes nearly in order:
// a stable pass by column, then a stable pass by row, each counting and placing the points of
// consecutive pieces on the pool (a piece's points go after those of the pieces before it in their
// bucket). Returns the index of the first point of each row of that grid (nr + 1 entries).
std::vector<std::uint32_t> sort_by_node(Points& points, Values& values, int nc, int nr,
                                        parallel::Pool& pool) {
  auto column = [&](const Point& p) {
    return static_cast<std::size_t>(std::clamp(static_cast<int>(std::ceil(p.u + kPad - 0.5f)), 0, nc - 1));
  };
  auto row = [&](const Point& p) {
    return static_cast<std::size_t>(std::clamp(static_cast<int>(std::ceil(p.v + kPad - 0.5f)), 0, nr - 1));
  };
  const std::size_t n = points.size();
  const std::size_t pieces =
      pool.threads() == 1 ? 1 : std::clamp<std::size_t>(n / 65536, 1, 4 * static_cast<std::size_t>(pool.threads()));
  auto first = [&](std::size_t k) { return n * k / pieces; };
  Points sorted(n);
  Values sorted_values(n);
  auto pass = [&](std::size_t buckets, auto key) {
    // next[k·buckets + b]: where piece k places its next point of bucket b.
    std::vector<std::uint32_t> next(pieces * buckets, 0);
    auto count = [&](std::int64_t k) {
      std::uint32_t* h = next.data() + static_cast<std::size_t>(k) * buckets;
      for (std::size_t q = first(static_cast<std::size_t>(k)); q < first(static_cast<std::size_t>(k) + 1); ++q) ++h[key(points[q])];
    };
    auto place = [&](std::int64_t k) {
      std::uint32_t* to = next.data() + static_cast<std::size_t>(k) * buckets;
      for (std::size_t q = first(static_cast<std::size_t>(k)); q < first(static_cast<std::size_t>(k) + 1); ++q) {
        const std::uint32_t at = to[key(points[q])]++;
        sorted[at] = points[q];
        sorted_values[at] = values[q];
      }
    };
    if (pieces == 1) {
      count(0);
    } else {
      pool.for_each_index(static_cast<std::int64_t>(pieces), count);
    }
    std::vector<std::uint32_t> start(buckets + 1, 0);
    std::uint32_t at = 0;
    for (std::size_t b = 0; b < buckets; ++b) {
      start[b] = at;
      for (std::size_t k = 0; k < pieces; ++k) {
        const std::uint32_t c = next[k * buckets + b];
        next[k * buckets + b] = at;
        at += c;
      }
    }
    start[buckets] = at;
    if (pieces == 1) {
      place(0);
    } else {
      pool.for_each_index(static_cast<std::int64_t>(pieces), place);
    }
    points.swap(sorted);
    values.swap(sorted_values);
    return start;
  };
  pass(static_cast<std::size_t>(nc), column);
  return pass(static_cast<std::size_t>(nr), row);
}

// Attaches to every node the nearest point (the first in the order of sort_by_node on ties) and turns it into a
// fixed node or the coefficients of the constrained equation of its quadrant. `first_of_row` indexes
// the points by their row of the finest grid; the rows of this grid are handled in independent
// pieces, each walking the points of the finest rows that can reach it in their order, and the
// coefficient sets are numbered row after row as one pass would. With `keep`, has_data records the
// nodes with a point.
void attach_data(Level& lv, const Points& points, const std::vector<std::uint32_t>& first_of_row,
                 bool keep, parallel::Pool& pool) {
  const std::size_t n = lv.nodes();
  lv.flag.allocate(n);
  if (keep) lv.has_data.assign(n, 0);
  lv.row_first.assign(static_cast<std::size_t>(lv.nr) + 1, 0);
  const float inv = 1.0f / static_cast<float>(lv.s);
  const int fine_rows = static_cast<int>(first_of_row.size()) - 1;
  const double s = lv.s;
  struct Piece {
    std::vector<Level::Constraint> constraints;
  };
  // One piece on one thread, else pieces of about 65536 nodes or points, at most four per thread
  // and one per row.
  const std::int64_t work = static_cast<std::int64_t>(std::max(n, points.size())) / 65536;
  const std::int64_t pieces =
      pool.threads() == 1 ? 1 : std::clamp<std::int64_t>(std::min<std::int64_t>(work, 4 * static_cast<std::int64_t>(pool.threads())), 1, lv.nr);
  std::vector<Piece> piece(static_cast<std::size_t>(pieces));
  // Node (i, j) takes point q: a fixed node, or the next coefficient set of its row in `out`.
  auto take = [&](Piece& out, int i, int j, std::int32_t q) {
    const std::size_t p = static_cast<std::size_t>(j) * lv.nc + i;
    if (keep) lv.has_data[p] = 1;
    const Point& pt = points[static_cast<std::size_t>(q)];
    const float xi = pt.u * inv + kPad - static_cast<float>(i), eta = pt.v * inv + kPad - static_cast<float>(j);
    if (xi * xi + eta * eta <= kFixedRadius2) {
      lv.flag[p] = kFixed;
      lv.z[p] = pt.r;
      return;
    }
    // The two outer rows and columns keep the free-edge equations.
    if (i < 2 || j < 2 || i > lv.nc - 3 || j > lv.nr - 3) return;
    // Quadrant of the datum: flag 3, 4, 2, 1 for (xi < 0, eta < 0), (>= 0, < 0), (< 0, >= 0), (>= 0, >= 0).
    static constexpr std::uint8_t kFlag[4] = {3, 4, 2, 1};
    const int quadrant = (xi < 0.0f ? 0 : 1) + (eta < 0.0f ? 0 : 2);
    Level::Constraint c;
    datum_coefficients(std::fabs(xi), std::fabs(eta), pt.r, c.c);
    lv.flag[p] = kFlag[quadrant];
    out.constraints.push_back(c);
  };
  // Nearest node of a point, a point halfway between two going to the lower one.
  auto nearest_node = [inv](float w) { return static_cast<int>(std::ceil(w * inv + kPad - 0.5f)); };
  auto attach_rows = [&](std::int64_t k) {
    const int ja = static_cast<int>(lv.nr * k / pieces), jb = static_cast<int>(lv.nr * (k + 1) / pieces);
    const std::size_t p0 = static_cast<std::size_t>(ja) * lv.nc, count = static_cast<std::size_t>(jb - ja) * lv.nc;
    Piece& out = piece[static_cast<std::size_t>(k)];
    std::fill(lv.flag.data() + p0, lv.flag.data() + p0 + count, std::uint8_t{0});
    if (lv.s == 1) {
      // The finest grid: the points of a node follow one another in the order of sort_by_node
      // (whose column is the node's, clamped to the grid), row after row.
      std::uint32_t q = first_of_row[static_cast<std::size_t>(ja)];
      for (int j = ja; j < jb; ++j) {
        lv.row_first[static_cast<std::size_t>(j)] = static_cast<std::uint32_t>(out.constraints.size());
        const std::uint32_t end = first_of_row[static_cast<std::size_t>(j) + 1];
        while (q < end) {
          const int i = std::clamp(nearest_node(points[q].u), 0, lv.nc - 1);
          float best = 1.0f;
          std::int32_t nearest = -1;
          for (; q < end; ++q) {
            const int raw = nearest_node(points[q].u);
            if (std::clamp(raw, 0, lv.nc - 1) != i) break;
            if (raw != i || nearest_node(points[q].v) != j) continue;
            const float xi = points[q].u * inv + kPad - static_cast<float>(i);
            const float eta = points[q].v * inv + kPad - static_cast<float>(j);
            const float d2 = xi * xi + eta * eta;
            if (d2 < best) {
              best = d2;
              nearest = static_cast<std::int32_t>(q);
            }
          }
          if (nearest >= 0) take(out, i, j, nearest);
        }
      }
      return;
    }
    // A coarser grid, row after row: row j takes the points with v/s in (j − 2.5, j − 1.5], of
    // the finest rows ceil(v + 1.5), one more either side for the rounding; the nearest point of
    // each node (the first on ties) is kept in two row buffers.
    std::vector<float> best(static_cast<std::size_t>(lv.nc));
    std::vector<std::int32_t> nearest(static_cast<std::size_t>(lv.nc));
    for (int j = ja; j < jb; ++j) {
      std::fill(best.begin(), best.end(), 1.0f);
      std::fill(nearest.begin(), nearest.end(), -1);
      const int fa = std::clamp(static_cast<int>(std::floor(s * (j - 2.5) + 1.5)) - 1, 0, fine_rows);
      const int fb = std::clamp(static_cast<int>(std::ceil(s * (j - 1.5) + 1.5)) + 2, 0, fine_rows);
      for (std::uint32_t q = first_of_row[static_cast<std::size_t>(fa)]; q < first_of_row[static_cast<std::size_t>(fb)]; ++q) {
        const float cu = points[q].u * inv + kPad, cv = points[q].v * inv + kPad;
        const int i = static_cast<int>(std::ceil(cu - 0.5f));
        if (i < 0 || i >= lv.nc || static_cast<int>(std::ceil(cv - 0.5f)) != j) continue;
        const float xi = cu - static_cast<float>(i), eta = cv - static_cast<float>(j);
        const float d2 = xi * xi + eta * eta;
        if (d2 < best[static_cast<std::size_t>(i)]) {
          best[static_cast<std::size_t>(i)] = d2;
          nearest[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(q);
        }
      }
      // Row j's first set within this piece; the sets of the pieces before are added below.
      lv.row_first[static_cast<std::size_t>(j)] = static_cast<std::uint32_t>(out.constraints.size());
      for (int i = 0; i < lv.nc; ++i)
        if (nearest[static_cast<std::size_t>(i)] >= 0) take(out, i, j, nearest[static_cast<std::size_t>(i)]);
    }
  };
  if (pieces == 1 || pool.threads() == 1) {
    for (std::int64_t k = 0; k < pieces; ++k) attach_rows(k);
  } else {
    pool.for_each_index(pieces, attach_rows);
  }
  // The pieces' sets one after the other, in row order.
  std::vector<std::size_t> offset(piece.size() + 1, 0);
  for (std::size_t k = 0; k < piece.size(); ++k) offset[k + 1] = offset[k] + piece[k].constraints.size();
  lv.constraints.allocate(offset.back());  // filled by the pieces below, each its part
  lv.row_first[static_cast<std::size_t>(lv.nr)] = static_cast<std::uint32_t>(offset.back());
  auto number = [&](std::int64_t k) {
    Piece& pc = piece[static_cast<std::size_t>(k)];
    const std::size_t o = offset[static_cast<std::size_t>(k)];
    std::copy(pc.constraints.begin(), pc.constraints.end(), lv.constraints.data() + o);
    std::vector<Level::Constraint>().swap(pc.constraints);
    const int ja = static_cast<int>(lv.nr * k / pieces), jb = static_cast<int>(lv.nr * (k + 1) / pieces);
    for (int j = ja; j < jb; ++j) lv.row_first[static_cast<std::size_t>(j)] += static_cast<std::uint32_t>(o);
  };
  if (pieces == 1 || pool.threads() == 1) {
    for (std::int64_t k = 0; k < pieces; ++k) number(k);
  } else {
    pool.for_each_index(pieces, number);
  }
}

// Free-edge equation of a node in the two outer rows or columns (Briggs, 1974). `row` and `col` are
// 0 for the outermost line, 1 for the next and 2 for an inner line; dx and dy point away from the
// nearer edge, so that the equations written for the first row and column serve all four sides.
float edge_equation(const float* p, int row, int col, std::ptrdiff_t dx, std::ptrdiff_t dy) {
  auto at = [p](std::ptrdiff_t o) { return p[o]; };
  const float E = at(dx), N = at(dy);
  if (row == 0 && col == 0) return (2.0f * (E + N) - at(2 * dx) - at(2 * dy)) * 0.5f;
  if (row == 0 && col == 1)
    return (2.0f * at(-dx) + 4.0f * (E + N) - at(2 * dx) - at(dy - dx) - at(dy + dx) - at(2 * dy)) / 6.0f;
  if (row == 0)
    return (4.0f * (at(-dx) + E + N) - at(dy + dx) - at(dy - dx) - at(2 * dy) - at(2 * dx) - at(-2 * dx)) / 7.0f;
  if (col == 0 && row == 1)
    return (2.0f * at(-dy) + 4.0f * (N + E) - at(-dy + dx) - at(2 * dx) - at(dy + dx) - at(2 * dy)) / 6.0f;
  if (col == 0)
    return (4.0f * (E + N + at(-dy)) - at(2 * dy) - at(-2 * dy) - at(dy + dx) - at(-dy + dx) - at(2 * dx)) / 7.0f;
  if (row == 1 && col == 1)
    return (8.0f * (N + E) + 4.0f * (at(-dy) + at(-dx)) - 2.0f * at(dy + dx) - at(-dy + dx) - at(dy - dx) - at(2 * dx) -
            at(2 * dy)) /
           18.0f;
  if (row == 1)
    return (8.0f * (at(-dx) + E + N) + 4.0f * at(-dy) - 2.0f * (at(dy - dx) + at(dy + dx)) - at(-dy - dx) -
            at(-dy + dx) - at(2 * dy) - at(2 * dx) - at(-2 * dx)) /
           19.0f;
  // col == 1, inner row
  return (8.0f * (N + E + at(-dy)) + 4.0f * at(-dx) - 2.0f * (at(dy + dx) + at(-dy + dx)) - at(dy - dx) -
          at(-dy - dx) - at(2 * dy) - at(-2 * dy) - at(2 * dx)) /
         19.0f;
}

// Class (0 outermost, 1 next, 2 inner) and inward direction of line k of n.
int line_class(int k, int n, std::ptrdiff_t step, std::ptrdiff_t* dir) {
  *dir = step;
  if (k == 0) return 0;
  if (k == 1) return 1;
  *dir = -step;
  if (k == n - 1) return 0;
  if (k == n - 2) return 1;
  *dir = step;
  return 2;
}

// One over-relaxed Gauss-Seidel sweep, in row-major order as far as every value is concerned.
// A node reads neighbours at most two rows and two columns away, so row j + 1 may be updated two
// columns behind row j without changing a value read: eight rows (a band) advance together along
// such a skewed front, which gives the processor independent updates. For the same reason band k + 1
// may run on another thread as long as it stays 16 steps of the front behind band k: it then reads
// band k's new values and band k never reads one of its own. The two outer rows on either side are
// bands of one row in the same chain. Every order of this kind gives the same values bit for bit,
// whatever the number of threads.
class Sweeper {
 public:
  static constexpr int kBand = 8;
  static constexpr int kLag = 2 * kBand;  // steps a band stays behind the band before it
  static constexpr int kChunk = 32;   // steps between two looks at the neighbour's progress

  Sweeper(Level& lv, float omega) : lv_(lv), omega_(omega), n1_(lv.nc) {
    const std::ptrdiff_t n1 = n1_;
    // Nodes a, b, c, d of the equations of quadrant 1..4 (SE S W NW, SW S E NE, NW N E SE, NE N W
    // SW); row 0 unused.
    const std::ptrdiff_t abcd[5][4] = {{0, 0, 0, 0},
                                       {-n1 + 1, -n1, -1, n1 - 1},
                                       {-n1 - 1, -n1, 1, n1 + 1},
                                       {n1 - 1, n1, 1, -n1 + 1},
                                       {n1 + 1, n1, -1, -n1 - 1}};
    std::memcpy(abcd_, abcd, sizeof abcd_);
  }

  // Relaxes rows j0..j0+rows-1 along the skewed front; `before` is the progress of the band above
  // (nullptr: done), `mine` receives this band's: tag + steps completed, tag naming the sweep.
  // Returns the largest |change|.
  float band(int j0, int rows, const std::atomic<std::int64_t>* before, std::atomic<std::int64_t>* mine,
             std::int64_t tag) {
    const int nc = lv_.nc;
    float* z = lv_.z.data();
    const std::uint8_t* flag = lv_.flag.data();
    float b[kBand] = {};
    const Level::Constraint* next[kBand];  // next coefficient set of each row
    for (int r = 0; r < rows; ++r) next[r] = lv_.constraints.data() + lv_.row_first[static_cast<std::size_t>(j0 + r)];
    const int last = nc - 1 + 2 * (rows - 1);
    const bool straight = rows == kBand && nc >= 11;
    const std::ptrdiff_t base = static_cast<std::ptrdiff_t>(j0) * nc;
    for (int t0 = 0; t0 <= last; t0 += kChunk) {
      const int t1 = std::min(t0 + kChunk, last + 1);
      if (before) {
        const std::int64_t need = tag + t1 - 1 + kLag;
        while (before->load(std::memory_order_acquire) < need) std::this_thread::yield();
      }
      int t = t0;
      if (straight) {
        for (; t < std::min(t1, 2 * kBand); ++t) step(t, j0, rows, b, next);
        for (; t < std::min(t1, nc - 2); ++t) {
          // Row r of the band at column t − 2r: node base + t + r·(nc − 2).
#pragma GCC unroll 8
          for (int r = 0; r < kBand; ++r) {
            const std::ptrdiff_t p = base + t + r * (n1_ - 2);
            if (flag[p] != kFixed) relax_interior(z + p, flag[p], next[r], b[r]);
          }
        }
      }
      for (; t < t1; ++t) step(t, j0, rows, b, next);
      if (mine) mine->store(tag + t1, std::memory_order_release);
    }
    if (mine) mine->store(tag + std::numeric_limits<std::int32_t>::max(), std::memory_order_release);
    return *std::max_element(b, b + kBand);
  }

 private:
  // Step t of the front: column t − 2r of row j0 + r.
  void step(int t, int j0, int rows, float* b, const Level::Constraint** next) {
    for (int r = 0; r < rows; ++r) {
      const int i = t - 2 * r;
      if (i >= 0 && i < lv_.nc) relax_node(i, j0 + r, next[r], b[r]);
    }
  }

  void relax_node(int i, int j, const Level::Constraint*& next, float& big) {
    const int nc = lv_.nc, nr = lv_.nr;
    const std::ptrdiff_t p = static_cast<std::ptrdiff_t>(j) * nc + i;
    const std::uint8_t c = lv_.flag[static_cast<std::size_t>(p)];
    if (c == kFixed) return;
    float* zp = lv_.z.data() + p;
    std::ptrdiff_t dx, dy;
    const int rc = line_class(j, nr, n1_, &dy), cc = line_class(i, nc, 1, &dx);
    if (rc == 2 && cc == 2) {
      relax_interior(zp, c, next, big);
      return;
    }
    const float old = *zp;
    const float now = old + omega_ * (edge_equation(zp, rc, cc, dx, dy) - old);
    *zp = now;
    big = std::max(big, std::fabs(now - old));
  }

  // A free node takes the free equation (8·near − 2·diag − far) / 20 in the form of the constrained
  // one: E, W, N, S with weight 1, no data term, 1/5 for the diagonal. A constrained node takes the
  // next coefficient set of its row.
  [[gnu::always_inline]] inline void relax_interior(float* zp, std::uint8_t c, const Level::Constraint*& next,
                                                    float& big) {
    const std::ptrdiff_t n1 = n1_, n2 = 2 * n1_;
    const float near = zp[1] + zp[-1] + zp[n1] + zp[-n1];
    const float diag = zp[n1 + 1] + zp[n1 - 1] + zp[-n1 + 1] + zp[-n1 - 1];
    const float far = zp[2] + zp[-2] + zp[n2] + zp[-n2];
    const float t = far * 0.25f + diag * 0.5f - near;
    float g;
    if (c == 0) {
      // Term by term: 1·E + 1·W + 1·N + 1·S is `near`, then + 0 and × 0.2.
      g = (near + 0.0f - t) * 0.2f;
    } else {
      const Level::Constraint& k = *next++;
      const std::ptrdiff_t* o = abcd_[c];
      g = (k.c[0] * zp[o[0]] + k.c[1] * zp[o[1]] + k.c[2] * zp[o[2]] + k.c[3] * zp[o[3]] + k.c[4] - t) * k.c[5];
    }
    const float old = *zp;
    const float now = old + omega_ * (g - old);
    *zp = now;
    big = std::max(big, std::fabs(now - old));
  }

  Level& lv_;
  float omega_;
  std::ptrdiff_t n1_;
  std::ptrdiff_t abcd_[5][4];
};

// The bands of a sweep in order: rows 0 and 1, the interior rows in bands of eight (the last may be
// shorter), rows nr − 2 and nr − 1.
struct Bands {
  int nr = 0, interior = 0, inner = 0;
  explicit Bands(int rows)
      : nr(rows), interior(std::max(0, rows - 4)), inner((interior + Sweeper::kBand - 1) / Sweeper::kBand) {}
  int count() const { return inner + 4; }
  void band(int k, int* j0, int* rows) const {
    *rows = 1;
    if (k < 2) {
      *j0 = k;
    } else if (k < 2 + inner) {
      *j0 = 2 + (k - 2) * Sweeper::kBand;
      *rows = std::min(Sweeper::kBand, interior - (k - 2) * Sweeper::kBand);
    } else {
      *j0 = nr - 2 + (k - 2 - inner);
    }
  }
};

// Nodes of a grid per thread of its sweeps: a sweep of fewer would spend more in waiting than it gains.
constexpr std::size_t kNodesPerThread = 8192;
// Bands of a strip, and the fewest strips for which a grid is swept in strips.
constexpr int kStripBands = 2;
constexpr int kMinStrips = 4;

// Where the threads of a sweep meet. They claim the sweep's work through `next`; the last of the
// `members` to finish sweep g takes the iteration's decision on its own, then releases the others.
struct SweepMeeting {
  std::atomic<int> next{0}, arrived{0}, released{0};
  std::atomic<bool> stop{false};

  // Waits until sweep g may start; false once the sweeps are over.
  bool start(int g) {
    while (released.load(std::memory_order_acquire) < g) std::this_thread::yield();
    return !stop.load(std::memory_order_acquire);
  }
  // `decide()` returns whether another sweep follows.
  template <typename Decide>
  void finish(int g, std::int64_t members, Decide& decide) {
    if (arrived.fetch_add(1, std::memory_order_acq_rel) == members - 1) {
      arrived.store(0, std::memory_order_relaxed);
      next.store(0, std::memory_order_relaxed);
      if (!decide()) stop.store(true, std::memory_order_relaxed);
      released.store(g + 1, std::memory_order_release);
    } else {
      while (released.load(std::memory_order_acquire) <= g) std::this_thread::yield();
    }
  }
};

// Sweeps until the largest change is at most tol or `cap` sweeps are done; returns the sweeps.
// A grid of at least kMinStrips strips of kStripBands bands is swept in strips of rows, the even
// strips first and then the odd ones (Gauss-Seidel by blocks of rows in two colours): the strips of
// one colour read only their own rows and those of the other colour, so they run on any threads in
// any order with the same values; the layout depends on the grid alone. A smaller grid is swept row
// after row, its bands claimed in order by the threads, each band following the one before it
// (Sweeper). The threads meet after every sweep, where the last to arrive takes the decisions of
// the iteration (stop, relaxation factor) for all.
int relax(Level& lv, float tol, int cap, parallel::Pool& pool, float* last_change, int* threads) {
  const Bands bands(lv.nr);
  const int nb = bands.count();
  std::vector<float> largest(static_cast<std::size_t>(nb), 0.0f);
  int n = 0;
  float change = 0.0f, best = 3.0e38f, omega = kOmega;
  // After a sweep: the largest change in band order, and whether to go on.
  auto decide = [&] {
    change = largest[0];
    for (int k = 1; k < nb; ++k) change = std::max(change, largest[static_cast<std::size_t>(k)]);
    ++n;
    if (!(change > tol)) return false;  // also ends on a NaN change, which no further sweep can mend
    // A growing change means the relaxation overshoots: relax less.
    if (change > 10.0f * best && omega > 1.0f) {
      omega = std::max(1.0f, omega - 0.1f);
      best = change;
    }
    best = std::min(best, change);
    return n < cap;
  };
  if (cap <= 0) {
    *last_change = change;
    *threads = 1;
    return 0;
  }
  const int strips = bands.inner >= kStripBands * kMinStrips ? bands.inner / kStripBands : 1;
  if (strips > 1) {
    // Strip q holds bands first(q) .. first(q + 1) − 1; the first strip also rows 0 and 1, the
    // last rows nr − 2 and nr − 1.
    auto first = [&](int q) { return q == 0 ? 0 : q == strips ? nb : 2 + bands.inner * q / strips; };
    auto sweep_strip = [&](Sweeper& sw, int q) {
      for (int k = first(q); k < first(q + 1); ++k) {
        int j0, rows;
        bands.band(k, &j0, &rows);
        largest[static_cast<std::size_t>(k)] = sw.band(j0, rows, nullptr, nullptr, 0);
      }
    };
    // Strips of phase p: q = 2·m + p.
    auto in_phase = [&](int p) { return (strips - p + 1) / 2; };
    const std::int64_t members = std::clamp<std::int64_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(lv.nodes() / kNodesPerThread), in_phase(0)), 1, pool.threads());
    if (members == 1) {
      for (bool more = true; more;) {
        Sweeper sw(lv, omega);
        for (int p = 0; p < 2; ++p)
          for (int m = 0; m < in_phase(p); ++m) sweep_strip(sw, 2 * m + p);
        more = decide();
      }
    } else {
      // The threads claim the even strips in order, then the odd ones; an odd strip waits until
      // its two neighbours are done with this sweep (done[q]: sweeps completed by strip q), which
      // were claimed before it.
      struct alignas(64) Done {
        std::atomic<int> sweeps{0};
      };
      std::vector<Done> done(static_cast<std::size_t>(strips));
      auto ready = [&](int q, int g) {
        return q < 0 || q >= strips || done[static_cast<std::size_t>(q)].sweeps.load(std::memory_order_acquire) > g;
      };
      SweepMeeting meeting;
      pool.for_each_index(members, [&](std::int64_t) {
        for (int g = 0;; ++g) {
          if (!meeting.start(g)) return;
          Sweeper sw(lv, omega);
          for (int m; (m = meeting.next.fetch_add(1, std::memory_order_relaxed)) < strips;) {
            const int q = m < in_phase(0) ? 2 * m : 2 * (m - in_phase(0)) + 1;
            if (q & 1)
              while (!ready(q - 1, g) || !ready(q + 1, g)) std::this_thread::yield();
            sweep_strip(sw, q);
            done[static_cast<std::size_t>(q)].sweeps.store(g + 1, std::memory_order_release);
          }
          meeting.finish(g, members, decide);
        }
      });
    }
    *last_change = change;
    *threads = static_cast<int>(members);
    return n;
  }
  const std::int64_t members = std::clamp<std::int64_t>(
      static_cast<std::int64_t>(std::min<std::size_t>(lv.nodes() / kNodesPerThread, static_cast<std::size_t>(bands.inner / 2))), 1,
      pool.threads());
  if (cap > 0 && members == 1) {
    for (bool more = true; more;) {
      Sweeper sw(lv, omega);
      for (int k = 0; k < nb; ++k) {
        int j0, rows;
        bands.band(k, &j0, &rows);
        largest[static_cast<std::size_t>(k)] = sw.band(j0, rows, nullptr, nullptr, 0);
      }
      more = decide();
    }
  } else if (cap > 0) {
    // One cache line per band: a band's progress is written by its thread alone.
    struct alignas(64) Progress {
      std::atomic<std::int64_t> steps{-1};
    };
    std::vector<Progress> progress(static_cast<std::size_t>(nb));
    SweepMeeting meeting;
    pool.for_each_index(members, [&](std::int64_t) {
      for (int g = 0;; ++g) {
        if (!meeting.start(g)) return;
        const std::int64_t tag = static_cast<std::int64_t>(g) << 32;
        Sweeper sw(lv, omega);
        for (int k; (k = meeting.next.fetch_add(1, std::memory_order_relaxed)) < nb;) {
          int j0, rows;
          bands.band(k, &j0, &rows);
          largest[static_cast<std::size_t>(k)] =
              sw.band(j0, rows, k > 0 ? &progress[static_cast<std::size_t>(k - 1)].steps : nullptr,
                      &progress[static_cast<std::size_t>(k)].steps, tag);
        }
        meeting.finish(g, members, decide);
      }
    });
  }
  *last_change = change;
  *threads = static_cast<int>(members);
  return n;
}

// Threads of the job: the option, else one. A thread that the system leaves waiting while it holds
// a band holds up the bands behind it, so a count well beyond the idle processors gains little.
int threads_for(const ConvergedOptions& options) { return options.threads > 0 ? options.threads : 1; }

// Start surface of `fine` (spacing s) from `coarse` (spacing 2s): coarse node c lies at fine node
// 2c − kPad. Nodes between coarse nodes take the four-point cubic midpoint value (−1, 9, 9, −1)/16,
// linear next to the coarse grid's edge; first along x on the coarse rows, then along y.
void prolong(const Level& coarse, Level& fine, parallel::Pool& pool) {
  auto coarse_of = [](int f) { return (f + kPad) / 2; };  // coarse node at or left of fine node f
  auto interpolate = [](const float* v, std::ptrdiff_t stride, int k, int n, bool odd) {
    if (!odd) return v[k * stride];
    if (k >= 1 && k + 2 < n)
      return (9.0f * (v[k * stride] + v[(k + 1) * stride]) - (v[(k - 1) * stride] + v[(k + 2) * stride])) * 0.0625f;
    if (k + 1 < n) return 0.5f * (v[k * stride] + v[(k + 1) * stride]);
    return v[k * stride];
  };
  // Each piece of fine rows interpolates the coarse rows it needs along x into four row buffers
  // (coarse row c in buffer c mod 4), then along y.
  const std::int64_t grain = std::max(1, 65536 / fine.nc);
  const std::size_t nc = static_cast<std::size_t>(fine.nc);
  for_ranges(pool, fine.nr, grain, [&](std::int64_t j0, std::int64_t j1) {
    std::vector<float> along_x(4 * nc);
    int held[4] = {-1, -1, -1, -1};
    auto row = [&](int c) {
      float* r = along_x.data() + static_cast<std::size_t>(c & 3) * nc;
      if (held[c & 3] != c) {
        held[c & 3] = c;
        const float* src = coarse.z.data() + static_cast<std::size_t>(c) * coarse.nc;
        for (int i = 0; i < fine.nc; ++i)
          r[i] = interpolate(src, 1, std::min(coarse_of(i), coarse.nc - 1), coarse.nc, ((i + kPad) & 1) != 0);
      }
      return static_cast<const float*>(r);
    };
    for (auto j = static_cast<int>(j0); j < j1; ++j) {
      const int k = std::min(coarse_of(j), coarse.nr - 1);
      const bool odd = ((j + kPad) & 1) != 0;
      const int first = odd && k >= 1 && k + 2 < coarse.nr ? k - 1 : k;
      const int last = !odd ? k : first < k ? k + 2 : k + 1 < coarse.nr ? k + 1 : k;
      // v[m] is coarse row k + m along x, for m from first − k to last − k.
      const float* v[4];
      for (int c = first; c <= last; ++c) v[c - first] = row(c);
      const float* const* at = v + (k - first);
      float* z = fine.z.data() + static_cast<std::size_t>(j) * nc;
      const std::uint8_t* flag = fine.flag.data() + static_cast<std::size_t>(j) * nc;
      for (std::size_t i = 0; i < nc; ++i) {
        if (flag[i] == kFixed) continue;  // fixed at its datum
        // As interpolate() along y on the columns of the coarse rows.
        if (last == k) {
          z[i] = at[0][i];
        } else if (first < k) {
          z[i] = (9.0f * (at[0][i] + at[1][i]) - (at[-1][i] + at[2][i])) * 0.0625f;
        } else {
          z[i] = 0.5f * (at[0][i] + at[1][i]);
        }
      }
    }
  });
}

// Least-squares plane r = a + b·u + c·v of the values (in double); a constant when the points lie
// on a line.
struct Trend {
  double a = 0, b = 0, c = 0, uc = 0, vc = 0;
  double at(double u, double v) const { return a + b * (u - uc) + c * (v - vc); }
};
Trend fit_trend(const Points& pts, const Values& values) {
  Trend t;
  const double n = static_cast<double>(pts.size());
  double su = 0, sv = 0, sz = 0;
  for (std::size_t k = 0; k < pts.size(); ++k) {
    su += pts[k].u;
    sv += pts[k].v;
    sz += values[k];
  }
  t.uc = su / n;
  t.vc = sv / n;
  t.a = sz / n;
  double uu = 0, uv = 0, vv = 0, uz = 0, vz = 0;
  for (std::size_t k = 0; k < pts.size(); ++k) {
    const double du = pts[k].u - t.uc, dv = pts[k].v - t.vc, dz = values[k] - t.a;
    uu += du * du;
    uv += du * dv;
    vv += dv * dv;
    uz += du * dz;
    vz += dv * dz;
  }
  const double det = uu * vv - uv * uv;
  if (det > 1.0e-9 * (uu * vv) && det > 0.0) {
    t.b = (uz * vv - vz * uv) / det;
    t.c = (vz * uu - uz * uv) / det;
  }
  return t;
}

std::string argument_line(std::string_view label, float value, int decimals) {
  return io::number_line(label, value, 12, decimals, 17, 12, 30);
}

bool arguments_valid(const MincRequest& rq) {
  const bool finite = std::isfinite(rq.x0) && std::isfinite(rq.y0) && std::isfinite(rq.dx) && std::isfinite(rq.dy) &&
                      std::isfinite(rq.angle);
  if (!finite || !(rq.dx > 0.0f) || !(rq.dy > 0.0f) || rq.nx < 1 || rq.ny < 1) return false;
  if (rq.nch < 1 || rq.nch > kMaxChannels || rq.zch < 1 || rq.zch > rq.nch) return false;
  return std::isfinite(rq.x0 / rq.dx) && std::isfinite(rq.y0 / rq.dy);
}

// The coverage mask of the search radius in the layout of the block solver's mask file: header
// record, then MH rows with 1 at the work-grid nodes that have a datum attached.
bool write_mask(Job& job, io::File& mask, const Level& fine) {
  const Plan& pl = job.plan;
  std::vector<std::int32_t> header(static_cast<std::size_t>(pl.mask_record_words()), 0);
  const float cell = 1.0f, x = pl.xorg - static_cast<float>(pl.h), y = pl.yorg - static_cast<float>(pl.h);
  header[0] = pl.mw();
  header[1] = pl.mh();
  header[2] = 1;
  std::memcpy(&header[3], &x, 4);
  std::memcpy(&header[4], &cell, 4);
  std::memcpy(&header[5], &y, 4);
  std::memcpy(&header[6], &cell, 4);
  if (!mask.write_at(0, header.data(), header.size() * 4)) return false;
  std::vector<std::int32_t> row(static_cast<std::size_t>(pl.mw()), 0);
  for (std::int32_t k = 1; k <= pl.mh(); ++k) {
    std::fill(row.begin(), row.end(), 0);
    const std::int32_t j = k - pl.h - 1;  // work-grid row, 0-based
    if (j >= 0 && j < pl.nyw)
      for (std::int32_t i = 0; i < pl.nxw; ++i)
        if (fine.has_data[static_cast<std::size_t>(j + kPad) * fine.nc + i + kPad] != 0) row[pl.h + i] = 1;
    if (!ROWDA_write(job, mask, k, row)) return false;
  }
  return true;
}

// The output grid in memory straight from the finest grid, as GEOOUT writes the work grid with the
// trend added back: znull to the null value, the transform undone, the range of the other values
// (from 1e7 and −1e7 on). The rows are written in pieces on the pool; the pieces' ranges are met in
// row order with the same comparisons, so the range is that of one pass.
std::int32_t write_in_memory(Job& job, const Level& fine, const Trend& trend, parallel::Pool& pool, MincResult* result) {
  const MincRequest& rq = job.request;
  const Plan& pl = job.plan;
  io::Grid& out = *rq.result;
  out.header = io::GridHeader{};
  out.header.nx = pl.nxw;
  out.header.ny = pl.nyw;
  out.header.row_order = rq.roword == 1 ? 1 : -2;
  out.header.dx = rq.dx;
  out.header.dy = rq.dy;
  out.header.x0 = pl.xorg * rq.dx;
  out.header.y0 = pl.yorg * rq.dy;
  const std::size_t nx = static_cast<std::size_t>(pl.nxw), n = nx * static_cast<std::size_t>(pl.nyw);
  if (out.values.capacity() < n) {
    std::vector<float>().swap(out.values);
    out.values.reserve(n);
#if !defined(_WIN32) && defined(MADV_POPULATE_WRITE)
    // The new array's pages faulted in by the threads, each its part (a hint: refused is fine),
    // rather than one by one by the zero fill below.
    const auto begin = reinterpret_cast<std::uintptr_t>(out.values.data());
    const std::uintptr_t page = 4096, first = (begin + page - 1) / page * page, last = (begin + n * sizeof(float)) / page * page;
    if (pool.threads() > 1 && last > first) {
      const std::int64_t parts = 4 * static_cast<std::int64_t>(pool.threads()), pages = static_cast<std::int64_t>((last - first) / page);
      pool.for_each_index(parts, [&](std::int64_t k) {
        const std::uintptr_t a = first + static_cast<std::uintptr_t>(pages * k / parts) * page;
        const std::uintptr_t b = first + static_cast<std::uintptr_t>(pages * (k + 1) / parts) * page;
        if (b > a) static_cast<void>(madvise(reinterpret_cast<void*>(a), b - a, MADV_POPULATE_WRITE));
      });
    }
#endif
  }
  out.values.assign(n, 0.0f);
  struct Range {
    float lo = 1.0e7f, hi = -1.0e7f;
  };
  const std::int64_t grain = std::max<std::int64_t>(1, 65536 / pl.nxw);
  const std::int64_t pieces = pool.threads() == 1 ? 1 : std::clamp<std::int64_t>(pl.nyw / grain, 1, 4 * static_cast<std::int64_t>(pool.threads()));
  std::vector<Range> range(static_cast<std::size_t>(pieces));
  const float empty = job.empty;
  auto rows = [&](std::int64_t k) {
    Range& r = range[static_cast<std::size_t>(k)];
    for (std::int64_t j = pl.nyw * k / pieces; j < pl.nyw * (k + 1) / pieces; ++j) {
      float* row = out.values.data() + static_cast<std::size_t>(j) * nx;
      const float* z = fine.z.data() + static_cast<std::size_t>(j + kPad) * fine.nc + kPad;
      for (std::size_t i = 0; i < nx; ++i) {
        float v = static_cast<float>(trend.at(static_cast<double>(i), static_cast<double>(j)) + z[i]);
        if (v == empty) {
          row[i] = kNull;
          continue;
        }
        v = io::undo_transform(rq.ztrans, v);
        if (v < r.lo) r.lo = v;
        if (v > r.hi) r.hi = v;
        row[i] = v;
      }
    }
  };
  if (pieces == 1) {
    rows(0);
  } else {
    pool.for_each_index(pieces, rows);
  }
  Range all;
  for (const Range& r : range) {
    if (r.lo < all.lo) all.lo = r.lo;
    if (r.hi > all.hi) all.hi = r.hi;
  }
  out.header.zmin = all.lo;
  out.header.zmax = all.hi;
  result->zmin = all.lo;
  result->zmax = all.hi;
  result->range_set = true;
  return kOk;
}

std::int32_t run(Job& job, const ConvergedOptions& options, ConvergedReport* report, MincResult* result) {
  const MincRequest& rq = job.request;
  Plan& pl = job.plan;
  job.log.write(argument_line(" x origin ", rq.x0, 2));
  job.log.write(io::number_line(" y origin ", rq.y0, 14, 2, 15, 14, 30));
  job.log.write(argument_line(" x cell size ", rq.dx, 4));
  job.log.write(argument_line(" y cell size ", rq.dy, 4));
  job.log.write(argument_line(" num columns  ", static_cast<float>(rq.nx), 0));
  job.log.write(argument_line(" num rows ", static_cast<float>(rq.ny), 0));
  job.log.write(argument_line(" search radius ", rq.radius, 3));
  job.log.write(io::number_line(" rotation angle ", rq.angle, 12, 3, 17, 12, 31));
  if (!arguments_valid(rq)) return kInvalidArgument;
  if (!rq.input_name_usable) return kNoInput;
  const bool transformed = rq.ztrans == io::kTransformLog || rq.ztrans == io::kTransformSignedLog;
  job.empty = transformed || std::isnan(rq.znull) ? kNull : rq.znull;

  float r = rq.radius / rq.dx;
  if (static_cast<float>(rq.nx) * rq.dx < rq.radius || static_cast<float>(rq.ny) * rq.dy < rq.radius) r = 0.0f;
  if (!(r > 0.0f)) r = 0.0f;

  // Frame: the requested grid, or a frame turned by the folded angle about the grid's centre that
  // holds every valid point (as the block solver lays it).
  float a = 0.0f;
  if (const std::int32_t framed = lay_frame(job, kMaxNodes - 1.0, kOutOfMemory, &a); framed != kOk) return framed;
  // Node indices of the finest grid and eight times the number of its nodes are held in 32 bits.
  if ((static_cast<double>(pl.nxw) + 2 * kPad) * (static_cast<double>(pl.nyw) + 2 * kPad) >= kMaxNodes / 8) return kOutOfMemory;
  pl.h = half_window(r, pl.nxw).h;
  job.log.write(argument_line(" half window ", static_cast<float>(pl.h), 0));

  // Points inside the work grid widened by two nodes, with the value transform.
  const float xlo = -static_cast<float>(kPad) + 0.01f, xhi = static_cast<float>(pl.nxw - 1 + kPad) - 0.01f;
  const float ylo = -static_cast<float>(kPad) + 0.01f, yhi = static_cast<float>(pl.nyw - 1 + kPad) - 0.01f;
  parallel::Pool pool(threads_for(options));
  Points points;
  Values values;
  // The point of a record in work-node units and its transformed value; false for a record left out.
  auto admit = [&](std::span<const float> rec, Point* p, double* value) {
    float x, y, z;
    if (!frame_point(job, rec, &x, &y, &z)) return false;
    const float u = x - pl.xorg, v = y - pl.yorg;
    if (!(u >= xlo && u <= xhi && v >= ylo && v <= yhi)) return false;
    if (!io::apply_transform(rq.ztrans, z) || !std::isfinite(z)) return false;
    *p = {u, v, 0.0f};
    *value = z;
    return true;
  };
  auto take = [&](std::span<const float> rec, auto& to, auto& to_values) {
    Point p;
    double value;
    if (!admit(rec, &p, &value)) return;
    to.push_back(p);
    to_values.push_back(value);
  };
  if (rq.points && pool.threads() > 1) {
    // Points in memory: the pieces on the pool count the points they admit, then place them at their
    // offsets in reading order (two cheap passes instead of per-piece arrays grown and copied).
    const io::PointArrays& m = *rq.points;
    const std::size_t n = std::min({m.x.size(), m.y.size(), m.z.size()});
    const std::size_t pieces = std::clamp<std::size_t>(n / 65536, 1, 4 * static_cast<std::size_t>(pool.threads()));
    std::vector<std::size_t> at(pieces + 1, 0);
    pool.for_each_index(static_cast<std::int64_t>(pieces), [&](std::int64_t k) {
      const auto q = static_cast<std::size_t>(k);
      std::size_t count = 0;
      Point p;
      double value;
      for (std::size_t i = n * q / pieces; i < n * (q + 1) / pieces; ++i) {
        const float rec[3] = {m.x[i], m.y[i], m.z[i]};
        count += admit(rec, &p, &value);
      }
      at[q + 1] = count;
    });
    for (std::size_t q = 0; q < pieces; ++q) at[q + 1] += at[q];
    points.resize(at[pieces]);
    values.resize(at[pieces]);
    pool.for_each_index(static_cast<std::int64_t>(pieces), [&](std::int64_t k) {
      const auto q = static_cast<std::size_t>(k);
      std::size_t to = at[q];
      for (std::size_t i = n * q / pieces; i < n * (q + 1) / pieces; ++i) {
        const float rec[3] = {m.x[i], m.y[i], m.z[i]};
        to += admit(rec, points.data() + to, values.data() + to);
      }
    });
  } else {
    io::PointSource reader(rq.points, rq.input_name, rq.nch);
    for (auto rec = reader.next(); !rec.empty(); rec = reader.next()) take(rec, points, values);
  }
  if (points.empty()) return kNoPoints;
  const std::vector<std::uint32_t> first_of_row =
      sort_by_node(points, values, level_size(pl.nxw, 1), level_size(pl.nyw, 1), pool);
  const Trend trend = fit_trend(points, values);
  double square = 0;
  for (std::size_t k = 0; k < points.size(); ++k) {
    const double d = values[k] - trend.at(points[k].u, points[k].v);
    points[k].r = static_cast<float>(d);
    square += d * d;
  }
  const double rms = std::sqrt(square / static_cast<double>(points.size()));
  // Absolute tolerance of a sweep's largest change; data on a plane converge at once.
  const float tol = static_cast<float>(std::max(rms * options.tolerance, 1.0e-30));

  // The sequence of spacings 1, 2, 4, ... while the coarser grid keeps kMinCoarseNodes per side.
  int top = 1;
  while (std::min(level_size(pl.nxw, 2 * top), level_size(pl.nyw, 2 * top)) >= kMinCoarseNodes && top < (1 << 20))
    top *= 2;
  if (report) *report = ConvergedReport{};
  std::optional<Level> coarse;
  Level fine;
  for (int s = top; s >= 1; s /= 2) {
    Level lv;
    lv.s = s;
    lv.nc = level_size(pl.nxw, s);
    lv.nr = level_size(pl.nyw, s);
    lv.z.allocate(lv.nodes());
    // The coarsest grid starts from zero, the others from the grid before (prolong).
    if (!coarse)
      for_ranges(pool, static_cast<std::int64_t>(lv.nodes()), 65536,
                 [&](std::int64_t p0, std::int64_t p1) { std::fill(lv.z.data() + p0, lv.z.data() + p1, 0.0f); });
    attach_data(lv, points, first_of_row, s == 1 && pl.h > 0, pool);  // only the output grid's nodes are masked
    if (coarse) {
      prolong(*coarse, lv, pool);
      coarse.reset();  // only its start surface was needed
    }
    // Coarser grids are relaxed to a tighter tolerance (they carry the long wavelengths and cost
    // little): spacing 2 to half of it, spacing s >= 4 to 1/2s of it, at most twenty times tighter.
    const float divisor = s <= 2 ? static_cast<float>(s) : std::min(2.0f * static_cast<float>(s), 20.0f);
    const float level_tol = tol / divisor;
    float change = 0.0f;
    int threads = 1;
    const int n =
        relax(lv, level_tol, options.max_sweeps > 0 ? options.max_sweeps : default_cap(lv), pool, &change, &threads);
    if (report) report->levels.push_back({s, lv.nc, lv.nr, n, change, change > level_tol, threads});
    job.log.write(argument_line(" grid spacing ", static_cast<float>(s), 0));
    job.log.write(argument_line(" sweeps ", static_cast<float>(n), 0));
    rq.progress(1.0 / (static_cast<double>(s) * s));  // the grids cost about in proportion to their nodes
    if (s == 1) {
      fine = std::move(lv);
    } else {
      coarse = std::move(lv);
    }
  }
  if (report) report->tolerance = tol;
  coarse.reset();
  fine.flag.release();
  fine.constraints.release();
  Points().swap(points);
  Values().swap(values);
  if (pl.h == 0 && !job.rotated && rq.result) {
    const std::int32_t status = write_in_memory(job, fine, trend, pool, result);
    return status;
  }

  // Work grid values with the trend added back.
  Buffer<float> grid;
  grid.allocate(static_cast<std::size_t>(pl.nxw) * pl.nyw);
  for_ranges(pool, pl.nyw, std::max(1, 65536 / pl.nxw), [&](std::int64_t j0, std::int64_t j1) {
    for (auto j = static_cast<std::int32_t>(j0); j < j1; ++j)
      for (std::int32_t i = 0; i < pl.nxw; ++i)
        grid[static_cast<std::size_t>(j) * pl.nxw + i] = static_cast<float>(
            trend.at(i, j) + fine.z[static_cast<std::size_t>(j + kPad) * fine.nc + i + kPad]);
  });
  fine.z.release();

  std::optional<io::TempFile> work_grid, mask, masked;
  io::File* source = nullptr;
  if (pl.h > 0) {
    work_grid.emplace(io::in_folder(rq.folder, "~mincgr.tmp"));
    mask.emplace(io::in_folder(rq.folder, "~mincms.tmp"));
    masked.emplace(io::in_folder(rq.folder, "~minctm.tmp"));
    if (!work_grid->ok() || !mask->ok() || !masked->ok()) return kFileFailure;
    if (!work_grid->file().write_at(0, grid.data(), grid.size() * 4)) return kFileFailure;
    if (!write_mask(job, mask->file(), fine)) return kFileFailure;
    const std::int32_t status = mask_work_grid(job, mask->file(), work_grid->file(), masked->file());
    if (status != kOk) return status;
    source = &masked->file();
    source->seek(0);
  }
  return write_output(job, source, source ? std::span<const float>() : std::span<const float>(grid.data(), grid.size()), a,
                      result);
}

}  // namespace

MincResult minc_converged(const MincRequest& request, const ConvergedOptions& options, ConvergedReport* report) {
  MincResult result;
  io::LogFile log = io::LogFile::create(io::in_folder(request.folder, "minc.log"));
  Job job(request, log, nullptr);  // the converged solver does not use CURVMN
  try {
    result.status = run(job, options, report, &result);
  } catch (const std::bad_alloc&) {
    result.status = kOutOfMemory;
  }
  return result;
}

}  // namespace devarev::minc
