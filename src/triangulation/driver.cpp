// TRIANGULATE: grids one channel of a point file by linear interpolation on the Delaunay triangulation
// of the points inside the grid rectangle; nodes outside the points' hull are left null.
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "io/io.h"
#include "parallel/parallel.h"
#include "triangulation/sort.h"
#include "triangulation/mesh_internal.h"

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
std::int64_t TRDATA(io::PointSource& reader, const TriangulateJob& job, const Window& window, Points* store,
                    std::int64_t limit) {
  reader.rewind();
  std::int64_t count = 0;
  const auto channel = static_cast<std::size_t>(job.zch) + 1;
  const std::size_t width = reader.record_width();
  std::vector<float> block;
  // Blocks of about 1 M floats (one record at least, however many channels it has). A short block ends
  // the pass (end of file, or a read that failed part way, as for a single record).
  const std::size_t block_records = std::max<std::size_t>(1, (std::size_t{1} << 20) / width);
  for (std::size_t records = block_records; records == block_records;) {
    records = reader.next_records(block, block_records);
    for (std::size_t r = 0; r < records; ++r) {
      const float* record = block.data() + r * width;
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
        if (count >= limit) return count;
      }
    }
  }
  return count;
}

// Node numbers (1-based) in the order of a Z curve over the nodes' extent, 16 bits per axis.
std::vector<std::int32_t> spatial_order(std::int32_t n, const float* x, const float* y) {
  const auto count = static_cast<std::size_t>(n);
  const auto [xmin, xmax] = std::minmax_element(x, x + count);
  const auto [ymin, ymax] = std::minmax_element(y, y + count);
  const double sx = 65535.0 / std::max(static_cast<double>(*xmax) - *xmin, 1e-300);
  const double sy = 65535.0 / std::max(static_cast<double>(*ymax) - *ymin, 1e-300);
  const auto spread = [](std::uint32_t v) {  // bits of v to the even bit positions
    std::uint64_t r = v & 0xFFFFu;
    r = (r | (r << 8)) & 0x00FF00FFu;
    r = (r | (r << 4)) & 0x0F0F0F0Fu;
    r = (r | (r << 2)) & 0x33333333u;
    r = (r | (r << 1)) & 0x55555555u;
    return r;
  };
  std::vector<std::pair<std::uint64_t, std::int32_t>> keyed(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto cx = static_cast<std::uint32_t>((static_cast<double>(x[i]) - *xmin) * sx);
    const auto cy = static_cast<std::uint32_t>((static_cast<double>(y[i]) - *ymin) * sy);
    keyed[i] = {spread(cx) | (spread(cy) << 1), static_cast<std::int32_t>(i) + 1};
  }
  std::sort(keyed.begin(), keyed.end());
  std::vector<std::int32_t> order(count);
  for (std::size_t i = 0; i < count; ++i) order[i] = keyed[i].second;
  return order;
}

// An order of nodes 1..m before the construction's pre-pass (coordinates ux, uy) carried over to the
// n nodes left after it, which kept the others in their order and dropped near-coincident ones: each
// node left is matched to the first unmatched one before with its coordinates. Empty when the nodes
// left are not such a subsequence (the pre-pass also moved a node).
std::vector<std::int32_t> surviving_order(const std::vector<std::int32_t>& order, const std::vector<float>& ux,
                                          const std::vector<float>& uy, std::int32_t n, const float* x,
                                          const float* y) {
  const std::size_t m = ux.size();
  if (static_cast<std::size_t>(n) == m) return order;
  std::vector<std::int32_t> label(m, 0);
  std::size_t j = 0;
  for (std::size_t i = 0; i < m && j < static_cast<std::size_t>(n); ++i) {
    if (ux[i] == x[j] && uy[i] == y[j]) label[i] = static_cast<std::int32_t>(++j);
  }
  if (j != static_cast<std::size_t>(n)) return {};
  std::vector<std::int32_t> kept;
  kept.reserve(j);
  for (const std::int32_t k : order) {
    if (label[static_cast<std::size_t>(k) - 1] != 0) kept.push_back(label[static_cast<std::size_t>(k) - 1]);
  }
  return kept;
}

