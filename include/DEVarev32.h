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
#  if defined(DEVAREV_EXPORTS_BY_DEF) /* the DLL's module-definition file names every export */
#    define DEVAREV_API
#  elif defined(DEVAREV_BUILDING_LIBRARY)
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
/* Another call is running in this working directory (the file-based entry points share the fixed
 * names of their logs and scratch files there; they run one at a time per directory). */
#define DEVAREV_DIRECTORY_BUSY (-995)

/* Statuses of each entry point (besides the shared ones above). */
/* MINC, argument 18 */
#define DEVAREV_MINC_TOO_MANY_BLOCKS (-2)
#define DEVAREV_MINC_GRID_TOO_SMALL (-999)
#define DEVAREV_MINC_NO_INPUT (-1000)
#define DEVAREV_MINC_NO_LAYOUT (-1001)
#define DEVAREV_MINC_NO_POINTS (-1002)
#define DEVAREV_MINC_BAD_CHAIN (-1003)
#define DEVAREV_MINC_BAD_COUNT (-1004)
#define DEVAREV_MINC_BLOCK_SETUP_FIRST (-1005) /* -1005 .. -1011: block set-up */
#define DEVAREV_MINC_BLOCK_SETUP_LAST (-1011)
#define DEVAREV_MINC_ROW_TOO_WIDE (-1012)
#define DEVAREV_MINC_MASK_ROW_TOO_WIDE (-1013)
#define DEVAREV_MINC_MASK_HALF_WIDTH (-1014)
/* TRIANGULATE (0, 1 and -2: written) */
#define DEVAREV_TRIANGULATE_LAST_NODE_OUTSIDE 1
#define DEVAREV_TRIANGULATE_LAST_NODE_DEGENERATE (-2)
#define DEVAREV_TRIANGULATE_NO_MESH (-1)
#define DEVAREV_TRIANGULATE_BAD_INPUT_NAME (-1000)
/* TRMESH, INTRC0 (COORDS: 1 for collinear vertices) */
#define DEVAREV_MESH_OUTSIDE 1
#define DEVAREV_MESH_TOO_FEW_NODES (-1)
#define DEVAREV_MESH_COLLINEAR (-2)
#define DEVAREV_MESH_SWAP_FAILED (-4)
/* SPLN2G */
#define DEVAREV_SPLN2G_ALLOCATION_FIRST (-1001) /* -1001 .. -1005: a work array not allocated */
#define DEVAREV_SPLN2G_ALLOCATION_LAST (-1005)
#define DEVAREV_SPLN2G_TOO_FEW_POINTS (-1010)
/* TRS */
#define DEVAREV_TRS_MULTI_ON_FILES (-1)
#define DEVAREV_TRS_CANNOT_OPEN_INPUT (-999)
#define DEVAREV_TRS_BAD_SPACING (-1001)
#define DEVAREV_TRS_EVEN_WINDOW (-1002)
#define DEVAREV_TRS_SMALL_WINDOW (-1003)
#define DEVAREV_TRS_SLOPE_WINDOW (-1005)
#define DEVAREV_TRS_UNKNOWN_INDEX (-2001)
#define DEVAREV_TRS_ZERO_ORDER (-2204)
#define DEVAREV_TRS_SHORT_LENGTH (-3001)
#define DEVAREV_TRS_NO_SPACE_RESPONSE (-3002)
#define DEVAREV_TRS_OUT_OF_CORE_TOO_SMALL (-3003)
/* EULER_DECON */
#define DEVAREV_EULER_BAD_STEP_OR_WINDOW (-1003)
#define DEVAREV_EULER_BAD_THRESHOLD (-1004)
#define DEVAREV_EULER_BAD_STRUCTURAL_INDEX (-1005)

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

