#include "triangulation/sort.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "parallel/parallel.h"

namespace devarev::triangulation {

namespace {

// Positions a partition lists at a time (see quicksort_steps).
constexpr std::int32_t kScanBlock = 64;

// Below this many keys the sort and the permutation stay on one thread.
constexpr std::int32_t kParallelSortMinimum = 1 << 15;

// An element of the sort with its key carried along, so that comparisons read the array being sorted
// instead of the keys at scattered indices.
template <typename Key>
struct Keyed {
  Key key;
  std::int32_t index;
};

// A segment i..j of positions and the pivot fraction r in force when the sort comes to it.
struct Segment {
  std::int32_t i, j;
  float r;
};

// The quicksort on 1-based positions of `ind` (ind[1..n], set up by the caller); `key(e)` is the key of
// element e. Elements are only moved, so indices and keyed elements sort by the same steps.
//
// whole: the sort of 1..s.j from its start. Otherwise the steps the whole sort takes on segment s
// from where it comes to it (it then works on s alone: the pivot fraction changes only while the
// segments that start at position 1 are split). The straight insertion of a segment looks below its
// first position only as far as s.i - 1, whose key is no greater: the insertion never goes past it.
// defer_size: segments that do not start at 1 and hold at most this many positions are handed to
// defer() instead of being sorted, with the fraction in force (0: none is).
// blocked: the partitions' scans listed a block at a time (below), else key by key (the
// straightforward form, kept to check the other against); the same exchanges.
template <typename Element, typename KeyOf, typename Defer>
void quicksort_steps(Element* ind, Segment s, bool whole, const KeyOf& key, std::int32_t defer_size, Defer&& defer,
                     bool blocked = true) {
  using Key = decltype(key(ind[1]));
  auto value_at = [&](std::int32_t position) { return key(ind[position]); };

  // The larger part is always deferred, so at most log2(N) + 1 segments are pending.
  std::int32_t lower_stack[64], upper_stack[64];
  std::int32_t m = 1;
  std::int32_t i = s.i, j = s.j, k = 0, l = 0, ij = 0;
  const std::int32_t lowest = whole ? 1 : s.i;
  Element it{};
  float r = whole ? 0.375f : s.r;
  Key t{};
  if (!whole) goto small_segment;

next_segment:
  if (i >= j) goto pop;
  if (r <= 0.5898437f)
    r += 0.0390625f;
  else
    r -= 0.21875f;

partition:
  k = i;
  ij = i + static_cast<std::int32_t>(r * static_cast<float>(j - i));
  it = ind[ij];
  t = key(it);
  if (value_at(i) > t) {
    ind[ij] = ind[i];
    ind[i] = it;
    it = ind[ij];
    t = key(it);
  }
  l = j;
  if (value_at(j) < t) {
    ind[ij] = ind[j];
    ind[j] = it;
    it = ind[ij];
    t = key(it);
    if (value_at(i) > t) {
      ind[ij] = ind[i];
      ind[i] = it;
      it = ind[ij];
      t = key(it);
    }
  }
  // The exchanges of the scans below, found a block at a time while the positions not yet scanned
  // from either end span two blocks: the positions from the left that stop the upward scan (key not
  // below the pivot) and those from the right that stop the downward one (key not above it) are
  // listed without a branch per key, and the m-th of each list are exchanged, as the scans pair them.
  // Listed positions lie strictly inside the segment and apart, so the bounds do not bind and no
  // exchange crosses; the scans then go on from the last exchanged pair, over the same keys.
  if (blocked && l - k > 4 * kScanBlock) {
    std::int32_t left[kScanBlock], right[kScanBlock];
    std::int32_t left_count = 0, right_count = 0, left_next = 0, right_next = 0;
    std::int32_t left_scanned = k, right_scanned = l;  // (k, left_scanned] and [right_scanned, l) listed
    for (;;) {
      if (left_next == left_count) {
        if (right_scanned - left_scanned - 1 < kScanBlock) break;
        left_count = left_next = 0;
        for (std::int32_t q = 1; q <= kScanBlock; ++q) {
          left[left_count] = left_scanned + q;
          left_count += !(value_at(left_scanned + q) < t);
        }
        left_scanned += kScanBlock;
      }
      if (right_next == right_count) {
        if (right_scanned - left_scanned - 1 < kScanBlock) break;
        right_count = right_next = 0;
        for (std::int32_t q = 1; q <= kScanBlock; ++q) {
          right[right_count] = right_scanned - q;
          right_count += !(value_at(right_scanned - q) > t);
        }
        right_scanned -= kScanBlock;
      }
      const std::int32_t pairs = std::min(left_count - left_next, right_count - right_next);
      for (std::int32_t q = 0; q < pairs; ++q) {
        const Element swap = ind[left[left_next + q]];
        ind[left[left_next + q]] = ind[right[right_next + q]];
        ind[right[right_next + q]] = swap;
      }
      if (pairs > 0) {
        k = left[left_next + pairs - 1];
        l = right[right_next + pairs - 1];
        left_next += pairs;
        right_next += pairs;
      }
    }
  }
  for (;;) {
    // The bounds never bind for ordered keys (positions i and j hold sentinels); they keep NaN keys in range.
    do --l;
    while (l > i && value_at(l) > t);
    do ++k;
    while (k < j && value_at(k) < t);
    if (k > l) break;
    const Element swap = ind[k];
    ind[k] = ind[l];
    ind[l] = swap;
  }
  if (l - i > j - k) {
    lower_stack[m - 1] = i;
    upper_stack[m - 1] = l;
    ++m;
    i = k;
  } else {
    lower_stack[m - 1] = k;
    upper_stack[m - 1] = j;
    ++m;
    j = l;
  }

small_segment:
  if (defer_size > 0 && i != 1 && j - i < defer_size) {
    defer(Segment{i, j, r});
    goto pop;
  }
  if (j - i >= 11) goto partition;
  if (i == 1) goto next_segment;
  // Straight insertion over i..j; position i-1 holds a key no greater than any in the segment.
  --i;
  for (;;) {
    ++i;
    if (i == j) break;
    t = value_at(i + 1);
    it = ind[i + 1];
    if (value_at(i) > t) {
      k = i;
      do {
        ind[k + 1] = ind[k];
        --k;
      } while (k >= lowest && t < value_at(k));
      ind[k + 1] = it;
    }
  }

pop:
  --m;
  if (m == 0) return;
  i = lower_stack[m - 1];
  j = upper_stack[m - 1];
  goto small_segment;
}

// The quicksort steps on `threads` threads: the splits of the large segments first, in the order of
// the whole sort, then the segments left, each on its own (they share no position). Keys must be
// ordered (no NaN), so that each segment's keys are no smaller than any key before it.
template <typename Element, typename KeyOf>
void quicksort(Element* ind, std::int32_t n, const KeyOf& key, std::int32_t threads) {
  const auto none = [](Segment) {};
  if (threads <= 1 || n < kParallelSortMinimum) {
    quicksort_steps(ind, Segment{1, n, 0.0f}, true, key, 0, none);
    return;
  }
  std::vector<Segment> parts;
  quicksort_steps(ind, Segment{1, n, 0.0f}, true, key, std::max<std::int32_t>(64, n / (8 * threads)),
                  [&](Segment part) { parts.push_back(part); });
  parallel::KeptPool kept(threads);
  // Items of a few segments each: most are small.
  std::vector<std::size_t> item_begin{0};
  std::int64_t filled = 0;
  for (std::size_t p = 0; p < parts.size(); ++p) {
    filled += parts[p].j - parts[p].i + 1;
    if (filled >= n / (8 * threads) || p + 1 == parts.size()) {
      item_begin.push_back(p + 1);
      filled = 0;
    }
  }
  kept.pool().for_each_index(static_cast<std::int64_t>(item_begin.size()) - 1, [&](std::int64_t item) {
    for (std::size_t p = item_begin[static_cast<std::size_t>(item)]; p < item_begin[static_cast<std::size_t>(item) + 1]; ++p)
      quicksort_steps(ind, parts[p], false, key, 0, none);
  });
}

// The index sort: IND(i) = i, then the quicksort steps. carried: on (key, index) elements with the scans
// in blocks, else on the indices alone with the scans key by key, on one thread (the straightforward
// form, kept to check the other against); the same permutation.
// sorted: when given, receives the keys in sorted order (it may be `keys` itself).
// threads: with NaN among the keys the sort stays on one thread (segments then need not be ordered).
template <typename Key>
void index_sort(std::span<const Key> keys, std::span<std::int32_t> ind_span, bool carried = true,
                std::span<Key> sorted = {}, std::int32_t threads = 1) {
  const std::int32_t n = static_cast<std::int32_t>(ind_span.size());
  if (n < 1) return;
  std::int32_t* ind = ind_span.data() - 1;  // ind[1..n]
  if (!carried) {
    for (std::int32_t i = 1; i <= n; ++i) ind[i] = i;
    quicksort_steps(ind, Segment{1, n, 0.0f}, true, [&](std::int32_t index) { return keys[static_cast<std::size_t>(index - 1)]; },
                    0, [](Segment) {}, false);
    return;
  }
  std::vector<Keyed<Key>> elements(static_cast<std::size_t>(n) + 1);
  bool ordered = true;
  for (std::int32_t i = 1; i <= n; ++i) {
    const Key key = keys[static_cast<std::size_t>(i - 1)];
    ordered = ordered && key == key;
    elements[static_cast<std::size_t>(i)] = {key, i};
  }
  quicksort(elements.data(), n, [](const Keyed<Key>& e) { return e.key; }, ordered ? threads : 1);
  for (std::int32_t i = 1; i <= n; ++i) ind[i] = elements[static_cast<std::size_t>(i)].index;
  if (!sorted.empty()) {
    for (std::int32_t i = 1; i <= n; ++i) sorted[static_cast<std::size_t>(i - 1)] = elements[static_cast<std::size_t>(i)].key;
  }
}

template <typename Value>
void permute(std::span<std::int32_t> ind_span, std::span<Value> values) {
  const std::int32_t n = static_cast<std::int32_t>(ind_span.size());
  if (n < 2 || values.size() < ind_span.size()) return;
  std::int32_t* ind = ind_span.data() - 1;
  Value* v = values.data() - 1;
  std::int32_t k = 1;
  for (;;) {
    std::int32_t j = k;
    Value temp = v[k];
    for (;;) {
      std::int32_t l = ind[j];
      ind[j] = -ind[j];
      if (l == k) {
        v[j] = temp;
        break;
      }
      v[j] = v[l];
      j = l;
    }
    do ++k;
    while (k <= n && ind[k] < 0);
    if (k > n) {
      for (std::int32_t q = 1; q <= n; ++q) ind[q] = -ind[q];
      return;
    }
  }
}

}  // namespace

void KSORT(std::span<const float> key, std::span<std::int32_t> ind, std::int32_t threads) {
  index_sort<float>(key, ind, true, {}, threads);
}
void KSORT_INDIRECT(std::span<const float> key, std::span<std::int32_t> ind) { index_sort<float>(key, ind, false); }
void KSORTI(std::span<const std::int32_t> key, std::span<std::int32_t> ind, std::int32_t threads) {
  index_sort<std::int32_t>(key, ind, true, {}, threads);
}
void KPERM(std::span<std::int32_t> ind, std::span<float> values) { permute<float>(ind, values); }
void KPERMI(std::span<std::int32_t> ind, std::span<std::int32_t> values) { permute<std::int32_t>(ind, values); }

void REORDR(std::int32_t iflag, std::span<float> a1, std::span<float> a2, std::span<float> a3,
            std::span<std::int32_t> ind, std::int32_t threads) {
  if (iflag <= 0) {
    KSORT(a1, ind, threads);
    return;
  }
  // The sort hands back the keys in order: a1 permuted by IND, as KPERM would leave it.
  if (a1.size() < ind.size()) return;
  index_sort<float>(a1, ind, true, a1, threads);
  if (iflag == 1) return;
  if (threads <= 1 || ind.size() < static_cast<std::size_t>(kParallelSortMinimum)) {
    KPERM(ind, a2);
    if (iflag >= 3) KPERM(ind, a3);
    return;
  }
  // The same values gathered from copies, in blocks on the threads.
  const std::size_t n = ind.size();
  if (a2.size() < n || (iflag >= 3 && a3.size() < n)) return;
  const std::vector<float> from2(a2.begin(), a2.begin() + static_cast<std::ptrdiff_t>(n));
  const std::vector<float> from3 = iflag >= 3 ? std::vector<float>(a3.begin(), a3.begin() + static_cast<std::ptrdiff_t>(n))
                                              : std::vector<float>();
  constexpr std::size_t kBlock = 1 << 15;
  parallel::KeptPool kept(threads);
  kept.pool().for_each_index(static_cast<std::int64_t>((n + kBlock - 1) / kBlock), [&](std::int64_t b) {
    for (std::size_t i = static_cast<std::size_t>(b) * kBlock; i < std::min(n, static_cast<std::size_t>(b + 1) * kBlock); ++i) {
      const auto from = static_cast<std::size_t>(ind[i]) - 1;
      a2[i] = from2[from];
      if (iflag >= 3) a3[i] = from3[from];
    }
  });
}

}  // namespace devarev::triangulation
