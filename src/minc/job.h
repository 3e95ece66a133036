// State of one MINC call shared by its stages: the frame, the block plan, the work arrays (allocated
// per call with the fixed capacities) and the regional surface. Internal to src/minc.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "io/io.h"
#include "minc/minc_internal.h"

namespace devarev::minc {

// A work file could not be written or read back in whole records (also: output not written).
inline constexpr std::int32_t kFileFailure = -998;

inline constexpr float kBlockWeight = 10.0f;     // TW of the blocks (the reciprocal of 0.1)
inline constexpr float kRegionalWeight = 0.1f;   // TW of the regional surface
inline constexpr float kTolerance = 1.0e-4f;
inline constexpr int kRegionalSweeps = 30;

struct Plan {
  std::int32_t nxw = 0, nyw = 0;  // work grid columns and rows
  float xorg = 0, yorg = 0;       // work grid origin in node units
  std::int32_t ov = 10;
  std::int32_t ns = 0, nt = 0, bc = 0, br = 0;
  std::int32_t sx = 0, sy = 0;  // block steps BC - OV, BR - OV
  std::int32_t p = 0;           // points per bin record
  std::int32_t h = 0;           // half window of the masking
  std::int32_t chunk_rows = 0, mask_chunk_rows = 0;
  // Mask size: in 64 bits, as the sizes are logged before the plan has refused a work grid whose
  // side is near INT32_MAX; once the plan stands they fit in int32.
  std::int64_t mw() const { return static_cast<std::int64_t>(nxw) + 2 * static_cast<std::int64_t>(h); }
  std::int64_t mh() const { return static_cast<std::int64_t>(nyw) + 2 * static_cast<std::int64_t>(h); }
  std::int64_t mask_record_words() const { return mw() + 1 > 30 ? mw() + 1 : 30; }
  std::int64_t block_nodes() const { return static_cast<std::int64_t>(bc) * br; }
};

struct Regional {
  std::vector<float> grid;  // its own buffer of CX·CY nodes
  std::int32_t cx = 0, cy = 0, f = 4, o = -7;
};

struct Job {
  const MincRequest& request;
  io::LogFile& log;
  // CURVMN's counter, carried between calls; null in the converged mode, which does not use CURVMN.
  OverRelaxationState* relaxation = nullptr;
  float empty = 0;  // value marking nodes without a value inside the work grids
  bool rotated = false;
  float angle = 0, sine = 0, cosine = 0, xc = 0, yc = 0;
  std::int32_t maxit = 512;
  Plan plan;
  std::vector<float> work;                 // main work array, 256000
  std::vector<std::int32_t> fill_counter;  // per block, 3600
  std::vector<std::int32_t> current_record;
  std::vector<float> record;  // one bin record read back
  std::vector<std::int32_t> flags;
  std::vector<float> coef;
  std::vector<double> sums;  // weighted data sums of ASSIGN, four per node
  std::vector<float> left_strip, bottom_strip;
  Regional regional;
  std::int32_t records_written = 0;
  std::vector<unsigned char> staging;  // one bin record on its way to or from the file

  Job(const MincRequest& r, io::LogFile& l, OverRelaxationState* s) : request(r), log(l), relaxation(s) {}
};

// Lays the working frame: the requested grid for a folded angle under 2 degrees, otherwise a frame
// turned by the angle about the grid's centre that holds every valid point, one node beyond them.
// Sets the folded angle used (0 unrotated); kOk, kNoInput without a valid extent, or `too_wide`
// when the turned frame would be more than `max_side` nodes along a side.
std::int32_t lay_frame(Job& job, double max_side, std::int32_t too_wide, float* angle);

// Writes the finished work grid as the output (GEOOUT, and GEOROT for a rotated frame) and records
// its range in `result`; rows from `source`, or from `grid` when source is null.
std::int32_t write_output(Job& job, io::File* source, std::span<const float> grid, float angle, MincResult* result);

// Transforms one point record into node units of the working frame; false for an invalid point
// (null or non-positive value for a log transform, NaN or infinite coordinate, a value that is not
// data by is_data_value).
bool frame_point(const Job& job, std::span<const float> record, float* x, float* y, float* z);

struct Extent {
  float xmin = 1.0e32f, xmax = -1.0e32f, ymin = 1.0e32f, ymax = -1.0e32f;
};
std::int32_t RNGDAT(const Job& job, Extent* extent);
std::int32_t SEQDAT(Job& job, io::File& bins);
std::int32_t REJONL(Job& job, io::File& bins);
// Reads bin record `record` into job.record (3·P floats); false when it cannot be read whole.
bool read_bin(Job& job, io::File& bins, std::int32_t record, std::int32_t* next, std::int32_t* count);

std::int32_t PCONTL(Job& job, io::File& bins, io::File& blocks, io::File& grid, io::File* mask);
std::int32_t ASSEMB(Job& job, int tier, bool mask_mode, io::File& blocks, io::File& grid, io::File* mask,
                    std::int32_t* rows_written);
bool PADROW(const Job& job, int count, std::int32_t* counter, io::File& mask);
bool ROWDA_write(const Job& job, io::File& mask, std::int32_t k, std::span<const std::int32_t> row);
bool ROWMSK(const Job& job, io::File& mask, std::int32_t k, std::span<std::int32_t> row);

// Runs RADREM, RADMSK, MSKTRM and TEMPLAT: the masked work grid goes to `masked`.
std::int32_t mask_work_grid(Job& job, io::File& mask, io::File& grid, io::File& masked);

}  // namespace devarev::minc
