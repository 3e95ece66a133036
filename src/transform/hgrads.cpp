// HGRADS_GRID: squared horizontal gradient of a headerless grid, in place.
#include <algorithm>
#include <vector>

#include "transform/internal.h"

namespace devarev::transform {

// Gives each interior node gx² + gy² from its 3 × 3 neighbourhood and each border node zero, the
// file form wrapping its file in a WorkGrid for the form that does the work.
void HGRADS_GRID(std::int32_t nxe, std::int32_t nye, float dx, float dy, io::File& file) {
  if (nxe < 1 || nye < 1) return;
  extension::WorkGrid grid(file, nxe, nye);
  HGRADS_GRID(nxe, nye, dx, dy, grid);
}

void HGRADS_GRID(std::int32_t nxe, std::int32_t nye, float dx, float dy, extension::WorkGrid& grid) {
  if (nxe < 1 || nye < 1) return;
  // Window rows 1..3 and the output row; index 0 of each row unused (columns are 1-based).
  std::vector<float> w1(nxe + 1), w2(nxe + 1), w3(nxe + 1), out(nxe + 1, 0.0f);
  auto span = [nxe](std::vector<float>& v) { return std::span<float>(v.data() + 1, static_cast<std::size_t>(nxe)); };
  if (nye >= 2) {
    grid.read(1, span(w1));
    grid.read(2, span(w2));
  }
  for (std::int64_t r = 2; r <= nye - 1; ++r) {
    grid.read(r + 1, span(w3));
    for (std::int64_t x = 2; x <= nxe - 1; ++x) {
      // Three central differences, each spanning two intervals, hence the 6: a slope of 2 gives
      // 4·dx per row, 12·dx in all, so gx = 2.
      const float gx = ((w1[x + 1] - w1[x - 1]) + (w2[x + 1] - w2[x - 1]) + (w3[x + 1] - w3[x - 1])) / dx / 6.0f;
      const float gy = ((w3[x - 1] - w1[x - 1]) + (w3[x] - w1[x]) + (w3[x + 1] - w1[x + 1])) / dy / 6.0f;
      out[x] = gx * gx + gy * gy;
    }
    // Overwriting row r is harmless because w2 and w3 still hold the original rows r and r + 1
    // that the next step needs.
    grid.write(r, span(out));
    if (r != nye - 1) {
      std::swap(w1, w2);
      std::swap(w2, w3);
    }
  }
  // Also clears the last interior row left in out; with nye below 3 these writes are the whole
  // result.
  std::fill(out.begin(), out.end(), 0.0f);
  grid.write(1, span(out));
  grid.write(nye, span(out));
}

}  // namespace devarev::transform
