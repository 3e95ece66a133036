// Grid file header, whole-grid reading and writing, value transforms and the grid writer GEOOUT.
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "io/io.h"
#include "parallel/parallel.h"

namespace devarev::io {

namespace {
// Copies a value's raw bytes into the header. The field's width is sizeof the argument, so the
// type of the GridHeader member decides how many bytes are written. memcpy is used because fields
// fall on unaligned offsets, such as the double at 20.
template <typename T>
void put(unsigned char* bytes, std::size_t offset, T value) {
  std::memcpy(bytes + offset, &value, sizeof value);
}
// The caller names T, and its size must match what put wrote at that offset, or the field is
// misread.
template <typename T>
T get(const unsigned char* bytes, std::size_t offset) {
  T value;
  std::memcpy(&value, bytes + offset, sizeof value);
  return value;
}
}  // namespace

// The fields lie end to end without gaps, from offset 0 to 188 + 324 = 512. Changing one member's
// size moves all the fields behind it. decode_header repeats these offsets, and GEOOUT writes the
// range directly at 160 and 164, so the three must change together.
std::array<unsigned char, kHeaderBytes> encode_header(const GridHeader& h) {
  std::array<unsigned char, kHeaderBytes> b{};
  unsigned char* p = b.data();
  put(p, 0, h.value_bytes);
  put(p, 4, h.storage);
  put(p, 8, h.nx);
  put(p, 12, h.ny);
  put(p, 16, h.row_order);
  put(p, 20, h.dx);
  put(p, 28, h.dy);
  put(p, 36, h.x0);
  put(p, 44, h.y0);
  put(p, 52, h.rotation);
  put(p, 60, h.value_offset);
  put(p, 68, h.value_scale);
  std::memcpy(p + 76, h.grid_label.data(), 48);
  std::memcpy(p + 124, h.map_label.data(), 16);
  put(p, 140, h.projection);
  put(p, 144, h.x_unit);
  put(p, 148, h.y_unit);
  put(p, 152, h.value_unit);
  put(p, 156, h.valid_count);
  put(p, 160, h.zmin);
  put(p, 164, h.zmax);
  put(p, 168, h.median);
  put(p, 172, h.mean);
  put(p, 176, h.variance);
  put(p, 184, h.process_flag);
  std::memcpy(p + 188, h.user_area.data(), 324);
  return b;
}

// Mirrors encode_header field by field and judges nothing: the codes and sizes it returns are as
// found, and read_header does the checking.
GridHeader decode_header(std::span<const unsigned char, kHeaderBytes> bytes) {
  const unsigned char* p = bytes.data();
  GridHeader h;
  h.value_bytes = get<std::int32_t>(p, 0);
  h.storage = get<std::int32_t>(p, 4);
  h.nx = get<std::int32_t>(p, 8);
  h.ny = get<std::int32_t>(p, 12);
  h.row_order = get<std::int32_t>(p, 16);
  h.dx = get<double>(p, 20);
  h.dy = get<double>(p, 28);
  h.x0 = get<double>(p, 36);
  h.y0 = get<double>(p, 44);
  h.rotation = get<double>(p, 52);
  h.value_offset = get<double>(p, 60);
  h.value_scale = get<double>(p, 68);
  std::memcpy(h.grid_label.data(), p + 76, 48);
  std::memcpy(h.map_label.data(), p + 124, 16);
  h.projection = get<std::int32_t>(p, 140);
  h.x_unit = get<std::int32_t>(p, 144);
  h.y_unit = get<std::int32_t>(p, 148);
  h.value_unit = get<std::int32_t>(p, 152);
  h.valid_count = get<std::int32_t>(p, 156);
  h.zmin = get<float>(p, 160);
  h.zmax = get<float>(p, 164);
  h.median = get<float>(p, 168);
  h.mean = get<float>(p, 172);
  h.variance = get<double>(p, 176);
  h.process_flag = get<std::int32_t>(p, 184);
  std::memcpy(h.user_area.data(), p + 188, 324);
  return h;
}

bool write_header(File& file, const GridHeader& header) {
  auto bytes = encode_header(header);
  return file.write_at(0, bytes.data(), bytes.size());
}

// Checks run from cheap to dependent: handle, whole header, codes, dimensions, then the file's
// length against them. The first failure decides the error; `error` may be null.
std::optional<GridHeader> read_header(File& file, GridError* error) {
  auto fail = [&](GridError e) -> std::optional<GridHeader> {
    if (error) *error = e;
    return std::nullopt;
  };
  if (!file.ok()) return fail(GridError::cannot_open);
  std::array<unsigned char, kHeaderBytes> bytes{};
  if (file.read_at(0, bytes.data(), bytes.size()) != bytes.size()) return fail(GridError::short_header);
  GridHeader h = decode_header(bytes);
  if (!native_codes(h)) return fail(GridError::bad_codes);
  if (h.nx < 1 || h.ny < 1) return fail(GridError::bad_size);
  const std::int64_t values = static_cast<std::int64_t>(h.nx) * h.ny;  // below 2^62: no overflow
  const std::int64_t length = file.size();
  // Dividing the room after the header by 4, rather than multiplying the count, keeps the test
  // from overflowing. With nx = 3 and ny = 2, 6 values are needed: 536 bytes pass, while 535 leave
  // 23 / 4 = 5 and fail. Extra bytes at the end are accepted. A failed size() gives -1, which the
  // first test catches.
  if (length < static_cast<std::int64_t>(kHeaderBytes) || values > (length - static_cast<std::int64_t>(kHeaderBytes)) / 4)
    return fail(GridError::bad_size);
  if (error) *error = GridError::none;
  return h;
}

// Byte offset of row j, counted from 1 at the smallest y. Row order 1 stores row 1 first; other
// codes store row ny first. With nx = 3, ny = 2 and code -2, row 1 is stored second, at 512 + 12 =
// 524, and row 2 at 512.
std::int64_t row_offset(const GridHeader& header, std::int64_t j) {
  const std::int64_t stored = header.row_order == 1 ? j : header.ny - j + 1;
  return static_cast<std::int64_t>(kHeaderBytes) + (stored - 1) * 4 * static_cast<std::int64_t>(header.nx);
}

// Tells whether the byte count can be expressed in size_t, not whether that much memory is
// available. A negative dimension wraps in the product but is turned down by the tests on nx and
// ny.
bool fits_in_memory(const GridHeader& header) {
  const auto values = static_cast<std::uint64_t>(header.nx) * static_cast<std::uint64_t>(header.ny);
  return header.nx >= 1 && header.ny >= 1 && values <= std::numeric_limits<std::size_t>::max() / sizeof(float);
}

// Values come back with row 1 first whatever the file's order, while header.row_order keeps the
// file's code. The code therefore describes the file, not the vector, and write_grid relies on
// that.
std::optional<Grid> read_grid(const std::string& path, GridError* error) {
  File file = File::open_read(path);
  auto header = read_header(file, error);
  if (!header) return std::nullopt;
  if (!fits_in_memory(*header)) {
    if (error) *error = GridError::bad_size;
    return std::nullopt;
  }
  Grid grid;
  grid.header = *header;
  const std::size_t nx = static_cast<std::size_t>(header->nx);
  grid.values.resize(nx * static_cast<std::size_t>(header->ny));
  for (std::int64_t j = 1; j <= header->ny; ++j) {
    // The length was checked in read_header, so a short read here means an I/O error or a file
    // that shrank since; the partly filled grid is dropped.
    if (file.read_at(row_offset(*header, j), &grid.values[(j - 1) * nx], nx * 4) != nx * 4) {
      if (error) *error = GridError::bad_size;
      return std::nullopt;
    }
  }
  return grid;
}

// The header is written as given, including its range and statistics; nothing is recomputed from
// the values. Mismatched sizes are refused before an output is opened, and commit is reached only
// after the writes have succeeded.
bool write_grid(const std::string& path, const Grid& grid) {
  const GridHeader& h = grid.header;
  if (h.nx < 1 || h.ny < 1 || grid.values.size() != static_cast<std::size_t>(h.nx) * static_cast<std::size_t>(h.ny))
    return false;
  SafeOutput out(path);
  File& file = out.file();
  if (!write_header(file, h)) return false;
  const std::size_t nx = static_cast<std::size_t>(h.nx);
  // In order 1 the vector already matches the file, so one write does. Otherwise row 1 goes to the
  // end of the file and later rows fill in towards the header.
  if (h.row_order == 1) {
    if (!file.write_at(kHeaderBytes, grid.values.data(), grid.values.size() * 4)) return false;
  } else {
    for (std::int64_t j = 1; j <= h.ny; ++j)
      if (!file.write_at(row_offset(h, j), &grid.values[(j - 1) * nx], nx * 4)) return false;
  }
  return out.commit();
}

// Returns false, with the value unchanged, when it has no logarithm; the negated test also catches
// NaN. The signed log leaves -1..1 as it is and joins up at both ends: e becomes 2, -e becomes -2,
// 0.5 stays 0.5. Other codes change nothing.
bool apply_transform(int ztrans, float& value) {
  if (ztrans == kTransformLog) {
    if (!(value > 0.0f)) return false;
    value = std::log(value);
  } else if (ztrans == kTransformSignedLog) {
    if (value > 1.0f)
      value = 1.0f + std::log(value);
    else if (value < -1.0f)
      value = -1.0f - std::log(-value);
  }
  return true;
}

// Inverse of apply_transform up to float rounding: under the signed log, 2 gives kE to the power 1
// and -2 gives its negative. Large inputs overflow to infinity, for instance 89 under the plain
// log.
float undo_transform(int ztrans, float value) {
  constexpr float kE = 2.7182817f;  // single-precision E, raised in single precision
  if (ztrans == kTransformSignedLog) {
    if (value > 1.0f) return powf(kE, value - 1.0f);
    if (value < -1.0f) return -powf(kE, -1.0f - value);
    return value;
  }
  if (ztrans == kTransformLog) return powf(kE, value);
  return value;
}

GeooutResult GEOOUT(File* work, const std::string& name, std::int32_t nx, std::int32_t ny,
                    std::span<const float> grid, float x0, float y0, float dx, float dy,
                    std::int32_t ztrans, std::int32_t roword, float znull, std::int32_t threads) {
  // Both argument checks come before SafeOutput is constructed, so a bad call opens no output.
  // `grid` is measured only when there is no work file.
  if (nx < 1 || ny < 1) return {};
  if (!work && grid.size() < static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny)) return {};
  SafeOutput out(name.empty() ? std::string(kDefaultOutputName) : name);
  GeooutResult result = GEOOUT(work, out.file(), nx, ny, grid, x0, y0, dx, dy, ztrans, roword, znull, threads);
  // A failed write skips the commit, and a failed commit clears `written`; the range in the result
  // stays either way.
  result.written = result.written && out.commit();
  return result;
}

