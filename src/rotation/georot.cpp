// GEOROT: bilinear resampling of a grid file from a rotated frame onto true axes.
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "io/io.h"
#include "rotation/rotation.h"

namespace devarev::rotation {

namespace {

// Source values by (ix, iy), 0-based with iy counted from the row of smallest y, read through a
// direct-mapped cache of square tiles so that each tile costs one read per tile row.
class SourceTiles {
 public:
  SourceTiles(const io::File& file, std::int32_t nx, std::int32_t ny, std::int32_t row_order)
      : file_(file), nx_(nx), ny_(ny), row_order_(row_order), tags_(kSlots, -1),
        data_(static_cast<std::size_t>(kSlots) * kTile * kTile) {}

  float at(std::int32_t ix, std::int32_t iy) {
    const std::int64_t tx = ix / kTile, ty = iy / kTile;
    const std::int64_t tag = ty * ((static_cast<std::int64_t>(nx_) + kTile - 1) / kTile) + tx;
    // Mixed hash of the tile number: a rotated output row walks a diagonal of tiles, which a plain
    // modulus of the coordinates would fold onto a few slots.
    const std::uint64_t h = static_cast<std::uint64_t>(tag) * 0x9E3779B97F4A7C15ull;
    const std::size_t slot = static_cast<std::size_t>(h >> 54);  // 10 bits: kSlots = 1024
    float* tile = &data_[slot * kTile * kTile];
    if (tags_[slot] != tag) {
      load(tile, static_cast<std::int32_t>(tx * kTile), static_cast<std::int32_t>(ty * kTile));
      tags_[slot] = tag;
    }
    return tile[(iy % kTile) * kTile + (ix % kTile)];
  }

 private:
  static constexpr std::int32_t kTile = 32;
  static constexpr std::int32_t kSlots = 1024;  // 4 MiB of cached source values at most

  void load(float* tile, std::int32_t x0, std::int32_t y0) {
    std::fill(tile, tile + kTile * kTile, kNull);
    const std::int32_t width = std::min(kTile, nx_ - x0);
    // Values from this index on lie beyond any file offset (2^63 bytes): their rows stay null.
    constexpr std::int64_t kLastIndex = (std::numeric_limits<std::int64_t>::max() - 512) / 4 - kTile;
    for (std::int32_t r = 0; r < kTile && y0 + r < ny_; ++r) {
      const std::int64_t iy = y0 + r;
      const std::int64_t stored = row_order_ == 1 ? iy : ny_ - 1 - iy;
      if (stored > (kLastIndex - x0) / nx_) continue;
      const std::int64_t offset = 512 + (stored * nx_ + x0) * 4;
      float* dest = tile + r * kTile;
      std::size_t got = file_.read_at(offset, dest, static_cast<std::size_t>(width) * 4);
      // A short read leaves the unread values null (missing or truncated source).
      std::fill(dest + got / 4, dest + width, kNull);
    }
  }

  const io::File& file_;
  std::int32_t nx_, ny_, row_order_;
  std::vector<std::int64_t> tags_;
  std::vector<float> data_;
};

}  // namespace

bool GEOROT(const std::string& infile, const std::string& outfile, const RotationParams& p, std::span<float> row) {
  if (p.nxo < 1 || p.nyo < 1 || row.size() < static_cast<std::size_t>(p.nxo)) return false;
  io::File source = io::File::open_read(infile);
  return GEOROT(source, outfile, p, row);
}

namespace {

// Source values of a grid in memory, row iy (from the smallest y) at iy·NXI.
class SourceValues {
 public:
  SourceValues(std::span<const float> values, std::int32_t nx) : values_(values), nx_(nx) {}
  float at(std::int32_t ix, std::int32_t iy) const {
    return values_[static_cast<std::size_t>(iy) * static_cast<std::size_t>(nx_) + static_cast<std::size_t>(ix)];
  }

