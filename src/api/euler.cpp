// Euler deconvolution of the public API: from a field grid through the transform job's Euler road
// (index 107), or from five layers through the layered solver. Positions come back in map units,
// the grid origin added in double precision to what the float32 solvers give relative to it.
#include "devarev/euler.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "api/frame.h"
#include "euler/euler.h"
#include "io/io.h"

namespace devarev {

namespace {

void refuse_if(bool bad, const std::string& sentence) {
  if (bad) api::refuse(Job::euler, sentence);
}

void check_options(const EulerOptions& o) {
  refuse_if(!(std::isfinite(o.structural_index) && o.structural_index >= 0 && o.structural_index <= 5),
            "the structural index must be from 0 to 5");
  refuse_if(o.window < 3 || o.window > 21 || o.window % 2 == 0, "the Euler window must be odd, from 3 to 21");
  refuse_if(o.step < 1 || o.step > 20, "the Euler step must be from 1 to 20 nodes");
  refuse_if(!(std::isfinite(o.threshold) && o.threshold >= 1 && o.threshold <= 200),
            "the Euler threshold must be from 1 to 200 percent");
  refuse_if(!std::isfinite(o.sensor_height), "the sensor height must be finite");
  refuse_if(!std::isfinite(o.background), "the background must be finite");
  refuse_if(!std::isfinite(o.z_min) || !std::isfinite(o.z_max), "the level limits must be finite");
}

euler::EulerSettings settings_of(const EulerOptions& o) {
  euler::EulerSettings s;
  s.structural_index = static_cast<float>(o.structural_index);
  s.z_high = static_cast<float>(o.z_max);
  s.z_low = static_cast<float>(o.z_min);
  s.background = static_cast<float>(o.background);
  s.threshold = static_cast<float>(o.threshold);
  s.sensor_height = static_cast<float>(o.sensor_height);
  s.step = o.step;
  return s;
}

std::string euler_failure(std::int32_t status) {
  switch (status) {
    case euler::kBadStepOrWindow: return "the Euler step or window is outside its range";
    case euler::kBadThreshold: return "the Euler threshold must be from 1 to 200 percent";
    case euler::kBadStructuralIndex: return "the structural index must be from 0 to 5";
    case euler::kGridTooSmall: return "the grid is too small for the Euler window; give a smaller window";
    case euler::kTableNotWritten: return "the Euler solution table could not be written in the scratch folder";
    default: return "the Euler deconvolution failed (status " + std::to_string(status) + ")";
  }
}

// The solutions of a table the solvers write (five heading lines, then X, Y, Z, FIT in fixed fields
// of 9, 10, 14 and 14 characters), moved by the grid origin.
std::vector<EulerSolution> read_table(const std::string& path, double x0, double y0) {
  std::vector<EulerSolution> out;
  io::File f = io::File::open_read(path);
  if (!f.ok()) throw Error(Job::euler, -998, "the Euler solution table cannot be read back");
  std::string text(static_cast<std::size_t>(std::max<std::int64_t>(0, f.size())), '\0');
  text.resize(f.read_at(0, text.data(), text.size()));
  std::size_t start = 0;
  int line = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string s = text.substr(start, end - start);
    start = end + 1;
    if (++line <= 5) continue;
    double v[4];
    const int spans[4][2] = {{0, 9}, {9, 10}, {19, 14}, {33, 14}};
    bool ok = true;
    for (int k = 0; k < 4 && ok; ++k) {
      if (static_cast<int>(s.size()) < spans[k][0]) {
        ok = false;
        break;
      }
      const std::string field = s.substr(static_cast<std::size_t>(spans[k][0]), static_cast<std::size_t>(spans[k][1]));
      char* e = nullptr;
      v[k] = std::strtod(field.c_str(), &e);
      while (e && (*e == ' ' || *e == '\r')) ++e;
      ok = e != field.c_str() && e && !*e && std::isfinite(v[k]);
    }
    if (ok) out.push_back({v[0] + x0, v[1] + y0, v[2], v[3]});
  }
  return out;
}

}  // namespace

