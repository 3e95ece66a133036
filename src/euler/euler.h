// Euler deconvolution: windowed least-squares source location on a grid (Reid et al. 1990), and the
// Householder QR solver it uses.
//
// Euler's homogeneity equation, solved per window for the source position (x0, y0, z0):
//   x0·Tx + y0·Ty + z0·Tz = x·Tx + y·Ty + z·Tz + SI·(T − BKMAG)
// with (x, y, z) relative to the window centre, z up (positive above the centre). The depth reported
// is Z = SH − z0, SH the sensor height.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "extension/extension.h"
#include "status/status.h"
#include "io/io.h"
#include "progress/progress.h"

namespace devarev::euler {

// ---------------------------------------------------------------- QR least squares

// Householder QR of the N×P column-major matrix X (leading dimension LDX): R in the upper triangle,
// the reflection vectors below it, their leading elements in QRAUX. JOB ≠ 0 adds column pivoting on
// the largest remaining norm (every column free); JPVT then returns the original index of each column.
void DQRDC(double* X, int LDX, int N, int P, double* QRAUX, int* JPVT, double* WORK, int JOB);

// Applies the factorisation of the first K columns to Y. JOB has five decimal digits abcde: a ≠ 0 gives
// Q·Y in QY; any of b..e ≠ 0 gives Qᵀ·Y in QTY; c the least-squares solution B; d the residual
// Y − X·B in RSD (equation order); e the fit X·B in XB. Y, QTY, RSD (or XB) may be one vector.
// Returns 0, or the index of the first zero diagonal element of R met by the back substitution.
int DQRSL(double* X, int LDX, int N, int K, const double* QRAUX, const double* Y, double* QY, double* QTY,
          double* B, double* RSD, double* XB, int JOB);

// ---------------------------------------------------------------- Euler windows

inline constexpr int kMaxEquations = 500;
inline constexpr int kMaxGridWindow = 21;      // EULGRD: 21² = 441 equations at most
inline constexpr int kMaxDeconHalfWidth = 10;  // EULER_DECON: side 21

// Statuses of both routines: family 7 of status/status.h.
using EulerStatus = status::euler::Status;
using enum status::euler::Status;
inline constexpr EulerStatus kEulerOk = EulerStatus{0};

// One accepted solution as its table line gives it: position, depth and fit (the job's frame and units).
struct EulerSolution {
  float x = 0, y = 0, z = 0, fit = 0;
};

// Acceptance rules and parameters shared by both routines.
struct EulerSettings {
  float structural_index = 1;  // SI, 0..5
  float z_high = 0;            // ZHI; ZHI ≤ ZLO switches the range test off
  float z_low = 0;             // ZLO
  float background = 0;        // BKMAG, subtracted from the field
  float threshold = 10;        // THR, percent of |Z| allowed for the residual of the third equation
  float sensor_height = 0;     // SH
  std::int32_t step = 1;       // NSTEP, window step in nodes
  ProgressSink progress;       // optional: the fraction done after each row of windows
  // Optional: hears every accepted solution, in the order of the table's lines.
  std::function<void(const EulerSolution&)> solutions;
  // False: no table file at all (the solutions go to `solutions` only; the table name is not used).
  bool write_table = true;
  // Threads that solve the windows; the table and the solutions come in the same order, with the
  // same values, for any count.
  std::int32_t threads = 1;
};

struct EulerResult {
  std::int32_t status = 0;     // 0, a status above, or -998 when the table could not be written
  std::int32_t solutions = 0;  // NSOL
  std::int32_t rejected = 0;   // windows with a usable centre that failed the count, R or fit test
};

// Geometry and null value of the grid streamed by EULGRD (its size comes from the input).
struct StreamedGrid {
  float dx = 1, dy = 1, x0 = 0, y0 = 0;
  float znull = kNull;
};

// Euler road of the transform driver: streams the input grid (either row order; row r lies at
// y = Y0 + (r−1)·DY) through a ring of 3m+1 rows, m = (n−1)/2, computes Tx, Ty by central
// differences and Tz with the n×n vertical-derivative quadrant `fcoef` ((m+1)² values), solves every
// window of n×n nodes whose nodes lie at least m nodes from any null, writes the table `table_name`
// and, when `log` is given, the derivative ranges and solution counts. Both routines write the table
// beside its name and move it over the name at the end; a table not written whole (-998) or, here, an
// input that could not be read whole (-999) leaves the name as it was.
EulerResult EULGRD(const std::string& table_name, io::InputGrid& input, const StreamedGrid& grid, std::int32_t n,
                   std::span<const float> fcoef, const EulerSettings& settings, io::LogFile* log);

// Geometry of the five layers of EULER_DECON.
struct LayeredGrid {
  float x0 = 0, y0 = 0, dx = 1, dy = 1;
  std::int32_t nx = 0, ny = 0;
};

// Euler deconvolution of five layers in memory (Tx, Ty, Tz, T, observation height; layer k of node
// (i, j) at ((k−1)·NY + j−1)·NX + i−1) in windows of side 2·w+1; nodes with any unusable layer
// (≤ -1e30) drop out; windows whose centre height is unusable are skipped.
EulerResult EULER_DECON(const std::string& table_name, std::int32_t half_width, const LayeredGrid& grid,
                        std::span<const float> layers, const EulerSettings& settings);

// The five heading lines of a solution table (`layered`: EULER_DECON's layout with its half-width as
// `window`, else EULGRD's with its window side) and one 49-byte solution line, as both routines write
// them (each line ends CR LF).
std::string table_heading(bool layered, std::int32_t window, const EulerSettings& settings);
std::string table_line(float x, float y, float z, float fit);
// The same solution line written into line[0..kTableLineBytes).
inline constexpr std::size_t kTableLineBytes = 49;
void put_table_line(char* line, float x, float y, float z, float fit);

// Table name rule of both routines: the text before the first NUL in the first 255 characters, or
// else before the first blank.
std::string table_name(const char* text, std::size_t length);

}  // namespace devarev::euler
