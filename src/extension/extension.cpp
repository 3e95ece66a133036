// EXTGRD and FILGRD: the processing grid of the transform road, pass by pass over a work grid (a scratch
// file in blocks of rows, or memory).
#include "extension/extension.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "parallel/parallel.h"

namespace devarev::extension {

// ---------------------------------------------------------------- input and work grids

namespace {
constexpr std::size_t kCacheBytes = std::size_t{1} << 22;
}  // namespace

WorkGrid::WorkGrid(io::File& file, std::int64_t nxe, std::int64_t nye) : file_(&file), nxe_(nxe), nye_(nye) {
  block_rows_ = std::clamp<std::int64_t>(static_cast<std::int64_t>(kCacheBytes / std::max<std::size_t>(row_bytes(), 1)),
                                         1, std::max<std::int64_t>(nye, 1));
}

WorkGrid::WorkGrid(std::span<float> values, std::int64_t nxe, std::int64_t nye)
    : memory_(values.data()), nxe_(nxe), nye_(nye) {}

WorkGrid::Block& WorkGrid::block_of(std::int64_t r) {
  const std::int64_t first = (r - 1) / block_rows_ * block_rows_ + 1;
  ++clock_;
  for (Block& b : blocks_)
    if (b.first == first) {
      b.used = clock_;
      return b;
    }
  Block& b = blocks_[0].used <= blocks_[1].used ? blocks_[0] : blocks_[1];
  flush(b);
  if (b.values.empty()) {
    b.values.resize(static_cast<std::size_t>(block_rows_ * nxe_));
    b.state.resize(static_cast<std::size_t>(block_rows_));
  }
  b.first = first;
  b.used = clock_;
  const std::int64_t rows = std::min(block_rows_, nye_ - first + 1);
  const std::size_t got = file_->read_at((first - 1) * static_cast<std::int64_t>(row_bytes()), b.values.data(),
                                         static_cast<std::size_t>(rows) * row_bytes());
  const auto whole = static_cast<std::int64_t>(got / row_bytes());
  for (std::int64_t k = 0; k < block_rows_; ++k) b.state[static_cast<std::size_t>(k)] = k < whole ? 1 : 0;
  return b;
}

bool WorkGrid::read(std::int64_t r, std::span<float> row) {
  if (r < 1 || r > nye_ || row.size() < static_cast<std::size_t>(nxe_)) return false;
  if (memory_) {
    std::copy_n(memory_ + (r - 1) * nxe_, nxe_, row.data());
    return true;
  }
  const Block& b = block_of(r);
  const std::int64_t k = r - b.first;
  if (b.state[static_cast<std::size_t>(k)] == 0) return false;
  std::copy_n(&b.values[static_cast<std::size_t>(k * nxe_)], nxe_, row.data());
  return true;
}

bool WorkGrid::write(std::int64_t r, std::span<const float> row) {
  if (r < 1 || r > nye_ || row.size() < static_cast<std::size_t>(nxe_)) return false;
  if (memory_) {
    std::copy_n(row.data(), nxe_, memory_ + (r - 1) * nxe_);
    return true;
  }
  Block& b = block_of(r);
  const std::int64_t k = r - b.first;
  std::copy_n(row.data(), nxe_, &b.values[static_cast<std::size_t>(k * nxe_)]);
  b.state[static_cast<std::size_t>(k)] = 2;
  return !failed();
}

bool WorkGrid::flush(Block& b) {
  if (b.first == 0) return !failed();
  const std::int64_t rows = std::min(block_rows_, nye_ - b.first + 1);
  // Each run of changed rows in one transfer.
  for (std::int64_t k = 0; k < rows;) {
    if (b.state[static_cast<std::size_t>(k)] != 2) {
      ++k;
      continue;
    }
    std::int64_t end = k;
    while (end < rows && b.state[static_cast<std::size_t>(end)] == 2) b.state[static_cast<std::size_t>(end++)] = 1;
    if (!file_->write_at((b.first + k - 1) * static_cast<std::int64_t>(row_bytes()),
                         &b.values[static_cast<std::size_t>(k * nxe_)], static_cast<std::size_t>(end - k) * row_bytes()))
      failed_ = true;
    k = end;
  }
  return !failed();
}

bool WorkGrid::flush() {
  if (memory_) return true;
  for (Block& b : blocks_) flush(b);
  return !failed();
}

bool WorkGrid::read_rows(std::int64_t first, std::int64_t count, float* to) {
  if (first < 1 || count < 0 || first + count - 1 > nye_) return false;
  if (memory_) {
    std::copy_n(memory_ + (first - 1) * nxe_, count * nxe_, to);
    return true;
  }
  flush();
  const std::size_t bytes = static_cast<std::size_t>(count) * row_bytes();
  return file_->read_at((first - 1) * static_cast<std::int64_t>(row_bytes()), to, bytes) == bytes;
}

bool WorkGrid::write_rows(std::int64_t first, std::int64_t count, const float* from) {
  if (first < 1 || count < 0 || first + count - 1 > nye_) return false;
  if (memory_) {
    std::copy_n(from, count * nxe_, memory_ + (first - 1) * nxe_);
    return true;
  }
  flush();
  for (Block& b : blocks_) b.first = 0;  // the cached rows may be among those replaced
  if (!file_->write_at((first - 1) * static_cast<std::int64_t>(row_bytes()), from,
                       static_cast<std::size_t>(count) * row_bytes()))
    failed_ = true;
  return !failed();
}

io::File* WorkGrid::uncached_file() {
  if (memory_) return nullptr;
  flush();
  for (Block& b : blocks_) b.first = 0;
  return file_;
}

void WorkGrid::close() {
  for (Block& b : blocks_) b.first = 0;
  if (file_) file_->close();
}

namespace {

bool has_data(float v) { return v > kNullThreshold; }

// First and last data column of every work row, first and last data row of every work column
// (1-based; first > last when there is none), and the bounding box of the data.
struct Extents {
  std::vector<std::int64_t> row_first, row_last, col_first, col_last;
  std::int64_t x1, x2, y1, y2;
  Extents(std::int64_t nxe, std::int64_t nye)
      : row_first(nye + 1, nxe + 1), row_last(nye + 1, 0), col_first(nxe + 1, nye + 1), col_last(nxe + 1, 0),
        x1(nxe + 1), x2(0), y1(nye + 1), y2(0) {}
  void add(std::int64_t i, std::int64_t j) {
    row_first[j] = std::min(row_first[j], i);
    row_last[j] = std::max(row_last[j], i);
    col_first[i] = std::min(col_first[i], j);
    col_last[i] = std::max(col_last[i], j);
    x1 = std::min(x1, i);
    x2 = std::max(x2, i);
    y1 = std::min(y1, j);
    y2 = std::max(y2, j);
  }
  bool row_has_data(std::int64_t j) const { return row_first[j] <= row_last[j]; }
  bool col_has_data(std::int64_t i) const { return col_first[i] <= col_last[i]; }
};

// Row buffers hold element 0 unused so that columns index them 1-based as in the algorithms.
using Row = std::vector<float>;

// Calls f(j0, j1) for bands of rows covering first..last, on the pool when there is one (a few bands
// per thread), else once.
template <typename F>
void in_bands(parallel::Pool* pool, std::int64_t first, std::int64_t last, F&& f) {
  if (first > last) return;
  if (pool == nullptr || pool->threads() <= 1) {
    f(first, last);
    return;
  }
  const std::int64_t n = last - first + 1;
  const std::int64_t band = std::max<std::int64_t>(1, (n + 4 * std::int64_t{pool->threads()} - 1) / (4 * std::int64_t{pool->threads()}));
  pool->for_each_index((n + band - 1) / band,
                       [&](std::int64_t k) { f(first + k * band, std::min(last, first + (k + 1) * band - 1)); });
}

struct Statistics {
  std::int64_t count = 0;
  double sum = 0;  // double: a float32 sum drifts over millions of nodes
  float min = 1.0e32f, max = -1.0e32f;
};

// The float64 sum of the input's values in the serial order (presented rows top-down, each row in
// column order): one chain of additions, so it runs on a thread of its own beside the other steps of
// the extension when the input is in memory, and its result is taken when the average is needed.
class OrderedSum {
 public:
  OrderedSum() = default;
  ~OrderedSum() {
    if (thread_.joinable()) thread_.join();
  }
  OrderedSum(const OrderedSum&) = delete;
  OrderedSum& operator=(const OrderedSum&) = delete;
  // Starts the sum over `input` (a grid in memory: rows may be read from several threads at once).
  void start(InputGrid& input) {
    try {
      thread_ = std::thread([this, &input] { sum_ = of(input); });
    } catch (const std::system_error&) {
      sum_ = of(input);  // no thread to spare: here and now
    }
  }
  void set(double sum) { sum_ = sum; }
  double get() {
    if (thread_.joinable()) thread_.join();
    return sum_;
  }

