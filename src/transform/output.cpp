// TRSOUT: the processed grid cut back to the input's area and written with its range.
#include <algorithm>
#include <vector>

#include "parallel/parallel.h"
#include "transform/internal.h"

namespace devarev::transform {

std::string range_line(const Range& range) {
  return io::LogLine(51)
      .put(1, "Transformed range : ")
      .put(21, io::real_field(range.zmin, 14, 4).substr(0, 14))
      .put(38, io::real_field(range.zmax, 14, 4).substr(0, 12))
      .bytes();
}

io::GridHeader output_header(const OutputGeometry& g) {
  io::GridHeader h;
  h.nx = g.nx;
  h.ny = g.ny;
  h.row_order = -2;
  h.dx = g.dx;
  h.dy = g.dy;
  h.x0 = g.x0;
  h.y0 = g.y0;
  h.zmin = h.zmax = kNull;
  h.median = h.mean = kNull;
  h.variance = static_cast<double>(kNull);
  return h;
}

namespace {

// Output row r of TRSOUT into `row` (nx values), its values' range merged into `range` (min and max
// taken row after row give the range of the whole grid); false when the input row could not be read,
// the processed row is missing or a node is not writable.
bool output_row(std::int64_t r, io::InputGrid& input, std::int32_t hflag, bool add_plane, const OutputGeometry& g,
                extension::WorkGrid& source, const Plane& plane, std::span<float> in, std::span<float> processed,
                std::span<float> row, Range& range) {
  bool ok = true;
  // An input row that cannot be read any more is a failure (the input changed), never a row of nulls.
  if (!input.read_row(r, in)) {
    std::fill(in.begin(), in.end(), kNull);
    ok = false;
  }
  const float* p = processed.data();  // a grid in memory is read in place
  if (source.in_memory() && g.offy + r >= 1 && g.offy + r <= source.nye()) p = source.memory_row(g.offy + r);
  else if (!source.read(g.offy + r, processed)) ok = false;
  Range own;  // kept local: ranges of rows formed at once must not share a cache line
  for (std::int64_t j = 1; j <= g.nx; ++j) {
    float v = p[g.offx + j - 1];
    if (hflag < 0 && in[j - 1] <= kNullThreshold) v = in[j - 1];
    if (add_plane) v = v + extension::plane_value(plane, j - 1, r - 1, g.dx, g.dy);
    ok = ok && writable_node(v, in[j - 1]);
    if (v > kNullThreshold) {
      own.zmin = std::min(own.zmin, v);
      own.zmax = std::max(own.zmax, v);
    }
    row[j - 1] = v;
  }
  range.zmin = std::min(range.zmin, own.zmin);
  range.zmax = std::max(range.zmax, own.zmax);
  return ok;
}

}  // namespace

bool TRSOUT(const OutputRows& rows, io::InputGrid& input, std::int32_t index, std::int32_t hflag, std::int32_t itrend,
            const OutputGeometry& g, extension::WorkGrid& source, const Plane& plane, Range& range,
            std::int32_t threads) {
  bool ok = true;
  range = Range{};
  const bool add_plane = itrend == 1 && index != 112;
  const auto nx = static_cast<std::size_t>(g.nx), nxe = static_cast<std::size_t>(g.nxe);
  if (threads <= 1 || !input.in_memory() || !source.in_memory() || g.ny < 2) {
    std::vector<float> in(nx), processed(nxe), row(nx);
    for (std::int64_t r = 1; r <= g.ny; ++r) {
      const bool row_ok = output_row(r, input, hflag, add_plane, g, source, plane, in, processed, row, range);
      ok = ok && row_ok;
      ok = ok && rows(r, row);
    }
    source.close();
    return ok;
  }
  // Both grids in memory: a band of rows formed on the pool, then handed on in order. The range is
  // the same: min and max of the rows' ranges taken in row order.
  parallel::KeptPool kept(threads);
  parallel::Pool& pool = kept.pool();
  const std::int64_t band = std::clamp<std::int64_t>((std::int64_t{1} << 20) / std::max<std::int64_t>(g.nx, 1), 1, g.ny);
  std::vector<float> out(static_cast<std::size_t>(band) * nx);
  std::vector<Range> ranges(static_cast<std::size_t>(band));
  std::vector<char> good(static_cast<std::size_t>(band));
  for (std::int64_t b0 = 1; b0 <= g.ny; b0 += band) {
    const std::int64_t count = std::min(band, g.ny - b0 + 1);
    pool.for_each_index(count, [&](std::int64_t k) {
      std::vector<float> in(nx), processed(nxe);
      ranges[static_cast<std::size_t>(k)] = Range{};
      good[static_cast<std::size_t>(k)] =
          output_row(b0 + k, input, hflag, add_plane, g, source, plane, in, processed,
                     {&out[static_cast<std::size_t>(k) * nx], nx}, ranges[static_cast<std::size_t>(k)]);
    });
    for (std::int64_t k = 0; k < count; ++k) {
      const Range& rr = ranges[static_cast<std::size_t>(k)];
      range.zmin = std::min(range.zmin, rr.zmin);
      range.zmax = std::max(range.zmax, rr.zmax);
      ok = ok && good[static_cast<std::size_t>(k)];
      ok = ok && rows(b0 + k, {&out[static_cast<std::size_t>(k) * nx], nx});
    }
  }
  source.close();
  return ok;
}

bool TRSOUT(io::File& out, io::InputGrid& input, std::int32_t index, std::int32_t hflag, OutputMode mode,
            std::int32_t itrend, const OutputGeometry& g, io::File& source, const Plane& plane, Range& range,
            io::LogFile* log) {
  bool ok = out.ok();
  if (mode == OutputMode::new_file) ok = ok && io::write_header(out, output_header(g)) && out.seek(io::kHeaderBytes);
  const OutputRows rows = [&out](std::int64_t, std::span<const float> row) { return out.write(row.data(), row.size() * 4); };
  extension::WorkGrid grid(source, g.nxe, g.nye);
  ok = TRSOUT(rows, input, index, hflag, itrend, g, grid, plane, range) && ok;
  if (mode == OutputMode::new_file) {
    const float z[2] = {range.zmin, range.zmax};
    ok = ok && out.write_at(160, z, sizeof z);
  }
  if (mode == OutputMode::new_file && log) log->write(range_line(range));
  return ok;
}

bool TRSOUT(io::Grid& out, io::InputGrid& input, std::int32_t index, std::int32_t hflag, std::int32_t itrend,
            const OutputGeometry& g, extension::WorkGrid& source, const Plane& plane, Range& range, io::LogFile* log,
            std::int32_t threads) {
  out.header = output_header(g);
  const std::size_t nx = static_cast<std::size_t>(g.nx), ny = static_cast<std::size_t>(g.ny);
  if (out.values.size() != nx * ny) assign_large(out.values, nx * ny, 0.0f);  // every node is set below
  // Presented row r (top-down) is grid row ny - r + 1.
  auto place = [&](std::int64_t r) { return out.values.data() + (ny - static_cast<std::size_t>(r)) * nx; };
  bool ok = true;
  if (threads > 1 && input.in_memory() && source.in_memory() && g.ny >= 2) {
    // Chunks of rows formed on the pool straight into their place; the range is that of the serial
    // road: min and max of the chunks' ranges (each taken row after row) in row order.
    range = Range{};
    const bool add_plane = itrend == 1 && index != 112;
    parallel::KeptPool kept(threads);
    parallel::Pool& pool = kept.pool();
    const std::int64_t chunk = std::clamp<std::int64_t>(g.ny / (8 * std::int64_t{pool.threads()}), 1, 16);
    const std::int64_t chunks = (g.ny + chunk - 1) / chunk;
    struct Part {
      Range range;
      bool ok = true;
      char pad[64];  // parts formed at once do not share a cache line
    };
    std::vector<Part> parts(static_cast<std::size_t>(chunks));
    pool.for_each_index(chunks, [&](std::int64_t c) {
      std::vector<float> in(nx), processed(static_cast<std::size_t>(g.nxe));
      Part& part = parts[static_cast<std::size_t>(c)];
      for (std::int64_t r = c * chunk + 1; r <= std::min<std::int64_t>(g.ny, (c + 1) * chunk); ++r)
        part.ok = output_row(r, input, hflag, add_plane, g, source, plane, in, processed, {place(r), nx}, part.range) &&
                  part.ok;
    });
    for (const Part& part : parts) {
      range.zmin = std::min(range.zmin, part.range.zmin);
      range.zmax = std::max(range.zmax, part.range.zmax);
      ok = ok && part.ok;
    }
    source.close();
  } else {
    const OutputRows rows = [&](std::int64_t r, std::span<const float> row) {
      std::copy(row.begin(), row.end(), place(r));
      return true;
    };
    ok = TRSOUT(rows, input, index, hflag, itrend, g, source, plane, range, threads);
  }
  out.header.zmin = range.zmin;
  out.header.zmax = range.zmax;
  if (log) log->write(range_line(range));
  return ok;
}

bool TRSOUT(const std::string& outfile, io::InputGrid& input, std::int32_t index, std::int32_t hflag,
            std::int32_t itrend, const OutputGeometry& g, io::File& source, const Plane& plane, Range& range,
            io::LogFile* log) {
  extension::WorkGrid grid(source, g.nxe, g.nye);
  return TRSOUT(outfile, input, index, hflag, itrend, g, grid, plane, range, log);
}

bool TRSOUT(const std::string& outfile, io::InputGrid& input, std::int32_t index, std::int32_t hflag,
            std::int32_t itrend, const OutputGeometry& g, extension::WorkGrid& source, const Plane& plane,
            Range& range, io::LogFile* log) {
  io::SafeOutput out(outfile);
  bool ok = out.file().ok();
  ok = ok && io::write_header(out.file(), output_header(g)) && out.file().seek(io::kHeaderBytes);
  // Rows go out in blocks of about 4 MiB.
  std::vector<float> block;
  const std::size_t block_floats = std::max<std::size_t>(std::size_t{1} << 20, static_cast<std::size_t>(g.nx));
  block.reserve(block_floats);
  auto flush = [&] {
    const bool written = block.empty() || out.file().write(block.data(), block.size() * 4);
    block.clear();
    return written;
  };
  const OutputRows rows = [&](std::int64_t, std::span<const float> row) {
    if (block.size() + row.size() > block_floats && !flush()) return false;
    block.insert(block.end(), row.begin(), row.end());
    return true;
  };
  ok = TRSOUT(rows, input, index, hflag, itrend, g, source, plane, range) && ok;
  ok = flush() && ok;
  const float z[2] = {range.zmin, range.zmax};
  ok = ok && out.file().write_at(160, z, sizeof z);
  if (log) log->write(range_line(range));
  return ok && commit_output(out, input);
}

GridStack::GridStack(TrsRun& run)
    : run_(run), out_(run.memory != nullptr ? std::string() : run.request.outfile) {}

bool GridStack::add_row(std::span<const float> row) {
  if (run_.memory == nullptr) return out_.file().write(row.data(), row.size() * 4);
  const OutputGeometry g = run_.geometry();
  const std::size_t nx = static_cast<std::size_t>(g.nx), ny = static_cast<std::size_t>(g.ny);
  std::vector<io::Grid>& stack = run_.memory->stack;
  if (rows_ == 0) {
    stack.emplace_back();
    stack.back().header = output_header(g);
    stack.back().values.assign(nx * ny, 0.0f);
  }
  io::Grid& grid = stack.back();
  ++rows_;
  std::copy(row.begin(), row.end(), grid.values.begin() + static_cast<std::ptrdiff_t>((ny - static_cast<std::size_t>(rows_)) * nx));
  if (rows_ == g.ny) {
    Range range;
    for (float v : grid.values)
      if (v > kNullThreshold) {
        range.zmin = std::min(range.zmin, v);
        range.zmax = std::max(range.zmax, v);
      }
    grid.header.zmin = range.zmin;
    grid.header.zmax = range.zmax;
    rows_ = 0;
  }
  return true;
}

bool GridStack::commit() { return run_.memory != nullptr || commit_output(out_, run_.input); }

bool commit_output(io::SafeOutput& out, io::InputGrid& input) {
  if (input.short_read()) return false;
  input.close();
  return out.commit();
}

}  // namespace devarev::transform