namespace {

// The layered solver on five grids of one geometry with their rows from the south: nulls as kNull,
// the solver's origin at (0, 0) and the map origin added in double precision; the table is written
// into the context's folder and read back.
std::vector<EulerSolution> solve_layers(Context::State& state, const Grid* const (&grids)[5], const EulerOptions& options,
                                        const ProgressSink& progress) {
  const Grid& g = *grids[0];
  std::vector<float> values;
  values.reserve(5 * static_cast<std::size_t>(g.nodes()));
  for (const Grid* layer : grids)
    for (float v : layer->values) values.push_back(std::isfinite(v) && v > kNullThreshold ? v : kNull);
  const euler::LayeredGrid lg{0.0f, 0.0f, static_cast<float>(g.dx), static_cast<float>(g.dy), g.nx, g.ny};
  euler::EulerSettings s = settings_of(options);
  s.progress = progress;
  const std::string table = io::in_folder(state.scratch_folder(), "~euler.tmp");
  io::RemoveOnExit remove(table);
  const euler::EulerResult r = euler::EULER_DECON(table, (options.window - 1) / 2, lg, values, s);
  if (r.status < 0) throw Error(Job::euler, r.status, euler_failure(r.status));
  std::vector<EulerSolution> solutions = read_table(table, g.x0, g.y0);
  progress(1.0);
  return solutions;
}

}  // namespace

std::vector<EulerSolution> euler_deconvolution(Context& context, const Grid& field, const EulerOptions& options) {
  check_options(options);
  refuse_if(options.derivatives != EulerDerivatives::wavenumber && options.derivatives != EulerDerivatives::window_operators,
            "unknown way of forming the derivatives");
  api::check_grid(field, Job::euler, "field", true);
  Context::State& state = context.state();
  std::lock_guard<std::mutex> lock(state.busy);
  const Grid map = api::south_up(field);
  const ProgressSink progress = state.progress_sink();
  if (options.derivatives == EulerDerivatives::wavenumber) {
    ProgressSpan first{progress, 0.0, 0.5}, second{progress, 0.5, 1.0};
    const api::FirstDerivatives d = api::first_derivatives(state, map, api::Road::wavenumber, 9, first.sink());
    Grid height = map;
    std::fill(height.values.begin(), height.values.end(), 0.0f);
    const Grid* grids[5] = {&d.tx, &d.ty, &d.tz, &map, &height};
    return solve_layers(state, grids, options, second.sink());
  }
  // The Euler road of the transform job on the grid as it is (x east, y north), origin at (0, 0).
  api::TransformCall call;
  call.index = 107;
  call.window = options.window;
  call.road = api::Road::space;
  call.par[0] = static_cast<float>(options.z_min);
  call.par[1] = static_cast<float>(options.z_max);
  call.par[2] = static_cast<float>(options.background);
  call.par[4] = static_cast<float>(options.threshold);
  call.par[5] = static_cast<float>(options.step);
  call.par[6] = static_cast<float>(options.sensor_height);
  call.par[7] = static_cast<float>(options.structural_index);
  std::vector<EulerSolution> solutions;
  call.euler_rows = [&](const transform::EulerRow& row) {
    solutions.push_back({row.x + map.x0, row.y + map.y0, row.z, row.fit});
  };
  try {
    api::run_transform(state, map, call, progress);
  } catch (const Error& e) {
    // The road's own statuses are the Euler solver's.
    if (e.status() <= -1003 && e.status() >= -1006) throw Error(Job::euler, e.status(), euler_failure(e.status()));
    throw;
  }
  progress(1.0);
  return solutions;
}

std::vector<EulerSolution> euler_deconvolution(Context& context, const EulerLayers& layers, const EulerOptions& options) {
  check_options(options);
  const Grid* given[5] = {layers.tx, layers.ty, layers.tz, layers.field, layers.height};
  const char* names[5] = {"tx", "ty", "tz", "field", "height"};
  for (int k = 0; k < 5; ++k) {
    refuse_if(given[k] == nullptr, std::string("the Euler layer ") + names[k] + " is missing");
    api::check_grid(*given[k], Job::euler, names[k], false);
    refuse_if(!given[k]->same_nodes(*given[0]),
              std::string("the Euler layer ") + names[k] + " has another geometry than tx");
  }
  Context::State& state = context.state();
  std::lock_guard<std::mutex> lock(state.busy);
  Grid south[5];
  for (int k = 0; k < 5; ++k) south[k] = api::south_up(*given[k]);
  const Grid* grids[5] = {&south[0], &south[1], &south[2], &south[3], &south[4]};
  return solve_layers(state, grids, options, state.progress_sink());
}

}  // namespace devarev
