// Grid rotation onto true axes and the quarter turn of a grid file.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "io/io.h"

namespace devarev::rotation {

// Geometry of GEOROT: the source grid in its own (rotated) frame, the output grid on true axes, and
// the map u = ((x-XC)·cos - (y-YC)·sin)/XDIV + XR, v = ((x-XC)·sin + (y-YC)·cos)/YDIV + YR.
struct RotationParams {
  float dxi = 1, dyi = 1, xoi = 0, yoi = 0;
  std::int32_t nxi = 0, nyi = 0;
  float dxo = 1, dyo = 1, xoo = 0, yoo = 0;
  std::int32_t nxo = 0, nyo = 0;
  float angle = 0;  // degrees
  float xc = 0, yc = 0, xr = 0, yr = 0, xdiv = 1, ydiv = 1;
  std::int32_t iord = 1;  // 1: row order code 1; other: -2
  float zmin = 0, zmax = 0;  // written into the header as given
  // Threads that form the output rows; every count gives the same values (each row is formed alone,
  // the rows are written in order).
  std::int32_t threads = 1;
};

// Resamples the source grid file by bilinear interpolation onto the output grid. A source of up to 2^24
// values is read whole in large blocks and the output rows are formed on `threads` threads a band at
// a time, then written in order; a larger one is read through a small cache of source tiles, one row
// at a time in `row`. Values that cannot be read (missing or short source) count as null. `row` (at
// least NXO values) ends up holding the last row written. Returns false when the output could not be
// written completely (or the output size is below 1).
// The output is written beside `outfile` and moved over it only when complete: on failure `outfile`
// keeps its old content or stays absent, and `outfile` may name the source itself.
bool GEOROT(const std::string& infile, const std::string& outfile, const RotationParams& params,
            std::span<float> row);
// The same from a source file already open (a scratch file of the caller); the handle is closed.
bool GEOROT(io::File& source, const std::string& outfile, const RotationParams& params, std::span<float> row);
// The same output handed back in memory (header and values as read_grid would give them).
bool GEOROT(io::File& source, io::Grid& out, const RotationParams& params, std::span<float> row);
// The same from a source grid in memory into memory: `source` holds NXI·NYI values, the row of smallest y first;
// `output` receives NXO·NYO values in the same order. Values at or below -1e30 count as null.
// False (output untouched) when the sizes do not fit.
bool GEOROT(std::span<const float> source, const RotationParams& params, std::span<float> output);

// Turns a grid file a quarter turn counter-clockwise. Writes nothing and returns false when the input
// cannot be read whole or its header is invalid; false also when the output is not fully written,
// which then keeps its old content or stays absent. The input is read whole first: `outfile` may name it.
bool GEOFLIP(const std::string& infile, const std::string& outfile);
// The same in memory: `south_up` holds NX·NY values, the row of smallest y first. Returns the turned
// grid's NX·NY values, NY per row, the row of largest y first (as GEOFLIP stores them, row order -2);
// empty when the sizes do not fit.
std::vector<float> GEOFLIP(std::span<const float> south_up, std::int32_t nx, std::int32_t ny);

}  // namespace devarev::rotation
