// GEOROT entry point.
#include "abi/abi.h"
#include "io/io.h"
#include "parallel/parallel.h"
#include "rotation/rotation.h"

// Packs the caller's scalars into RotationParams, decodes the two file names and runs the core
// rotation under the directory lock. The signature has no status argument, so a null pointer or an
// output size below 1 ends the call before any file is touched. The caller also supplies ROW, the
// work row handed to the core.
extern "C" DEVAREV_API void DEVAREV_CALL GEOROT(const char* INFILE, int32_t INFILE_LEN, const char* OUTFILE,
                                                int32_t OUTFILE_LEN, const float* DXI, const float* DYI,
                                                const float* XOI, const float* YOI, const int32_t* NXI,
                                                const int32_t* NYI, const float* DXO, const float* DYO,
                                                const float* XOO, const float* YOO, const int32_t* NXO,
                                                const int32_t* NYO, float* ROW, const float* ANGLE,
                                                const float* XC, const float* YC, const float* XR,
                                                const float* YR, const float* XDIV, const float* YDIV,
                                                const int32_t* IORD, const float* /*ZNULL: not used*/,
                                                const float* ZMIN, const float* ZMAX) {
  using namespace devarev;
  const float* reals[] = {DXI, DYI, XOI, YOI, DXO, DYO, XOO, YOO, ANGLE, XC, YC, XR, YR, XDIV, YDIV, ZMIN, ZMAX};
  for (const float* r : reals)
    if (!r) return;
  if (!NXI || !NYI || !NXO || !NYO || !IORD || !ROW || *NXO < 1 || *NYO < 1) return;
  // The values are matched to members by position, so their order must follow the declaration of
  // RotationParams; two swapped floats would still compile.
  rotation::RotationParams p{*DXI, *DYI, *XOI, *YOI, *NXI, *NYI, *DXO, *DYO, *XOO, *YOO, *NXO, *NYO,
                             *ANGLE, *XC, *YC, *XR, *YR, *XDIV, *YDIV, *IORD, *ZMIN, *ZMAX,
                             parallel::default_threads()};
  const std::string in = io::name_until_nul(INFILE, abi::text_length(INFILE_LEN));
  const std::string out = io::output_name(OUTFILE, abi::text_length(OUTFILE_LEN));
  abi::guarded_in_directory([&] {
    // ROW must hold at least NXO floats. NXO was checked to be positive, so the cast cannot wrap.
    rotation::GEOROT(in, out, p, {ROW, static_cast<std::size_t>(*NXO)});
    return 0;
  });
}
