// Pieces of the minimum-curvature job shared by the files of src/minc and its tests: the data
// constraints and the relaxation kernel, the filling of start surfaces and the block layout search.
#pragma once

#include <cstdint>
#include <span>

#include "minc/minc.h"

namespace devarev::minc {

// ------------------------------------------------------------------ kernel

// Coefficients of the constraint of a datum of value z off its node by |xi| = x, |eta| = y node
// spacings (Briggs, 1974): d1, d2, b1, b4 of the neighbours, b5·z, and 1/(d1 + 1 + d2 + b1 + b4 + b5).
inline void datum_coefficients(float x, float y, float z, float out[6]) {
  const float t = (x + 2.0f * y + 1.0f) * x;
  const float b5 = 4.0f / (t + y * y + y);
  const float b4 = b5 * t / 2.0f - 1.0f;
  const float b3 = b5 * x;
  const float b1 = (y + 1.0f) * b3 - 2.0f * b4;
  const float d2 = (b3 + 2.0f) - (b5 * (y * y) + 2.0f * b4 + b1);
  const float d1 = (b1 + b4) - b3;
  out[0] = d1;
  out[1] = d2;
  out[2] = b1;
  out[3] = b4;
  out[4] = b5 * z;
  out[5] = 1.0f / (d1 + 1.0f + d2 + b1 + b4 + b5);
}

struct CurvmnResult {
  float err0 = 0.0f;  // largest change of the first sweep divided by the relaxation factor
  float err1 = 0.0f;  // the same for the last sweep that passed the divergence tests
  std::int32_t nit = 0;
};

// Attaches points (u, v, z) given in node units of the padded grid to the nearest node of an nc × nr
// block whose node (1, 1) lies at (xoff + 1, yoff + 1). tw <= 0 keeps the nearest point per node in
// d (six floats per node). tw > 0 accumulates every point with weight w = 1 / (d² + tw) into `sums`,
// four doubles per node (Σw, Σw·ξ, Σw·η, Σw·z, cleared by the caller), so that the means of a node
// holding millions of points stay exact to float32 rounding; several calls add to the same sums.
void ASSIGN(float tw, float xoff, float yoff, int nc, int nr, std::span<float> d, std::span<double> sums,
            std::span<const float> points);

// Turns the attached data into node flags and, for constrained interior nodes, into the coefficients
// of the data-constrained equation in d. In weighted mode (tw > 0) the means come from `sums`, each
// rounded once to float32. setz writes the data mean into z at every node with data.
void BWTS(bool setz, float tw, float empty, int nc, int nr, std::span<float> z, std::span<std::int32_t> f,
          std::span<float> d, std::span<const double> sums);

// Over-relaxed Gauss-Seidel sweeps of the minimum-curvature equations with free edges; nodes with a
// negative flag stay fixed. Stops on convergence (change <= tol after at least 5 sweeps), divergence,
// stagnation or after maxit sweeps. The growth counter of `state` is read and advanced.
CurvmnResult CURVMN(std::span<float> z, std::span<const std::int32_t> f, std::span<const float> d, int nc, int nr,
                    float tol, int maxit, OverRelaxationState& state);

namespace detail {
// CURVMN with `band` rows (1..8) advancing together along a skewed front; every band gives the same
// values bit for bit (CURVMN uses 4).
CurvmnResult curvmn_in_bands(std::span<float> z, std::span<const std::int32_t> f, std::span<const float> d, int nc,
                             int nr, float tol, int maxit, int band, OverRelaxationState& state);
}  // namespace detail

// ------------------------------------------------------------------ filling and start surface

// Fills the entries of a line equal to znull: ends by the nearest value, runs between two values by
// linear interpolation. A line without any value is left alone. stride steps between entries.
void PLUGM(int n, float* line, std::ptrdiff_t stride, float znull);

// Fills the nodes equal to znull of an nc × nr grid (window means, line interpolation, then the mean
// of all values). Returns kNothingToFill when the grid holds no value at all.
std::int32_t GRIDR(int nc, int nr, std::span<float> z, float znull);

// m × m values of coarse cell (ci, cj) by cubic Lagrange interpolation through the 4 × 4 coarse nodes
// (ci-1..ci+2, cj-1..cj+2), first along y then along x; the patch is stored row after row.
void CELL3(int m, int f, int ci, int cj, int cx, std::span<const float> coarse, std::span<float> patch);

// Copies an m × m patch into the fw × fh grid t with its (1, 1) at (col, row); kPatchMisfit when it
// does not fit.
std::int32_t INSERT(int col, int row, std::span<const float> patch, int m, std::span<float> t, int fw, int fh);

// ------------------------------------------------------------------ block layout

struct BlockLayout {
  bool found = false;
  std::int32_t sections = 0;  // NS
  std::int32_t tiers = 0;     // NT
  std::int32_t columns = 0;   // BC
  std::int32_t rows = 0;      // BR
};
// Block layout search over the padded size nxp × nyp with overlap ov (both passes).
BlockLayout block_layout(std::int64_t nxp, std::int64_t nyp, int ov);

}  // namespace devarev::minc
