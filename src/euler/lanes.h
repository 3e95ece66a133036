// The least squares of several Euler windows at once: kLanes systems of the same number of equations,
// stored side by side so that one vector instruction carries the same operation of every window. Each
// lane goes through exactly the operations, in the same order, of DQRDC (no pivoting) followed by
// DQRSL with job 110, so a lane's solution has the bytes that the two routines give for that window.
#pragma once

#include <cstddef>

namespace devarev::euler {

inline constexpr int kLanes = 8;

// Element (i, c) of lane k, 0-based (c = 0, 1, 2: the columns Tx, Ty, Tz; c = 3: the right-hand side),
// of systems with n equations each.
inline std::size_t lane_index(int n, int i, int c, int k) {
  return (static_cast<std::size_t>(c) * static_cast<std::size_t>(n) + static_cast<std::size_t>(i)) * kLanes +
         static_cast<std::size_t>(k);
}

// What the solver gives for one window.
struct WindowFit {
  int info = 0;            // DQRSL's return: 0, or the first zero diagonal element of R
  double b[3] = {0, 0, 0};  // least-squares solution
  double r3 = 0;            // residual of the third equation
};

// Solves the kLanes systems held in `a` (4·n·kLanes values, laid out by lane_index; overwritten), n ≥ 4.
// A lane whose column norms may leave the range where the norm is the plain root of the sum of squares
// (a zero, infinite, NaN, huge or tiny column) is marked in `alone`: its fit is not formed here and
// the window must be solved by DQRDC and DQRSL themselves.
void solve_lanes(double* a, int n, WindowFit* fits, bool* alone);

// True: the portable code from now on, even where the processor has AVX2 (which x86-64 builds use
// otherwise). Both give the same values; the tests run both. Returns the previous choice. Not for use
// while windows are being solved.
bool portable_lanes(bool portable);

// The equations of one node row of kLanes windows side by side whose centres are neighbouring columns:
// `tx`, `ty`, `tz`, `t` and `h` point at the row's node under the first column of lane 0's window, so
// that lane k's c-th node (c = 0..side-1) is element c + k. Equation `row` + c of lane k gets the
// columns Tx, Ty, Tz and the right-hand side
//   ((x·Tx + y·Ty) + z·Tz) + si·(T − background), x = (c − (side−1)/2)·dx, z = h − centre_height[k],
// formed in single precision as the window assembly forms it, then widened.
void fill_lane_row(const float* tx, const float* ty, const float* tz, const float* t, const float* h, int side,
                   float y, float dx, const float* centre_height, float si, float background, double* a, int n,
                   int row);

}  // namespace devarev::euler
