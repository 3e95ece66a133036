// GEOFLIP: quarter turn counter-clockwise of a whole grid file held in memory.
#include <span>
#include <vector>

#include "io/io.h"
#include "rotation/rotation.h"

namespace devarev::rotation {

namespace {

// The turned values, NY per row, stored last row first (row order -2): stored output row s holds
// input column NX-s+1, from input row NY down to 1. `stored` holds NX·NY input values, the row of
// smallest y first when `south_up`, else the last row first.
std::vector<float> turn(std::span<const float> stored, std::int64_t nx, std::int64_t ny, bool south_up) {
  // Input grid row r (from the smallest y) as stored.
  auto input = [&](std::int64_t column, std::int64_t r) {
    const std::int64_t s = south_up ? r : ny - r + 1;
    return stored[static_cast<std::size_t>((s - 1) * nx + (column - 1))];
  };
  std::vector<float> turned(stored.size());
  for (std::int64_t s = 1; s <= nx; ++s)
    for (std::int64_t p = 1; p <= ny; ++p)
      turned[static_cast<std::size_t>((s - 1) * ny + (p - 1))] = input(nx - s + 1, ny - p + 1);
  return turned;
}

}  // namespace

std::vector<float> GEOFLIP(std::span<const float> south_up, std::int32_t nx, std::int32_t ny) {
  if (nx < 1 || ny < 1 || south_up.size() != static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny)) return {};
  return turn(south_up, nx, ny, true);
}

bool GEOFLIP(const std::string& infile, const std::string& outfile) {
  io::File in = io::File::open_read(infile);
  auto header = io::read_header(in);
  if (!header || !io::fits_in_memory(*header)) return false;
  const std::int64_t nx = header->nx, ny = header->ny;
  std::vector<float> stored(static_cast<std::size_t>(nx * ny));
  if (in.read_at(512, stored.data(), stored.size() * 4) != stored.size() * 4) return false;
  in.close();

  const std::vector<float> turned = turn(stored, nx, ny, header->row_order == 1);

  const float dx = static_cast<float>(header->dx), dy = static_cast<float>(header->dy);
  const float x0 = static_cast<float>(header->x0), y0 = static_cast<float>(header->y0);
  io::GridHeader out_header;
  out_header.nx = static_cast<std::int32_t>(ny);
  out_header.ny = static_cast<std::int32_t>(nx);
  out_header.row_order = -2;
  out_header.dx = dy;
  out_header.dy = dx;
  out_header.x0 = y0 + static_cast<float>(ny - 1) * dy;
  out_header.y0 = x0;
  out_header.zmin = 0.0f;
  out_header.zmax = 0.0f;

  io::SafeOutput out(outfile);
  return io::write_header(out.file(), out_header) && out.file().write_at(512, turned.data(), turned.size() * 4) &&
         out.commit();
}

}  // namespace devarev::rotation
