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

// Finds Euler solutions along two roads that share option checks, error sentences and float32
// settings. Either five layers (three derivatives, field and height) go to the layered solver, or
// a field grid goes through the transform job, which forms the derivatives with window operators.
// Both roads collect solutions through a callback that adds the map origin as each one arrives.
// Arguments are checked before the context is taken, and the job scope then lasts until the
// function returns. A separate function formats finished solutions as text.
void refuse_if(bool bad, const std::string& sentence) {
  if (bad) api::refuse(Job::euler, sentence);
}

// The range tests on floating-point values are written as a negated "is finite and inside", so NaN
// and infinity are refused along with values out of range. z_min and z_max need only be finite;
// their order is not checked.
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

// Narrows the options to the solver's float32 fields. The window is not among them, because
// callers pass it separately as a half-width, and solve_layers sets the progress sink, the
// callback and the table switch itself.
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

// Gives the sentence for a solver status; a status without its own sentence keeps its number in
// the text so that it can be traced.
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

}  // namespace

namespace {

// The layered solver on five grids of one geometry with their rows from the south: nulls as kNull,
// the solver's origin at (0, 0) and the map origin added in double precision to each solution as the
// solver finds it (no table file is written).
std::vector<EulerSolution> solve_layers(const Grid* const (&grids)[5], const EulerOptions& options,
                                        const ProgressSink& progress) {
  // The first layer supplies geometry and origin for all five, so callers must pass layers of
  // identical size, spacing and origin.
  const Grid& g = *grids[0];
  std::vector<float> values;
  // The solver takes one flat array with the layers end to end, in the order tx, ty, tz, field,
  // height. NaN, infinities and values not above kNullThreshold all become kNull.
  values.reserve(5 * static_cast<std::size_t>(g.nodes()));
  for (const Grid* layer : grids)
    for (float v : layer->values) values.push_back(std::isfinite(v) && v > kNullThreshold ? v : kNull);
  // Near 5,000,000 a float32 can only step by 0.5, so the solver works from a zero origin and the
  // real one is added in double precision.
  const euler::LayeredGrid lg{0.0f, 0.0f, static_cast<float>(g.dx), static_cast<float>(g.dy), g.nx, g.ny};
  euler::EulerSettings s = settings_of(options);
  s.progress = progress;
  std::vector<EulerSolution> solutions;
  s.solutions = [&](const euler::EulerSolution& e) { solutions.push_back({e.x + g.x0, e.y + g.y0, e.z, e.fit}); };
  s.write_table = false;  // the solutions come through the callback only
  // The solver wants a half-width: a window of 9 nodes is passed as 4. The path can be empty
  // because no table is written.
  const euler::EulerResult r = euler::EULER_DECON("", (options.window - 1) / 2, lg, values, s);
  // Solutions collected before a failure are discarded with the exception.
  if (r.status < 0) throw Error(Job::euler, r.status, euler_failure(r.status));
  progress(1.0);
  return solutions;
}

}  // namespace

