#include "triangulation/sort.h"

#include <cstddef>
#include <vector>

namespace devarev::triangulation {

namespace {

// The index sort on 1-based positions. Each position holds its index together with that index's key,
// so that a comparison reads the position itself rather than the key array through the index; the
// steps (comparisons and moves of indices) are those of the sort on indices alone.
template <typename Key>
void index_sort(std::span<const Key> keys, std::span<std::int32_t> ind_span) {
  const std::int32_t n = static_cast<std::int32_t>(ind_span.size());
  if (n < 1) return;
  struct Entry {
    Key key;
    std::int32_t index;
  };
  std::vector<Entry> entries(static_cast<std::size_t>(n) + 1);
  Entry* e = entries.data();  // e[1..n]
  for (std::int32_t i = 1; i <= n; ++i) e[i] = {keys[static_cast<std::size_t>(i - 1)], i};

  // The larger part is always deferred, so at most log2(N) + 1 segments are pending.
  std::int32_t lower_stack[64], upper_stack[64];
  std::int32_t m = 1;
  std::int32_t i = 1, j = n, k = 0, l = 0, ij = 0;
  float r = 0.375f;
  Entry it{};

next_segment:
  if (i >= j) goto pop;
  if (r <= 0.5898437f)
    r += 0.0390625f;
  else
    r -= 0.21875f;

partition:
  k = i;
  ij = i + static_cast<std::int32_t>(r * static_cast<float>(j - i));
  it = e[ij];
  if (e[i].key > it.key) {
    e[ij] = e[i];
    e[i] = it;
    it = e[ij];
  }
  l = j;
  if (e[j].key < it.key) {
    e[ij] = e[j];
    e[j] = it;
    it = e[ij];
    if (e[i].key > it.key) {
      e[ij] = e[i];
      e[i] = it;
      it = e[ij];
    }
  }
  for (;;) {
    // The bounds never bind for ordered keys (positions i and j hold sentinels); they keep NaN keys in range.
    do --l;
    while (l > i && e[l].key > it.key);
    do ++k;
    while (k < j && e[k].key < it.key);
    if (k > l) break;
    const Entry swap = e[k];
    e[k] = e[l];
    e[l] = swap;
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
  if (j - i >= 11) goto partition;
  if (i == 1) goto next_segment;
  // Straight insertion over i..j; position i-1 holds a key no greater than any in the segment.
  --i;
  for (;;) {
    ++i;
    if (i == j) break;
    it = e[i + 1];
    if (e[i].key > it.key) {
      k = i;
      do {
        e[k + 1] = e[k];
        --k;
      } while (k >= 1 && it.key < e[k].key);
      e[k + 1] = it;
    }
  }

pop:
  --m;
  if (m == 0) {
    for (std::int32_t q = 1; q <= n; ++q) ind_span[static_cast<std::size_t>(q - 1)] = e[q].index;
    return;
  }
  i = lower_stack[m - 1];
  j = upper_stack[m - 1];
  goto small_segment;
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

void KSORT(std::span<const float> key, std::span<std::int32_t> ind) { index_sort<float>(key, ind); }
void KSORTI(std::span<const std::int32_t> key, std::span<std::int32_t> ind) { index_sort<std::int32_t>(key, ind); }
void KPERM(std::span<std::int32_t> ind, std::span<float> values) { permute<float>(ind, values); }
void KPERMI(std::span<std::int32_t> ind, std::span<std::int32_t> values) { permute<std::int32_t>(ind, values); }

void REORDR(std::int32_t iflag, std::span<float> a1, std::span<float> a2, std::span<float> a3,
            std::span<std::int32_t> ind) {
  KSORT(a1, ind);
  if (iflag <= 0) return;
  KPERM(ind, a1);
  if (iflag == 1) return;
  KPERM(ind, a2);
  if (iflag == 2) return;
  KPERM(ind, a3);
}

}  // namespace devarev::triangulation
