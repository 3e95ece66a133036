// Grid edge extension: a grid file is placed into a larger processing grid, its holes and margins
// filled (EXTGRD, with an edge plane removed and an optional cosine taper) or its holes filled by
// neighbour averaging (FILGRD), on the headerless scratch file "~grdext.tmp" (or in memory).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "io/input_grid.h"
#include "io/io.h"

namespace devarev::extension {

inline constexpr const char* kExtendedGridName = "~grdext.tmp";

// The input grid of the transform road (a file or a grid in memory, presented top-down).
using io::InputGrid;

// Headerless grid of nxe × nye float32 values, row r (1-based) on a file at byte (r-1)·nxe·4, or in
// memory (row r at element (r-1)·nxe) where no caller sees the scratch file. On a file the rows pass
// through a cache of one block of consecutive rows (about 4 MiB), read and written back in one transfer,
// so that the row-by-row passes make one call per block. Every access to the file while the grid is in
// use must go through it (or follow flush()).
class WorkGrid {
 public:
  WorkGrid(io::File& file, std::int64_t nxe, std::int64_t nye);
  WorkGrid(std::span<float> values, std::int64_t nxe, std::int64_t nye);
  ~WorkGrid() { flush(); }
  WorkGrid(const WorkGrid&) = delete;
  WorkGrid& operator=(const WorkGrid&) = delete;

  // Row r into `row` (nxe values); false when the file does not hold that row.
  bool read(std::int64_t r, std::span<float> row);
  // Row r from `row`; on a file the transfer may be deferred to flush() (false once a write failed).
  bool write(std::int64_t r, std::span<const float> row);
  // Rows first .. first+count-1 in one transfer (rows beyond the grid are not touched); false when
  // not all of them could be read or written.
  bool read_rows(std::int64_t first, std::int64_t count, float* to);
  bool write_rows(std::int64_t first, std::int64_t count, const float* from);
  // Writes the cached rows back; false once any write failed.
  bool flush();
  // True once a write failed (the grid on the file is then incomplete).
  bool failed() const { return failed_ || (file_ != nullptr && file_->write_failed()); }
  // Drops the cache without writing it (the grid is no longer needed) and closes the file.
  void close();
  // On a file: writes the cached rows back, empties the cache and gives the file, for positioned
  // transfers of whole rows (from several threads) until the grid is used again; nullptr in memory.
  io::File* uncached_file();
  std::int64_t nxe() const { return nxe_; }
  std::int64_t nye() const { return nye_; }
  // In memory: reads may then come from several threads at once (nothing is cached).
  bool in_memory() const { return memory_ != nullptr; }
  // In memory: row r (1-based) itself, nxe values.
  float* memory_row(std::int64_t r) const { return memory_ + (r - 1) * nxe_; }

 private:
  // File cache: two blocks of block_rows_ consecutive rows (a window of rows may span a block
  // boundary), the one used longest ago replaced first. Row states: 0 not on the file, 1 as on the
  // file, 2 changed.
  struct Block {
    std::int64_t first = 0;  // first row; 0: holds nothing
    std::uint64_t used = 0;
    std::vector<float> values;
    std::vector<unsigned char> state;
  };
  Block& block_of(std::int64_t r);
  bool flush(Block& b);
  std::size_t row_bytes() const { return static_cast<std::size_t>(nxe_) * 4; }

  io::File* file_ = nullptr;
  float* memory_ = nullptr;
  std::int64_t nxe_, nye_;
  std::int64_t block_rows_ = 1;
  Block blocks_[2];
  std::uint64_t clock_ = 0;
  bool failed_ = false;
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
  std::int32_t threads = 1;  // a grid in memory: passes whose rows are independent run on these threads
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
ExtensionResult EXTGRD(InputGrid& input, const ExtensionRequest& request, WorkGrid& work, io::LogFile* log);
ExtensionResult EXTGRD(InputGrid& input, const ExtensionRequest& request, io::File& work, io::LogFile* log);
// Hole filling (no margin: padx = pady = 0, nxe = nx, nye = ny).
ExtensionResult FILGRD(InputGrid& input, const ExtensionRequest& request, WorkGrid& work, io::LogFile* log);
ExtensionResult FILGRD(InputGrid& input, const ExtensionRequest& request, io::File& work, io::LogFile* log);

}  // namespace devarev::extension
