// Space-domain convolution filters: operators designed from the wavenumber responses by sampling them
// on a lattice and transforming back (a cosine transform of one quadrant for the symmetric filters,
// a full complex transform of a finer lattice and a taper for the others), and the row-streaming
// convolutions that apply them.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "io/io.h"
#include "transform/internal.h"

namespace devarev::transform {

inline constexpr std::int32_t kMaxOperatorSide = 501;  // the trigonometric tables hold 501 entries

enum DesignStatus : std::int32_t {
  kSymmetricOutOfRange = -3001,  // symmetric design asked for an index outside 100..199
  kNoSpaceResponse = -3002,      // symmetric design has no response for the index
  kOperatorTooLarge = -1003,     // operator side outside 1..501
  kNoAsymmetricResponse = 1,     // asymmetric design has no response: the operator stays an identity
};

// Designs the p × q operator of the filter FPAR(6) into `fcoef`: for indices below 200 the quadrant
// K(i, j), i = 1..m1, j = 1..m2 (x offset i-1, y offset j-1), element (i-1) + (j-1)·m1; from 200 the
// full operator K(i, j), i = 1..p, j = 1..q, element (i-1) + (j-1)·p. Sets the half-widths
// m1 = (p+1)/2, m2 = (q+1)/2 in `state.design` and `state.response` from FPAR (`fpar` may be
// `state.fpar`). The asymmetric design logs its coefficients to `log` when given.
std::int32_t CLCFLT(TransformState& state, float dx, float dy, std::int32_t p, std::int32_t q,
                    std::vector<float>& fcoef, const FilterVector& fpar, io::LogFile* log);

// Symmetric design: the normalised cone of index 100 (optionally high-pass), else SYMRSP + CFTRSP.
std::int32_t FLTSYM(ResponseContext& context, std::span<float> quadrant, std::int32_t m1, std::int32_t m2, float dx, float dy,
                    const FilterVector& fpar, std::span<float> response);
// Samples the real response of the index at fx = (i-1)/(2·m1-1), fy = (j-1)/(2·m2-1).
std::int32_t SYMRSP(ResponseContext& context, std::int32_t m1, std::int32_t m2, float dx, float dy, const FilterVector& fpar,
                    std::span<float> response);
// Cosine transform of the sampled quadrant back into the operator quadrant.
void CFTRSP(std::span<float> quadrant, std::int32_t m1, std::int32_t m2, std::span<const float> response);

// Asymmetric design (indices 201-210). The operator is the central p × q part of the inverse
// transform of the response sampled on a lattice at least `kFineLattice` times finer than the operator
// (three times above 101 nodes, to bound the cost of the design), then tapered; the coefficient lines go to "trs.log".
//
// Why not the response sampled on the p × q lattice itself: the odd responses jump at that lattice's
// edge (i·2π·fx runs up to ±π), the transform of the jump rings over the whole operator and the
// coefficients alias; the 21-node d/dx had a first moment of -0.57 (a ramp came out with the wrong
// sign). The finer lattice removes the aliasing; the taper removes the truncation ringing. Two taper
// classes, because a spatial taper smooths the response over about 2/n cycles per interval:
//  - polynomial responses (204 and 208 of a positive whole order) are transformed over the whole
//    band and the operator gets a Hann taper over its half-width, which rounds the edge jump; the
//    smoothing it causes changes a polynomial only in its lower-order terms (a constant for a square
//    such as fx²), so the operator's moments up to the second order are then set to those of the
//    derivative by small stencils at its centre: it is exact on planes and quadrics (21-node d/dx of
//    the gravity of a point mass 4 nodes deep: 0.04 % relative RMS; d2/dx2 1 %);
//  - the other responses (the |k| of 206, 207 has a cusp at the origin; fractional orders), except
//    those of the direction below, would be biased at the low wavenumbers by that smoothing, so the response is
//    rolled off to zero at the lattice edge instead (raised cosine from 0.3 to 0.5 cycles per
//    interval, radially), which removes the jump there, and the operator keeps a light taper over
//    the outer fifth of its half-width (d2/dxdz at depth 4: 2.2 %).
// Responses of the wavenumber's direction alone (201, 202, 209, 210) or falling as 1/|k| (203) have
// kernels falling as 1/r² (1/r for 203): a window cuts off their far part, and no n-node operator
// reproduces the field beyond about n/2 nodes of an anomaly. Up to 41 × 41 coefficients they are the
// weighted least-squares fit of the operator's response to the unrolled samples, with the power
// spectrum of sources (min(p, q) − 1)/10 intervals deep plus a 1 % floor as weight: the best
// operator of that size for the fields it is meant for, rather than for white noise (the plain
// truncation). Wider operators are the truncated transform of the unrolled response with the light
// taper. Relative RMS against closed forms, 21 nodes, point sources 2 and 4 nodes deep: reduction to
// the pole 4.6 % and 8.7 % (truncation with the roll-off: 8.3 % and 9.5 %), izdx 6.0 % and 9.5 %
// (10.2 %, 10.0 %). Even the fit weighted by the very field's own spectrum leaves 6.9 % (pole), 10 %
// (equator), 7.3 % (izdx) at depth 4: the rest lies beyond the window. About ten source depths of
// window (fourteen for the equator) bring them within 5 %; the pseudo-gravity (1/r) stays above it
// at any window up to 101 nodes (12 % at depth 4).
inline constexpr std::int32_t kFineLattice = 5;
std::int32_t FLTASY(ResponseContext& context, std::span<float> kernel, std::int32_t p, std::int32_t q, const FilterVector& fpar,
                    io::LogFile* log);
// Samples the complex response of FPAR(6) on an lx × ly lattice (odd sides) at fx = (i - (lx+1)/2)/lx,
// fy = (j - (ly+1)/2)/ly, element (i-1) + (j-1)·lx; 1 + 0i everywhere and status 1 when the index has
// no asymmetric response.
std::int32_t ASYRSP(ResponseContext& context, std::int32_t lx, std::int32_t ly, const FilterVector& fpar, std::span<float> real,
                    std::span<float> imaginary);
// Inverse discrete transform of the lx × ly samples at the p × q central offsets (x offset i-1-(p-1)/2,
// y offset j-1-(q-1)/2), summed in double precision: K(a, b) = Re Σ R(u, v)·e^{-2πi(u·a/lx + v·b/ly)}/(lx·ly).
void DFTRSP(std::span<float> kernel, std::int32_t p, std::int32_t q, std::int32_t lx, std::int32_t ly,
            std::span<const float> real, std::span<const float> imaginary);

// A headerless grid of nxe × nye float32 values, row r at byte (r-1)·nxe·4 of `file`, or reached
// through `grid` when that is set (a work grid on a file or in memory).
struct GridFile {
  io::File* file = nullptr;
  std::int64_t nxe = 0, nye = 0;
  extension::WorkGrid* grid = nullptr;
  // Rows first .. first+count-1 in one transfer; false when not all were transferred.
  bool read_rows(std::int64_t first, std::int64_t count, float* to) const;
  bool write_rows(std::int64_t first, std::int64_t count, const float* from) const;
};

// Rows of a grid held one after the other in memory: row r (1-based) at first + (r - lo)·nxe.
struct RowSpan {
  const float* first = nullptr;
  std::int64_t lo = 1, nxe = 0;
  const float* operator()(std::int64_t r) const { return first + (r - lo) * nxe; }
};

// One output row r of SYMM into `s` (nxe values; only the columns m1 .. nxe-m1+1 are set) from the
// rows r-m2+1 .. r+m2-1 of `rows`.
void symm_row(std::int32_t index, std::span<const float> quadrant, std::int32_t m1, std::int32_t m2, float dx, float dy,
              const RowSpan& rows, std::int64_t r, float* s);
// One output row r of ASYMM into `out` (only the columns (p+1)/2 .. nxe-(p-1)/2 are set) from the rows
// r-(q-1)/2 .. r+(q-1)/2 of `rows`; `sum` is scratch of 2·nxe doubles.
void asymm_row(std::span<const float> kernel, std::int32_t p, std::int32_t q, const RowSpan& rows, std::int64_t r,
               float* out, double* sum);

// Slides the symmetric quadrant over `input` row by row and writes `output` (which may be the same
// file: a row is written only after the rows it needs were read). Index 102 divides by sqrt(DX·DY);
// 106, 109 and 110 give the total gradient, the theta angle (degrees) and the horizontal gradient.
// The border of m1-1 columns and m2-1 rows is null. Returns false when a row could not be written.
// Rows are read and written a band at a time (band_rows, 0: a few rows per thread), formed on
// `threads` threads while the bands before and after are written and read; over grids that are both
// in memory the rows are formed straight from the input in chunks (band_rows rows, 0: up to 8) in one
// loop, and without a band size an input of at most 64 MiB on a file is read in slices (into
// `kept_input` when given, the caller's array kept between calls, else into one of the call's own), in
// the loop that forms the chunks of rows (each as soon as the slices of its rows are in) and writes each
// as it is formed. The values are the same for any band and thread count.
bool SYMM(std::int32_t index, std::span<const float> quadrant, std::int32_t m1, std::int32_t m2, float dx, float dy,
          float null_value, const GridFile& input, const GridFile& output, std::int32_t threads = 1,
          std::int64_t band_rows = 0, KeptArray* kept_input = nullptr);

// Slides the full p × q operator (double-precision sums): output(x, r) = Σ K(h+1+a, h+1+b)·f(x+a, r-b).
// Bands and threads as SYMM.
bool ASYMM(std::span<const float> kernel, std::int32_t p, std::int32_t q, float null_value, const GridFile& input,
           const GridFile& output, std::int32_t threads = 1, std::int64_t band_rows = 0,
           KeptArray* kept_input = nullptr);

}  // namespace devarev::transform