 private:
  // The values as read_row gives them (a value it reads as null adds nothing), read in place.
  static double of(InputGrid& input) {
    double total = 0;
    for (std::int64_t j = 1; j <= input.ny(); ++j) {
      const float* in = input.stored_row(j);
      for (std::int32_t i = 0; i < input.nx(); ++i)
        if (is_data_value(in[i]) && has_data(in[i])) total += in[i];
    }
    return total;
  }
  double sum_ = 0;
  std::thread thread_;
};

// copy_input with both grids in memory: bands of work rows are formed on threads, each with its
// input row's count, range and extent; the rows' figures are then combined in row order (min and max
// keep the first of equal values, as the serial scan does), and the sum comes from `sum`, so the
// result is that of the serial road.
Statistics copy_input_threaded(InputGrid& input, const ExtensionRequest& q, WorkGrid& grid, Extents& ext,
                               OrderedSum& sum) {
  sum.start(input);
  struct RowFigures {
    std::int64_t count = 0, first = 0, last = 0;
    float min = 1.0e32f, max = -1.0e32f;
  };
  std::vector<RowFigures> figures(static_cast<std::size_t>(q.ny) + 1);
  const std::int64_t band = std::max<std::int64_t>(1, (q.nye + 4 * q.threads - 1) / (4 * q.threads));
  const std::int64_t bands = (q.nye + band - 1) / band;
  std::vector<std::vector<std::int64_t>> col_first(static_cast<std::size_t>(bands)), col_last(col_first.size());
  parallel::KeptPool kept(q.threads);
  kept.pool().for_each_index(bands, [&](std::int64_t k) {
    std::vector<std::int64_t>& cf = col_first[static_cast<std::size_t>(k)];
    std::vector<std::int64_t>& cl = col_last[static_cast<std::size_t>(k)];
    cf.assign(static_cast<std::size_t>(q.nxe) + 1, q.nye + 1);
    cl.assign(static_cast<std::size_t>(q.nxe) + 1, 0);
    const std::int64_t r0 = k * band + 1, r1 = std::min<std::int64_t>(q.nye, (k + 1) * band);
    for (std::int64_t r = r0; r <= r1; ++r) {
      float* out = grid.memory_row(r);
      std::fill_n(out, q.nxe, kNull);
      const std::int64_t j = r - q.pady;
      if (j < 1 || j > q.ny) continue;
      // The stored row read in place: a node holds data as read_row gives it exactly when its value
      // is a data value (read_row gives the others as nulls).
      const float* in = input.stored_row(j);
      RowFigures f;
      for (std::int64_t i = 1; i <= q.nx; ++i) {
        const float v = in[i - 1];
        if (!is_data_value(v)) continue;
        const std::int64_t c = q.padx + i;
        out[c - 1] = v;
        if (f.first == 0) f.first = c;
        f.last = c;
        cf[c] = std::min(cf[c], r);
        cl[c] = std::max(cl[c], r);
        ++f.count;
        f.min = std::min(f.min, v);
        f.max = std::max(f.max, v);
      }
      figures[static_cast<std::size_t>(j)] = f;
    }
  });
  Statistics s;
  for (std::int64_t j = 1; j <= q.ny; ++j) {
    const RowFigures& f = figures[static_cast<std::size_t>(j)];
    if (f.first == 0) continue;
    s.count += f.count;
    s.min = std::min(s.min, f.min);
    s.max = std::max(s.max, f.max);
    ext.add(f.first, q.pady + j);
    ext.add(f.last, q.pady + j);
  }
  for (std::size_t b = 0; b < col_first.size(); ++b)
    for (std::int64_t c = 1; c <= q.nxe; ++c) {
      ext.col_first[c] = std::min(ext.col_first[c], col_first[b][static_cast<std::size_t>(c)]);
      ext.col_last[c] = std::max(ext.col_last[c], col_last[b][static_cast<std::size_t>(c)]);
    }
  return s;
}

// Writes the input rows at (PADX, PADY) and nulls everywhere else (rows without data stay null).
Statistics copy_input(InputGrid& input, const ExtensionRequest& q, WorkGrid& grid, Extents& ext, OrderedSum& sum) {
  if (grid.in_memory() && input.in_memory() && q.threads > 1 && q.ny > 1)
    return copy_input_threaded(input, q, grid, ext, sum);
  Statistics s;
  std::vector<float> in(q.nx);
  Row row(q.nxe + 1, kNull);
  const std::span<const float> span{row.data() + 1, static_cast<std::size_t>(q.nxe)};
  std::vector<char> written(q.nye + 1, 0);
  for (std::int64_t j = 1; j <= q.ny; ++j) {
    if (!input.read_row(j, in)) std::fill(in.begin(), in.end(), kNull);
    const std::int64_t r = q.pady + j;
    std::int64_t first = 0, last = 0;
    for (std::int64_t i = 1; i <= q.nx; ++i) {
      const float v = in[i - 1];
      const std::int64_t c = q.padx + i;
      row[c] = kNull;
      if (!has_data(v)) continue;
      row[c] = v;
      if (first == 0) first = c;
      last = c;
      ext.col_first[c] = std::min(ext.col_first[c], r);
      ext.col_last[c] = std::max(ext.col_last[c], r);
      ++s.count;
      s.sum += v;
      s.min = std::min(s.min, v);
      s.max = std::max(s.max, v);
    }
    if (first == 0) continue;
    ext.add(first, r);
    ext.add(last, r);
    grid.write(r, span);
    written[r] = 1;
  }
  std::fill(row.begin(), row.end(), kNull);
  for (std::int64_t r = 1; r <= q.nye; ++r)
    if (!written[r]) grid.write(r, span);
  sum.set(s.sum);
  return s;
}

void write_log_lines(io::LogFile* log, const ExtensionResult& res) {
  if (!log) return;
  log->write(io::LogLine(45)
                 .put(1, "Grid data range : ")
                 .put(20, io::real_field(res.data_min, 12, 4))
                 .put(32, io::real_field(res.data_max, 12, 4)));
  const auto count = static_cast<std::int32_t>(std::min<std::int64_t>(res.count, INT32_MAX));
  log->write(io::LogLine(38)
                 .put(1, "Grid average : ")
                 .put(16, io::int_text(count).substr(0, 6))
                 .put(25, io::real_field(res.average, 12, 4)));
}

// Common start of both routines: copy, statistics, and the no-data outcome. The average comes from
// average_of(), once the sum is in.
ExtensionResult start(InputGrid& input, const ExtensionRequest& q, WorkGrid& grid, Extents& ext, OrderedSum& sum) {
  const Statistics s = copy_input(input, q, grid, ext, sum);
  ExtensionResult res;
  res.count = s.count;
  if (s.count == 0) {
    res.status = kNoData;
    return res;
  }
  res.data_min = s.min;
  res.data_max = s.max;
  return res;
}

float average_of(const ExtensionResult& res, OrderedSum& sum) {
  return static_cast<float>(sum.get() / static_cast<double>(res.count));
}

// Least-squares plane through the edge points of the data (float64 sums, cofactor solution);
// average() gives the data mean.
template <typename Average>
Plane edge_plane(const ExtensionRequest& q, WorkGrid& grid, const Extents& ext, Average&& average) {
  double n = 0, sx = 0, sy = 0, sz = 0, sxx = 0, sxy = 0, syy = 0, sxz = 0, syz = 0;
  Row buffer(grid.in_memory() ? 0 : q.nxe + 1);
  const float* row = buffer.data();  // 1-based: row[i] is column i
  auto add = [&](std::int64_t i, std::int64_t j) {
    const double x = static_cast<double>(i - q.padx - 1) * q.dx;
    const double y = static_cast<double>(j - q.pady - 1) * q.dy;
    const double z = row[i];
    n += 1;
    sx += x;
    sy += y;
    sz += z;
    sxx += x * x;
    sxy += x * y;
    syy += y * y;
    sxz += x * z;
    syz += y * z;
  };
  // The columns whose first or last data row is j, in column order: at[begin[j] .. begin[j+1]).
  std::vector<std::int64_t> begin(static_cast<std::size_t>(q.nye) + 2, 0), at;
  auto edge_rows = [&](std::int64_t i, auto&& f) {
    if (!ext.col_has_data(i)) return;
    f(ext.col_first[i]);
    if (ext.col_last[i] != ext.col_first[i]) f(ext.col_last[i]);
  };
  for (std::int64_t i = 1; i <= q.nxe; ++i) edge_rows(i, [&](std::int64_t j) { ++begin[static_cast<std::size_t>(j) + 1]; });
  for (std::size_t j = 1; j < begin.size(); ++j) begin[j] += begin[j - 1];
  at.resize(static_cast<std::size_t>(begin.back()));
  std::vector<std::int64_t> next(begin.begin(), begin.end() - 1);
  for (std::int64_t i = 1; i <= q.nxe; ++i)
    edge_rows(i, [&](std::int64_t j) { at[static_cast<std::size_t>(next[static_cast<std::size_t>(j)]++)] = i; });
  for (std::int64_t j = 1; j <= q.nye; ++j) {
    if (ext.row_first[j] >= ext.row_last[j]) continue;  // fewer than two data nodes
    if (grid.in_memory()) row = grid.memory_row(j) - 1;
    else grid.read(j, {buffer.data() + 1, static_cast<std::size_t>(q.nxe)});
    add(ext.row_first[j], j);
    add(ext.row_last[j], j);
    // The nodes between that are the first or last data node of their column.
    for (std::int64_t k = begin[static_cast<std::size_t>(j)]; k < begin[static_cast<std::size_t>(j) + 1]; ++k) {
      const std::int64_t i = at[static_cast<std::size_t>(k)];
      if (i > ext.row_first[j] && i < ext.row_last[j]) add(i, j);
    }
  }
  // No edge point at all (one column, or a single node): the data mean, never 0/0.
  if (n == 0) return {average(), 0.0f, 0.0f};
  const double det = n * (sxx * syy - sxy * sxy) - sx * (sx * syy - sxy * sy) + sy * (sx * sxy - sxx * sy);
  if (std::fabs(det) <= 1.0e-6) return {static_cast<float>(sz / n), 0.0f, 0.0f};
  const double t0 = (sz * (sxx * syy - sxy * sxy) - sx * (sxz * syy - sxy * syz) + sy * (sxz * sxy - sxx * syz)) / det;
  const double tx = (n * (sxz * syy - syz * sxy) - sz * (sx * syy - sxy * sy) + sy * (sx * syz - sxz * sy)) / det;
  const double ty = (n * (sxx * syz - sxy * sxz) - sx * (sx * syz - sxz * sy) + sz * (sx * sxy - sxx * sy)) / det;
  return {static_cast<float>(t0), static_cast<float>(tx), static_cast<float>(ty)};
}

// Calls f(j, row) for work rows j = 1..nye (row: a 1-based buffer of nxe values that f may change and
// then returns true to have it written back); on several threads when the grid is in memory, where
// rows may be read and written at once.
template <typename F>
void each_row(const ExtensionRequest& q, WorkGrid& grid, F&& f) {
  auto one = [&](std::int64_t j, Row& row) {
    const std::span<float> span{row.data() + 1, static_cast<std::size_t>(q.nxe)};
    grid.read(j, span);
    if (f(j, row)) grid.write(j, span);
  };
  if (!grid.in_memory() || q.threads <= 1) {
    Row row(q.nxe + 1);
    for (std::int64_t j = 1; j <= q.nye; ++j) one(j, row);
    return;
  }
  parallel::KeptPool kept(q.threads);
  in_bands(&kept.pool(), 1, q.nye, [&](std::int64_t j0, std::int64_t j1) {
    Row row(q.nxe + 1);
    for (std::int64_t j = j0; j <= j1; ++j) one(j, row);
  });
}

void remove_plane(const ExtensionRequest& q, WorkGrid& grid, const Extents& ext, const Plane& p) {
  if (!grid.in_memory()) {
    Row row(q.nxe + 1);
    for (std::int64_t j = 1; j <= q.nye; ++j) {
      if (!ext.row_has_data(j)) continue;
      grid.read(j, {row.data() + 1, static_cast<std::size_t>(q.nxe)});
      for (std::int64_t i = ext.row_first[j]; i <= ext.row_last[j]; ++i)
        if (has_data(row[i])) row[i] -= plane_value(p, i - q.padx - 1, j - q.pady - 1, q.dx, q.dy);
      grid.write(j, {row.data() + 1, static_cast<std::size_t>(q.nxe)});
    }
    return;
  }
  // In memory: the rows in place.
  parallel::KeptPool kept(q.threads);
  in_bands(&kept.pool(), 1, q.nye, [&](std::int64_t j0, std::int64_t j1) {
    for (std::int64_t j = j0; j <= j1; ++j) {
      if (!ext.row_has_data(j)) continue;
      float* row = grid.memory_row(j) - 1;
      for (std::int64_t i = ext.row_first[j]; i <= ext.row_last[j]; ++i)
        if (has_data(row[i])) row[i] -= plane_value(p, i - q.padx - 1, j - q.pady - 1, q.dx, q.dy);
    }
  });
}

// A ring of consecutive work rows kept in memory while a pass streams the file.
class RowWindow {
 public:
  RowWindow(WorkGrid& grid, std::size_t rows) : grid_(grid), rows_(rows, Row(grid.nxe() + 1, kNull)), index_(rows, 0) {}
  // Row j, read from the file the first time it is asked for in this pass.
  const Row& at(std::int64_t j) {
    Row& r = rows_[static_cast<std::size_t>(j) % rows_.size()];
    std::int64_t& held = index_[static_cast<std::size_t>(j) % rows_.size()];
    if (held != j) {
      grid_.read(j, {r.data() + 1, static_cast<std::size_t>(grid_.nxe())});
      held = j;
    }
    return r;
  }
  void reset() { std::fill(index_.begin(), index_.end(), 0); }

