// Registration of the devarev subcommands; each adds its options and a callback to the app.
#pragma once

#include <CLI/CLI.hpp>

namespace devarev::cli {

void add_grid_tools(CLI::App& app);  // info, convert, rotate, flip, plot
void add_plot_tool(CLI::App& app);   // plot (called by add_grid_tools)
void add_gridding(CLI::App& app);    // grid minc|triangulate|spline
void add_filters(CLI::App& app);     // filter NAME

}  // namespace devarev::cli
