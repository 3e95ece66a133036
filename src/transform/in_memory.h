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

// EulerRow (one Euler solution, the job's frame and units) is declared in transform/transform.h.

struct MemoryJob {
  TransformState* state = nullptr;  // the caller's context: FPAR, response context, space design
  std::string folder;               // logs ("trs.log", "power.fft") and scratch files; "" = working directory
  // The request as the entry point receives it (infile, outfile and folder are not used; nx, ny must
  // be those of the input's header).
  TrsRequest request;
  // The input grid as io::read_grid gives it: header (nx, ny, dx, dy, x0, y0, row order code) and
  // values from row 1 (smallest y) up. The job presents it top-down as TRS presents a file, so the
  // row order code does not change the result.
  const io::Grid* input = nullptr;
  // Receives each Euler solution (index 107) instead of a table file; may be empty.
  std::function<void(const EulerRow&)> euler_rows;
};

struct MemoryResult {
  std::int32_t status = 0;  // TRS's status (for 107 the number of solutions, as the entry point)
  float zmin = 0, zmax = 0;
  // The output grid exactly as TRS would have written it into OUTFILE, as io::read_grid would read it
  // back (header with row order code -2 and the range; values from row 1 = smallest y). Empty
  // (header.nx = 0) for the roads that write tables (107, 108) or stacks (114, 205), and on failure.
  io::Grid output;
  // Index 114: one grid per level, lowest level first (PAR(6), PAR(6) + PAR(3), ... below PAR(7)).
  // Index 205: 16 grids, the order of the stack file: 0 the input as the roads see it (edge plane
  // removed, nulls kept), then the products (derived_products() in transform/internal.h) 1 d/dx,
  // 2 d/dy (horizontal directions relative to PAR(7)), 3 d/dz, 4 d2/dxdz, 5 d2/dydz, 6 d2/dx2,
  // 7 d2/dy2, 8 d2/dz2, 9 d2/dxdy, 10 vertical integral, 11 its d/dx, 12 its d/dy, 13 second vertical
  // integral, 14 total gradient, 15 vertical integral of the total gradient; all in the job's frame
  // and units. Each grid in the same form as `output` (TRSOUT's header with that grid's own range).
  std::vector<io::Grid> extra;
  // "power.fft" could not be written whole by some response step (the status is not changed).
  bool power_file_failed = false;
};

MemoryResult run_in_memory(MemoryJob& job);

}  // namespace devarev::transform
