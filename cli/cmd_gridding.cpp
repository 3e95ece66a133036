// grid minc|triangulate|spline: points in, grid out.
#include "commands.h"

namespace devarev::cli {

void add_gridding(CLI::App&) {}

}  // namespace devarev::cli
