// TRS entry point.
#include <algorithm>

#include "abi/abi.h"
#include "api/context_state.h"
#include "io/io.h"
#include "transform/transform.h"

// Gathers a transform request from header arrays, eight separate parameters and two file names,
// and runs it on the process-wide default context. The size of the work array is derived from the
// request itself, so index, window, FFT flag and grid size must be filled in first. Afterwards the
// window goes back to the caller, and the value range too if the job set one.
extern "C" DEVAREV_API void DEVAREV_CALL TRS(const char* INFILE, int32_t INFILE_LEN, const int32_t* IHDR,
                                             const float* RHDR, const char* OUTFILE, int32_t OUTFILE_LEN,
                                             const int32_t* IFILT, const int32_t* ITREND, int32_t* NWIN,
                                             const int32_t* IFFT, float* WORK, const float* PAR1,
                                             const float* PAR2, const float* PAR3, const float* PAR4,
                                             const float* PAR5, const float* PAR6, const float* PAR7,
                                             const float* PAR8, float* ZMIN, float* ZMAX, int32_t* IER) {
  using namespace devarev;
  if (!IER) return;
  const float* pars[] = {PAR1, PAR2, PAR3, PAR4, PAR5, PAR6, PAR7, PAR8};
  // WORK is left out of this test because a null work array is allowed.
  bool missing = !INFILE || !IHDR || !RHDR || !OUTFILE || !IFILT || !ITREND || !NWIN || !IFFT || !ZMIN || !ZMAX;
  for (const float* p : pars) missing = missing || !p;
  if (missing) {
    *IER = abi::kInvalidArgument;
    return;
  }
  *IER = abi::guarded_in_directory([&] {
    transform::TrsRequest q;
    q.infile = io::name_until_nul(INFILE, abi::text_length(INFILE_LEN));
    // The output name ends at its first NUL within 256 characters, or else at its first blank.
    q.outfile = io::name_until_blank(OUTFILE, std::min<std::size_t>(abi::text_length(OUTFILE_LEN), 256));
    // The grid size sits in the eighth and ninth header integers, so IHDR must hold at least nine
    // values and RHDR at least six.
    q.nx = IHDR[7];
    q.ny = IHDR[8];
    for (int k = 0; k < 4; ++k) q.g[k] = RHDR[k];
    q.dx = RHDR[4];
    q.dy = RHDR[5];
    q.index = *IFILT;
    q.itrend = *ITREND;
    q.nwin = *NWIN;
    q.ifft = *IFFT;
    for (int k = 0; k < 8; ++k) q.par[k] = *pars[k];
    const std::int64_t need = transform::work_floats(q.index, q.nwin, q.ifft, q.nx, q.ny);
    std::span<float> work;
    // The span takes its length from the computed need, so a caller that passes WORK must provide
    // at least that many floats. With a null WORK or no need, TRS gets an empty span.
    if (WORK && need > 0) work = {WORK, static_cast<std::size_t>(need)};
    const transform::TrsResult r = transform::TRS(Context::process_default().state().transform, q, work);
    *NWIN = q.nwin;
    if (r.range_set) {
      *ZMIN = r.zmin;
      *ZMAX = r.zmax;
    }
    return r.status;
  });
}
