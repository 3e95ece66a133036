// GEOROT: bilinear resampling of a grid file from a rotated frame onto true axes.
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "io/io.h"
#include "parallel/parallel.h"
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

// The resampling of GEOROT, one output row at a time: every node of a row from the same arithmetic,
// whichever thread forms the row.
struct Resampler {
  explicit Resampler(const RotationParams& params) : p(params) {
    const float radians = p.angle * 3.1415925f / 180.0f;
    sin_a = std::sin(radians);
    cos_a = std::cos(radians);
  }

  // Output row j (1-based from the smallest y) into row[0..NXO). A null `source` makes every node null.
  template <typename Source>
  void row(Source* source, std::int32_t j, float* out) const {
    const float last_column = static_cast<float>(p.nxi);
    const float last_row = static_cast<float>(p.nyi);
    const float y = static_cast<float>(j - 1) * p.dyo + p.yoo;
    for (std::int32_t i = 1; i <= p.nxo; ++i) {
      const float x = static_cast<float>(i - 1) * p.dxo + p.xoo;
      const float u = ((x - p.xc) * cos_a - (y - p.yc) * sin_a) / p.xdiv + p.xr;
      const float v = ((x - p.xc) * sin_a + (y - p.yc) * cos_a) / p.ydiv + p.yr;
      const float fp = (u - p.xoi) / p.dxi;
      const float fq = (v - p.yoi) / p.dyi;
      // Truncation toward zero: p in (-1, NXI) gives an index 0..NXI-1; NaN and the rest are outside.
      if (source == nullptr || !(fp > -1.0f) || !(fp < last_column) || !(fq > -1.0f) || !(fq < last_row)) {
        out[i - 1] = kNull;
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
      out[i - 1] = value;
    }
  }

  const RotationParams& p;
  float sin_a = 0, cos_a = 1;
};

// Rows handed on a band at a time: at most this many values of formed rows wait for their turn.
constexpr std::size_t kBandValues = std::size_t{1} << 21;

// Output rows 1..NYO formed on the pool from a source that threads may read together (or null). With
// `direct`, row j goes straight to direct + (j−1)·NXO. Otherwise a band of rows first..first+count−1 at a
// time goes to band(first, count, values), the rows in order, or last row first when `reversed`
// (the order of a file stored last row first); false from band stops. `row` ends up holding the last
// row (or, after a failure, the first row not handed on), as after forming the rows one by one in it.
template <typename Source, typename Band>
bool resample_rows(Source* source, const RotationParams& p, std::span<float> row, float* direct, bool reversed,
                   Band&& band) {
  const Resampler resampler(p);
  const auto nx = static_cast<std::size_t>(p.nxo);
  parallel::Pool pool(std::max<std::int32_t>(1, std::min(p.threads, p.nyo)));
  if (direct != nullptr) {
    pool.for_each_index(p.nyo, [&](std::int64_t r) {
      resampler.row(source, static_cast<std::int32_t>(r) + 1, direct + static_cast<std::size_t>(r) * nx);
    });
    std::copy_n(direct + static_cast<std::size_t>(p.nyo - 1) * nx, nx, row.begin());
    return true;
  }
  const std::int32_t band_rows = static_cast<std::int32_t>(
      std::clamp<std::size_t>(kBandValues / nx, 1, static_cast<std::size_t>(p.nyo)));
  // Two bands in turn: one is handed on by one of the pool's threads while the others form the next.
  std::vector<float> buffers[2];
  struct Formed {
    std::int32_t first = 0, count = 0;
    const float* values = nullptr;
    // Its first row handed on (the last one of the buffer when it is reversed).
    const float* first_row(bool reversed, std::size_t nx) const {
      return values + static_cast<std::size_t>(reversed ? count - 1 : 0) * nx;
    }
  };
  Formed waiting;  // formed, not yet handed on
  bool handed_on = true;
  int current = 0;
  for (std::int32_t first = 1; first <= p.nyo; first += band_rows) {
    const std::int32_t count = std::min(band_rows, p.nyo - first + 1);
    std::vector<float>& rows = buffers[current];
    rows.resize(static_cast<std::size_t>(count) * nx);
    auto slot = [&](std::int32_t r) {
      return rows.data() + static_cast<std::size_t>(reversed ? count - 1 - r : r) * nx;
    };
    pool.for_each_index(count + 1, [&](std::int64_t item) {
      if (item == 0) {
        if (waiting.values != nullptr) handed_on = band(waiting.first, waiting.count, waiting.values);
        return;
      }
      const auto r = static_cast<std::int32_t>(item - 1);
      resampler.row(source, first + r, slot(r));
    });
    if (!handed_on) {
      std::copy_n(waiting.first_row(reversed, nx), nx, row.begin());
      return false;
    }
    waiting = {first, count, rows.data()};
    current = 1 - current;
  }
  if (!band(waiting.first, waiting.count, waiting.values)) {
    std::copy_n(waiting.first_row(reversed, nx), nx, row.begin());
    return false;
  }
  // The last row formed: the last one of the last band (its first when reversed).
  std::copy_n(waiting.values + static_cast<std::size_t>(reversed ? 0 : waiting.count - 1) * nx, nx, row.begin());
  return true;
}

// The same one row at a time in `row`, for a source that only one thread may read (the tile cache).
template <typename Source, typename Band>
bool resample_serial(Source* source, const RotationParams& p, std::span<float> row, float* direct, Band&& band) {
  const Resampler resampler(p);
  const auto nx = static_cast<std::size_t>(p.nxo);
  for (std::int32_t j = 1; j <= p.nyo; ++j) {
    resampler.row(source, j, row.data());
    if (direct != nullptr) std::copy_n(row.data(), nx, direct + static_cast<std::size_t>(j - 1) * nx);
    else if (!band(j, 1, static_cast<const float*>(row.data()))) return false;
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

// Source values read whole from the file in large blocks, in stored row order; values beyond the end
// of the file are null, as the tile cache reads them.
class StoredValues {
 public:
  StoredValues(const io::File& file, std::int32_t nx, std::int32_t ny, std::int32_t row_order)
      : nx_(nx), ny_(ny), row_order_(row_order),
        values_(static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny), kNull) {
    constexpr std::size_t kBlock = std::size_t{1} << 22;  // values per read
    for (std::size_t first = 0; first < values_.size(); first += kBlock) {
      const std::size_t n = std::min(kBlock, values_.size() - first);
      const std::size_t got = file.read_at(512 + static_cast<std::int64_t>(first) * 4, &values_[first], n * 4);
      if (got < n * 4) {
        std::fill(values_.begin() + static_cast<std::ptrdiff_t>(first + got / 4), values_.end(), kNull);
        break;
      }
    }
  }
  float at(std::int32_t ix, std::int32_t iy) const {
    const std::int32_t stored = row_order_ == 1 ? iy : ny_ - 1 - iy;
    return values_[static_cast<std::size_t>(stored) * static_cast<std::size_t>(nx_) + static_cast<std::size_t>(ix)];
  }

 private:
  std::int32_t nx_, ny_, row_order_;
  std::vector<float> values_;
};

// Sources up to this many values are read whole and their rows resampled on the pool; larger ones go
// through the tile cache, one row at a time.
constexpr std::int64_t kWholeSourceValues = std::int64_t{1} << 24;  // 64 MiB, a 4096 × 4096 grid

// The output rows resampled from a source file, formed straight into `direct` or handed to
// band(first, count, values) as resample_rows does (false stops); `row` holds the last row. The source
// handle is closed at the end. False when a band could not be handed on.
template <typename Band>
bool resample_file(io::File& source, const RotationParams& p, std::span<float> row, float* direct, bool reversed,
                   Band&& band) {
  std::int32_t source_codes[5] = {0, 0, 0, 0, 1};  // bytes per value, storage, NX, NY, row order
  const bool header_read = source.read_at(0, source_codes, sizeof source_codes) == sizeof source_codes;
  const std::int32_t source_order = header_read ? source_codes[4] : 1;
  // A source that is not a grid of float32 values (codes other than 4 and 2) is read like a missing one.
  const bool have_source = source.ok() && header_read && source_codes[0] == 4 && source_codes[1] == 2 &&
                           p.nxi >= 1 && p.nyi >= 1;
  bool ok = false;
  if (!have_source) {
    ok = resample_rows(static_cast<StoredValues*>(nullptr), p, row, direct, reversed, band);
  } else if (static_cast<std::int64_t>(p.nxi) * p.nyi <= kWholeSourceValues) {
    StoredValues values(source, p.nxi, p.nyi, source_order);
    ok = resample_rows(&values, p, row, direct, reversed, band);
  } else {
    SourceTiles tiles(source, p.nxi, p.nyi, source_order);
    ok = resample_serial(&tiles, p, row, direct, band);
  }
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
  // A band of rows is one block of the file: last row first when the file stores rows so.
  const bool reversed = header.row_order != 1;
  const auto nx = static_cast<std::size_t>(p.nxo);
  const bool ok = resample_file(source, p, row, nullptr, reversed, [&](std::int32_t first, std::int32_t count, const float* values) {
    const std::int32_t stored_first = reversed ? first + count - 1 : first;
    return out.write_at(io::row_offset(header, stored_first), values, static_cast<std::size_t>(count) * nx * 4);
  });
  return ok && safe.commit();
}

bool GEOROT(io::File& source, io::Grid& out, const RotationParams& p, std::span<float> row) {
  if (p.nxo < 1 || p.nyo < 1 || row.size() < static_cast<std::size_t>(p.nxo)) return false;
  out.header = georot_header(p);
  const auto nx = static_cast<std::size_t>(p.nxo);
  out.values.assign(nx * static_cast<std::size_t>(p.nyo), 0.0f);
  return resample_file(source, p, row, out.values.data(), false,
                       [](std::int32_t, std::int32_t, const float*) { return true; });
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
  return resample_rows(have_source ? &values : nullptr, p, row, output.data(), false,
                       [](std::int32_t, std::int32_t, const float*) { return true; });
}

}  // namespace devarev::rotation