 private:
  WorkGrid& grid_;
  std::vector<Row> rows_;
  std::vector<std::int64_t> index_;
};

struct Box {
  std::int64_t x1, x2, y1, y2;
  void widen(std::int64_t by, std::int64_t nxe, std::int64_t nye) {
    x1 = std::max<std::int64_t>(1, x1 - by);
    x2 = std::min(nxe, x2 + by);
    y1 = std::max<std::int64_t>(1, y1 - by);
    y2 = std::min(nye, y2 + by);
  }
};

// The distance weights of the fill, 1 / (1 + a² + b²) for offsets a, b in -2..2.
struct FillWeights {
  float w[5][5];
  FillWeights() {
    for (int a = -2; a <= 2; ++a)
      for (int b = -2; b <= 2; ++b) w[a + 2][b + 2] = 1.0f / static_cast<float>(1 + a * a + b * b);
  }
};

// One row's nodes of a fill pass: for each node of columns x1..x2 without data but with data among
// its eight neighbours, the weighted mean of the data in its 5 × 5 window; `at(a, i)` is the value of
// window row a (0..4, rows j-2..j+2) at column i, `fill(i, v)` receives the new values in column order.
template <typename At, typename Fill>
void fill_row(const FillWeights& fw, std::int64_t x1, std::int64_t x2, At&& at, Fill&& fill) {
  for (std::int64_t i = x1; i <= x2; ++i) {
    if (has_data(at(2, i))) continue;
    bool near = false;
    for (int a = 1; a <= 3 && !near; ++a)
      for (std::int64_t b = i - 1; b <= i + 1; ++b)
        if (has_data(at(a, b))) near = true;
    if (!near) continue;
    float sum = 0, sum_w = 0;
    for (int a = 0; a < 5; ++a)
      for (int b = 0; b < 5; ++b) {
        const float z = at(a, i - 2 + b);
        if (has_data(z)) {
          sum += fw.w[a][b] * z;
          sum_w += fw.w[a][b];
        }
      }
    fill(i, sum / sum_w);
  }
}

using Changes = std::vector<std::pair<std::int64_t, float>>;  // (column, new value), columns increasing

// The columns of a row to visit in a pass of weighted_fill_in_memory, as spans in increasing order
// given to visit(a, b): the columns that entered the box (x1 .. bx1-1 and bx2+1 .. x2) and the
// neighbours of the changes of the pass before in the row and the rows beside it (each list in column
// order), joined where they touch, within x1 .. x2.
template <typename Visit>
void candidate_spans(std::int64_t x1, std::int64_t x2, std::int64_t bx1, std::int64_t bx2, const Changes* const (&near)[3],
                     Visit&& visit) {
  std::int64_t a = 1, b = 0;  // the span being joined (none while b < a)
  auto add = [&](std::int64_t from, std::int64_t to) {  // spans arrive in increasing starts
    from = std::max(from, x1);
    to = std::min(to, x2);
    if (from > to) return;
    if (b >= a && from <= b + 1) {
      b = std::max(b, to);
      return;
    }
    if (b >= a) visit(a, b);
    a = from;
    b = to;
  };
  if (x1 < bx1) add(x1, bx1 - 1);
  std::size_t k[3] = {0, 0, 0};
  for (;;) {  // the three lists merged in column order
    int best = -1;
    std::int64_t column = 0;
    for (int l = 0; l < 3; ++l)
      if (k[l] < near[l]->size() && (best < 0 || (*near[l])[k[l]].first < column)) {
        best = l;
        column = (*near[l])[k[l]].first;
      }
    if (best < 0) break;
    ++k[best];
    add(column - 1, column + 1);
  }
  if (x2 > bx2) add(bx2 + 1, x2);
  if (b >= a) visit(a, b);
}

// weighted_fill over a grid in memory. A node qualifies in a pass when it has no data and data among
// its eight neighbours; one that was inside the box in the pass before without qualifying had no
// data beside it then, so it can only qualify now when a neighbour was filled in that pass. A pass
// therefore visits the nodes that entered the box and the neighbours of the nodes filled in the pass
// before (the first pass: every node), in row bands on the pool, with the few rows that entered the
// box (whole rows to fill) cut into pieces of their own; the new values are set after the pass.
void weighted_fill_in_memory(const ExtensionRequest& q, WorkGrid& grid, Box& box) {
  constexpr std::int64_t kPiece = 256;  // columns of a piece of a row that entered the box
  const FillWeights fw;
  parallel::KeptPool kept(q.threads);
  parallel::Pool& pool = kept.pool();
  std::vector<Changes> before(static_cast<std::size_t>(q.nye) + 2), now(before.size());
  struct Piece {
    std::int64_t j, a, b;
    Changes out;
  };
  std::vector<Piece> pieces;
  const std::int64_t passes = std::max(q.nxe, q.nye) + 1;
  std::int64_t bx1 = 1, bx2 = 0, by1 = 1, by2 = 0;  // the nodes visited in the pass before (none yet)
  for (std::int64_t p = 1; p <= passes; ++p) {
    if (p <= q.extn - 2) box.widen(1, q.nxe, q.nye);
    const std::int64_t x1 = box.x1 + 2, x2 = box.x2 - 2, y1 = box.y1 + 2, y2 = box.y2 - 2;
    if (x1 > x2 || y1 > y2) break;
    const bool first = bx1 > bx2;
    auto entered = [&](std::int64_t j) { return first || j < by1 || j > by2; };
    const std::int64_t new_rows = first ? 0 : std::max<std::int64_t>(0, by1 - y1) + std::max<std::int64_t>(0, y2 - by2);
    const bool cut = new_rows > 0 && new_rows <= 4 * std::int64_t{pool.threads()};
    pieces.clear();
    if (cut)
      for (std::int64_t j = y1; j <= y2; ++j) {
        if (!entered(j)) continue;
        now[static_cast<std::size_t>(j)].clear();
        for (std::int64_t a = x1; a <= x2; a += kPiece) pieces.push_back(Piece{j, a, std::min(x2, a + kPiece - 1), {}});
      }
    auto visit_row = [&](std::int64_t j, std::int64_t a, std::int64_t b, Changes& out) {
      const float* rows[5];
      for (int w = 0; w < 5; ++w) rows[w] = grid.memory_row(j - 2 + w);
      fill_row(fw, a, b, [&](int w, std::int64_t i) { return rows[w][i - 1]; },
               [&](std::int64_t i, float v) { out.emplace_back(i, v); });
    };
    const std::int64_t count = y2 - y1 + 1;
    const std::int64_t band = std::max<std::int64_t>(1, (count + 4 * std::int64_t{pool.threads()} - 1) / (4 * std::int64_t{pool.threads()}));
    const std::int64_t bands = (count + band - 1) / band;
    pool.for_each_index(bands + static_cast<std::int64_t>(pieces.size()), [&](std::int64_t k) {
      if (k >= bands) {
        Piece& piece = pieces[static_cast<std::size_t>(k - bands)];
        visit_row(piece.j, piece.a, piece.b, piece.out);
        return;
      }
      for (std::int64_t j = y1 + k * band; j <= std::min(y2, y1 + (k + 1) * band - 1); ++j) {
        if (cut && entered(j)) continue;  // in pieces
        Changes& out = now[static_cast<std::size_t>(j)];
        out.clear();
        if (entered(j)) {
          visit_row(j, x1, x2, out);
          continue;
        }
        const Changes* const near[3] = {&before[static_cast<std::size_t>(j - 1)], &before[static_cast<std::size_t>(j)],
                                        &before[static_cast<std::size_t>(j + 1)]};
        candidate_spans(x1, x2, bx1, bx2, near, [&](std::int64_t a, std::int64_t b) { visit_row(j, a, b, out); });
      }
    });
    for (Piece& piece : pieces) {  // in row and column order
      Changes& out = now[static_cast<std::size_t>(piece.j)];
      out.insert(out.end(), piece.out.begin(), piece.out.end());
    }
    bool changed_any = false;
    for (std::int64_t j = y1; j <= y2; ++j) {
      float* row = grid.memory_row(j);
      for (const auto& [i, v] : now[static_cast<std::size_t>(j)]) row[i - 1] = v;
      changed_any = changed_any || !now[static_cast<std::size_t>(j)].empty();
    }
    if (!changed_any) break;
    std::swap(before, now);
    bx1 = x1;
    bx2 = x2;
    by1 = y1;
    by2 = y2;
  }
}

// Distance-weighted fill passes of EXTGRD inside the box; each pass reads the values from before it
// (the rows of a file through a window of five, each row written after the window has read it).
void weighted_fill(const ExtensionRequest& q, WorkGrid& grid, Box& box) {
  if (grid.in_memory()) {
    weighted_fill_in_memory(q, grid, box);
    return;
  }
  const FillWeights fw;
  RowWindow window(grid, 5);
  Row out(q.nxe + 1);
  const std::int64_t passes = std::max(q.nxe, q.nye) + 1;
  // A node can only start to qualify when one of its neighbours was filled in the pass before, so
  // after the box stops growing a pass visits only the rows next to rows that changed.
  std::vector<char> changed_before(q.nye + 2, 1), changed_now(q.nye + 2, 0);
  for (std::int64_t p = 1; p <= passes; ++p) {
    const bool every_row = p <= q.extn - 1;
    if (p <= q.extn - 2) box.widen(1, q.nxe, q.nye);
    window.reset();
    bool changed_any = false;
    std::fill(changed_now.begin(), changed_now.end(), 0);
    auto visited = [&](std::int64_t j) {
      return every_row || changed_before[j - 1] || changed_before[j] || changed_before[j + 1];
    };
    const std::int64_t x1 = box.x1 + 2, x2 = box.x2 - 2, y1 = box.y1 + 2, y2 = box.y2 - 2;
    for (std::int64_t j = y1; j <= y2; ++j) {
      if (!visited(j)) continue;
      const Row* rows[5];
      for (int a = 0; a < 5; ++a) rows[a] = &window.at(j - 2 + a);
      const Row& centre = *rows[2];
      bool changed = false;
      fill_row(fw, x1, x2, [&](int a, std::int64_t i) { return (*rows[a])[i]; }, [&](std::int64_t i, float v) {
        if (!changed) {
          std::copy(centre.begin(), centre.end(), out.begin());
          changed = true;
        }
        out[i] = v;
      });
      if (changed) {
        grid.write(j, {out.data() + 1, static_cast<std::size_t>(q.nxe)});
        changed_any = true;
        changed_now[j] = 1;
      }
    }
    if (!changed_any) break;
    std::swap(changed_before, changed_now);
  }
}

// Carries the values at the box's inner edge out to the grid's edge, in nodes without data.
void constant_extension(const ExtensionRequest& q, WorkGrid& grid, const Box& box) {
  const std::int64_t left = box.x1 + 2, right = box.x2 - 2, top = box.y1 + 2, bottom = box.y2 - 2;
  if (left > right || top > bottom) return;
  if (grid.in_memory()) {  // the same steps on the rows in place, row bands on the pool
    parallel::KeptPool kept(q.threads);
    in_bands(&kept.pool(), top, bottom, [&](std::int64_t j0, std::int64_t j1) {
      for (std::int64_t j = j0; j <= j1; ++j) {
        float* row = grid.memory_row(j) - 1;
        for (std::int64_t i = 1; i < left; ++i)
          if (!has_data(row[i])) row[i] = row[left];
        for (std::int64_t i = right + 1; i <= q.nxe; ++i)
          if (!has_data(row[i])) row[i] = row[right];
      }
    });
    auto copy_rows = [&](std::int64_t from, std::int64_t first, std::int64_t last) {
      const float* source = grid.memory_row(from) - 1;
      in_bands(&kept.pool(), first, last, [&](std::int64_t j0, std::int64_t j1) {
        for (std::int64_t j = j0; j <= j1; ++j) {
          float* row = grid.memory_row(j) - 1;
          for (std::int64_t i = 1; i <= q.nxe; ++i)
            if (!has_data(row[i])) row[i] = source[i];
        }
      });
    };
    copy_rows(top, 1, top - 1);
    copy_rows(bottom, bottom + 1, q.nye);
    return;
  }
  Row row(q.nxe + 1);
  const std::span<float> span{row.data() + 1, static_cast<std::size_t>(q.nxe)};
  for (std::int64_t j = top; j <= bottom; ++j) {
    grid.read(j, span);
    bool changed = false;
    for (std::int64_t i = 1; i < left; ++i)
      if (!has_data(row[i])) row[i] = row[left], changed = true;
    for (std::int64_t i = right + 1; i <= q.nxe; ++i)
      if (!has_data(row[i])) row[i] = row[right], changed = true;
    if (changed) grid.write(j, span);
  }
  Row source(q.nxe + 1);
  auto copy_rows = [&](std::int64_t from, std::int64_t first, std::int64_t last) {
    grid.read(from, {source.data() + 1, static_cast<std::size_t>(q.nxe)});
    for (std::int64_t j = first; j <= last; ++j) {
      grid.read(j, span);
      for (std::int64_t i = 1; i <= q.nxe; ++i)
        if (!has_data(row[i])) row[i] = source[i];
      grid.write(j, span);
    }
  };
  copy_rows(top, 1, top - 1);
  copy_rows(bottom, bottom + 1, q.nye);
}

// Cosine taper of the margins to zero, for in-memory Fourier filtering. The widths stay within the
// margins so that data nodes are never scaled.
void taper_margins(const ExtensionRequest& q, WorkGrid& grid) {
  const std::int64_t ntx = std::min<std::int64_t>(std::max(q.padx - q.extn + 4, q.extn), q.padx);
  const std::int64_t nty = std::min<std::int64_t>(std::max(q.pady - q.extn + 4, q.extn), q.pady);
  auto ramp = [](std::int64_t n) {
    std::vector<float> t(n + 1, 1.0f);
    if (n >= 1) t[1] = 0.0f;
    for (std::int64_t i = 2; i <= n; ++i)
      t[i] = (1.0f - std::cos(3.1415925f * static_cast<float>(i - 1) / static_cast<float>(n))) / 2.0f;
    return t;
  };
  const std::vector<float> tx = ramp(ntx), ty = ramp(nty);
  each_row(q, grid, [&](std::int64_t j, Row& row) {
    for (std::int64_t i = 1; i <= ntx; ++i) {
      row[i] *= tx[i];
      row[q.nxe - i + 1] *= tx[i];
    }
    if (j <= nty)
      for (std::int64_t i = 1; i <= q.nxe; ++i) row[i] *= ty[j];
    if (j >= q.nye - nty + 1)
      for (std::int64_t i = 1; i <= q.nxe; ++i) row[i] *= ty[q.nye - j + 1];
    return true;
  });
}

}  // namespace

ExtensionResult EXTGRD(InputGrid& input, const ExtensionRequest& q, io::File& work, io::LogFile* log) {
  WorkGrid grid(work, q.nxe, q.nye);
  return EXTGRD(input, q, grid, log);
}

ExtensionResult EXTGRD(InputGrid& input, const ExtensionRequest& q, WorkGrid& grid, io::LogFile* log) {
  Extents ext(q.nxe, q.nye);
  OrderedSum sum;
  ExtensionResult res = start(input, q, grid, ext, sum);
  if (res.status == 0) {
    res.plane = edge_plane(q, grid, ext, [&] { return average_of(res, sum); });
    remove_plane(q, grid, ext, res.plane);
    Box box{ext.x1, ext.x2, ext.y1, ext.y2};
    box.widen(2, q.nxe, q.nye);
    weighted_fill(q, grid, box);
    constant_extension(q, grid, box);
    if (q.ifft == 1) taper_margins(q, grid);
    res.average = average_of(res, sum);
  }
  write_log_lines(log, res);
  return res;
}

namespace {

// Fills every node without data whose eight neighbours hold data with their plain mean.
void neighbour_fill(const ExtensionRequest& q, WorkGrid& grid, std::int64_t passes) {
  RowWindow window(grid, 3);
  Row out(q.nxe + 1);
  // After the first pass only rows next to rows that changed can change (see weighted_fill).
  std::vector<char> changed_before(q.nye + 2, 1), changed_now(q.nye + 2, 0);
  for (std::int64_t p = 1; p <= passes; ++p) {
    window.reset();
    bool changed_any = false;
    std::fill(changed_now.begin(), changed_now.end(), 0);
    for (std::int64_t j = 2; j <= q.nye - 1; ++j) {
      if (!changed_before[j - 1] && !changed_before[j] && !changed_before[j + 1]) continue;
      const Row& above = window.at(j - 1);
      const Row& centre = window.at(j);
      const Row& below = window.at(j + 1);
      bool changed = false;
      for (std::int64_t i = 2; i <= q.nxe - 1; ++i) {
        if (has_data(centre[i])) continue;
        float sum = 0;
        int count = 0;
        for (const Row* r : {&above, &centre, &below})
          for (std::int64_t b = i - 1; b <= i + 1; ++b)
            if (has_data((*r)[b])) {
              sum += (*r)[b];
              ++count;
            }
        if (count == 0) continue;
        if (!changed) {
          std::copy(centre.begin(), centre.end(), out.begin());
          changed = true;
        }
        out[i] = sum / static_cast<float>(count);
      }
      if (changed) {
        grid.write(j, {out.data() + 1, static_cast<std::size_t>(q.nxe)});
        changed_any = true;
        changed_now[j] = 1;
      }
    }
    if (!changed_any) break;
    std::swap(changed_before, changed_now);
  }
}

}  // namespace

ExtensionResult FILGRD(InputGrid& input, const ExtensionRequest& q, io::File& work, io::LogFile* log) {
  WorkGrid grid(work, q.nxe, q.nye);
  return FILGRD(input, q, grid, log);
}

ExtensionResult FILGRD(InputGrid& input, const ExtensionRequest& q, WorkGrid& grid, io::LogFile* log) {
  Extents ext(q.nxe, q.nye);
  OrderedSum sum;
  ExtensionResult res = start(input, q, grid, ext, sum);
  if (res.status != 0) {
    write_log_lines(log, res);
    return res;
  }
  res.average = average_of(res, sum);
  const float avg = res.average;
  Row row(q.nxe + 1);
  const std::span<float> span{row.data() + 1, static_cast<std::size_t>(q.nxe)};
  std::int64_t passes;
  if (q.hflag < 0) {
    passes = std::max(q.nxe, q.nye);
    const std::int64_t e = q.extn;
    if (e < q.nye - ext.y2 || e < ext.y1 || e < ext.x1 || e < q.nxe - ext.x2) {
      // A wide blank margin is set to the average beyond half a window from the data.
      for (std::int64_t j = 1; j <= q.nye; ++j) {
        grid.read(j, span);
        const bool outside_rows = j < ext.y1 - e / 2 || j > ext.y2 + e / 2;
        for (std::int64_t i = 1; i <= q.nxe; ++i)
          if (outside_rows || i < ext.x1 - e / 2 || i > ext.x2 + e / 2) row[i] = avg;
        grid.write(j, span);
      }
    }
  } else {
    passes = std::max<std::int64_t>(1, (q.extn - 1) / 2);
  }
  neighbour_fill(q, grid, passes);

  if (q.hflag < 0) {
    // Blend the border toward the average with a cosine ramp of half a window.
    const std::int64_t h = (q.extn - 1) / 2;
    auto ramp = [h](std::int64_t i) {
      return (1.0f - std::cos(kPiFloat * static_cast<float>(i - 1) / static_cast<float>(h))) / 2.0f;
    };
    std::vector<float> t(q.nxe + 1, 1.0f);
    for (std::int64_t i = 1; i <= h; ++i) {
      if (i <= q.nxe) t[i] = ramp(i);
      if (q.nxe - i + 1 >= 1) t[q.nxe - i + 1] = ramp(i);
    }
    for (std::int64_t j = 1; j <= q.nye; ++j) {
      grid.read(j, span);
      if (j == 1 || j == q.nye) {
        std::fill(row.begin() + 1, row.end(), avg);
      } else {
        row[1] = avg;
        row[q.nxe] = avg;
        for (std::int64_t i = 2; i <= q.nxe - 1; ++i) {
          float v = row[i];
          if (i <= h || i >= q.nxe - h + 1) v = t[i] * v + (1.0f - t[i]) * avg;
          if (j <= h || j >= q.nye - h + 1) {
            const float f = j <= h ? ramp(j) : ramp(q.nye - j + 1);
            v = f * v + (1.0f - f) * avg;
          }
          row[i] = v;
        }
      }
      grid.write(j, span);
    }
  } else if (q.hflag > 0) {
    // Cut back to the outline of the data.
    for (std::int64_t j = 1; j <= q.nye; ++j) {
      grid.read(j, span);
      const bool inside_rows = j >= q.pady + 1 && j <= q.nye - q.pady && ext.row_has_data(j);
      for (std::int64_t i = 1; i <= q.nxe; ++i) {
        const bool keep = inside_rows && i >= ext.row_first[j] && i <= ext.row_last[j] && ext.col_has_data(i) &&
                          j >= ext.col_first[i] && j <= ext.col_last[i];
        if (!keep) row[i] = kNull;
      }
      grid.write(j, span);
    }
  }
  write_log_lines(log, res);
  return res;
}

}  // namespace devarev::extension
