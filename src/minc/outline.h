// The outline trimming of the search-radius mask (MSKTRM) on extents held in memory: first/last
// covered column of every mask row and first/last covered row of every mask column, all 1-based.
#pragma once

#include <cstdint>
#include <vector>

namespace devarev::minc {

struct OutlineFrame {
  std::int32_t h, mw, mh;  // half window, mask columns, mask rows
  // The processed range: one node beyond the work grid on every side.
  std::int32_t row_lo() const { return h; }
  std::int32_t row_hi() const { return mh - h + 1; }
  std::int32_t col_lo() const { return h; }
  std::int32_t col_hi() const { return mw - h + 1; }
};

struct Extents {
  std::vector<std::int32_t> row_first, row_last;  // index 1..MH
  std::vector<std::int32_t> col_first, col_last;  // index 1..MW
};

// All rows and columns empty: first = size + 1, last = 0.
Extents make_extents(const OutlineFrame& frame);

// Widens the extents for a data node (value 1) at column i of row j; nodes are added row by row,
// each row in increasing column.
void add_data_node(const OutlineFrame& frame, Extents& ext, std::int32_t i, std::int32_t j);

// Builds the four outline runs from the extents, grows them along chords shorter than H, writes them
// back (stretches wider than H between outline points stay empty) and widens every extent by one.
void trim_outline(const OutlineFrame& frame, Extents& ext);

// One outline run: points (index, extent) in the order they were appended.
struct OutlinePoint {
  std::int32_t a, b;
};
enum class RunSide { low, high };  // low: extents lowered (first); high: extents raised (last)

// The chord growth of a run as its points are appended (the outline only grows).
void grow_run(std::vector<OutlinePoint>& run, RunSide side, std::int32_t h);
// Writes a run back into its extent array (indexed by the run's index a).
void write_back_run(const std::vector<OutlinePoint>& run, RunSide side, std::int32_t h, std::int32_t limit,
                    std::int32_t empty, std::vector<std::int32_t>& extent);

}  // namespace devarev::minc
