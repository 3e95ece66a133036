// TRS over grids in memory, for the public API: the same driver, roads and arithmetic as the file
// entry point, with the input and the result as values and every log and scratch file in a folder.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "io/io.h"
#include "transform/transform.h"

namespace devarev::transform {

// One Euler solution as the Euler road writes it into its table (the job's frame and units).
struct EulerRow {
  float x = 0, y = 0, z = 0, fit = 0;
};

struct MemoryJob {
  TransformState* state = nullptr;  // the caller's context: FPAR, response context, space design
  std::string folder;               // logs ("trs.log", "power.fft") and scratch files; "" = working directory
  // The request as the entry point receives it (infile and outfile are not used).
  TrsRequest request;
  // The input grid: header (nx, ny, dx, dy, x0, y0, row order code) and values as a grid file holds them.
  const io::Grid* input = nullptr;
  // Receives each Euler solution (index 107) instead of a table file; may be empty.
  std::function<void(const EulerRow&)> euler_rows;
};

struct MemoryResult {
  std::int32_t status = 0;
  float zmin = 0, zmax = 0;
  // The output grid exactly as TRS would have written it into OUTFILE (header and values; empty for
  // the roads that write tables: 107, 108).
  io::Grid output;
  // Index 205 and 114: every grid the road writes, in the order of their files.
  std::vector<io::Grid> extra;
};

MemoryResult run_in_memory(MemoryJob& job);

}  // namespace devarev::transform
