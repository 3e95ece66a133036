// Local spectral slopes: the log-slope of the local radial power spectrum of a grid in a low, a middle and
// a high wavenumber band, for square windows of h × h nodes moved across the grid.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "extension/extension.h"
#include "io/io.h"
#include "transform/internal.h"

namespace devarev::transform {

inline constexpr std::int32_t kMinSlopeWindow = 16;   // smaller windows have bands beyond their spectrum
inline constexpr std::int32_t kMaxSlopeWindow = 512;  // 256 radial bins

// Upper ends b1, b2, b3 of the low, middle and high bands (radial bin numbers) for a window of side h.
std::array<std::int32_t, 3> slope_bands(std::int32_t h);

struct SlopeRequest {
  std::string outfile;    // table name, already decoded
  std::int32_t h = 0;     // window side, a power of two in 16..512
  std::int32_t step = 1;  // rows and columns between windows, at least 1
  float dx = 1, dy = 1;
  float g1 = 0;           // x of the first column's edge
  float g4 = 0;           // y from which rows are counted downward
  std::int32_t padx = 0, pady = 0;
  std::function<void(const SlopeRow&)> rows;  // optional: hears every line written
  bool write_table = true;                    // false: no table file (the rows go to `rows` only)
};

// The two heading lines of the slope table for windows of side h (each ending CR LF).
std::string slope_table_heading(std::int32_t h);

// Slides the window over the hole-filled work grid `filled` (nx × ny, top-down like `input`), and
// writes one line per window whose centre node has an input value and whose window holds no null.
// Returns 0, -996 for a window side or step out of range, -998 when the table cannot be written, or
// -999 when an input row can no longer be read; the table replaces its name only on 0.
std::int32_t SPCSLP(const SlopeRequest& request, io::InputGrid& input, extension::WorkGrid& filled);
std::int32_t SPCSLP(const SlopeRequest& request, io::InputGrid& input, io::File& filled);

}  // namespace devarev::transform