namespace {

// The header GEOOUT stores, with the range still at its placeholders.
GridHeader geoout_header(std::int32_t nx, std::int32_t ny, float x0, float y0, float dx, float dy,
                         std::int32_t roword) {
  GridHeader header;
  header.nx = nx;
  header.ny = ny;
  // Any roword but 1 is stored as -2, which row_offset treats as last row first.
  header.row_order = roword == 1 ? 1 : -2;
  header.dx = dx;
  header.dy = dy;
  header.x0 = x0;
  header.y0 = y0;
  header.zmin = 1.0e30f;  // placeholders, replaced by the range once the rows are written
  header.zmax = -1.0e30f;
  return header;
}

// The rows of GEOOUT, row 1 first, each handed to put(j, row) (false stops), with the transform
// undone, znull replaced by kNull and the range recorded in `result`. False when a row could not be
// had or put.
template <typename Put>
bool geoout_rows(File* work, std::int32_t nx, std::int32_t ny, std::span<const float> grid, std::int32_t ztrans,
                 float znull, GeooutResult& result, Put&& put) {
  const std::size_t row_values = static_cast<std::size_t>(nx);
  std::optional<BlockReader> reader;
  if (work) {
    // The rewind must come before the first read, since BlockReader reads from the file's current
    // position. The work file holds bare floats from byte 0, row 1 first, with no header.
    work->seek(0);
    reader.emplace(*work, std::size_t{1} << 20);
  }
  std::vector<float> row(row_values);
  std::int64_t rows_taken = 0;
  bool ok = true;
  for (std::int64_t j = 1; j <= ny && ok; ++j) {
    if (reader) {
      if (reader->read(row.data(), row_values * 4) != row_values * 4) {
        ok = false;
        break;
      }
      ++rows_taken;
    } else {
      std::memcpy(row.data(), grid.data() + (j - 1) * row_values, row_values * 4);
    }
    for (float& v : row) {
      // Compared before the transform is undone, so znull must be given as it appears in the
      // transformed data. Nulls skip the range. A NaN node matches no znull and fails both range
      // tests, so it is passed on without touching the range.
      if (v == znull) {
        v = kNull;
        continue;
      }
      v = undo_transform(ztrans, v);
      if (v < result.zmin) result.zmin = v;
      if (v > result.zmax) result.zmax = v;
    }
    ok = put(j, row);
  }
  // The reader fetches up to 1 MiB ahead, so the handle's own position says nothing about rows
  // used. A row cut short is not counted, but one whose put failed is.
  if (work) work->seek(rows_taken * static_cast<std::int64_t>(row_values) * 4);  // just after the last row used
  return ok;
}

// The kept pool for two or more threads; one thread works alone (and leaves the kept pool as it is).
class Threads {
 public:
  // Zero and negative counts also end up on the single-thread pool.
  explicit Threads(std::int32_t threads) {
    if (threads > 1) kept_.emplace(threads);
  }
  parallel::Pool& pool() { return kept_ ? kept_->pool() : alone_; }

