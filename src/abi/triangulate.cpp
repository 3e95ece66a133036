// TRIANGULATE entry point.
#include <cstring>

#include "abi/abi.h"
#include "io/io.h"
#include "parallel/parallel.h"
#include "triangulation/triangulation.h"

// Turns by-reference arguments into a TriangulateJob and runs it with the triangulation state from
// abi::default_state(). Pointers are checked before anything is read, but the two file names are
// not among them. The job is filled before the guarded section starts, and that section only runs
// it and hands back the results. ZMIN and ZMAX are set only when the result says a grid was
// written.
extern "C" DEVAREV_API void DEVAREV_CALL TRIANGULATE(const char* OUTFILE, int32_t OUTFILE_LEN, const float* X0,
                                                     const float* Y0, const float* DX, const float* DY,
                                                     const int32_t* NX, const int32_t* NY, const char* INFILE,
                                                     int32_t INFILE_LEN, const int32_t* ZCH, const float* ZNULL,
                                                     const int32_t* NCH, const int32_t* ZTRANS,
                                                     const int32_t* IORD, float* ZMIN, float* ZMAX, int32_t* IER) {
  using namespace devarev;
  if (!IER) return;
  if (!X0 || !Y0 || !DX || !DY || !NX || !NY || !ZCH || !ZNULL || !NCH || !ZTRANS || !IORD || !ZMIN || !ZMAX) {
    *IER = abi::kInvalidArgument;
    return;
  }
  triangulation::TriangulateJob job;
  job.output = io::output_name(OUTFILE, abi::text_length(OUTFILE_LEN));
  // An input name without a NUL must keep at least two characters once trailing blanks are dropped.
  const std::size_t in_len = INFILE ? abi::text_length(INFILE_LEN) : 0;
  // A null INFILE gives a length of zero, so memchr never sees a null pointer.
  const bool has_nul = in_len > 0 && std::memchr(INFILE, '\0', in_len) != nullptr;
  std::string input = io::name_until_nul(INFILE, in_len);
  // A lone "A" padded with blanks and without a NUL is dropped, leaving job.input at its default,
  // while "A" followed by a NUL is accepted.
  if (has_nul || input.size() >= 2) job.input = std::move(input);
  job.x0 = *X0;
  job.y0 = *Y0;
  job.dx = *DX;
  job.dy = *DY;
  job.nx = *NX;
  job.ny = *NY;
  job.zch = *ZCH;
  job.znull = *ZNULL;
  job.nch = *NCH;
  job.ztrans = *ZTRANS;
  job.roword = *IORD;
  job.threads = parallel::default_threads();
  *IER = abi::guarded_in_directory([&] {
    const triangulation::TriangulateResult r = triangulation::TRIANGULATE(job, abi::default_state().triangulation);
    // Otherwise the caller's ZMIN and ZMAX keep their old values.
    if (r.written) {
      *ZMIN = r.zmin;
      *ZMAX = r.zmax;
    }
    return r.status;
  });
}
