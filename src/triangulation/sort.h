// Index sort with companion-array permutation (float32 and int32 keys).
#pragma once

#include <cstdint>
#include <span>

namespace devarev::triangulation {

// Sets IND (1-based indices) so that key(IND(1)) <= key(IND(2)) <= ...; the keys are not moved.
// Quicksort with a cycling pivot fraction and a closing insertion pass; the order of equal keys is
// the deterministic one of these steps (the sort is not stable).
// threads: the sort's independent segments on that many threads, with the same permutation (float keys
// with a NaN among them are sorted on one thread).
void KSORT(std::span<const float> key, std::span<std::int32_t> ind, std::int32_t threads = 1);
void KSORTI(std::span<const std::int32_t> key, std::span<std::int32_t> ind, std::int32_t threads = 1);
// KSORT by the same steps on the indices alone, each comparison reading its key through the index and
// the partitions scanning key by key: the straightforward form (slower on large inputs), kept to check
// KSORT against.
void KSORT_INDIRECT(std::span<const float> key, std::span<std::int32_t> ind);

// V(i) becomes the old V(IND(i)), in place, cycle by cycle; IND is unchanged on return.
void KPERM(std::span<std::int32_t> ind, std::span<float> values);
void KPERMI(std::span<std::int32_t> ind, std::span<std::int32_t> values);

// Sorts a1 into IND and, by iflag (1: a1; 2: a1, a2; 3 or more: a1, a2, a3), rearranges the arrays.
void REORDR(std::int32_t iflag, std::span<float> a1, std::span<float> a2, std::span<float> a3,
            std::span<std::int32_t> ind, std::int32_t threads = 1);

}  // namespace devarev::triangulation
