// REORDR entry point.
#include <span>

#include "abi/abi.h"
#include "triangulation/sort.h"

extern "C" DEVAREV_API void DEVAREV_CALL REORDR(const int32_t* N, const int32_t* IFLAG, float* A1, float* A2,
                                                float* A3, int32_t* IND) {
  using devarev::triangulation::REORDR;
  if (!N || !IFLAG || *N < 1 || !A1 || !IND) return;
  const auto n = static_cast<std::size_t>(*N);
  const int32_t iflag = *IFLAG;
  // Companion arrays are touched only when the flag asks for them.
  if ((iflag >= 2 && !A2) || (iflag >= 3 && !A3)) return;
  devarev::abi::guarded([&] {
    REORDR(iflag, {A1, n}, iflag >= 2 ? std::span<float>(A2, n) : std::span<float>(),
           iflag >= 3 ? std::span<float>(A3, n) : std::span<float>(), {IND, n});
    return 0;
  });
}