 private:
  std::span<const float> values_;
  std::int32_t nx_;
};

// The resampling of GEOROT: output row j (1-based from the smallest y) into `row`, then put(j, row);
// stops and returns false when put does. A null `source` makes every node null.
template <typename Source, typename Put>
bool resample(Source* source, const RotationParams& p, std::span<float> row, Put&& put) {
  const float radians = p.angle * 3.1415925f / 180.0f;
  const float sin_a = std::sin(radians);
  const float cos_a = std::cos(radians);
  const float last_column = static_cast<float>(p.nxi);
  const float last_row = static_cast<float>(p.nyi);
  for (std::int32_t j = 1; j <= p.nyo; ++j) {
    const float y = static_cast<float>(j - 1) * p.dyo + p.yoo;
    for (std::int32_t i = 1; i <= p.nxo; ++i) {
      const float x = static_cast<float>(i - 1) * p.dxo + p.xoo;
      const float u = ((x - p.xc) * cos_a - (y - p.yc) * sin_a) / p.xdiv + p.xr;
      const float v = ((x - p.xc) * sin_a + (y - p.yc) * cos_a) / p.ydiv + p.yr;
      const float fp = (u - p.xoi) / p.dxi;
      const float fq = (v - p.yoi) / p.dyi;
      // Truncation toward zero: p in (-1, NXI) gives an index 0..NXI-1; NaN and the rest are outside.
      if (source == nullptr || !(fp > -1.0f) || !(fp < last_column) || !(fq > -1.0f) || !(fq < last_row)) {
        row[static_cast<std::size_t>(i - 1)] = kNull;
        continue;
      }
      const auto ix = static_cast<std::int32_t>(fp);
      const auto iy = static_cast<std::int32_t>(fq);
      const float fx = fp - static_cast<float>(ix);
      const float fy = fq - static_cast<float>(iy);
      const float z00 = source->at(ix, iy);
      float value = z00;
      if (ix < p.nxi - 1 && iy < p.nyi - 1) {
        const float z10 = source->at(ix + 1, iy);
        const float z01 = source->at(ix, iy + 1);
        const float z11 = source->at(ix + 1, iy + 1);
        if (z11 > -1.0e30f && z10 > -1.0e30f && z00 > -1.0e30f && z01 > -1.0e20f) {
          const float a = (1.0f - fx) * z00 + fx * z10;
          const float b = (1.0f - fx) * z01 + fx * z11;
          value = (1.0f - fy) * a + fy * b;
        }
      }
      row[static_cast<std::size_t>(i - 1)] = value;
    }
    if (!put(j, row)) return false;
  }
  return true;
}

// The output header of GEOROT.
io::GridHeader georot_header(const RotationParams& p) {
  io::GridHeader header;
  header.nx = p.nxo;
  header.ny = p.nyo;
  header.row_order = p.iord == 1 ? 1 : -2;
  header.dx = p.dxo;
  header.dy = p.dyo;
  header.x0 = p.xoo;
  header.y0 = p.yoo;
  header.zmin = p.zmin;
  header.zmax = p.zmax;
  return header;
}

// The output rows resampled from a source file, each formed in `row` and handed to put(j, row) (false
// stops); the source handle is closed at the end. False when a row could not be put.
template <typename Put>
bool resample_file(io::File& source, const RotationParams& p, std::span<float> row, Put&& put) {
  std::int32_t source_codes[5] = {0, 0, 0, 0, 1};  // bytes per value, storage, NX, NY, row order
  const bool header_read = source.read_at(0, source_codes, sizeof source_codes) == sizeof source_codes;
  const std::int32_t source_order = header_read ? source_codes[4] : 1;
  // A source that is not a grid of float32 values (codes other than 4 and 2) is read like a missing one.
  const bool have_source = source.ok() && header_read && source_codes[0] == 4 && source_codes[1] == 2 &&
                           p.nxi >= 1 && p.nyi >= 1;
  std::optional<SourceTiles> tiles;
  if (have_source) tiles.emplace(source, p.nxi, p.nyi, source_order);
  const bool ok = resample(tiles ? &*tiles : nullptr, p, row, put);
  tiles.reset();
  source.close();  // Windows cannot rename over a file that is still open
  return ok;
}

}  // namespace

bool GEOROT(io::File& source, const std::string& outfile, const RotationParams& p, std::span<float> row) {
  if (p.nxo < 1 || p.nyo < 1 || row.size() < static_cast<std::size_t>(p.nxo)) return false;
  // The source is read through its open handle while the output goes to a sibling temporary, so an
  // output of the same name as the source (even a link to it) is only replaced once every row is written.
  io::SafeOutput safe(outfile);
  io::File& out = safe.file();
  const io::GridHeader header = georot_header(p);
  if (!io::write_header(out, header)) {
    source.close();
    return false;
  }
  const bool ok = resample_file(source, p, row, [&](std::int32_t j, std::span<const float> values) {
    return out.write_at(io::row_offset(header, j), values.data(), static_cast<std::size_t>(p.nxo) * 4);
  });
  return ok && safe.commit();
}

bool GEOROT(io::File& source, io::Grid& out, const RotationParams& p, std::span<float> row) {
  if (p.nxo < 1 || p.nyo < 1 || row.size() < static_cast<std::size_t>(p.nxo)) return false;
  out.header = georot_header(p);
  const auto nx = static_cast<std::size_t>(p.nxo);
  out.values.assign(nx * static_cast<std::size_t>(p.nyo), 0.0f);
  return resample_file(source, p, row, [&](std::int32_t j, std::span<const float> values) {
    std::copy_n(values.data(), nx, out.values.data() + static_cast<std::size_t>(j - 1) * nx);
    return true;
  });
}

bool GEOROT(std::span<const float> source, const RotationParams& p, std::span<float> output) {
  const std::size_t nxo = p.nxo > 0 ? static_cast<std::size_t>(p.nxo) : 0;
  const std::size_t nyo = p.nyo > 0 ? static_cast<std::size_t>(p.nyo) : 0;
  if (nxo == 0 || nyo == 0 || output.size() / nxo < nyo) return false;
  const bool have_source = p.nxi >= 1 && p.nyi >= 1 &&
                           source.size() / static_cast<std::size_t>(p.nxi) >= static_cast<std::size_t>(p.nyi);
  if (!have_source && !source.empty()) return false;
  SourceValues values(source, p.nxi);
  std::vector<float> row(nxo);
  return resample(have_source ? &values : nullptr, p, row, [&](std::int32_t j, std::span<const float> r) {
    std::copy(r.begin(), r.begin() + static_cast<std::ptrdiff_t>(nxo),
              output.begin() + static_cast<std::ptrdiff_t>((static_cast<std::size_t>(j) - 1) * nxo));
    return true;
  });
}

}  // namespace devarev::rotation
