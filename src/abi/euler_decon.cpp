// EULER_DECON entry point.
#include "abi/abi.h"
#include "euler/euler.h"
#include "parallel/parallel.h"

// Gathers the caller's pointers into a table name, a LayeredGrid and EulerSettings, then runs the
// core under the directory lock and reports through IER and NSOL. NSOL is zeroed before the other
// pointers are checked, so a refused call, a busy directory or an exception leaves a count of 0
// beside the status. A null GRID is not refused with the other pointers but reaches the core as an
// empty span.
extern "C" DEVAREV_API void DEVAREV_CALL EULER_DECON(const char* OUTFILE, int32_t OUTFILE_LEN, int32_t* NSOL,
                                                     const int32_t* NHALF, const int32_t* NSTEP, const float* X0,
                                                     const void* /*UNUSED7*/, const float* Y0,
                                                     const void* /*UNUSED9*/, const float* DX, const float* DY,
                                                     const int32_t* NX, const int32_t* NY, const float* GRID,
                                                     const float* SI, const float* ZHI, const float* ZLO,
                                                     const float* BKMAG, const float* THR, const float* SH,
                                                     int32_t* IER) {
  using namespace devarev;
  if (IER == nullptr) return;
  *IER = 0;
  if (NSOL != nullptr) *NSOL = 0;
  if (OUTFILE == nullptr || NSOL == nullptr || NHALF == nullptr || NSTEP == nullptr || X0 == nullptr ||
      Y0 == nullptr || DX == nullptr || DY == nullptr || NX == nullptr || NY == nullptr || SI == nullptr ||
      ZHI == nullptr || ZLO == nullptr || BKMAG == nullptr || THR == nullptr || SH == nullptr) {
    *IER = abi::kInvalidArgument;
    return;
  }
  const std::string name = euler::table_name(OUTFILE, abi::text_length(OUTFILE_LEN));
  const euler::LayeredGrid grid{*X0, *Y0, *DX, *DY, *NX, *NY};
  euler::EulerSettings settings;
  settings.structural_index = *SI;
  settings.z_high = *ZHI;
  settings.z_low = *ZLO;
  settings.background = *BKMAG;
  settings.threshold = *THR;
  settings.sensor_height = *SH;
  settings.step = *NSTEP;
  settings.threads = parallel::default_threads();
  *IER = abi::guarded_in_directory([&] {
    // Missing layers give an empty span: the core then writes the header and reports -996.
    const bool countable = GRID != nullptr && *NX > 0 && *NY > 0 && *NX <= (std::int64_t{1} << 40) / *NY;
    // Five values are expected per node, so a grid of 100 by 80 gives 40000. countable divides by
    // NY only once NY is known to be positive, and so limits NX times NY to 2^40 without forming
    // the product.
    const std::size_t count = countable ? 5 * static_cast<std::size_t>(*NX) * static_cast<std::size_t>(*NY) : 0;
    const std::span<const float> layers(GRID, count);
    const euler::EulerResult result = euler::EULER_DECON(name, *NHALF, grid, layers, settings);
    *NSOL = result.solutions;
    return result.status;
  });
}
