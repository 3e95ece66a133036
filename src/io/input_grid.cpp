// The input grid of the transform jobs, from a grid file or a grid in memory.
#include "io/input_grid.h"

#include <array>
#include <cmath>
#include <cstring>

namespace devarev::io {

std::optional<InputGrid> InputGrid::open(const std::string& path, std::int32_t nx, std::int32_t ny, Error* error) {
  auto fail = [error](Error e) -> std::optional<InputGrid> {
    if (error) *error = e;
    return std::nullopt;
  };
  if (error) *error = Error::none;
  InputGrid g;
  g.file_ = File::open_read(path);
  if (!g.file_.ok()) return fail(Error::cannot_open);
  if (nx < 1 || ny < 1) return fail(Error::short_file);
  std::array<unsigned char, kHeaderBytes> header{};
  if (g.file_.read_at(0, header.data(), header.size()) != header.size()) return fail(Error::short_file);
  const GridHeader decoded = decode_header(header);
  if (!native_codes(decoded)) return fail(Error::bad_codes);  // not float32 values
  const std::int64_t need = static_cast<std::int64_t>(kHeaderBytes) + std::int64_t{4} * nx * ny;
  if (g.file_.size() < need) return fail(Error::short_file);
  g.nx_ = nx;
  g.ny_ = ny;
  g.bottom_up_ = decoded.row_order == 1;
  return g;
}

bool InputGrid::read_row(std::int64_t r, std::span<float> row) {
  const std::int64_t stored = bottom_up_ ? ny_ - r + 1 : r;
  const std::size_t bytes = static_cast<std::size_t>(nx_) * 4;
  if (memory_ != nullptr && row.size() >= static_cast<std::size_t>(nx_) && r >= 1 && r <= ny_) {
    std::memcpy(row.data(), &memory_->values[static_cast<std::size_t>(stored - 1) * static_cast<std::size_t>(nx_)], bytes);
  } else if (memory_ != nullptr || row.size() < static_cast<std::size_t>(nx_) ||
      file_.read_at(static_cast<std::int64_t>(kHeaderBytes) + (stored - 1) * static_cast<std::int64_t>(bytes),
                    row.data(), bytes) != bytes) {
    short_read_ = true;
    return false;
  }
  // A NaN, infinite or out-of-range node (beyond kMaxDataMagnitude) carries no usable value: it is
  // read as a node without a value. Finite nulls of the input (at or below -1.0e30) stay as they are.
  for (std::int32_t i = 0; i < nx_; ++i) {
    const float v = row[i];
    if (!is_data_value(v) && !(std::isfinite(v) && v <= kNullThreshold)) row[i] = kNull;
  }
  return true;
}

std::optional<InputGrid> InputGrid::in_memory(const Grid& grid, std::int32_t nx, std::int32_t ny, Error* error) {
  if (error) *error = Error::none;
  if (nx < 1 || ny < 1 || grid.header.nx != nx || grid.header.ny != ny ||
      grid.values.size() != static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny)) {
    if (error) *error = Error::short_file;
    return std::nullopt;
  }
  InputGrid g;
  g.memory_ = &grid;
  g.nx_ = nx;
  g.ny_ = ny;
  g.bottom_up_ = true;
  return g;
}

}  // namespace devarev::io
