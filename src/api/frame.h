// The map frame of the filter and Euler API against the frame of the transform job.
//
// The API speaks of the map: x east, y north, z down, azimuths clockwise from north, derivatives per
// map unit, coordinates in float64. The transform job works in the frame of the array it is handed,
// in grid intervals and float32, and its wavenumber roads see that array mirrored east for west (as
// closed-form dipole fields show). Everything that turns one frame into the other lives here and in
// filters.cpp: the grid handed to the job (mirrored for the wavenumber roads, nulls as kNull, origin
// at (0, 0) so that the float32 job loses no digits of large map coordinates), the result turned
// back (NaN nulls, the input's geometry, row order and CRS) and the factors to map units.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "api/context_state.h"
#include "devarev/filters.h"
#include "devarev/grid.h"
#include "devarev/status.h"
#include "io/io.h"
#include "transform/in_memory.h"

namespace devarev::api {

// An argument outside its domain: thrown before any work is done.
[[noreturn]] void refuse(Job job, const std::string& sentence);
inline void require(bool ok, Job job, const std::string& sentence) {
  if (!ok) refuse(job, sentence);
}

// The whole of one job on a context: calls on the context serialised (state.busy) and the context's
// folder of logs and scratch files locked, so that two contexts given one folder never share its
// fixed names (a folder held by another job: Error -995).
class JobScope {
 public:
  JobScope(Job job, Context::State& state);
  // The folder as io::in_folder takes it ("" for the working directory).
  const std::string& folder() const { return name_; }

 private:
  std::lock_guard<std::mutex> busy_;
  std::string name_;
  io::DirectoryLock folder_;
};

// The grid's geometry and values are usable (counts, spacing, finite origin, one value per node) and
// at least one node holds a value; with `square`, the cells are square (the job's wavenumbers count
// cycles per grid interval along each axis, so its responses are those of the map only when dx = dy).
void check_grid(const Grid& grid, Job job, const char* what, bool square);

// A grid with its rows from the south (the order every computation below uses).
inline Grid south_up(const Grid& grid) { return grid.in_order(RowOrder::south_up); }
// The same without a copy when `grid` already has its rows from the south (else the copy is made in `held`).
inline const Grid& south_up(const Grid& grid, Grid& held) {
  if (grid.order == RowOrder::south_up) return grid;
  held = grid.in_order(RowOrder::south_up);
  return held;
}

// The grid handed to the transform job: rows from the south, columns reversed when `mirror_x`,
// nulls as kNull, origin (0, 0) and the spacing of the map. Rows on `threads` threads; the range is
// that of the serial scan (per-row ranges taken in row order).
io::Grid to_job(const Grid& map, bool mirror_x, std::int32_t threads = 1);
// A grid of the job (rows from the south, as io::Grid holds them) back in the map: columns reversed
// when `mirror_x`, kNull as NaN, times `factor` at valid nodes, with the geometry and CRS of `like`
// and rows from the south. Throws when the job gave a grid of another size.
Grid from_job(const io::Grid& job, const Grid& like, bool mirror_x, double factor = 1, std::int32_t threads = 1);
// The result in the caller's row order.
Grid in_order_of(Grid result, const Grid& input);

// ---------------------------------------------------------------- the transform job

enum class Road : std::uint8_t { wavenumber, wavenumber_out_of_core, space };
Road road_of(Domain domain);
// Both wavenumber roads see the map mirrored east for west; the space road is handed the grid as it is.
inline bool mirrors(Road road) { return road != Road::space; }

// One run of the transform job on a map grid (rows from the south).
struct TransformCall {
  std::int32_t index = 0;
  std::int32_t window = 9;
  Road road = Road::wavenumber;
  bool trend = false;                     // add the removed edge plane back
  std::array<float, 8> par{};             // PAR(1..8)
  transform::ResponseFactor response_factor;
  std::function<void(const transform::SlopeRow&)> slope_rows;
  std::function<void(const transform::EulerRow&)> euler_rows;
  bool mirror = true;                     // hand the wavenumber roads the mirrored grid (not index 108)
};
// Runs the job in the context's state and folder; throws Error(Job::transform, status, sentence) on a
// negative status. The grids of the result are in the job's frame (see from_job).
transform::MemoryResult run_transform(Context::State& state, const Grid& map, const TransformCall& call,
                                      const ProgressSink& progress);
// One sentence for a status of the transform job.
std::string transform_failure(std::int32_t status);

// ---------------------------------------------------------------- products of the first derivatives
// Tx (east), Ty (north), Tz (down), per map unit. NaN where any of the three is NaN.

// Total gradient |A| = sqrt(Tx² + Ty² + Tz²), the amplitude of the 3-D analytic signal, per map unit
// (Roest, Verhoef and Pilkington, 1992, Geophysics 57, 116-125).
float total_gradient(float tx, float ty, float tz);
// Horizontal gradient sqrt(Tx² + Ty²), per map unit (Cordell and Grauch, 1985).
float horizontal_gradient(float tx, float ty);
// Tilt angle atan2(Tz, sqrt(Tx² + Ty²)), degrees in -90..90, positive over the source with z down
// (Miller and Singh, 1994, J. Appl. Geophys. 32, 213-217).
float tilt(float tx, float ty, float tz);
// Theta map acos(sqrt(Tx² + Ty²) / |A|), degrees in 0..90, 0 where |A| = 0 (Wijns, Perez and
// Kowalczyk, 2005, Geophysics 70, L27-L32).
float theta(float tx, float ty, float tz);

// Tx, Ty, Tz per map unit (map frame, rows from the south) from three runs of the job: the
// first-order horizontal derivatives at azimuths 90 and 0 (index 204) and the vertical derivative
// (index 102).
struct FirstDerivatives {
  Grid tx, ty, tz;
};
FirstDerivatives first_derivatives(Context::State& state, const Grid& map, Road road, std::int32_t window,
                                   const ProgressSink& progress);

}  // namespace devarev::api
