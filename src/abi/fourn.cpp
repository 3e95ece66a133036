// FOURN entry point.
#include "abi/abi.h"
#include "parallel/parallel.h"
#include "transform/transform.h"

// Forwards DATA to the core transform inside guarded(), whose return value is dropped because the
// signature has no status argument.
extern "C" DEVAREV_API void DEVAREV_CALL FOURN(float* DATA, const int32_t* NDIM, const int32_t* NN,
                                               const int32_t* ISIGN) {
  if (!DATA || !NDIM || !NN || !ISIGN) return;
  devarev::abi::guarded([&] {
    devarev::transform::FOURN(DATA, *NDIM, NN, *ISIGN, devarev::parallel::default_threads());
    return 0;
  });
}
