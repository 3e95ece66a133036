// Pieces of the formats module shared between its files.
#pragma once

#include <functional>
#include <string>

#include "formats.h"

namespace devarev::cli {

// The map of `grid` (see draw_map), its file made by `open_output` once the options are checked.
PlotSummary render_map(const GridData& grid, const PlotOptions& options, const std::string& path,
                       const std::function<OutputSink&()>& open_output);

}  // namespace devarev::cli
