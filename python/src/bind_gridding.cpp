// Gridding jobs: the caller's float64 point arrays are viewed, not copied, while the job runs.
#include <string>

#include "convert.h"

namespace devarev_python {

namespace {

// Exposes three gridding jobs to Python: minimum_curvature, triangulate and smoothing_spline. Each
// binding views the point arrays through points_of, packs the flat arguments into a GridGeometry
// and an options struct, then releases the GIL around the engine call and returns the resulting
// Grid. A bad transform name or array shape throws std::invalid_argument, which pybind11 turns
// into ValueError, while the GIL is still held. bind_gridding also creates the warning class that
// minimum_curvature issues when the engine reports that it stopped early.
devarev::ValueTransform value_transform(const std::string& name) {
  if (name == "none") return devarev::ValueTransform::none;
  if (name == "log") return devarev::ValueTransform::log;
  if (name == "signed_log") return devarev::ValueTransform::signed_log;
  // The names match exactly, case included, so 'Log' ends here just as an empty string does.
  throw std::invalid_argument("transform must be 'none', 'log' or 'signed_log', not '" + name + "'");
}

// Taking crs by value lets it be moved into the geometry while the Python caller's argument stays
// untouched.
devarev::GridGeometry geometry_of(std::int32_t nx, std::int32_t ny, double x0, double y0, double dx, double dy,
                                  std::string crs) {
  devarev::GridGeometry g;
  g.nx = nx;
  g.ny = ny;
  g.x0 = x0;
  g.y0 = y0;
  g.dx = dx;
  g.dy = dy;
  g.crs = std::move(crs);
  return g;
}

// Holds the reference that PyErr_NewExceptionWithDoc returns for as long as the process runs; it
// is null until bind_gridding has run.
PyObject* convergence_type = nullptr;  // devarev.ConvergenceWarning(UserWarning)

}  // namespace

void bind_gridding(py::module_& m) {
  convergence_type = PyErr_NewExceptionWithDoc(
      "devarev.ConvergenceWarning",
      "A converged minimum-curvature grid stopped at its sweep cap before its tolerance.", PyExc_UserWarning, nullptr);
  // py::handle only borrows the pointer, and setting the attribute adds the module's own
  // reference, so the static pointer stays valid even if Python code deletes the attribute.
  m.attr("ConvergenceWarning") = py::handle(convergence_type);

  m.def("minimum_curvature",
        [](devarev::Context& context, const DoubleArray& x, const DoubleArray& y, const DoubleArray& z, std::int32_t nx,
           std::int32_t ny, double x0, double y0, double dx, double dy, const std::string& crs, double radius,
           double angle, bool converged, double tolerance, std::int32_t max_iterations, const std::string& transform,
           double max_distance) {
          // The argument arrays keep their buffers alive until the lambda returns, which covers
          // the whole job. An input of another dtype has by then been converted to a temporary
          // float64 array, held just as long.
          const devarev::Points points = points_of(x, y, z);
          const devarev::GridGeometry geometry = geometry_of(nx, ny, x0, y0, dx, dy, crs);
          devarev::MinimumCurvatureOptions o;
          o.radius = radius;
          o.angle = angle;
          o.converged = converged;
          o.tolerance = tolerance;
          o.max_iterations = max_iterations;
          // An unknown name throws here, before the GIL is released and before any gridding
          // starts.
          o.transform = value_transform(transform);
          o.max_distance = max_distance;
          // Heard while the job runs without the GIL, issued as a Python warning once it is back.
          std::string stopped;
          // The callback holds stopped by reference, so it must not be called once this lambda has
          // returned. It only builds a C++ string, because no Python call is allowed without the
          // GIL.
          o.not_converged = [&stopped](std::int32_t sweeps, double last_change, double tol) {
            // std::to_string prints six decimals, so the default tolerance of 1.0e-4 reads
            // 0.000100 in the message.
            stopped = "minimum curvature stopped at its cap of " + std::to_string(sweeps) +
                      " sweeps before its tolerance (last change " + std::to_string(last_change) + ", tolerance " +
                      std::to_string(tol) + ", units of the data): give more max_iterations";
          };
          // Declared outside the inner block so that the grid outlives the GIL release; the block
          // must end before the warning below, which calls into Python.
          devarev::Grid out;
          {
            py::gil_scoped_release unlocked;
            out = devarev::minimum_curvature(context, points, geometry, o);
          }
          // An empty string means the callback never fired. PyErr_WarnEx returns a negative value
          // when a warnings filter turns the warning into an exception; the grid is then dropped
          // and the exception raised instead. Stack level 2 attributes the warning to the caller
          // of the Python function that called this binding.
          if (!stopped.empty() && PyErr_WarnEx(convergence_type, stopped.c_str(), 2) < 0) throw py::error_already_set();
          return out;
        },
        py::arg("context"), py::arg("x"), py::arg("y"), py::arg("z"), py::arg("nx"), py::arg("ny"), py::arg("x0"),
        py::arg("y0"), py::arg("dx"), py::arg("dy"), py::arg("crs") = "", py::arg("radius") = 0.0,
        py::arg("angle") = 0.0, py::arg("converged") = true, py::arg("tolerance") = 1.0e-4,
        py::arg("max_iterations") = 0, py::arg("transform") = "none", py::arg("max_distance") = 0.0);

  m.def("triangulate",
        [](devarev::Context& context, const DoubleArray& x, const DoubleArray& y, const DoubleArray& z, std::int32_t nx,
           std::int32_t ny, double x0, double y0, double dx, double dy, const std::string& crs,
           const std::string& transform, double max_distance) {
          const devarev::Points points = points_of(x, y, z);
          const devarev::GridGeometry geometry = geometry_of(nx, ny, x0, y0, dx, dy, crs);
          devarev::TriangulationOptions o;
          o.transform = value_transform(transform);
          o.max_distance = max_distance;
          // Locals are destroyed after the return value is built, so the engine runs without the
          // GIL and the GIL is back before pybind11 converts the Grid into a Python object.
          py::gil_scoped_release unlocked;
          return devarev::triangulate(context, points, geometry, o);
        },
        py::arg("context"), py::arg("x"), py::arg("y"), py::arg("z"), py::arg("nx"), py::arg("ny"), py::arg("x0"),
        py::arg("y0"), py::arg("dx"), py::arg("dy"), py::arg("crs") = "", py::arg("transform") = "none",
        py::arg("max_distance") = 0.0);

  m.def("smoothing_spline",
        [](devarev::Context& context, const DoubleArray& x, const DoubleArray& y, const DoubleArray& z, std::int32_t nx,
           std::int32_t ny, double x0, double y0, double dx, double dy, const std::string& crs, double coverage,
           double out_spacing_x, double out_spacing_y, double sigma, std::int32_t sweeps, double omega, double weight,
           const std::string& transform, double max_distance) {
          const devarev::Points points = points_of(x, y, z);
          const devarev::GridGeometry geometry = geometry_of(nx, ny, x0, y0, dx, dy, crs);
          devarev::SplineOptions o;
          o.coverage = coverage;
          o.out_spacing_x = out_spacing_x;
          o.out_spacing_y = out_spacing_y;
          o.sigma = sigma;
          o.sweeps = sweeps;
          o.omega = omega;
          o.weight = weight;
          o.transform = value_transform(transform);
          o.max_distance = max_distance;
          // Everything that comes from Python has been read or viewed by now, so nothing in the
          // remaining statement needs the GIL.
          py::gil_scoped_release unlocked;
          return devarev::smoothing_spline(context, points, geometry, o);
        },
        py::arg("context"), py::arg("x"), py::arg("y"), py::arg("z"), py::arg("nx"), py::arg("ny"), py::arg("x0"),
        py::arg("y0"), py::arg("dx"), py::arg("dy"), py::arg("crs") = "", py::arg("coverage") = 0.0,
        py::arg("out_spacing_x") = 0.0, py::arg("out_spacing_y") = 0.0, py::arg("sigma") = 0.1,
        py::arg("sweeps") = 25, py::arg("omega") = 1.5, py::arg("weight") = 1.0, py::arg("transform") = "none",
        py::arg("max_distance") = 0.0);
}

}  // namespace devarev_python
