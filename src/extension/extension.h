// Grid edge extension: a grid file is placed into a larger processing grid, its holes and margins
// filled (EXTGRD, with an edge plane removed and an optional cosine taper) or its holes filled by
// neighbour averaging (FILGRD), on the headerless scratch file "~grdext.tmp".
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "io/io.h"

namespace devarev::extension {

inline constexpr const char* kExtendedGridName = "~grdext.tmp";

// The input grid of the transform road, presented top-down (the largest y first): a file of row
// order code 1 (smallest y stored first) is read in reverse; any other code is read as stored.
// Every reader of the transform's input goes through this, so both codes give the same results.
class InputGrid {
 public:
  enum class Error { none, cannot_open, short_file, bad_codes };
  // Opens `path` for nx × ny float32 values after the 512-byte header (header codes 4 and 2).
  static std::optional<InputGrid> open(const std::string& path, std::int32_t nx, std::int32_t ny,
                                       Error* error = nullptr);
  std::int32_t nx() const { return nx_; }
  std::int32_t ny() const { return ny_; }
  bool stored_bottom_up() const { return bottom_up_; }
  // Reads presented row r (1-based) into `row` (nx values); false on a short read.
  bool read_row(std::int64_t r, std::span<float> row);
  // True once a row could not be read whole: the file was complete when opened, so it changed (was
  // truncated) under the job, and nothing computed from it may be written.
  bool short_read() const { return short_read_; }
  // Releases the handle once the last row is read (a file still open cannot be replaced on Windows).
  void close() { file_.close(); }

 private:
  io::File file_;
  std::int32_t nx_ = 0, ny_ = 0;
  bool bottom_up_ = false;
  bool short_read_ = false;
};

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