 private:
  std::optional<parallel::KeptPool> kept_;
  parallel::Pool alone_{1};
};

// Rows of an in-memory grid as geoout_rows gives them, formed on `threads` threads: rows j0..j0+k-1
// (1-based) into row_at(j), each row's range folded into `result` in row order. A range taken row by
// row and then across rows in order ends where the value-by-value fold ends: each keeps the first of
// the smallest (largest) values, and never NaN.
template <typename RowAt>
void form_rows(std::span<const float> grid, std::size_t nx, std::int64_t j0, std::int64_t k, std::int32_t ztrans,
               float znull, parallel::Pool& pool, GeooutResult& result, RowAt&& row_at) {
  // Aims at about 65536 values per work item, so that narrow rows are not handed out singly. With
  // nx = 1000 an item is 65 rows, and k = 262 rows make 5 items, the last of 2 rows. Rows wider
  // than 65536 give 0, raised to 1.
  const std::int64_t per_item = std::max<std::int64_t>(1, static_cast<std::int64_t>((std::size_t{1} << 16) / nx));
  const std::int64_t items = (k + per_item - 1) / per_item;
  // One slot per row lets threads record ranges without sharing a variable. row_at is called from
  // several threads at once and must give different rows separate storage.
  std::vector<float> lo(static_cast<std::size_t>(k)), hi(static_cast<std::size_t>(k));
  // Supplies the untouched starting range. A row of nulls keeps it, and folding it in then changes
  // nothing.
  const GeooutResult start;
  pool.for_each_index(items, [&](std::int64_t item) {
    for (std::int64_t r = item * per_item; r < std::min(k, (item + 1) * per_item); ++r) {
      const std::int64_t j = j0 + r;
      const float* from = grid.data() + static_cast<std::size_t>(j - 1) * nx;
      float* to = row_at(j);
      float zmin = start.zmin, zmax = start.zmax;
      for (std::size_t i = 0; i < nx; ++i) {
        float v = from[i];
        if (v == znull) {
          to[i] = kNull;
          continue;
        }
        v = undo_transform(ztrans, v);
        if (v < zmin) zmin = v;
        if (v > zmax) zmax = v;
        to[i] = v;
      }
      lo[static_cast<std::size_t>(r)] = zmin;
      hi[static_cast<std::size_t>(r)] = zmax;
    }
  });
  // Runs after the pool has finished, in row order. The order shows when equal values differ in
  // their bits: of 0.0 and -0.0, the strict comparison keeps the earlier one.
  for (std::int64_t r = 0; r < k; ++r) {
    if (lo[static_cast<std::size_t>(r)] < result.zmin) result.zmin = lo[static_cast<std::size_t>(r)];
    if (hi[static_cast<std::size_t>(r)] > result.zmax) result.zmax = hi[static_cast<std::size_t>(r)];
  }
}

}  // namespace

