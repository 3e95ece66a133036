// The input grid of the transform jobs (transform driver, edge extension, Euler and spectral-slope
// roads), read row by row from a grid file or from a grid in memory.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "io/io.h"

namespace devarev::io {

// The grid presented top-down (the largest y first): a file of row order code 1 (smallest y stored
// first) is read in reverse, any other code as stored; a grid in memory (rows from the smallest y,
// as read_grid gives them) is read from its last row. Every reader of the transform's input goes
// through this, so every source gives the same rows.
class InputGrid {
 public:
  enum class Error { none, cannot_open, short_file, bad_codes };
  // Opens `path` for nx × ny float32 values after the 512-byte header (header codes 4 and 2).
  static std::optional<InputGrid> open(const std::string& path, std::int32_t nx, std::int32_t ny,
                                       Error* error = nullptr);
  // Reads `grid` (which must outlive this reader) as nx × ny values; short_file when it holds another size.
  static std::optional<InputGrid> in_memory(const Grid& grid, std::int32_t nx, std::int32_t ny,
                                            Error* error = nullptr);
  std::int32_t nx() const { return nx_; }
  std::int32_t ny() const { return ny_; }
  bool stored_bottom_up() const { return bottom_up_; }
  // A grid in memory: rows that exist may then be read from several threads at once.
  bool in_memory() const { return memory_ != nullptr; }
  // Reads presented row r (1-based) into `row` (nx values); false on a short read. A NaN, infinite or
  // out-of-range node (beyond kMaxDataMagnitude) reads as a node without a value (kNull).
  bool read_row(std::int64_t r, std::span<float> row);
  // A grid in memory: presented row r (1-based, within 1..ny) as stored, nx values that read_row has
  // yet to check; nullptr for a file.
  const float* stored_row(std::int64_t r) const {
    if (memory_ == nullptr) return nullptr;
    const std::int64_t stored = bottom_up_ ? ny_ - r + 1 : r;
    return memory_->values.data() + (stored - 1) * static_cast<std::int64_t>(nx_);
  }
  // True once a row could not be read whole: the file was complete when opened, so it changed (was
  // truncated) under the job, and nothing computed from it may be written.
  bool short_read() const { return short_read_; }
  // Releases the handle once the last row is read (a file still open cannot be replaced on Windows).
  void close() { file_.close(); }

 private:
  File file_;
  const Grid* memory_ = nullptr;
  std::int32_t nx_ = 0, ny_ = 0;
  bool bottom_up_ = false;
  bool short_read_ = false;
};

}  // namespace devarev::io
