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

/* Grids channel ZCH of a point file with a multilevel smoothing spline and writes OUTFILE.
 * DIST: coverage distance (0 or less: no blanking). IORD: row order flag of the grid writer.
 * In/out, defaults written back: DXO, DYO (output spacing, DX/ANINT(DX/DXO); DX when 0 or less or
 * above DX), SIGMA (0.1), NITER (25), OMEGA (1.5), WEIGHT (1.0). RESERVED1..3 are not used.
 * IER: 0 written; -1001..-1005 a work array failed to allocate (-1002 also the output grid);
 * -1010 fewer than three points; -996 NX or NY < 2, DX or DY <= 0, NCH outside 1..256 or ZCH
 * outside 1..NCH; -998 the grid file or a scratch store could not be written. */
DEVAREV_API void DEVAREV_CALL SPLN2G(const char* OUTFILE, int32_t OUTFILE_LEN, const float* X0,
                                     const float* Y0, const float* DX, const float* DY,
                                     const int32_t* NX, const int32_t* NY, const float* DIST,
                                     const char* INFILE, int32_t INFILE_LEN, const int32_t* ZCH,
                                     const float* ZNULL, const int32_t* NCH, const int32_t* ZTRANS,
                                     const int32_t* IORD, const void* RESERVED1,
                                     const void* RESERVED2, const void* RESERVED3, float* DXO,
                                     float* DYO, float* SIGMA, int32_t* NITER, float* OMEGA,
                                     float* WEIGHT, int32_t* IER);


/* ---- Grid transforms -------------------------------------------------- */


/* ---- Euler deconvolution ---------------------------------------------- */


#ifdef __cplusplus
}
#endif

#endif /* DEVAREV32_H */
