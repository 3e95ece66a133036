// run_in_memory: a TRS job over an io::Grid, its logs and scratch files in the job's folder.
#include "transform/in_memory.h"

#include <algorithm>
#include <cstring>


namespace devarev::transform {
namespace {

constexpr const char* kStagedInput = "~trsin.tmp";
constexpr const char* kStagedOutput = "~trsout.tmp";

// The header TRSOUT writes for a grid of the request, with the range of `values` (presented order
// or not: the range does not depend on it).
io::GridHeader output_header(const TrsRequest& q, const std::vector<float>& values) {
  io::GridHeader h;
  h.nx = q.nx;
  h.ny = q.ny;
  h.row_order = -2;
  h.dx = q.dx;
  h.dy = q.dy;
  h.x0 = q.g[0];
  h.y0 = q.g[2];
  h.median = h.mean = kNull;
  h.variance = static_cast<double>(kNull);
  Range range;
  for (float v : values)
    if (v > kNullThreshold) {
      range.zmin = std::min(range.zmin, v);
      range.zmax = std::max(range.zmax, v);
    }
  h.zmin = range.zmin;
  h.zmax = range.zmax;
  return h;
}

// Grids of nx × ny values in presented order (top-down) as io::Grid values (row 1 = smallest y).
io::Grid grid_of_presented(const TrsRequest& q, const float* presented) {
  io::Grid g;
  const std::size_t nx = static_cast<std::size_t>(q.nx), ny = static_cast<std::size_t>(q.ny);
  g.values.resize(nx * ny);
  for (std::size_t r = 0; r < ny; ++r) std::memcpy(&g.values[(ny - 1 - r) * nx], presented + r * nx, nx * 4);
  g.header = output_header(q, g.values);
  return g;
}

}  // namespace

MemoryResult run_in_memory(MemoryJob& job) {
  MemoryResult res;
  const io::Grid* in = job.input;
  if (!job.state || !in || in->header.nx < 1 || in->header.ny < 1 || in->header.nx != job.request.nx ||
      in->header.ny != job.request.ny ||
      in->values.size() != static_cast<std::size_t>(in->header.nx) * static_cast<std::size_t>(in->header.ny)) {
    res.status = kInvalidArgument;
    return res;
  }
  TrsRequest q = job.request;
  q.folder = job.folder;
  q.infile = io::in_folder(job.folder, kStagedInput);
  q.outfile = io::in_folder(job.folder, kStagedOutput);
  q.euler_rows = job.euler_rows;
  io::RemoveOnExit staged_input(q.infile), staged_output(q.outfile);
  if (!io::write_grid(q.infile, *in)) {
    res.status = kOutputFailure;
    return res;
  }
  const TrsResult r = TRS(*job.state, q, {});
  job.request.nwin = q.nwin;  // index 108 hands (n-1)/2 back
  res.status = r.status;
  res.power_file_failed = r.power_file_failed;
  if (r.range_set) {
    res.zmin = r.zmin;
    res.zmax = r.zmax;
  }
  if (r.status < 0) return res;
  const Road road = road_of(q.index, q.ifft);
  if (road == Road::euler || road == Road::spectral_slope) return res;
  if (q.index == 114 || q.index == 205) {
    io::File f = io::File::open_read(q.outfile);
    const std::int64_t length = f.ok() ? f.size() : 0;
    const std::int64_t grid_bytes = std::int64_t{4} * q.nx * q.ny;
    std::vector<float> presented(static_cast<std::size_t>(q.nx) * static_cast<std::size_t>(q.ny));
    for (std::int64_t at = 0; at + grid_bytes <= length; at += grid_bytes) {
      if (f.read_at(at, presented.data(), static_cast<std::size_t>(grid_bytes)) != static_cast<std::size_t>(grid_bytes)) {
        res.status = kOutputFailure;
        res.extra.clear();
        return res;
      }
      res.extra.push_back(grid_of_presented(q, presented.data()));
    }
    return res;
  }
  std::optional<io::Grid> out = io::read_grid(q.outfile);
  if (!out) {
    res.status = kOutputFailure;
    return res;
  }
  res.output = std::move(*out);
  return res;
}

}  // namespace devarev::transform
