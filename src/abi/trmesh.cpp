// TRMESH entry point.
#include "abi/abi.h"
#include "triangulation/triangulation.h"

extern "C" DEVAREV_API void DEVAREV_CALL TRMESH(int32_t* N, float* X, float* Y, int32_t* ADJ, int32_t* LINK,
                                                int32_t* LAST, int32_t* IER) {
  using namespace devarev;
  if (!IER) return;
  if (!N) {
    *IER = abi::kInvalidArgument;
    return;
  }
  if (*N < 1) {  // nothing is read
    *IER = triangulation::kMeshTooFewNodes;
    return;
  }
  if (!X || !Y || !ADJ || !LINK || !LAST) {
    *IER = abi::kInvalidArgument;
    return;
  }
  *IER = abi::guarded([&] {
    triangulation::Adjacency mesh{ADJ, LINK, LAST};
    // One thread: in the order callers usually give (as read, scattered) the insertions themselves bound
    // the time, and threads keeping the nearest-node sets only compete with them for memory.
    return triangulation::TRMESH(*N, X, Y, nullptr, mesh, abi::default_state().triangulation);
  });
}
