// TRMESH, INTRC0 and COORDS on fuzzed coordinates: raw floats (NaN, infinities), lattices with
// duplicates, collinear runs; then point location with fuzzed start nodes and counts.
#include <algorithm>
#include <cstring>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider p(data, size);
  const int mode = p.ConsumeIntegralInRange<int>(0, 3);
  const int n0 = p.ConsumeIntegralInRange<int>(0, 200);
  std::vector<float> x, y;
  // Stops once the input is used up; from then on the provider returns fixed low values, which
  // would only add identical points.
  for (int k = 0; k < n0 && p.remaining_bytes() > 0; ++k) {
    switch (mode) {
      case 0: x.push_back(fuzz::pick_float(p, -1e3f, 1e3f)); y.push_back(fuzz::pick_float(p, -1e3f, 1e3f)); break;
      // The lattice has 8 * 8 = 64 places, so more than 64 points must contain duplicates.
      case 1: x.push_back(p.ConsumeIntegralInRange<int>(0, 7)); y.push_back(p.ConsumeIntegralInRange<int>(0, 7)); break;
      case 2: {  // on one line, with a rare point off it
        const float t = p.ConsumeIntegralInRange<int>(-50, 50) * 0.1f;
        x.push_back(t);
        // About one point in 41 leaves the line y = 2x by 1e-6. At t = 5 that is about one float
        // step at 10, so the points are very nearly collinear.
        y.push_back(p.ConsumeIntegralInRange<int>(0, 40) == 0 ? t * 2 + 1e-6f : t * 2);
        break;
      }
      default: {  // raw bits
        float u, v;
        // Drawing the bits as integers reaches every float pattern, and memcpy converts them
        // without breaking aliasing rules.
        const std::uint32_t bu = p.ConsumeIntegral<std::uint32_t>(), bv = p.ConsumeIntegral<std::uint32_t>();
        std::memcpy(&u, &bu, 4);
        std::memcpy(&v, &bv, 4);
        x.push_back(u);
        y.push_back(v);
      }
    }
  }
  // The count is taken before the padding below, which gives x and y one element when there are no
  // points, so their addresses stay valid while n is 0.
  std::int32_t n = static_cast<std::int32_t>(x.size());
  // Gives 6n + 6 entries, 1206 for 200 points, and 12 when there are none.
  const std::size_t cap = static_cast<std::size_t>(std::max(6 * n, 6)) + 6;
  x.resize(std::max<std::size_t>(x.size(), 1));
  y.resize(std::max<std::size_t>(y.size(), 1));
  std::vector<std::int32_t> adj(cap, 0), link(cap, 0), last(std::max<std::size_t>(n, 1) + 1, 0);
  std::int32_t ier = 12345;
  TRMESH(&n, x.data(), y.data(), adj.data(), link.data(), last.data(), &ier);
  if (ier == 12345) std::abort();
  std::vector<float> z(x.size());
  for (float& v : z) v = fuzz::pick_float(p);
  // COORDS on three fuzzed or chosen vertices.
  {
    float b[3] = {0, 0, 0}, v[8];
    for (float& t : v) t = fuzz::pick_float(p, -10.0f, 10.0f);
    std::int32_t e = 12345;
    // Independent of the mesh, so it runs even when TRMESH reported an error.
    COORDS(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], b, &e);
    if (e == 12345) std::abort();
  }
  if (ier != 0) return 0;  // INTRC0 needs a triangulation
  for (int q = 0; q < 8 && p.remaining_bytes() > 0; ++q) {
    float px = fuzz::pick_float(p, -1e3f, 1e3f), py = fuzz::pick_float(p, -1e3f, 1e3f), pz = 0;
    // The start node may lie just outside 1..n. It is drawn anew for each query, as is the count,
    // which is sometimes too small but never above n, so the arrays always cover it.
    std::int32_t ist = p.ConsumeIntegralInRange<std::int32_t>(-1, n + 1), e = 12345;
    std::int32_t nq = p.ConsumeIntegralInRange<int>(0, 15) == 0 ? p.ConsumeIntegralInRange<std::int32_t>(-1, n) : n;
    INTRC0(&nq, &px, &py, x.data(), y.data(), z.data(), adj.data(), link.data(), last.data(), &ist, &pz, &e);
    if (e == 12345) std::abort();
  }
  return 0;
}
