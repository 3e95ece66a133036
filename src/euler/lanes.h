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
// A lane whose column norms leave the range where the norm is the plain root of the sum of squares
// (a zero, infinite, NaN, huge or tiny column) is marked in `alone`: its fit is not formed here and
// the window must be solved by DQRDC and DQRSL themselves.
void solve_lanes(double* a, int n, WindowFit* fits, bool* alone);

}  // namespace devarev::euler
