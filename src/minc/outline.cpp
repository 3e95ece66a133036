// Outline trimming of the search-radius mask (the extents part of MSKTRM).
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "minc/outline.h"

namespace devarev::minc {

Extents make_extents(const OutlineFrame& frame) {
  Extents e;
  e.row_first.assign(static_cast<std::size_t>(frame.mh) + 2, frame.mw + 1);
  e.row_last.assign(static_cast<std::size_t>(frame.mh) + 2, 0);
  e.col_first.assign(static_cast<std::size_t>(frame.mw) + 2, frame.mh + 1);
  e.col_last.assign(static_cast<std::size_t>(frame.mw) + 2, 0);
  return e;
}

namespace {

// Widens the extents of line k (a row, or a column) for a data node at position p along it; the
// neighbour lines k-1 and k+1 follow, those outside [lo, hi] are not touched. size is the length
// of a line, hw the distance from the mask's edge below which the extent reaches the edge.
void widen_line(std::vector<std::int32_t>& first, std::vector<std::int32_t>& last, std::int32_t k, std::int32_t p,
                std::int32_t lo, std::int32_t hi, std::int32_t h, std::int32_t size, std::int32_t hw) {
  auto neighbours = [&](auto&& apply) {
    if (k - 1 >= lo) apply(k - 1);
    if (k + 1 <= hi) apply(k + 1);
  };
  if (p < first[k]) {
    if (p - h < hw) {
      first[k] = 1;
      neighbours([&](std::int32_t n) { first[n] = 1; });
    } else {
      const std::int32_t v = std::max(1, p - 1);
      first[k] = v;
      neighbours([&](std::int32_t n) { first[n] = std::min(first[n], v); });
    }
  }
  if (p > last[k]) {
    if (size - h - p + 1 < hw) {
      last[k] = size;
      neighbours([&](std::int32_t n) { last[n] = size; });
    } else {
      const std::int32_t v = std::min(size, p + 1);
      last[k] = v;
      neighbours([&](std::int32_t n) { last[n] = std::max(last[n], v); });
    }
  }
}

inline std::int32_t toward_zero(float x) { return static_cast<std::int32_t>(std::trunc(x)); }

}  // namespace

void add_data_node(const OutlineFrame& frame, Extents& ext, std::int32_t i, std::int32_t j) {
  const std::int32_t hw = std::max(1, frame.h / 2);
  widen_line(ext.row_first, ext.row_last, j, i, frame.row_lo(), frame.row_hi(), frame.h, frame.mw, hw);
  widen_line(ext.col_first, ext.col_last, i, j, frame.col_lo(), frame.col_hi(), frame.h, frame.mh, hw);
}

void grow_run(std::vector<OutlinePoint>& run, RunSide side, std::int32_t h) {
  const std::int64_t h2 = static_cast<std::int64_t>(h) * h;
  for (std::size_t n = 2; n < run.size(); ++n) {
    // Earlier points other than the preceding one, nearest first, while within H along the run.
    for (std::size_t m = n - 1; m-- > 0;) {
      const std::int64_t da = run[n].a - run[m].a;
      if (std::llabs(da) > h) break;
      const std::int64_t db = run[n].b - run[m].b;
      if (da * da + db * db > h2) continue;
      for (std::size_t k = m + 1; k < n; ++k) {
        const std::int32_t e = toward_zero(static_cast<float>(run[m].b) +
                                           static_cast<float>(run[k].a - run[m].a) *
                                               static_cast<float>(run[n].b - run[m].b) / static_cast<float>(da));
        if (side == RunSide::low ? e < run[k].b : e > run[k].b) run[k].b = e;
      }
    }
  }
}

void write_back_run(const std::vector<OutlinePoint>& run, RunSide side, std::int32_t h, std::int32_t limit,
                    std::int32_t empty, std::vector<std::int32_t>& extent) {
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(run.size());
  if (n == 0) return;
  const bool low = side == RunSide::low;
  auto better = [low](std::int32_t x, std::int32_t y) { return low ? std::min(x, y) : std::max(x, y); };
  auto worse = [low](std::int32_t x, std::int32_t y) { return low ? std::max(x, y) : std::min(x, y); };
  auto within = [&](std::ptrdiff_t k, std::ptrdiff_t m) { return std::abs(run[m].a - run[k].a) <= h; };
  const std::int32_t step = n > 1 && run[1].a < run[0].a ? -1 : 1;

  // For every point k followed by a point within H, every later point m gives a chord over the lines
  // from a_k to a_m. Beyond H the chord is flat at worse(limit, b_k, b_m); the better of those flat
  // chords over a line c reduces to worse(limit, S(first point at or past c), P(c)), with S the
  // suffix best of b and P the best over the k up to c of worse(b_k, S(first point beyond H of k)).
  std::vector<std::int32_t> suffix(static_cast<std::size_t>(n));
  suffix[n - 1] = run[n - 1].b;
  for (std::ptrdiff_t k = n - 2; k >= 0; --k) suffix[k] = better(run[k].b, suffix[k + 1]);
  const std::int32_t lines = std::abs(run.back().a - run.front().a) + 1;
  {
    std::ptrdiff_t far = 0;  // first point more than H beyond k
    std::ptrdiff_t at = 0;   // first point at or past line c
    bool have = false;
    std::int32_t best = 0;
    std::ptrdiff_t k = 0;
    for (std::int32_t c = run[0].a, idx = 0; idx < lines; c += step, ++idx) {
      while (at < n && (run[at].a - c) * step < 0) ++at;
      for (; k < n - 1 && (run[k].a - c) * step <= 0; ++k) {
        if (!within(k, k + 1)) continue;
        far = std::max(far, k + 1);
        while (far < n && within(k, far)) ++far;
        if (far < n) {
          const std::int32_t x = worse(run[k].b, suffix[far]);
          best = have ? better(best, x) : x;
          have = true;
        }
      }
      if (have && at < n) extent[c] = better(extent[c], worse(limit, worse(suffix[at], best)));
    }
  }
  // Chords to the points within H, with the depth of a circle of radius H.
  for (std::ptrdiff_t k = 0; k + 1 < n; ++k) {
    extent[run[k].a] = better(extent[run[k].a], run[k].b);
    if (!within(k, k + 1)) continue;
    for (std::ptrdiff_t m = k + 1; m < n && within(k, m); ++m) {
      const std::int32_t dx = run[m].a - run[k].a;
      const std::int32_t depth = toward_zero(std::sqrt(std::max(0.0f, static_cast<float>(h * h - dx * dx))));
      const std::int32_t sign = low ? -1 : 1;
      const std::int32_t ck = worse(limit, worse(run[m].b + sign * depth, run[k].b));
      const std::int32_t cm = worse(limit, worse(run[k].b + sign * depth, run[m].b));
      for (std::int32_t c = run[k].a;; c += step) {
        const std::int32_t v = toward_zero(static_cast<float>(ck) + static_cast<float>(c - run[k].a) *
                                                                       static_cast<float>(cm - ck) / static_cast<float>(dx));
        extent[c] = better(extent[c], v);
        if (c == run[m].a) break;
      }
    }
  }
  // Stretches wider than H between neighbouring points stay empty; the last point is assigned.
  for (std::ptrdiff_t k = 0; k + 1 < n; ++k)
    if (!within(k, k + 1))
      for (std::int32_t c = run[k].a + step; c != run[k + 1].a; c += step) extent[c] = empty;
  extent[run[n - 1].a] = run[n - 1].b;
}

void trim_outline(const OutlineFrame& frame, Extents& ext) {
  std::vector<OutlinePoint> bottoms, rights, tops, lefts;
  for (std::int32_t i = frame.col_lo(); i <= frame.col_hi(); ++i)
    if (ext.col_first[i] <= ext.col_last[i]) bottoms.push_back({i, ext.col_first[i]});
  for (std::int32_t j = frame.row_lo(); j <= frame.row_hi(); ++j)
    if (ext.row_first[j] <= ext.row_last[j]) rights.push_back({j, ext.row_last[j]});
  for (std::int32_t i = frame.col_hi(); i >= frame.col_lo(); --i)
    if (ext.col_first[i] <= ext.col_last[i]) tops.push_back({i, ext.col_last[i]});
  for (std::int32_t j = frame.row_hi(); j >= frame.row_lo(); --j)
    if (ext.row_first[j] <= ext.row_last[j]) lefts.push_back({j, ext.row_first[j]});
  const std::int32_t h = frame.h;
  grow_run(bottoms, RunSide::low, h);
  grow_run(rights, RunSide::high, h);
  grow_run(tops, RunSide::high, h);
  grow_run(lefts, RunSide::low, h);
  write_back_run(bottoms, RunSide::low, h, h, frame.mh + 1, ext.col_first);
  write_back_run(rights, RunSide::high, h, frame.mw - h + 1, 0, ext.row_last);
  write_back_run(tops, RunSide::high, h, frame.mh - h + 1, 0, ext.col_last);
  write_back_run(lefts, RunSide::low, h, h, frame.mw + 1, ext.row_first);
  for (std::size_t j = 1; j + 1 < ext.row_first.size(); ++j) {
    ext.row_first[j] -= 1;
    ext.row_last[j] += 1;
  }
  for (std::size_t i = 1; i + 1 < ext.col_first.size(); ++i) {
    ext.col_first[i] -= 1;
    ext.col_last[i] += 1;
  }
}

}  // namespace devarev::minc
