// Rotation of grids onto true axes, and the quarter turn.
#include <pybind11/stl.h>

#include "convert.h"

namespace devarev_python {

// Exposes rotate and quarter_turn, each of which takes a context and a Grid and returns a Grid.
// Python's None arrives as an empty std::optional through pybind11/stl.h. The options are filled
// while the GIL is held, which is then released for the engine call.
void bind_rotation(py::module_& m) {
  m.def("rotate",
        [](devarev::Context& context, const devarev::Grid& grid, double angle, std::optional<double> centre_x,
           std::optional<double> centre_y, std::optional<std::tuple<std::int32_t, std::int32_t, double, double, double, double>> output) {
          devarev::RotationOptions o;
          o.angle = angle;
          o.centre_x = centre_x;
          o.centre_y = centre_y;
          if (output) {
            devarev::GridGeometry g;
            std::tie(g.nx, g.ny, g.x0, g.y0, g.dx, g.dy) = *output;
            // The tuple carries no CRS, so the output takes the input grid's: (100, 80, 0.0, 0.0,
            // 50.0, 50.0) sets nx to 100, ny to 80 and both spacings to 50.
            g.crs = grid.crs;
            o.output = g;
          }
          py::gil_scoped_release unlocked;
          return devarev::rotate(context, grid, o);
        },
        py::arg("context"), py::arg("grid"), py::arg("angle"), py::arg("centre_x") = py::none(),
        py::arg("centre_y") = py::none(), py::arg("output") = py::none());
  m.def("quarter_turn",
        [](devarev::Context& context, const devarev::Grid& grid) {
          py::gil_scoped_release unlocked;
          return devarev::quarter_turn(context, grid);
        },
        py::arg("context"), py::arg("grid"));
}

}  // namespace devarev_python