// Writes the header with a placeholder range, then the rows, then the real range over it. `out` is
// emptied first, so it must not be the work file.
GeooutResult GEOOUT(File* work, File& out, std::int32_t nx, std::int32_t ny, std::span<const float> grid,
                    float x0, float y0, float dx, float dy, std::int32_t ztrans, std::int32_t roword,
                    float znull, std::int32_t threads) {
  GeooutResult result;
  if (nx < 1 || ny < 1) return result;
  const std::size_t row_values = static_cast<std::size_t>(nx);
  if (!work && grid.size() < row_values * static_cast<std::size_t>(ny)) return result;

  const GridHeader header = geoout_header(nx, ny, x0, y0, dx, dy, roword);
  bool ok = out.truncate(0) && write_header(out, header);
  if (!work) {
    // Rows in blocks of about 1 MiB, each block laid out as the file stores it and written at once.
    Threads pool(threads);
    // 2^18 floats are 1 MiB. With nx = 1000 a block has 262 rows, so ny = 300 takes blocks of 262
    // and 38; a row wider than 2^18 values forms a block alone.
    const std::int64_t block_rows = std::max<std::int64_t>(1, static_cast<std::int64_t>((std::size_t{1} << 18) / row_values));
    std::vector<float> block;
    for (std::int64_t j0 = 1; j0 <= ny && ok; j0 += block_rows) {
      const std::int64_t k = std::min<std::int64_t>(block_rows, ny - j0 + 1);
      block.resize(static_cast<std::size_t>(k) * row_values);
      // Row j's place in the block: in file order, from the row stored first.
      const std::int64_t first_stored = header.row_order == 1 ? j0 : j0 + k - 1;
      form_rows(grid, row_values, j0, k, ztrans, znull, pool.pool(), result, [&](std::int64_t j) {
        // Reversed order flips rows within the block: for j0 = 1 and k = 262, row 262 takes place
        // 0 and row 1 place 261. The block then matches one unbroken stretch of the file, starting
        // at the row stored first.
        const std::int64_t place = header.row_order == 1 ? j - j0 : j0 + k - 1 - j;
        return block.data() + static_cast<std::size_t>(place) * row_values;
      });
      ok = out.write_at(row_offset(header, first_stored), block.data(), block.size() * 4);
    }
  }
  ok = ok && (!work || geoout_rows(work, nx, ny, grid, ztrans, znull, result, [&](std::int64_t j, const std::vector<float>& row) {
         return out.write_at(row_offset(header, j), row.data(), row_values * 4);
       }));
  // The write stands before `&& ok`, so the range is stored even after a row failed, covering the
  // rows processed so far, while `ok` stays false.
  ok = out.write_at(160, &result.zmin, 4) && ok;
  ok = out.write_at(164, &result.zmax, 4) && ok;
  result.written = ok;
  return result;
}

