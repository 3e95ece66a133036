// Filters of grids in the map frame (x east, y north, z down), each run without the GIL.
#include <pybind11/stl.h>

#include "convert.h"

namespace devarev_python {

namespace {

// Set once by bind_filters and read by Call::warn. It keeps its own reference to the class, apart
// from the one held by the module attribute.
PyObject* warning_type = nullptr;  // devarev.FilterWarning(UserWarning)

// The options of one call, and the warnings it reports (collected while the job runs without the GIL,
// issued as Python warnings once it is back).
struct Call {
  // Handed to the library by reference; its warning callback writes into the vector below, so both
  // must live until the job has returned.
  devarev::FilterOptions options;
  std::vector<devarev::FilterWarning> warnings;

  // The callback in options stores the address of this object, so a copy would go on reporting
  // into the original. Deleting the copy constructor also leaves the type without a move
  // constructor, so each binding builds its Call in place.
  Call(const Call&) = delete;
  Call(devarev::FilterOptions o) : options(std::move(o)) {
    // Replaces whatever callback came with the options. It may run while the GIL is released, so
    // it only copies the warning into a C++ vector and makes no Python call.
    options.warning = [this](const devarev::FilterWarning& w) { warnings.push_back(w); };
  }
  // Call this only after the gil_scoped_release block has ended, since it imports a module and
  // raises Python warnings. When the job throws, this is not reached and the collected warnings
  // are dropped with the Call.
  void warn() const {
    if (warnings.empty()) return;
    // Asked only when there is something to report, so a call without warnings skips the import. A
    // true answer discards the collected warnings.
    if (py::module_::import("devarev._context").attr("warnings_quiet")().cast<bool>()) return;
    // PyErr_WarnEx returns a negative value when the user's warning filters turn the warning into
    // an error. The throw then passes that error on, the remaining warnings are not issued and the
    // finished result is lost. A C function has no Python frame, so stack level 1 is the Python
    // code that called the binding and level 2 is its caller.
    for (const auto& w : warnings)
      if (PyErr_WarnEx(warning_type, w.message.c_str(), 2) < 0) throw py::error_already_set();
  }
};

// Translates the three keywords the filter bindings share. The domain is checked first, then the
// trend, so with both wrong the error names the domain. The window is passed on without a check
// here.
devarev::FilterOptions filter_options(const std::string& domain, std::int32_t window, const std::string& trend) {
  devarev::FilterOptions o;
  if (domain == "wavenumber") o.domain = devarev::Domain::wavenumber;
  else if (domain == "wavenumber_out_of_core") o.domain = devarev::Domain::wavenumber_out_of_core;
  else if (domain == "space") o.domain = devarev::Domain::space;
  else throw std::invalid_argument("domain must be 'wavenumber', 'wavenumber_out_of_core' or 'space', not '" + domain + "'");
  if (trend == "automatic") o.trend = devarev::Trend::automatic;
  else if (trend == "add") o.trend = devarev::Trend::add;
  else if (trend == "drop") o.trend = devarev::Trend::drop;
  else throw std::invalid_argument("trend must be 'automatic', 'add' or 'drop', not '" + trend + "'");
  o.window = window;
  return o;
}

// The two optional angles are passed on as they come: None in Python arrives as an empty optional,
// not as 0, so a direction that was left out stays distinct from a horizontal one.
devarev::MagneticDirections directions(double inclination, double declination, std::optional<double> m_inclination,
                                       std::optional<double> m_declination) {
  devarev::MagneticDirections d;
  d.inclination = inclination;
  d.declination = declination;
  d.magnetisation_inclination = m_inclination;
  d.magnetisation_declination = m_declination;
  return d;
}

// Matches the exact lower-case word; anything else becomes a ValueError in Python. It works on C++
// strings alone, so it can be called with or without the GIL.
devarev::Stabilisation stabilisation(const std::string& name) {
  if (name == "automatic") return devarev::Stabilisation::automatic;
  if (name == "on") return devarev::Stabilisation::on;
  if (name == "off") return devarev::Stabilisation::off;
  throw std::invalid_argument("stabilisation must be 'automatic', 'on' or 'off', not '" + name + "'");
}

// A filter f(context, grid, args..., options) bound as f(context, grid, args..., domain=, window=, trend=).
template <class... Args>
struct Filter {
  using Function = devarev::Grid (*)(devarev::Context&, const devarev::Grid&, Args..., const devarev::FilterOptions&);
  // Args are the filter's own parameters and must be spelled out at each use; they fix the type of
  // f. Extra holds their Python names, one py::arg for each of Args in the same order. With Args =
  // double, int32 and the names level and terms, the Python signature is (context, grid, level,
  // terms, domain, window, trend).
  template <class... Extra>
  static void def(py::module_& m, const char* name, Function f, Extra... args) {
    m.def(name,
          [f](devarev::Context& context, const devarev::Grid& grid, Args... a, const std::string& domain,
              std::int32_t window, const std::string& trend) {
            // Bad keywords throw here, before the GIL is released and before the filter starts.
            const Call call(filter_options(domain, window, trend));
            devarev::Grid out;
            {
              py::gil_scoped_release unlocked;
              out = f(context, grid, a..., call.options);
            }
            // Runs after the block above has taken the GIL back and before the return, so a
            // warning raised as an error replaces the result.
            call.warn();
            return out;
          },
          py::arg("context"), py::arg("grid"), args..., py::arg("domain") = "wavenumber", py::arg("window") = 0,
          py::arg("trend") = "automatic");
  }
};

}  // namespace

void bind_filters(py::module_& m) {
  // The dotted name makes devarev the class's module, whichever module m is. Deriving from
  // UserWarning lets Python's usual warning filters apply to it.
  warning_type = PyErr_NewExceptionWithDoc(
      "devarev.FilterWarning", "A filter's result is complete but may be less than it should be (a space-domain "
      "operator narrower than the sources need, an unstabilised reduction at low inclination, a fill stopped at its "
      "sweep cap).", PyExc_UserWarning, nullptr);
  m.attr("FilterWarning") = py::handle(warning_type);
  // The py::arg names carry no defaults, so Python callers must give each filter's own parameters.
  // Where two have the same type, as order and smoothing below, the compiler cannot notice names
  // listed in the wrong order.
  Filter<double>::def(m, "upward_continuation", &devarev::upward_continuation, py::arg("height"));
  Filter<double>::def(m, "downward_continuation", &devarev::downward_continuation, py::arg("depth"));
  // The second parameter is an integer: pybind11 accepts terms=2 but rejects terms=2.0 with a
  // TypeError.
  Filter<double, std::int32_t>::def(m, "residual", &devarev::residual, py::arg("level"), py::arg("terms"));
  Filter<double, double>::def(m, "vertical_derivative", &devarev::vertical_derivative, py::arg("order"),
                         py::arg("smoothing"));
  Filter<double, double>::def(m, "horizontal_derivative", &devarev::horizontal_derivative, py::arg("azimuth"),
                         py::arg("order"));
  Filter<double>::def(m, "derivative_easting", &devarev::derivative_easting, py::arg("order"));
  Filter<double>::def(m, "derivative_northing", &devarev::derivative_northing, py::arg("order"));
  Filter<double>::def(m, "vertical_integral", &devarev::vertical_integral, py::arg("order"));
  Filter<>::def(m, "total_gradient_amplitude", &devarev::total_gradient_amplitude);
  Filter<>::def(m, "horizontal_gradient_amplitude", &devarev::horizontal_gradient_amplitude);
  Filter<>::def(m, "tilt_angle", &devarev::tilt_angle);
  Filter<>::def(m, "theta_map", &devarev::theta_map);
  Filter<double, double>::def(m, "strike_filter", &devarev::strike_filter, py::arg("strike"), py::arg("half_width"));
  Filter<double, bool>::def(m, "smooth", &devarev::smooth, py::arg("width"), py::arg("high_pass"));

  // Written out by hand because it returns a vector of grids, which the Filter template cannot;
  // pybind11/stl.h converts it to a Python list. The C++ names from and to are start and stop in
  // Python, where from is a reserved word and could not be used as a keyword argument.
  m.def("continuation_levels",
        [](devarev::Context& context, const devarev::Grid& grid, double from, double to, double step,
           const std::string& domain, std::int32_t window, const std::string& trend) {
          const Call call(filter_options(domain, window, trend));
          std::vector<devarev::Grid> out;
          {
            py::gil_scoped_release unlocked;
            out = devarev::continuation_levels(context, grid, from, to, step, call.options);
          }
          call.warn();
          return out;
        },
        py::arg("context"), py::arg("grid"), py::arg("start"), py::arg("stop"), py::arg("step"),
        py::arg("domain") = "wavenumber", py::arg("window") = 0, py::arg("trend") = "automatic");

  m.def("derivatives",
        [](devarev::Context& context, const devarev::Grid& grid, const std::string& domain, std::int32_t window,
           const std::string& trend) {
          const Call call(filter_options(domain, window, trend));
          devarev::Derivatives d;
          {
            py::gil_scoped_release unlocked;
            d = devarev::derivatives(context, grid, call.options);
          }
          call.warn();
          py::dict out;
          // Pointers, so that the grids can be moved out of d; a const array of grids by value
          // would force copies. The strings are the dict's keys and thus part of the Python
          // interface.
          const std::pair<const char*, devarev::Grid*> parts[] = {
              {"input", &d.input}, {"dx", &d.dx}, {"dy", &d.dy}, {"dz", &d.dz}, {"dxdz", &d.dxdz},
              {"dydz", &d.dydz}, {"dxx", &d.dxx}, {"dyy", &d.dyy}, {"dzz", &d.dzz}, {"dxdy", &d.dxdy},
              {"iz", &d.iz}, {"izdx", &d.izdx}, {"izdy", &d.izdy}, {"iz2", &d.iz2},
              {"total_gradient", &d.total_gradient}, {"iz_total_gradient", &d.iz_total_gradient}};
          // Each grid's values pass to the new Python object without being copied, so d must not
          // be read after this loop.
          for (const auto& [key, g] : parts) out[key] = py::cast(std::move(*g));
          return out;
        },
        py::arg("context"), py::arg("grid"), py::arg("domain") = "wavenumber", py::arg("window") = 0,
        py::arg("trend") = "automatic");

  // Not a Filter instance, because the angles and the stabilisation name must first be turned into
  // the library's types. The Python keywords spell magnetization with a z, the struct fields with
  // an s.
  m.def("reduction_to_pole",
        [](devarev::Context& context, const devarev::Grid& grid, double inclination, double declination,
           std::optional<double> m_inclination, std::optional<double> m_declination, const std::string& stab,
           const std::string& domain, std::int32_t window, const std::string& trend) {
          const Call call(filter_options(domain, window, trend));
          const devarev::MagneticDirections d = directions(inclination, declination, m_inclination, m_declination);
          // Converted ahead of the unlocked block, so a wrong name is reported before the job
          // starts.
          const devarev::Stabilisation s = stabilisation(stab);
          devarev::Grid out;
          {
            py::gil_scoped_release unlocked;
            out = devarev::reduction_to_pole(context, grid, d, s, call.options);
          }
          call.warn();
          return out;
        },
        py::arg("context"), py::arg("grid"), py::arg("inclination"), py::arg("declination"),
        py::arg("magnetization_inclination") = py::none(), py::arg("magnetization_declination") = py::none(),
        py::arg("stabilisation") = "automatic", py::arg("domain") = "wavenumber", py::arg("window") = 0,
        py::arg("trend") = "automatic");

  // Takes the same angles as reduction_to_pole but has no stabilisation argument.
  m.def("reduction_to_equator",
        [](devarev::Context& context, const devarev::Grid& grid, double inclination, double declination,
           std::optional<double> m_inclination, std::optional<double> m_declination, const std::string& domain,
           std::int32_t window, const std::string& trend) {
          const Call call(filter_options(domain, window, trend));
          const devarev::MagneticDirections d = directions(inclination, declination, m_inclination, m_declination);
          devarev::Grid out;
          {
            py::gil_scoped_release unlocked;
            out = devarev::reduction_to_equator(context, grid, d, call.options);
          }
          call.warn();
          return out;
        },
        py::arg("context"), py::arg("grid"), py::arg("inclination"), py::arg("declination"),
        py::arg("magnetization_inclination") = py::none(), py::arg("magnetization_declination") = py::none(),
        py::arg("domain") = "wavenumber", py::arg("window") = 0, py::arg("trend") = "automatic");

  m.def("pseudo_gravity",
        [](devarev::Context& context, const devarev::Grid& grid, double inclination, double declination,
           std::optional<double> m_inclination, std::optional<double> m_declination, double density_ratio,
           const std::string& stab, const std::string& domain, std::int32_t window, const std::string& trend) {
          const Call call(filter_options(domain, window, trend));
          const devarev::MagneticDirections d = directions(inclination, declination, m_inclination, m_declination);
          devarev::Grid out;
          {
            py::gil_scoped_release unlocked;
            // The stabilisation name is converted inside the unlocked block, which works because
            // the helper uses no Python object. If it throws, the GIL is taken back during
            // unwinding, before the ValueError is made.
            out = devarev::pseudo_gravity(context, grid, d, density_ratio, stabilisation(stab), call.options);
          }
          call.warn();
          return out;
        },
        py::arg("context"), py::arg("grid"), py::arg("inclination"), py::arg("declination"),
        py::arg("magnetization_inclination") = py::none(), py::arg("magnetization_declination") = py::none(),
        py::arg("density_ratio") = 1.0, py::arg("stabilisation") = "automatic", py::arg("domain") = "wavenumber", py::arg("window") = 0,
        py::arg("trend") = "automatic");

  m.def("layer",
        [](devarev::Context& context, const devarev::Grid& grid, double top, double thickness, const std::string& kind,
           const std::string& domain, std::int32_t window, const std::string& trend) {
          const Call call(filter_options(domain, window, trend));
          // Left without a value until the tests below; a name that matches neither throws, so k
          // is set whenever the job is reached.
          devarev::LayerKind k;
          if (kind == "magnetic") k = devarev::LayerKind::magnetic;
          else if (kind == "gravity") k = devarev::LayerKind::gravity;
          else throw std::invalid_argument("kind must be 'magnetic' or 'gravity', not '" + kind + "'");
          devarev::Grid out;
          {
            py::gil_scoped_release unlocked;
            out = devarev::layer(context, grid, top, thickness, k, call.options);
          }
          call.warn();
          return out;
        },
        py::arg("context"), py::arg("grid"), py::arg("top"), py::arg("thickness"), py::arg("kind") = "magnetic",
        py::arg("domain") = "wavenumber", py::arg("window") = 0, py::arg("trend") = "automatic");

  m.def("fill_holes",
        [](devarev::Context& context, const devarev::Grid& grid, const std::string& holes, const std::string& domain,
           std::int32_t window, const std::string& trend) {
          const Call call(filter_options(domain, window, trend));
          devarev::Holes h;
          // The names are case-sensitive, and the default "inside" is the first of the two.
          if (holes == "inside") h = devarev::Holes::inside;
          else if (holes == "all") h = devarev::Holes::all;
          else throw std::invalid_argument("holes must be 'inside' or 'all', not '" + holes + "'");
          devarev::Grid out;
          {
            py::gil_scoped_release unlocked;
            out = devarev::fill_holes(context, grid, h, call.options);
          }
          call.warn();
          return out;
        },
        py::arg("context"), py::arg("grid"), py::arg("holes") = "inside", py::arg("domain") = "wavenumber",
        py::arg("window") = 0, py::arg("trend") = "automatic");

  // Takes no FilterOptions, so there is no Call here: no domain or trend keyword and no warnings
  // to issue.
  m.def("spectral_slopes",
        [](devarev::Context& context, const devarev::Grid& grid, std::int32_t window, std::int32_t step) {
          std::vector<devarev::SpectralSlope> s;
          {
            py::gil_scoped_release unlocked;
            s = devarev::spectral_slopes(context, grid, window, step);
          }
          // Made only once the GIL is held again. The five columns come from the same vector, so
          // equal positions describe the same entry of s.
          py::dict out;
          out["x"] = column(s, [](const auto& r) { return r.x; });
          out["y"] = column(s, [](const auto& r) { return r.y; });
          out["low"] = column(s, [](const auto& r) { return r.low; });
          out["middle"] = column(s, [](const auto& r) { return r.middle; });
          out["high"] = column(s, [](const auto& r) { return r.high; });
          return out;
        },
        py::arg("context"), py::arg("grid"), py::arg("window") = 65, py::arg("step") = 1);
}

}  // namespace devarev_python
