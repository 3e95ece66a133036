/* DEVarev32: gridding and potential-field grid processing.
 *
 * Every argument is passed by reference (the address of the caller's variable or array); a text
 * argument is followed immediately by its buffer length, passed by value. A name ends at its first
 * NUL, or else at its last non-blank character. Statuses come back through the last argument:
 * 0 or positive on success, negative on failure. Calls must not overlap.
 */
#ifndef DEVAREV32_H
#define DEVAREV32_H

#include <stdint.h>

#if defined(_WIN32)
#  define DEVAREV_CALL __stdcall
#  if defined(DEVAREV_BUILDING_LIBRARY)
#    define DEVAREV_API __declspec(dllexport)
#  else
#    define DEVAREV_API __declspec(dllimport)
#  endif
#else
#  define DEVAREV_CALL
#  define DEVAREV_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Statuses shared by every entry point where its own table gives none. */
#define DEVAREV_INVALID_ARGUMENT (-996)
#define DEVAREV_ALLOCATION_FAILURE (-997)
#define DEVAREV_OUTPUT_FAILURE (-998)

/* ---- Node ordering ---------------------------------------------------- */

/* Sorts A1 (N values) increasingly into IND (1-based permutation) and, by IFLAG (1, 2, 3),
 * rearranges A1, A2 and A3 with it. */
DEVAREV_API void DEVAREV_CALL REORDR(const int32_t* N, const int32_t* IFLAG, float* A1, float* A2,
                                     float* A3, int32_t* IND);

/* ---- Grid rotation ---------------------------------------------------- */

/* Resamples a grid file computed in a rotated frame onto true axes (bilinear; null outside). */
DEVAREV_API void DEVAREV_CALL GEOROT(const char* INFILE, int32_t INFILE_LEN, const char* OUTFILE,
                                     int32_t OUTFILE_LEN, const float* DXI, const float* DYI,
                                     const float* XOI, const float* YOI, const int32_t* NXI,
                                     const int32_t* NYI, const float* DXO, const float* DYO,
                                     const float* XOO, const float* YOO, const int32_t* NXO,
                                     const int32_t* NYO, float* ROW, const float* ANGLE,
                                     const float* XC, const float* YC, const float* XR,
                                     const float* YR, const float* XDIV, const float* YDIV,
                                     const int32_t* IORD, const float* ZNULL, const float* ZMIN,
                                     const float* ZMAX);

/* Turns a grid file a quarter turn counter-clockwise. */
DEVAREV_API void DEVAREV_CALL GEOFLIP(const char* INFILE, int32_t INFILE_LEN, const char* OUTFILE,
                                      int32_t OUTFILE_LEN);

/* ---- Minimum-curvature gridding --------------------------------------- */


/* ---- Triangulation ---------------------------------------------------- */


/* ---- Smoothing-spline gridding ---------------------------------------- */


/* ---- Grid transforms -------------------------------------------------- */

/* In-place radix-2 complex transform of DATA (interleaved real, imaginary float pairs), NDIM
 * dimensions of lengths NN (powers of two), first dimension fastest, no normalisation:
 * ISIGN = +1 gives X(k) = sum x(j) exp(+2 pi i jk/N) per dimension, -1 the conjugate kernel.
 * A length that is not a power of two leaves DATA unchanged. */
DEVAREV_API void DEVAREV_CALL FOURN(float* DATA, const int32_t* NDIM, const int32_t* NN,
                                    const int32_t* ISIGN);

/* Transforms the grid file INFILE (header values IHDR(8) = NX, IHDR(9) = NY, RHDR(1..4) = G1..G4,
 * RHDR(5) = DX, RHDR(6) = DY) by the filter IFILT of the catalogue into OUTFILE, writing "trs.log".
 * IFFT > 0: wavenumber domain with the spectrum in WORK (2*NXE*NYE floats); IFFT < 0: spectrum on
 * scratch files; IFFT = 0: space domain. ZMIN, ZMAX receive the output range. IER: 0 or a status. */
DEVAREV_API void DEVAREV_CALL TRS(const char* INFILE, int32_t INFILE_LEN, const int32_t* IHDR,
                                  const float* RHDR, const char* OUTFILE, int32_t OUTFILE_LEN,
                                  const int32_t* IFILT, const int32_t* ITREND, int32_t* NWIN,
                                  const int32_t* IFFT, float* WORK, const float* PAR1,
                                  const float* PAR2, const float* PAR3, const float* PAR4,
                                  const float* PAR5, const float* PAR6, const float* PAR7,
                                  const float* PAR8, float* ZMIN, float* ZMAX, int32_t* IER);


/* ---- Euler deconvolution ---------------------------------------------- */

/* Euler deconvolution of five layers in memory into a solution table. GRID holds NX*NY values per
 * layer, row after row from row 1: layer 1 Tx, 2 Ty, 3 Tz, 4 the field T, 5 the observation height;
 * values at or below -1.0e30 are unusable. Windows of side 2*NHALF+1 (NHALF 1..10) every NSTEP nodes.
 * Arguments 7 and 9 are not used. IER: 0, -1003 (NSTEP < 1, NHALF < 1 or > 10), -1004 (THR outside
 * 1..200), -1005 (SI outside 0..5), -996 (GRID missing), -998 (table not written). */
DEVAREV_API void DEVAREV_CALL EULER_DECON(const char* OUTFILE, int32_t OUTFILE_LEN, int32_t* NSOL,
                                          const int32_t* NHALF, const int32_t* NSTEP, const float* X0,
                                          const void* UNUSED7, const float* Y0, const void* UNUSED9,
                                          const float* DX, const float* DY, const int32_t* NX,
                                          const int32_t* NY, const float* GRID, const float* SI,
                                          const float* ZHI, const float* ZLO, const float* BKMAG,
                                          const float* THR, const float* SH, int32_t* IER);


#ifdef __cplusplus
}
#endif

#endif /* DEVAREV32_H */
