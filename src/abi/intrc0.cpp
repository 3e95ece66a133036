// INTRC0 entry point.
#include "abi/abi.h"
#include "triangulation/triangulation.h"

// Checks the pointers, wraps the three mesh arrays in an Adjacency and passes one point to the
// core interpolation inside guarded().
extern "C" DEVAREV_API void DEVAREV_CALL INTRC0(const int32_t* N, const float* PX, const float* PY,
                                                const float* X, const float* Y, const float* Z,
                                                const int32_t* ADJ, const int32_t* LINK, const int32_t* LAST,
                                                int32_t* IST, float* PZ, int32_t* IER) {
  using namespace devarev;
  if (!IER) return;
  if (!N || !PX || !PY || !X || !Y || !Z || !ADJ || !LINK || !LAST || !IST || !PZ) {
    *IER = abi::kInvalidArgument;
    return;
  }
  *IER = abi::guarded([&] {
    // The arrays are only read; the view is shared with the construction, hence the casts.
    const triangulation::Adjacency mesh{const_cast<int32_t*>(ADJ), const_cast<int32_t*>(LINK),
                                        const_cast<int32_t*>(LAST)};
    // The triangulation state belongs to the process-wide default context, so it carries over from
    // one call to the next.
    const triangulation::Interpolation r = triangulation::INTRC0(*N, *PX, *PY, X, Y, Z, mesh, *IST, abi::default_state().triangulation);
    *PZ = r.value;
    // PZ is already written here, whatever the status says; only an exception leaves it untouched.
    return r.status;
  });
}
