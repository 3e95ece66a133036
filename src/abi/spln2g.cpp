// SPLN2G entry point.
#include "abi/abi.h"
#include "io/io.h"
#include "spline/spline.h"

// Adapts a by-reference call to the spline gridder. The pointers are checked first, then each
// scalar is copied into a SplineJob and six tuning values into a SplineOptions, which SPLN2G may
// change. Those six are copied back to the caller before the status is returned, so they are
// inputs and outputs at once. The three reserved arguments are ignored.
extern "C" DEVAREV_API void DEVAREV_CALL SPLN2G(const char* OUTFILE, int32_t OUTFILE_LEN, const float* X0,
                                                const float* Y0, const float* DX, const float* DY,
                                                const int32_t* NX, const int32_t* NY, const float* DIST,
                                                const char* INFILE, int32_t INFILE_LEN, const int32_t* ZCH,
                                                const float* ZNULL, const int32_t* NCH, const int32_t* ZTRANS,
                                                const int32_t* IORD, const void* /*RESERVED1*/,
                                                const void* /*RESERVED2*/, const void* /*RESERVED3*/, float* DXO,
                                                float* DYO, float* SIGMA, int32_t* NITER, float* OMEGA,
                                                float* WEIGHT, int32_t* IER) {
  namespace abi = devarev::abi;
  namespace io = devarev::io;
  namespace sp = devarev::spline;
  // Without IER there is nowhere to report an error, so the call ends silently with nothing done.
  if (!IER) return;
  // A null file name is accepted only when its length is zero or negative; every other pointer is
  // needed.
  if (!X0 || !Y0 || !DX || !DY || !NX || !NY || !DIST || !ZCH || !ZNULL || !NCH || !ZTRANS || !IORD || !DXO ||
      !DYO || !SIGMA || !NITER || !OMEGA || !WEIGHT || (!OUTFILE && OUTFILE_LEN > 0) || (!INFILE && INFILE_LEN > 0)) {
    *IER = abi::kInvalidArgument;
    return;
  }
  *IER = abi::guarded_in_directory([&] {
    sp::SplineJob job;
    job.output = io::output_name(OUTFILE, abi::text_length(OUTFILE_LEN));
    job.input = io::name_until_nul(INFILE, abi::text_length(INFILE_LEN));
    job.x0 = *X0;
    job.y0 = *Y0;
    job.dx = *DX;
    job.dy = *DY;
    job.nx = *NX;
    job.ny = *NY;
    job.coverage = *DIST;
    job.zch = *ZCH;
    job.znull = *ZNULL;
    job.nch = *NCH;
    job.ztrans = *ZTRANS;
    job.roword = *IORD;
    sp::SplineOptions options{*DXO, *DYO, *SIGMA, *NITER, *OMEGA, *WEIGHT};
    // The caller's six variables stay untouched while SPLN2G works on the copies. A status that
    // reports a failure still passes through the write-back below; an exception skips it.
    const std::int32_t status = sp::SPLN2G(job, options);
    *DXO = options.dxo;
    *DYO = options.dyo;
    *SIGMA = options.sigma;
    *NITER = options.niter;
    *OMEGA = options.omega;
    *WEIGHT = options.weight;
    return status;
  });
}
