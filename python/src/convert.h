// Shared pieces of the bindings: numpy arrays in and out of the API's values, and the names of its enums.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "devarev/devarev.h"

namespace devarev_python {

namespace py = pybind11;

// A float64 array of one dimension, as the caller gave it when it already is one (no copy).
using DoubleArray = py::array_t<double, py::array::c_style | py::array::forcecast>;
using FloatArray = py::array_t<float, py::array::c_style | py::array::forcecast>;

inline std::span<const double> span_of(const DoubleArray& a, const char* what) {
  if (a.ndim() != 1) throw std::invalid_argument(std::string(what) + " must be an array of one dimension");
  return {a.data(), static_cast<std::size_t>(a.shape(0))};
}

// Points viewing the caller's three arrays (which must outlive the job).
inline devarev::Points points_of(const DoubleArray& x, const DoubleArray& y, const DoubleArray& z) {
  devarev::Points p{span_of(x, "easting"), span_of(y, "northing"), span_of(z, "data")};
  if (p.x.size() != p.y.size() || p.x.size() != p.z.size())
    throw std::invalid_argument("the coordinates and the data must have one length");
  return p;
}

// A float64 numpy array holding a copy of `v` (for the tables of solutions).
template <class T, class F>
py::array_t<double> column(const std::vector<T>& rows, F field) {
  py::array_t<double> out(static_cast<py::ssize_t>(rows.size()));
  double* d = out.mutable_data();
  for (std::size_t i = 0; i < rows.size(); ++i) d[i] = static_cast<double>(field(rows[i]));
  return out;
}

void bind_core(py::module_& m);
void bind_gridding(py::module_& m);
void bind_filters(py::module_& m);
void bind_euler(py::module_& m);
void bind_rotation(py::module_& m);

}  // namespace devarev_python