// Runs first() and second() at once when threads allow (second on a thread of a pool of two of its
// own, so that parallel steps inside first() can still lease the job's kept pool), else one after
// the other.
template <typename First, typename Second>
void side_by_side(std::int32_t threads, First&& first, Second&& second) {
  if (threads <= 1) {
    first();
    second();
    return;
  }
  parallel::Pool pool(2);
  pool.for_each_index(2, [&](std::int64_t item) {
    if (item == 0) {
      first();
    } else {
      second();
    }
  });
}

// Grids up to this many nodes are allocated while the mesh is built; a larger one only once the mesh
// stands, so that a job without a mesh never holds it.
constexpr std::uint64_t kEarlyGridNodes = std::uint64_t{1} << 26;

void write_log(const TriangulateJob& job) {
  io::LogFile log = io::LogFile::create(io::in_folder(job.folder, "trngl.log"));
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

TriangulateResult TRIANGULATE(const TriangulateJob& job, TriangulationState& state) {
  TriangulateResult result;
  write_log(job);
  if (!job.input && !job.points) {
    result.status = kTriangulateBadInputName;
    return result;
  }
  // Sizes the stored values cannot describe: no grid, or a channel outside the record.
  if (job.nx < 1 || job.ny < 1 || job.nch < 1 || job.nch > kMaxChannels || job.zch < 1 || job.zch > job.nch) {
    result.status = -996;
    return result;
  }
  // The grid is held in memory: one beyond the gridding jobs' 64 GiB capacity cannot be allocated.
  if (static_cast<std::uint64_t>(job.nx) * static_cast<std::uint64_t>(job.ny) > kMaxGridNodes) {
    result.status = -997;
    return result;
  }
  // A spacing that is not positive (or NaN) leaves no rectangle to grid, and a corner that is not
  // finite no node: bad arguments, not a lack of points.
  if (!(job.dx > 0.0f) || !(job.dy > 0.0f) || !std::isfinite(job.dx) || !std::isfinite(job.dy) ||
      !std::isfinite(job.x0) || !std::isfinite(job.y0)) {
    result.status = -996;
    return result;
  }
  const Window window{job.x0, job.x0 + static_cast<float>(job.nx - 1) * job.dx, job.y0,
                      job.y0 + static_cast<float>(job.ny - 1) * job.dy};
  if (!std::isfinite(window.xmax) || !std::isfinite(window.ymax)) {
    result.status = -996;
    return result;
  }

  io::PointSource reader(job.points, job.input.value_or(std::string()), job.nch);
  // The mesh numbers its entries with int32: 6N of them must fit. A source whose length bounds its
  // records within that is read once; any other is counted first.
  constexpr std::int64_t kMaxPoints = std::numeric_limits<std::int32_t>::max() / 6;
  const std::int64_t bound = reader.record_bound();
  const bool one_pass = bound > 0 && bound <= kMaxPoints;
  const std::int64_t counted = one_pass ? bound : TRDATA(reader, job, window, nullptr, 0);
  if ((!one_pass && counted < 3) || counted > kMaxPoints) {
    result.status = kTriangulateNoMesh;
    return result;
  }
  Points points;
  // Room for the records counted, or for those of the file up to 2^22 (a window may take few of a large
  // file's points; beyond that the arrays grow as they fill).
  const auto room = static_cast<std::size_t>(one_pass ? std::min<std::int64_t>(counted, std::int64_t{1} << 22) : counted);
  points.x.reserve(room);
  points.y.reserve(room);
  points.z.reserve(room);
  TRDATA(reader, job, window, &points, counted);
  auto n = static_cast<std::int32_t>(points.z.size());
  if (n < 3) {
    result.status = kTriangulateNoMesh;
    return result;
  }

  // Points in increasing order of value; meanwhile the construction's storage is set up. ADJ and LINK
  // need at most 6N-12 entries (6 for N = 3); the mesh is built in interleaved storage.
  const auto count = static_cast<std::size_t>(n);
  PackedMesh built;
  side_by_side(job.threads, [&] {
    std::vector<std::int32_t> order(count);
    REORDR(3, points.z, points.x, points.y, order, job.threads);
  }, [&] {
    built.pairs.assign(12 * count, 0);
    built.last.assign(count, 0);
  });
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

  // While the mesh is built: the order of the grid loop's renumbering (below) for a copy of the nodes
  // as they are now, and the grid's memory.
  // NX·NY counted in 64 bits: on a 32-bit build the product may not fit in size_t.
  const std::uint64_t grid_nodes = static_cast<std::uint64_t>(job.nx) * static_cast<std::uint64_t>(job.ny);
  const bool grid_fits = grid_nodes <= std::vector<float>().max_size();
  const bool grid_early = grid_fits && grid_nodes <= kEarlyGridNodes;
  std::vector<float> grid;
  std::vector<std::int32_t> order;
  Adjacency construction = built.view();
  MeshOptions mesh_options;
  mesh_options.threads = job.threads;
  std::int32_t mesh_status = kMeshOk;
  std::vector<float> unpruned_x, unpruned_y;
  if (job.threads > 1) {
    unpruned_x.assign(x, x + count);
    unpruned_y.assign(y, y + count);
  }
  side_by_side(job.threads, [&] { mesh_status = TRMESH(n, x, y, z, construction, state, mesh_options); }, [&] {
    if (job.threads <= 1) return;
    order = spatial_order(static_cast<std::int32_t>(count), unpruned_x.data(), unpruned_y.data());
    if (grid_early) grid.assign(static_cast<std::size_t>(grid_nodes), 0.0f);
  });
  if (mesh_status != kMeshOk) {
    result.status = kTriangulateNoMesh;
    return result;
  }
  // For the many searches of the grid loop the nodes are renumbered along a space-filling curve, each
  // ring stored in one place and the coordinates interleaved, so that a walk between neighbouring
  // triangles reads nearby memory. The searches see the same structure and take the same steps, in
  // any numbering.
  if (!order.empty()) order = surviving_order(order, unpruned_x, unpruned_y, n, x, y);
  if (order.empty()) order = spatial_order(n, x, y);
  PackedMesh mesh_store = repack_rings(n, construction, order, job.threads);
  built = PackedMesh();
  const Adjacency mesh = mesh_store.view();
  const auto kept = static_cast<std::size_t>(n);  // near-coincident points are gone
  std::vector<float> xy(2 * kept), zs(kept);
  for (std::size_t i = 0; i < kept; ++i) {
    const auto k = static_cast<std::size_t>(order[i]) - 1;
    xy[2 * i] = x[k], xy[2 * i + 1] = y[k], zs[i] = z[k];
  }
  const Nodes nodes{xy.data(), xy.data() + 1, 2};

  // Row-order evaluation, the start node carried from node to node.
  if (!grid_fits) {
    result.status = -997;
    return result;
  }
  if (grid.size() != grid_nodes) grid.assign(static_cast<std::size_t>(grid_nodes), 0.0f);
  const GridNodes layout{job.x0, job.y0, job.dx, job.dy, job.nx, job.ny};
  // Start at node 1.
  const std::int32_t status = interpolate_grid(n, nodes, zs.data(), mesh, mesh.random_label[0], state, layout, kNull,
                                               grid.data(), job.threads, job.progress);
  result.status = status;

  const io::GeooutResult written =
      job.result ? io::GEOOUT(nullptr, *job.result, job.nx, job.ny, grid, job.x0, job.y0, job.dx, job.dy, job.ztrans,
                              job.roword, kNull, job.threads)
                 : io::GEOOUT(nullptr, job.output, job.nx, job.ny, grid, job.x0, job.y0, job.dx, job.dy, job.ztrans,
                              job.roword, kNull, job.threads);
  result.written = true;
  result.zmin = written.zmin;
  result.zmax = written.zmax;
  if (!written.written) result.status = -998;
  return result;
}

}  // namespace devarev::triangulation
