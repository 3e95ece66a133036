// TRIANGULATE: grids one channel of a point file by linear interpolation on the Delaunay triangulation
// of the points inside the grid rectangle; nodes outside the points' hull are left null.
#include <cmath>
#include <limits>
#include <vector>

#include "io/io.h"
#include "triangulation/sort.h"
#include "triangulation/triangulation.h"

namespace devarev::triangulation {

namespace {

// The accepted rectangle: the grid itself, borders included.
struct Window {
  float xmin, xmax, ymin, ymax;
  // Written positively, so that NaN coordinates are never inside.
  bool contains(float x, float y) const { return x >= xmin && x <= xmax && y >= ymin && y <= ymax; }
};

struct Points {
  std::vector<float> x, y, z;
};

// One pass over the point file: counts the accepted records, and stores them when `store` is given
// (at most `limit` of them). Records with a null, NaN or infinite value or coordinate are skipped.
std::int64_t TRDATA(io::PointReader& reader, const TriangulateJob& job, const Window& window, Points* store,
                    std::int64_t limit) {
  reader.rewind();
  std::int64_t count = 0;
  const auto channel = static_cast<std::size_t>(job.zch) + 1;
  for (;;) {
    const std::span<const float> record = reader.next();
    if (record.empty()) break;
    float v = record[channel];
    if (v == job.znull) continue;
    const float x = record[0], y = record[1];
    if (!window.contains(x, y) || !std::isfinite(x) || !std::isfinite(y)) continue;
    if (!io::apply_transform(job.ztrans, v) || !std::isfinite(v)) continue;
    ++count;
    if (store) {
      store->x.push_back(x);
      store->y.push_back(y);
      store->z.push_back(v);
      if (count >= limit) break;
    }
  }
  return count;
}

void write_log(const TriangulateJob& job) {
  io::LogFile log = io::LogFile::create("trngl.log");
  const auto line = [&](const char* label, float value, int w, int d, std::size_t column) {
    log.write(io::number_line(label, value, w, d, column, static_cast<std::size_t>(w), 30));
  };
  line(" x origin ", job.x0, 12, 2, 17);
  line(" y origin ", job.y0, 14, 2, 15);
  line(" x cell size ", job.dx, 12, 4, 17);
  line(" y cell size ", job.dy, 12, 4, 17);
  line(" num columns  ", static_cast<float>(job.nx), 12, 0, 17);
  line(" num rows ", static_cast<float>(job.ny), 12, 0, 17);
  line(" z channel ", static_cast<float>(job.zch), 12, 0, 17);
  line(" max chan ", static_cast<float>(job.nch), 12, 0, 17);
  line(" null data ", job.znull, 12, 3, 17);
}

}  // namespace

TriangulateResult TRIANGULATE(const TriangulateJob& job) {
  TriangulateResult result;
  write_log(job);
  if (!job.input) {
    result.status = kTriangulateBadInputName;
    return result;
  }
  // Sizes the stored values cannot describe: no grid, or a channel outside the record.
  if (job.nx < 1 || job.ny < 1 || job.nch < 1 || job.nch > kMaxChannels || job.zch < 1 || job.zch > job.nch) {
    result.status = -996;
    return result;
  }
  const Window window{job.x0, job.x0 + static_cast<float>(job.nx - 1) * job.dx, job.y0,
                      job.y0 + static_cast<float>(job.ny - 1) * job.dy};

  io::PointReader reader(*job.input, job.nch);
  const std::int64_t counted = TRDATA(reader, job, window, nullptr, 0);
  // The mesh numbers its entries with int32: 6N of them must fit.
  if (counted < 3 || counted > std::numeric_limits<std::int32_t>::max() / 6) {
    result.status = kTriangulateNoMesh;
    return result;
  }
  Points points;
  points.x.reserve(static_cast<std::size_t>(counted));
  points.y.reserve(static_cast<std::size_t>(counted));
  points.z.reserve(static_cast<std::size_t>(counted));
  TRDATA(reader, job, window, &points, counted);
  auto n = static_cast<std::int32_t>(points.z.size());
  if (n < 3) {
    result.status = kTriangulateNoMesh;
    return result;
  }

  // Points in increasing order of value.
  const auto count = static_cast<std::size_t>(n);
  {
    std::vector<std::int32_t> order(count);
    REORDR(3, points.z, points.x, points.y, order);
  }
  // A collinear start exchanges point 1 with the first point off the line of points 2 and 3.
  float* x = points.x.data();
  float* y = points.y.data();
  float* z = points.z.data();
  const auto left = [&](std::int32_t a, std::int32_t b, std::int32_t c) {
    return LSIDE(x[a - 1], y[a - 1], x[b - 1], y[b - 1], x[c - 1], y[c - 1]);
  };
  if (left(1, 2, 3) && left(2, 1, 3)) {
    for (std::int32_t k = 4; k <= n; ++k) {
      if (left(k, 2, 3) && left(2, k, 3)) continue;
      std::swap(x[0], x[k - 1]);
      std::swap(y[0], y[k - 1]);
      std::swap(z[0], z[k - 1]);
      break;
    }
  }

  // ADJ and LINK need at most 6N-12 entries (6 for N = 3).
  std::vector<std::int32_t> adj(6 * count), link(6 * count), last(count);
  Adjacency mesh{adj.data(), link.data(), last.data()};
  if (TRMESH(n, x, y, z, mesh) != kMeshOk) {
    result.status = kTriangulateNoMesh;
    return result;
  }

  // Row-order evaluation, the start node carried from node to node.
  const auto nx = static_cast<std::size_t>(job.nx);
  std::vector<float> grid(nx * static_cast<std::size_t>(job.ny));
  std::int32_t ist = 1;
  std::int32_t status = 0;
  std::size_t node = 0;
  for (std::int32_t j = 1; j <= job.ny; ++j) {
    const float py = job.y0 + static_cast<float>(j - 1) * job.dy;
    for (std::int32_t i = 1; i <= job.nx; ++i) {
      const float px = job.x0 + static_cast<float>(i - 1) * job.dx;
      const Interpolation v = INTRC0(n, px, py, x, y, z, mesh, ist);
      status = v.status;
      grid[node++] = status == 0 ? v.value : kNull;
    }
    job.progress(static_cast<double>(j) / job.ny);
  }
  result.status = status;

  const io::GeooutResult written = io::GEOOUT(nullptr, job.output, job.nx, job.ny, grid, job.x0, job.y0,
                                              job.dx, job.dy, job.ztrans, job.roword, kNull);
  result.written = true;
  result.zmin = written.zmin;
  result.zmax = written.zmax;
  if (!written.written) result.status = -998;
  return result;
}

}  // namespace devarev::triangulation
