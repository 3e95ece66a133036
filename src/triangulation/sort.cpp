#include "triangulation/sort.h"

#include <cstddef>
#include <vector>

namespace devarev::triangulation {

namespace {

// An element of the sort with its key carried along, so that comparisons read the array being sorted
// instead of the keys at scattered indices.
template <typename Key>
struct Keyed {
  Key key;
  std::int32_t index;
};

// The quicksort on 1-based positions of `ind` (ind[1..n], set up by the caller); `key(e)` is the key of
// element e. Elements are only moved, so indices and keyed elements sort by the same steps.
template <typename Element, typename KeyOf>
void quicksort_steps(Element* ind, std::int32_t n, const KeyOf& key) {
  using Key = decltype(key(ind[1]));
  auto value_at = [&](std::int32_t position) { return key(ind[position]); };

  // The larger part is always deferred, so at most log2(N) + 1 segments are pending.
  std::int32_t lower_stack[64], upper_stack[64];
  std::int32_t m = 1;
  std::int32_t i = 1, j = n, k = 0, l = 0, ij = 0;
  Element it{};
  float r = 0.375f;
  Key t{};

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
      } while (k >= 1 && t < value_at(k));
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

// The index sort: IND(i) = i, then the quicksort steps. carried: on (key, index) elements, else on the
// indices alone (the straightforward form, kept to check the other against); the same permutation.
// sorted: when given, receives the keys in sorted order (it may be `keys` itself).
template <typename Key>
void index_sort(std::span<const Key> keys, std::span<std::int32_t> ind_span, bool carried = true,
                std::span<Key> sorted = {}) {
  const std::int32_t n = static_cast<std::int32_t>(ind_span.size());
  if (n < 1) return;
  std::int32_t* ind = ind_span.data() - 1;  // ind[1..n]
  if (!carried) {
    for (std::int32_t i = 1; i <= n; ++i) ind[i] = i;
    quicksort_steps(ind, n, [&](std::int32_t index) { return keys[static_cast<std::size_t>(index - 1)]; });
    return;
  }
  std::vector<Keyed<Key>> elements(static_cast<std::size_t>(n) + 1);
  for (std::int32_t i = 1; i <= n; ++i) elements[static_cast<std::size_t>(i)] = {keys[static_cast<std::size_t>(i - 1)], i};
  quicksort_steps(elements.data(), n, [](const Keyed<Key>& e) { return e.key; });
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

void KSORT(std::span<const float> key, std::span<std::int32_t> ind) { index_sort<float>(key, ind); }
void KSORT_INDIRECT(std::span<const float> key, std::span<std::int32_t> ind) { index_sort<float>(key, ind, false); }
void KSORTI(std::span<const std::int32_t> key, std::span<std::int32_t> ind) { index_sort<std::int32_t>(key, ind); }
void KPERM(std::span<std::int32_t> ind, std::span<float> values) { permute<float>(ind, values); }
void KPERMI(std::span<std::int32_t> ind, std::span<std::int32_t> values) { permute<std::int32_t>(ind, values); }

void REORDR(std::int32_t iflag, std::span<float> a1, std::span<float> a2, std::span<float> a3,
            std::span<std::int32_t> ind) {
  if (iflag <= 0) {
    KSORT(a1, ind);
    return;
  }
  // The sort hands back the keys in order: a1 permuted by IND, as KPERM would leave it.
  if (a1.size() < ind.size()) return;
  index_sort<float>(a1, ind, true, a1);
  if (iflag == 1) return;
  KPERM(ind, a2);
  if (iflag == 2) return;
  KPERM(ind, a3);
}

}  // namespace devarev::triangulation