// `out` is left alone when the arguments are refused. `grid` must not view out.values, which are
// overwritten before the rows are read.
GeooutResult GEOOUT(File* work, Grid& out, std::int32_t nx, std::int32_t ny, std::span<const float> grid,
                    float x0, float y0, float dx, float dy, std::int32_t ztrans, std::int32_t roword,
                    float znull, std::int32_t threads) {
  GeooutResult result;
  if (nx < 1 || ny < 1) return result;
  const std::size_t row_values = static_cast<std::size_t>(nx);
  if (!work && grid.size() < row_values * static_cast<std::size_t>(ny)) return result;
  out.header = geoout_header(nx, ny, x0, y0, dx, dy, roword);
  // If the work file ends early, rows not reached keep this 0.0 and `written` is false.
  out.values.assign(row_values * static_cast<std::size_t>(ny), 0.0f);
  if (!work) {
    Threads pool(threads);
    // The whole grid is one block with row 1 first, whatever roword says; roword only sets the
    // header code that write_grid later follows.
    form_rows(grid, row_values, 1, ny, ztrans, znull, pool.pool(), result, [&](std::int64_t j) {
      return out.values.data() + static_cast<std::size_t>(j - 1) * row_values;
    });
    out.header.zmin = result.zmin;
    out.header.zmax = result.zmax;
    result.written = true;
    return result;
  }
  // This put cannot fail, so false here means the work file ran short.
  const bool ok = geoout_rows(work, nx, ny, grid, ztrans, znull, result, [&](std::int64_t j, const std::vector<float>& row) {
    std::memcpy(out.values.data() + (j - 1) * static_cast<std::int64_t>(row_values), row.data(), row_values * 4);
    return true;
  });
  out.header.zmin = result.zmin;
  out.header.zmax = result.zmax;
  result.written = ok;
  return result;
}

}  // namespace devarev::io
