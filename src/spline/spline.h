// Smoothing-spline gridding: a biquadratic B-spline fitted to scattered points by a multilevel
// over-relaxation of data misfit plus thin-plate energy, a data-coverage mask and output resampling.
// The job as other subsystems call it; its pieces are in spline_internal.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "io/io.h"
#include "progress/progress.h"
#include "status/status.h"

namespace devarev::spline {

// What one level of the solver did.
struct LevelReport {
  std::int32_t h = 0, nx = 0, ny = 0;
  std::int64_t used = 0;
  std::int32_t sweeps = 0;
  float weight = 0;     // smoothing weight w at the end of the level
  double misfit = -1;   // last misfit computed on the level (-1 when none was)
  double seconds = 0;
};

// ---------------------------------------------------------------- the gridding job

// Statuses of the job besides the allocation statuses of allocate_workspace: family 5 of status/status.h.
inline constexpr std::int32_t kStatusOutputGrid = status::spline::kOutputGrid;      // output grid not allocated
inline constexpr std::int32_t kStatusTooFewPoints = status::spline::kTooFewPoints;  // fewer than three points stored
inline constexpr std::int32_t kStatusInvalid = status::spline::kInvalid;            // geometry or channel outside its domain
inline constexpr std::int32_t kStatusOutput = status::spline::kOutput;              // grid file or a scratch store not written

struct SplineJob {
  std::string folder;  // folder of the scratch stores ("": working directory)
  std::string output, input;
  float x0 = 0, y0 = 0, dx = 1, dy = 1;
  std::int32_t nx = 2, ny = 2;
  float coverage = 0;  // coverage distance in x, y units; 0 or less: no mask
  std::int32_t zch = 1, nch = 1;
  float znull = 0;
  std::int32_t ztrans = 0;
  std::int32_t roword = 1;  // row order flag handed to GEOOUT
  ProgressSink progress;    // optional: fraction of the levels solved
  std::int32_t threads = 0;  // threads of the job (0: parallel::default_threads()); the bytes do not depend on it
  // Points in memory instead of the input file (read as one channel: zch and nch 1), and the grid
  // handed back here instead of written to the output file. Both null for the file job.
  const io::PointArrays* points = nullptr;
  io::Grid* result = nullptr;
};

// Settings the caller passes by reference; defaults are written back into them.
struct SplineOptions {
  float dxo = 0, dyo = 0;  // output spacings: the lattice spacing when 0 or less or larger than it
  float sigma = 0;         // data error: 0.1
  std::int32_t niter = 0;  // sweeps per level: 25
  float omega = 0;         // relaxation factor: 1.5
  float weight = 0;        // smoothing multiplier: 1.0
};

// Applies the defaults. The output spacings become the lattice spacing divided by the whole number
// of output nodes per cell, ANINT(DX/DXO). Non-finite settings take their defaults too.
void apply_defaults(SplineOptions& options, float dx, float dy);

// What a run did, for callers that want more than the status.
struct JobReport {
  std::int64_t stored = 0;
  std::vector<LevelReport> levels;
  std::int32_t nxo = 0, nyo = 0;
};

// The whole job: returns 0 when the grid file was written, else a negative status.
std::int32_t SPLN2G(const SplineJob& job, SplineOptions& options, JobReport* report = nullptr);

}  // namespace devarev::spline
