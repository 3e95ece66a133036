// Euler deconvolution: the table of solutions as columns of float64 arrays.
#include "convert.h"

namespace devarev_python {

namespace {

// Builds a dict of four columns from one vector, so entry k of x, y, z and fit belongs to solution
// k; with no solutions the four keys are still present. It creates Python objects, so the caller
// must hold the GIL.
py::dict table(const std::vector<devarev::EulerSolution>& s) {
  py::dict out;
  out["x"] = column(s, [](const auto& r) { return r.x; });
  out["y"] = column(s, [](const auto& r) { return r.y; });
  out["z"] = column(s, [](const auto& r) { return r.z; });
  out["fit"] = column(s, [](const auto& r) { return r.fit; });
  return out;
}

// Shared by both bindings below. Most arguments are plain numbers passed by position, so two
// swapped in a call would still compile: keep this order in step with both callers. The numbers
// are copied without a check here.
devarev::EulerOptions euler_options(double structural_index, std::int32_t window, std::int32_t step, double threshold,
                                    double sensor_height, double background, double z_min, double z_max,
                                    const std::string& derivatives) {
  devarev::EulerOptions o;
  // An unknown name throws before any number is copied, and pybind11 turns std::invalid_argument
  // into a Python ValueError.
  if (derivatives == "wavenumber") o.derivatives = devarev::EulerDerivatives::wavenumber;
  else if (derivatives == "window_operators") o.derivatives = devarev::EulerDerivatives::window_operators;
  else throw std::invalid_argument("derivatives must be 'wavenumber' or 'window_operators', not '" + derivatives + "'");
  o.structural_index = structural_index;
  o.window = window;
  o.step = step;
  o.threshold = threshold;
  o.sensor_height = sensor_height;
  o.background = background;
  o.z_min = z_min;
  o.z_max = z_max;
  return o;
}

}  // namespace

void bind_euler(py::module_& m) {
  m.def("euler_deconvolution",
        [](devarev::Context& context, const devarev::Grid& field, double structural_index, std::int32_t window,
           std::int32_t step, double threshold, double sensor_height, double background, double z_min, double z_max,
           const std::string& derivatives) {
          const devarev::EulerOptions o = euler_options(structural_index, window, step, threshold, sensor_height,
                                                        background, z_min, z_max, derivatives);
          std::vector<devarev::EulerSolution> s;
          {
            // The destructor takes the GIL back at the closing brace, also when the call throws,
            // so pybind11 translates the exception with the lock held. Nothing in this block may
            // touch a Python object, which is why s is declared outside it and made into a dict
            // after it.
            py::gil_scoped_release unlocked;
            s = devarev::euler_deconvolution(context, field, o);
          }
          return table(s);
        },
        py::arg("context"), py::arg("field"), py::arg("structural_index") = 1.0, py::arg("window") = 11,
        py::arg("step") = 1, py::arg("threshold") = 10.0, py::arg("sensor_height") = 0.0, py::arg("background") = 0.0,
        py::arg("z_min") = 0.0, py::arg("z_max") = 0.0, py::arg("derivatives") = "wavenumber");

  m.def("euler_deconvolution_layers",
        [](devarev::Context& context, const devarev::Grid& tx, const devarev::Grid& ty, const devarev::Grid& tz,
           const devarev::Grid& field, const devarev::Grid& height, double structural_index, std::int32_t window,
           std::int32_t step, double threshold, double sensor_height, double background, double z_min, double z_max) {
          // This binding has no derivatives argument, so it passes a fixed name that euler_options
          // accepts.
          const devarev::EulerOptions o =
              euler_options(structural_index, window, step, threshold, sensor_height, background, z_min, z_max,
                            "wavenumber");
          // Filled by position with borrowed pointers. The grids belong to the Python arguments,
          // which stay alive for the whole call, and layers does not outlive it.
          const devarev::EulerLayers layers{&tx, &ty, &tz, &field, &height};
          std::vector<devarev::EulerSolution> s;
          {
            py::gil_scoped_release unlocked;
            s = devarev::euler_deconvolution(context, layers, o);
          }
          return table(s);
        },
        py::arg("context"), py::arg("tx"), py::arg("ty"), py::arg("tz"), py::arg("field"), py::arg("height"),
        py::arg("structural_index") = 1.0, py::arg("window") = 11, py::arg("step") = 1, py::arg("threshold") = 10.0,
        py::arg("sensor_height") = 0.0, py::arg("background") = 0.0, py::arg("z_min") = 0.0, py::arg("z_max") = 0.0);
}

}  // namespace devarev_python