/* Grids channel ZCH of the point file INFILE (records of x, y and NCH float channels) by block-wise
 * minimum curvature onto NX × NY nodes from (X0, Y0) with spacings DX, DY, and writes the grid file
 * OUTFILE and "minc.log". RADIUS > 0 blanks nodes beyond that distance from data; ZTRANS 2 / 3 grids
 * the natural / signed logarithm; ANGLE rotates the data frame (degrees). MAXIT_IER: in, the sweep
 * limit (below 32: 512); out, the status (0 written; -2 more than 3600 blocks; -999 grid too small;
 * -1000 unusable input name or no valid point (rotated); -1001 no block layout; -1002 no valid
 * point in the grid; -1003..-1011 block set-up; -1012 a row too wide for the work array; -1013,
 * -1014 masking; -996 invalid argument; -997 allocation failure; -998 a file not fully written). */
DEVAREV_API void DEVAREV_CALL MINC(const char* OUTFILE, int32_t OUTFILE_LEN, const float* X0, const float* Y0,
                                   const float* DX, const float* DY, const int32_t* NX, const int32_t* NY,
                                   const float* RADIUS, const char* INFILE, int32_t INFILE_LEN,
                                   const int32_t* ZCH, const float* ZNULL, const int32_t* NCH,
                                   const int32_t* ZTRANS, const int32_t* ROWORD, float* ZMIN, float* ZMAX,
                                   const float* ANGLE, int32_t* MAXIT_IER);


/* ---- Triangulation ---------------------------------------------------- */

/* Grids channel ZCH of the point file INFILE (NCH channels per record) onto NX x NY nodes from (X0, Y0)
 * with spacings DX, DY by linear interpolation on the Delaunay triangulation of the points inside the
 * grid rectangle; nodes outside their hull are null. Writes "trngl.log" and the grid file OUTFILE
 * (ZTRANS undone, row order IORD) and its range into ZMIN, ZMAX. IER: -1000 blank input name, -1 fewer
 * than three points or no triangulation, else the interpolation status of the last node (0, 1, -2);
 * -996 NX, NY < 1, DX or DY not positive or NaN, X0, Y0 or the grid's far corner not finite, or ZCH
 * outside 1..NCH; -997 allocation failure, -998 grid file not fully written. */
DEVAREV_API void DEVAREV_CALL TRIANGULATE(const char* OUTFILE, int32_t OUTFILE_LEN, const float* X0,
                                          const float* Y0, const float* DX, const float* DY,
                                          const int32_t* NX, const int32_t* NY, const char* INFILE,
                                          int32_t INFILE_LEN, const int32_t* ZCH, const float* ZNULL,
                                          const int32_t* NCH, const int32_t* ZTRANS, const int32_t* IORD,
                                          float* ZMIN, float* ZMAX, int32_t* IER);

/* Delaunay triangulation of N nodes (X, Y) into ADJ, LINK (at least 6N-12 entries, 6 for N = 3) and LAST
 * (N). Near-coincident nodes are removed (N, X, Y compacted) and node 1 may be exchanged. IER: 0, -1 fewer
 * than three nodes or zero extent, -2 collinear, -996 NaN or infinite coordinates (-4, an inconsistent
 * structure, is not reached: geometric tests that rounding cannot decide are decided exactly). */
DEVAREV_API void DEVAREV_CALL TRMESH(int32_t* N, float* X, float* Y, int32_t* ADJ, int32_t* LINK,
                                     int32_t* LAST, int32_t* IER);

/* Value PZ at (PX, PY) of the linear interpolant of Z on the triangulation; outside the hull the value of
 * the nearest hull point. IST: start node in, a vertex of the triangle found out. IER: 0 inside, 1
 * outside, -1 N < 3 or IST outside 1..N, -2 collinear nodes or degenerate triangle (PZ = 0). */
DEVAREV_API void DEVAREV_CALL INTRC0(const int32_t* N, const float* PX, const float* PY, const float* X,
                                     const float* Y, const float* Z, const int32_t* ADJ,
                                     const int32_t* LINK, const int32_t* LAST, int32_t* IST, float* PZ,
                                     int32_t* IER);

/* Barycentric coordinates B(3) of (XP, YP) in the triangle (X1, Y1), (X2, Y2), (X3, Y3). IER: 0, or 1 when
 * the vertices are collinear (B unchanged). */
DEVAREV_API void DEVAREV_CALL COORDS(const float* XP, const float* YP, const float* X1, const float* X2,
                                     const float* X3, const float* Y1, const float* Y2, const float* Y3,
                                     float* B, int32_t* IER);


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
