// Minimum-curvature gridding of point data on overlapping blocks (MINC).
//
// The driver plans blocks (sections along x forming tiers along y) over the work grid, bins the
// points into the blocks on a work file, solves a coarse regional surface, solves every block by
// over-relaxed Gauss-Seidel sweeps of the minimum-curvature equations (Briggs, 1974), assembles the
// block interiors into rows, optionally blanks nodes beyond a search radius and writes the grid.
// All positions inside are in node units (x / DX, y / DY), node spacing 1.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "io/io.h"
#include "progress/progress.h"
#include "status/status.h"

namespace devarev::minc {

// ------------------------------------------------------------------ capacities

inline constexpr int kWorkCapacity = 256000;     // main work array (float32)
inline constexpr int kBlockTableCapacity = 3600;  // blocks in a plan
inline constexpr int kRecordCapacity = 2700;      // one bin record read back (900 points)
inline constexpr int kMaxBinPoints = 900;
inline constexpr int kBlockNodes = 32000;        // nodes of one block (flags)
inline constexpr int kCoefficients = 192000;     // six data coefficients per node
inline constexpr int kDataSums = 4 * kBlockNodes; // four weighted data sums per node (double)

// Statuses of the minimum-curvature gridding (argument 18 of MINC): family 2 of status/status.h.
using Status = status::minc::Status;
using enum status::minc::Status;

// ------------------------------------------------------------------ state carried between calls

// The only state of this subsystem that outlives a call, owned by the caller (one per context): the
// growth counter of the over-relaxation control of CURVMN. It starts at 0 and carries over from one
// block to the next and from one MINC call to the next (an increase of the sweep error is only acted
// on the second time).
struct OverRelaxationState {
  std::int32_t growth_counter = 0;
};

// ------------------------------------------------------------------ plan

// Folds an angle in degrees into [-45, 45] describing the same grid directions.
float fold_angle(float angle);

struct HalfWindow {
  std::int32_t h = 0;
  bool reduced = false;
};
// Half window from the radius in node units, lowered until the masking buffers fit for nxw columns.
HalfWindow half_window(float r, std::int64_t nxw);

// ------------------------------------------------------------------ the job

struct MincRequest {
  std::string folder;               // folder of "minc.log" and the scratch files ("": working directory)
  std::string output_name;          // already resolved by the output-name rule
  std::string input_name;           // text before the first NUL, or the trimmed text
  bool input_name_usable = true;    // false: no NUL and fewer than two characters
  float x0 = 0, y0 = 0, dx = 1, dy = 1;
  std::int32_t nx = 0, ny = 0;
  float radius = 0;
  std::int32_t zch = 1;
  float znull = 0;
  std::int32_t nch = 1;
  std::int32_t ztrans = 0;
  std::int32_t roword = 1;
  float angle = 0;
  std::int32_t maxit = 0;  // below 32 means 512
  ProgressSink progress;   // optional: fraction of the blocks solved
  // Threads of the resampling into a rotated frame (GEOROT; the same bytes for any number);
  // 0: DEVAREV_THREADS or every hardware thread.
  std::int32_t threads = 0;
  // Points in memory instead of the input file (read as one channel: zch and nch 1), and the grid
  // handed back here instead of written to the output file. Both null for the file job.
  const io::PointArrays* points = nullptr;
  io::Grid* result = nullptr;
};

struct MincResult {
  std::int32_t status = 0;
  float zmin = 0, zmax = 0;
  bool range_set = false;  // zmin and zmax hold the range of the written grid
};

// Runs a whole gridding job: "minc.log" and the six scratch files (all removed before returning) in
// request.folder, and the output grid file.
// The relaxation counter of `state` carries over from block to block and from call to call.
MincResult MINC(const MincRequest& request, OverRelaxationState& state);

// ------------------------------------------------------------------ converged mode

// The block solver stops each block by its own rules (stagnation, divergence, a regional surface of
// 30 sweeps), long before the long wavelengths of a data gap settle. The converged mode solves the
// same equations (with each node constrained by its nearest point) on the whole work grid at once,
// on a coarse-to-fine sequence of grids of spacing 2^k, ..., 2, 1 work nodes, each started from the
// previous one and relaxed until the largest change of a sweep is at most `tolerance` × the RMS of
// the data about their least-squares plane (the grid of spacing 2 to half of that, a coarser one of
// spacing s to 1/2s of it, at least 1/20), or until `max_sweeps` sweeps.
struct ConvergedOptions {
  double tolerance = 1.0e-4;
  // Cap of sweeps per grid; 0: 2000, more on a small output grid (up to 10^8 node updates, at most 100000).
  std::int32_t max_sweeps = 0;
  // Threads of the job (the strips of rows of a sweep, or on a grid of few rows bands of rows
  // pipelined across them; rows of the grids in pieces elsewhere); 0: one. A grid's sweeps use one
  // thread per 8192 nodes at most. The results are the same bit for bit for any number.
  std::int32_t threads = 0;
};

struct ConvergedReport {
  struct Level {
    std::int32_t spacing = 0, columns = 0, rows = 0, sweeps = 0;
    float last_change = 0;  // largest change of the last sweep
    bool capped = false;    // stopped by max_sweeps before the tolerance
    std::int32_t threads = 1;  // threads of its sweeps
  };
  std::vector<Level> levels;  // coarsest first
  float tolerance = 0;        // the absolute tolerance of the output grid
};

// Grids the request as MINC does (frame and rotation, value transform, search-radius masking by the
// same rules, output through the same writer, "minc.log" and scratch files in request.folder, all
// removed before returning) but with the converged solver; request.maxit is not
// used. The whole work grid is held in memory: about 12 bytes per node and 100 per point at the peak, at
// most 2^28 nodes.
// Statuses: those of MINC, and -997 when the memory cannot be had.
MincResult minc_converged(const MincRequest& request, const ConvergedOptions& options = {},
                          ConvergedReport* report = nullptr);

}  // namespace devarev::minc
