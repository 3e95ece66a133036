// COORDS entry point.
#include "abi/abi.h"
#include "triangulation/triangulation.h"

// Dereferences the scalar arguments for the core routine of the same name and stores its return
// value in IER.
extern "C" DEVAREV_API void DEVAREV_CALL COORDS(const float* XP, const float* YP, const float* X1,
                                                const float* X2, const float* X3, const float* Y1,
                                                const float* Y2, const float* Y3, float* B, int32_t* IER) {
  using namespace devarev;
  // Without IER there is nowhere to put a status.
  if (!IER) return;
  if (!XP || !YP || !X1 || !X2 || !X3 || !Y1 || !Y2 || !Y3 || !B) {
    *IER = abi::kInvalidArgument;
    return;
  }
  *IER = triangulation::COORDS(*XP, *YP, *X1, *X2, *X3, *Y1, *Y2, *Y3, B);
}