// Checks the options and the field, turns the rows to run from the south, then takes the road
// chosen by options.derivatives.
std::vector<EulerSolution> euler_deconvolution(Context& context, const Grid& field, const EulerOptions& options) {
  check_options(options);
  refuse_if(options.derivatives != EulerDerivatives::wavenumber && options.derivatives != EulerDerivatives::window_operators,
            "unknown way of forming the derivatives");
  api::check_grid(field, Job::euler, "field", true);
  Context::State& state = context.state();
  const api::JobScope scope(Job::euler, state);
  const Grid map = api::south_up(field);
  const ProgressSink progress = state.progress_sink();
  if (options.derivatives == EulerDerivatives::wavenumber) {
    // Each stage reports its own 0 to 1, mapped here onto one half of the overall progress.
    ProgressSpan first{progress, 0.0, 0.5}, second{progress, 0.5, 1.0};
    // The 9 is the window given to the derivative step; options.window serves only the solver on
    // this road.
    const api::FirstDerivatives d = api::first_derivatives(state, map, api::Road::wavenumber, 9, first.sink());
    Grid height = map;
    // Copying the map supplies the geometry, and the fill then makes a flat height layer of zeros,
    // replacing nulls as well.
    std::fill(height.values.begin(), height.values.end(), 0.0f);
    const Grid* grids[5] = {&d.tx, &d.ty, &d.tz, &map, &height};
    return solve_layers(grids, options, second.sink());
  }
  // The Euler road of the transform job on the grid as it is (x east, y north), origin at (0, 0).
  api::TransformCall call;
  call.index = 107;
  // The transform job takes the full window here, not the half-width that EULER_DECON expects.
  call.window = options.window;
  call.road = api::Road::space;
  // The slots are fixed by position and counted from zero, and par[3] is left at its default.
  call.par[0] = static_cast<float>(options.z_min);
  call.par[1] = static_cast<float>(options.z_max);
  call.par[2] = static_cast<float>(options.background);
  call.par[4] = static_cast<float>(options.threshold);
  call.par[5] = static_cast<float>(options.step);
  call.par[6] = static_cast<float>(options.sensor_height);
  call.par[7] = static_cast<float>(options.structural_index);
  std::vector<EulerSolution> solutions;
  // The callback holds references to solutions and map, so both must outlive run_transform.
  call.euler_rows = [&](const transform::EulerRow& row) {
    solutions.push_back({row.x + map.x0, row.y + map.y0, row.z, row.fit});
  };
  try {
    api::run_transform(state, map, call, progress);
  } catch (const Error& e) {
    // The road's own statuses are the Euler solver's.
    if (e.status() <= -1003 && e.status() >= -1006) throw Error(Job::euler, e.status(), euler_failure(e.status()));
    // Any other error goes on unchanged, with its own job and status.
    throw;
  }
  progress(1.0);
  return solutions;
}

// Takes ready-made derivative layers, so options.derivatives plays no part here.
std::vector<EulerSolution> euler_deconvolution(Context& context, const EulerLayers& layers, const EulerOptions& options) {
  check_options(options);
  const Grid* given[5] = {layers.tx, layers.ty, layers.tz, layers.field, layers.height};
  const char* names[5] = {"tx", "ty", "tz", "field", "height"};
  // The null test has to come before the layer is dereferenced. Since tx is handled first,
  // given[0] is already known to be present when later layers are compared with it.
  for (int k = 0; k < 5; ++k) {
    refuse_if(given[k] == nullptr, std::string("the Euler layer ") + names[k] + " is missing");
    api::check_grid(*given[k], Job::euler, names[k], false);
    refuse_if(!given[k]->same_nodes(*given[0]),
              std::string("the Euler layer ") + names[k] + " has another geometry than tx");
  }
  Context::State& state = context.state();
  const api::JobScope scope(Job::euler, state);
  // These copies own the data that the pointer array below refers to, so they must live until
  // solve_layers returns.
  Grid south[5];
  for (int k = 0; k < 5; ++k) south[k] = api::south_up(*given[k]);
  const Grid* grids[5] = {&south[0], &south[1], &south[2], &south[3], &south[4]};
  return solve_layers(grids, options, state.progress_sink());
}

// Builds the table text in memory, one heading and one line per solution in the given order. The
// options should be those of the run, since the heading is made from them. Values are narrowed to
// float32, so positions carry about seven significant digits.
std::string euler_table(const std::vector<EulerSolution>& solutions, const EulerOptions& options) {
  check_options(options);
  std::string text = euler::table_heading(true, (options.window - 1) / 2, settings_of(options));
  for (const EulerSolution& s : solutions)
    text += euler::table_line(static_cast<float>(s.x), static_cast<float>(s.y), static_cast<float>(s.z),
                              static_cast<float>(s.fit));
  return text;
}

}  // namespace devarev
