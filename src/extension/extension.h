// Grid edge extension: a grid file is placed into a larger processing grid, its holes and margins
// filled (EXTGRD, with an edge plane removed and an optional cosine taper) or its holes filled by
// neighbour averaging (FILGRD), on the headerless scratch file "~grdext.tmp".
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "io/input_grid.h"
#include "io/io.h"

namespace devarev::extension {

inline constexpr const char* kExtendedGridName = "~grdext.tmp";

// The input grid of the transform road (a file or a grid in memory, presented top-down).
using io::InputGrid;

// Headerless grid of nxe × nye float32 values on a file, row r (1-based) at byte (r-1)·nxe·4.
class WorkGrid {
 public:
  WorkGrid(io::File& file, std::int64_t nxe, std::int64_t nye) : file_(file), nxe_(nxe), nye_(nye) {}
  bool read(std::int64_t r, std::span<float> row) const;
  bool write(std::int64_t r, std::span<const float> row);
  std::int64_t nxe() const { return nxe_; }
  std::int64_t nye() const { return nye_; }

 private:
  io::File& file_;
  std::int64_t nxe_, nye_;
};

// Plane removed before processing: z = t0 + tx·x + ty·y, x from the first input column and y from
// the first presented input row, in grid units (DX, DY).
struct Plane {
  float t0 = 0, tx = 0, ty = 0;
};

// Plane at c columns and r rows from the first input node, as it is removed and added back.
inline float plane_value(const Plane& p, std::int64_t c, std::int64_t r, float dx, float dy) {
  return p.t0 + p.tx * (static_cast<float>(c) * dx) + p.ty * (static_cast<float>(r) * dy);
}

inline constexpr float kPiFloat = 3.1415927f;

struct ExtensionRequest {
  std::int32_t nx = 0, ny = 0;
  float dx = 0, dy = 0;
  std::int32_t ifft = 0;  // 1: taper the margins to zero (in-memory Fourier filtering)
  std::int32_t extn = 0;  // edge margin (the window size)
  std::int32_t padx = 0, pady = 0;
  std::int32_t nxe = 0, nye = 0;
  std::int32_t hflag = -1;  // FILGRD: < 0 blend to the average, > 0 cut to the outline, 0 leave
};

struct ExtensionResult {
  std::int32_t status = 0;  // -1: no data in the input grid
  float average = 0;        // EXTR1
  float data_min = 0, data_max = 0;
  std::int64_t count = 0;
  Plane plane;
};

inline constexpr std::int32_t kNoData = -1;

// General extension; the work grid is written to `work` (created empty by the caller). The two log
// lines go to `log` when it is given.
ExtensionResult EXTGRD(InputGrid& input, const ExtensionRequest& request, io::File& work, io::LogFile* log);
// Hole filling (no margin: padx = pady = 0, nxe = nx, nye = ny).
ExtensionResult FILGRD(InputGrid& input, const ExtensionRequest& request, io::File& work, io::LogFile* log);

}  // namespace devarev::extension
