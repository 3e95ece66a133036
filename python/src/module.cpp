// The _devarev module: contexts, grids and the errors of the public C++ API, and the jobs bound in
// the other files of this folder. Every job releases the GIL while it runs.
#include <pybind11/functional.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <algorithm>
#include <cstring>

#include "convert.h"

namespace devarev_python {

namespace {

// Builds the _devarev extension module. bind_core registers the exception classes, describe,
// Context and Grid, and the other binders then add their jobs to the same module; it runs first so
// that the signatures pybind11 generates for those jobs can name Context and Grid as Python types.
// A devarev::Error thrown by a job reaches the translator, and raise_error turns it into a Python
// exception carrying the status and job. Grids come in by one copy and their values go out as a
// view.
PyObject* error_type = nullptr;           // devarev.Error(RuntimeError)
PyObject* argument_error_type = nullptr;  // devarev.ArgumentError(Error, ValueError): status -996

// These strings are also the names describe accepts, so changing one changes the Python interface.
// A value that matches no case falls through to "none".
const char* job_name(devarev::Job job) {
  switch (job) {
    case devarev::Job::none: return "none";
    case devarev::Job::minimum_curvature: return "minimum_curvature";
    case devarev::Job::triangulation: return "triangulation";
    case devarev::Job::spline: return "spline";
    case devarev::Job::transform: return "transform";
    case devarev::Job::euler: return "euler";
    case devarev::Job::rotation: return "rotation";
    case devarev::Job::mesh: return "mesh";
    case devarev::Job::fourier: return "fourier";
  }
  return "none";
}

// Raises devarev.Error (or ArgumentError) with the message, and the status and job as attributes.
void raise_error(const devarev::Error& e) {
  // Status -996 selects the class that also derives from ValueError, so a caller can catch it as
  // devarev.Error or as ValueError.
  PyObject* type = e.status() == -996 ? argument_error_type : error_type;
  // The call returns a new reference, which reinterpret_steal takes over without adding another.
  py::object instance = py::reinterpret_steal<py::object>(PyObject_CallFunction(type, "s", e.what()));
  if (!instance) return;  // the Python error of the failed call stays set
  instance.attr("status") = e.status();
  instance.attr("job") = job_name(e.job());
  // PyErr_SetObject takes its own references, so instance may be released on return. The
  // attributes sit on this instance and not on the class, so each error keeps its own status and
  // job.
  PyErr_SetObject(type, instance.ptr());
}

// FloatArray's flags make values a contiguous, row-major float32 array, which is what lets one
// memcpy fill the grid. An array of shape (3, 5) gives ny 3, nx 5 and 15 values.
devarev::Grid grid_from_array(const FloatArray& values, double x0, double y0, double dx, double dy, bool north_up,
                              std::string crs, std::string long_name, std::string units) {
  if (values.ndim() != 2) throw std::invalid_argument("grid values must be an array of two dimensions (northing, easting)");
  // Both counts must fit in int32_t before the narrowing casts below, which would otherwise yield
  // a wrong size.
  if (values.shape(0) > INT32_MAX || values.shape(1) > INT32_MAX) throw std::invalid_argument("grid too large");
  devarev::Grid g;
  g.ny = static_cast<std::int32_t>(values.shape(0));
  g.nx = static_cast<std::int32_t>(values.shape(1));
  g.x0 = x0;
  g.y0 = y0;
  g.dx = dx;
  g.dy = dy;
  g.crs = std::move(crs);
  g.long_name = std::move(long_name);
  g.units = std::move(units);
  // The flag only labels the row order: the rows are stored as given and never flipped here.
  g.order = north_up ? devarev::RowOrder::north_up : devarev::RowOrder::south_up;
  const std::size_t n = static_cast<std::size_t>(values.size());
  g.values.resize(n);
  // Fetched while the GIL is held, so that the block below touches raw memory alone.
  const float* src = values.data();
  {
    py::gil_scoped_release unlocked;  // the one copy the Grid's own storage needs
    // An empty vector may return a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (n) std::memcpy(g.values.data(), src, n * sizeof(float));
  }
  return g;
}

}  // namespace

void bind_core(py::module_& m) {
  error_type = PyErr_NewExceptionWithDoc(
      "devarev.Error",
      "A job of the engine failed. ``status`` is the job's (negative) status and ``job`` the job's name.",
      PyExc_RuntimeError, nullptr);
  // error_type must exist by now, since it is the first of the two bases.
  py::object bases = py::make_tuple(py::handle(error_type), py::handle(PyExc_ValueError));
  argument_error_type = PyErr_NewExceptionWithDoc(
      "devarev.ArgumentError", "An argument outside its domain (status -996), found before any work.", bases.ptr(),
      nullptr);
  m.attr("Error") = py::handle(error_type);
  m.attr("ArgumentError") = py::handle(argument_error_type);
  // pybind11 tries the newest translator first, and an exception that escapes one passes to the
  // next. Only devarev::Error is caught here, so std::invalid_argument still becomes ValueError.
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const devarev::Error& e) {
      raise_error(e);
    }
  });

  m.def("describe", [](const std::string& job, std::int32_t status) {
    // The search stops at fourier, so a job placed after it in the enum is not found until this
    // bound moves too.
    for (int j = 0; j <= static_cast<int>(devarev::Job::fourier); ++j)
      if (job == job_name(static_cast<devarev::Job>(j))) return devarev::describe(static_cast<devarev::Job>(j), status);
    throw std::invalid_argument("unknown job " + job);
  }, py::arg("job"), py::arg("status"), "One plain sentence for a status of a job (\"\" for 0).");

  py::class_<devarev::Context>(m, "Context", R"(The state of the jobs that outlives one call (random seeds, relaxation
counter, transform state), the folder of their scratch files and logs, the thread count and a
progress sink. Calls on one context run one at a time; jobs on different contexts run in parallel.)")
      .def(py::init<>(), "Scratch files in a private folder, removed with the context.")
      .def(py::init<std::filesystem::path>(), py::arg("scratch_dir"), "Scratch files and logs in an existing folder.")
      .def_property_readonly("scratch_dir", &devarev::Context::scratch_dir)
      .def_property("threads", &devarev::Context::threads, &devarev::Context::set_threads,
                    "Threads a job may use (0: all hardware threads); results do not depend on it.")
      .def("set_progress", [](devarev::Context& c, py::object sink) {
        // None replaces the current sink with an empty value, so no Python object is wrapped.
        if (sink.is_none()) {
          c.set_progress({});
          return;
        }
        // Called from the job, which runs without the GIL; an exception of the sink is reported, not raised.
        auto shared = std::make_shared<py::object>(std::move(sink));
        // Capturing a shared_ptr means that copying the callback changes an atomic C++ count and
        // not a Python reference count, which would need the GIL.
        c.set_progress([shared](double f) {
          py::gil_scoped_acquire locked;
          try {
            (*shared)(f);
          } catch (py::error_already_set& e) {
            // This hands the exception to sys.unraisablehook and clears it, so it does not unwind
            // through the engine that called the sink.
            e.discard_as_unraisable("devarev progress sink");
          }
        });
      }, py::arg("sink"), "Calls sink(fraction) as a long job proceeds; None for none.");

  // The fields are read-only from Python, which keeps nx and ny in step with the length of the
  // storage that the values view relies on.
  py::class_<devarev::Grid>(m, "Grid", "A float32 grid in memory: values (rows south to north or north to south), "
                                       "south-west node (x0, y0), spacing (dx, dy), CRS, long_name and units.")
      .def(py::init(&grid_from_array), py::arg("values"), py::arg("x0"), py::arg("y0"), py::arg("dx"), py::arg("dy"),
           py::arg("north_up") = false, py::arg("crs") = "", py::arg("long_name") = "", py::arg("units") = "")
      .def_readonly("nx", &devarev::Grid::nx)
      .def_readonly("ny", &devarev::Grid::ny)
      .def_readonly("x0", &devarev::Grid::x0)
      .def_readonly("y0", &devarev::Grid::y0)
      .def_readonly("dx", &devarev::Grid::dx)
      .def_readonly("dy", &devarev::Grid::dy)
      .def_readonly("crs", &devarev::Grid::crs)
      .def_readonly("long_name", &devarev::Grid::long_name)
      .def_readonly("units", &devarev::Grid::units)
      .def_property_readonly("north_up", [](const devarev::Grid& g) { return g.order == devarev::RowOrder::north_up; })
      .def_property_readonly("values", [](py::object self) {
        // A view of the grid's own storage (no copy); the array keeps the grid alive.
        auto& g = self.cast<devarev::Grid&>();
        // Widened to ssize_t before the strides are computed; a grid of 5 columns has strides of
        // 20 bytes between rows and 4 between values.
        const py::ssize_t nx = g.nx, ny = g.ny;
        // Passing self as the base is what makes this a view, as pybind11 copies the data when no
        // base is given. Row 0 is the first stored row, whichever way north_up points.
        return py::array_t<float>({ny, nx}, {nx * static_cast<py::ssize_t>(sizeof(float)), static_cast<py::ssize_t>(sizeof(float))},
                                  g.values.data(), self);
      }, "The values as a (ny, nx) float32 array viewing the grid's storage.");
}

}  // namespace devarev_python

// The name must match that of the built extension file, because Python looks for PyInit__devarev
// when it imports it.
PYBIND11_MODULE(_devarev, m) {
  m.doc() = "Bindings of the DEVarev32 C++ API (grids in memory, map units, explicit contexts).";
  devarev_python::bind_core(m);
  devarev_python::bind_gridding(m);
  devarev_python::bind_filters(m);
  devarev_python::bind_euler(m);
  devarev_python::bind_rotation(m);
}
