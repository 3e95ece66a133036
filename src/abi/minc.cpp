// MINC entry point: minimum-curvature gridding of one channel of a point data file.
#include <cstring>

#include "abi/abi.h"
#include "io/io.h"
#include "minc/minc.h"

// Turns the argument list into a MincRequest, runs the core under the directory lock with the
// default context's minc state and returns the status. MAXIT_IER works both ways: it is read as
// maxit and then overwritten with the status, so the caller must set it again before each call.
// ZMIN and ZMAX change only when the core reports a range.
extern "C" DEVAREV_API void DEVAREV_CALL MINC(const char* OUTFILE, int32_t OUTFILE_LEN, const float* X0,
                                              const float* Y0, const float* DX, const float* DY, const int32_t* NX,
                                              const int32_t* NY, const float* RADIUS, const char* INFILE,
                                              int32_t INFILE_LEN, const int32_t* ZCH, const float* ZNULL,
                                              const int32_t* NCH, const int32_t* ZTRANS, const int32_t* ROWORD,
                                              float* ZMIN, float* ZMAX, const float* ANGLE, int32_t* MAXIT_IER) {
  using namespace devarev;
  if (!MAXIT_IER) return;
  // A null name counts as length 0 and is refused only when its stated length is positive.
  const std::size_t out_len = OUTFILE ? abi::text_length(OUTFILE_LEN) : 0;
  const std::size_t in_len = INFILE ? abi::text_length(INFILE_LEN) : 0;
  if (!X0 || !Y0 || !DX || !DY || !NX || !NY || !RADIUS || !ZCH || !ZNULL || !NCH || !ZTRANS || !ROWORD || !ZMIN ||
      !ZMAX || !ANGLE || (!OUTFILE && OUTFILE_LEN > 0) || (!INFILE && INFILE_LEN > 0)) {
    *MAXIT_IER = abi::kInvalidArgument;
    return;
  }
  const std::int32_t status = abi::guarded_in_directory([&] {
    minc::MincRequest rq;
    rq.output_name = io::output_name(OUTFILE ? OUTFILE : "", out_len);
    // A single character is usable only with a NUL inside the stated length: "A" with length 1 is
    // not, "A" and a NUL with length 2 is.
    rq.input_name = io::name_until_nul(INFILE ? INFILE : "", in_len);
    // Without a NUL the name must have at least two characters.
    rq.input_name_usable = (in_len > 0 && std::memchr(INFILE, '\0', in_len) != nullptr) || rq.input_name.size() >= 2;
    rq.x0 = *X0;
    rq.y0 = *Y0;
    rq.dx = *DX;
    rq.dy = *DY;
    rq.nx = *NX;
    rq.ny = *NY;
    rq.radius = *RADIUS;
    rq.zch = *ZCH;
    rq.znull = *ZNULL;
    rq.nch = *NCH;
    rq.ztrans = *ZTRANS;
    rq.roword = *ROWORD;
    rq.angle = *ANGLE;
    rq.maxit = *MAXIT_IER;
    const minc::MincResult r = minc::MINC(rq, abi::default_state().minc);
    if (r.range_set) {
      *ZMIN = r.zmin;
      *ZMAX = r.zmax;
    }
    return r.status;
  });
  *MAXIT_IER = status;
}
