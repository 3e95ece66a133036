// Hole filling by minimum curvature: the valid nodes go to the engine's converged minimum-curvature
// gridding as points on the grid's own nodes; the command keeps the valid values, reads the null
// nodes from the engine's grid and applies the --holes rule.
#include "fill.h"

#include <algorithm>
#include <string>
#include <vector>

#include "common.h"
#include "io/io.h"
#include "minc/minc.h"

namespace devarev::cli {
namespace {

// Relative tolerance of the solve: the largest change of a sweep on the grid itself, as a fraction
// of the RMS of the valid nodes about their least-squares plane (the engine's default, as for
// `grid minc`). Tighter tolerances gain little in single precision and cost sweeps: at 1e-5 the
// coarse grids of a 240 x 180 grid with a wide hole already reach their sweep cap.
constexpr double kFillTolerance = 1.0e-4;

// Writes the valid nodes as binary points (x, y, z float32, positions in map units relative to the
// first node, as the gridding commands do); returns their number.
std::int64_t write_valid_nodes(const GridData& g, const std::string& path) {
  io::File file = io::File::create(path);
  if (!file.ok()) throw JobError(path + ": cannot create the point file", -998);
  std::vector<float> row;
  row.reserve(3 * static_cast<std::size_t>(g.nx));
  std::int64_t count = 0;
  for (int j = 1; j <= g.ny; ++j) {
    row.clear();
    for (int i = 1; i <= g.nx; ++i) {
      const float v = g.at(i, j);
      if (!(v > kNullThreshold)) continue;
      row.push_back(static_cast<float>((i - 1) * g.dx));
      row.push_back(static_cast<float>((j - 1) * g.dy));
      row.push_back(v);
    }
    if (!row.empty() && !file.write(row.data(), row.size() * sizeof(float)))
      throw JobError(path + ": cannot write the point file", -998);
    count += static_cast<std::int64_t>(row.size() / 3);
  }
  return count;
}

}  // namespace

FillReport fill_by_minimum_curvature(GridData& g, bool inside_only) {
  FillReport report;
  const std::size_t n = static_cast<std::size_t>(g.nx) * g.ny;
  const auto valid = static_cast<std::size_t>(
      std::count_if(g.values.begin(), g.values.end(), [](float v) { return v > kNullThreshold; }));
  if (valid == 0) throw JobError("the grid holds no value to fill from");
  if (valid == n) return report;

  GridData surface;
  {
    JobDirectory dir;
    write_valid_nodes(g, "points.pnt");
    minc::MincRequest r;
    r.output_name = "fill.grd";
    r.input_name = "points.pnt";
    r.x0 = 0.0f;
    r.y0 = 0.0f;
    r.dx = static_cast<float>(g.dx);
    r.dy = static_cast<float>(g.dy);
    r.nx = g.nx;
    r.ny = g.ny;
    r.radius = 0.0f;
    r.nch = 1;
    r.zch = 1;
    r.znull = kNull;
    r.ztrans = 0;
    r.roword = 1;
    r.angle = 0.0f;
    r.progress = Progress::global().sink();
    minc::ConvergedOptions options;
    options.tolerance = kFillTolerance;

    minc::ConvergedReport solve;
    const minc::MincResult result = minc::minc_converged(r, options, &solve);
    if (result.status < 0)
      throw JobError(result.status == -997 ? "not enough memory for the minimum-curvature fill"
                                           : "the minimum-curvature fill failed",
                     result.status);
    surface = read_any_grid("fill.grd");
    if (surface.nx != g.nx || surface.ny != g.ny) throw JobError("the minimum-curvature fill gave a grid of another size");
    report.levels = static_cast<int>(solve.levels.size());
    for (const auto& level : solve.levels) report.sweeps += level.sweeps;
    report.converged = solve.levels.empty() || !solve.levels.back().capped;
  }

  // The data outline: first..last valid node of each row and each column.
  const int nx = g.nx, ny = g.ny;
  std::vector<int> row_first(ny + 1, nx + 1), row_last(ny + 1, 0), col_first(nx + 1, ny + 1), col_last(nx + 1, 0);
  if (inside_only)
    for (int j = 1; j <= ny; ++j)
      for (int i = 1; i <= nx; ++i)
        if (g.at(i, j) > kNullThreshold) {
          row_first[j] = std::min(row_first[j], i);
          row_last[j] = std::max(row_last[j], i);
          col_first[i] = std::min(col_first[i], j);
          col_last[i] = std::max(col_last[i], j);
        }
  for (int j = 1; j <= ny; ++j)
    for (int i = 1; i <= nx; ++i) {
      float& v = g.at(i, j);
      if (v > kNullThreshold) continue;  // a valid node keeps its value exactly
      if (inside_only && !(row_first[j] <= i && i <= row_last[j] && col_first[i] <= j && j <= col_last[i])) {
        v = kNull;
        continue;
      }
      v = surface.at(i, j);
      ++report.filled;
    }
  return report;
}

}  // namespace devarev::cli
