// The random generator of the triangle search's restarts and the diagonal swap test.
#include <cmath>

#include "triangulation/mesh_internal.h"

namespace devarev::triangulation {

std::int32_t RANDIX(std::int32_t m, TriangulationState& s) {
  s.seed_x = (171 * s.seed_x) % 30269;
  s.seed_y = (172 * s.seed_y) % 30307;
  s.seed_z = (170 * s.seed_z) % 30323;
  const float u = static_cast<float>(s.seed_y) / 30307.0f + static_cast<float>(s.seed_x) / 30269.0f +
                  static_cast<float>(s.seed_z) / 30323.0f;
  const float f = u - std::trunc(u);
  const auto r = static_cast<std::int64_t>(static_cast<float>(m) * f + 1.0f);
  // For m beyond 2^24, m·f can round up to m; keep the draw a valid node number.
  if (r < 1) return 1;
  return r > m ? m : static_cast<std::int32_t>(r);
}

namespace {

// The swap test decided exactly: in2 strictly inside the circle through io1, io2, in1.
[[gnu::noinline]] bool swap_exactly(std::int32_t in1, std::int32_t in2, std::int32_t io1, std::int32_t io2,
                                    const Nodes& p) {
  const float x[4] = {p.X(in1), p.X(in2), p.X(io1), p.X(io2)};
  const float y[4] = {p.Y(in1), p.Y(in2), p.Y(io1), p.Y(io2)};
  return exact::swap_sine(x, y) < 0;
}

}  // namespace

bool TRFTST(std::int32_t in1, std::int32_t in2, std::int32_t io1, std::int32_t io2, const Nodes& p,
            const TriangulationState& state) {
  const float dx11 = p.X(io1) - p.X(in1), dx12 = p.X(io2) - p.X(in1);
  const float dx22 = p.X(io2) - p.X(in2), dx21 = p.X(io1) - p.X(in2);
  const float dy11 = p.Y(io1) - p.Y(in1), dy12 = p.Y(io2) - p.Y(in1);
  const float dy22 = p.Y(io2) - p.Y(in2), dy21 = p.Y(io1) - p.Y(in2);
  const float cx1 = dx11 * dx12, cy1 = dy11 * dy12, cx2 = dx22 * dx21, cy2 = dy22 * dy21;
  const float cos1 = cx1 + cy1;
  const float cos2 = cx2 + cy2;
  // Rounding bounds (u = 2^-24). The differences are within u of their exact values, so a sum of two
  // products is within 4u (to first order) of the sum of the products' magnitudes, taken as 5u of the
  // rounded magnitudes; SIN12 = SIN1·COS2 + COS1·SIN2 carries 8u from its factors and 2u from its own
  // two roundings, taken as 12u of |SIN1|·|COS2| + |COS1|·|SIN2| in magnitudes. Where a test lies
  // inside its bound, the exact sign of SIN12 decides (a swap when it is negative). Magnitudes below
  // 2^-60 leave room for underflow and are decided exactly too, unless a difference makes both products
  // zero; a term that overflowed is not finite and fails every comparison with its bound.
  constexpr float kCosBound = 5.0f / 16777216.0f, kSinBound = 12.0f / 16777216.0f, kTiny = 0x1p-60f;
  const float mc1 = std::fabs(cx1) + std::fabs(cy1), mc2 = std::fabs(cx2) + std::fabs(cy2);
  const auto exact_swap = [&] { return swap_exactly(in1, in2, io1, io2, p); };
  const auto zero_products = [](float a, float b, float c, float d) {
    return (a == 0.0f || b == 0.0f) && (c == 0.0f || d == 0.0f);
  };
  if (!(mc1 >= kTiny) && !zero_products(dx11, dx12, dy11, dy12)) return exact_swap();
  if (!(mc2 >= kTiny) && !zero_products(dx22, dx21, dy22, dy21)) return exact_swap();
  if (cos1 >= 0.0f && cos2 >= 0.0f) {
    if ((mc1 == 0.0f || cos1 > kCosBound * mc1) && (mc2 == 0.0f || cos2 > kCosBound * mc2)) return false;
    return exact_swap();
  }
  if (cos1 < 0.0f && cos2 < 0.0f) {
    if (cos1 < -kCosBound * mc1 && cos2 < -kCosBound * mc2) return true;
    return exact_swap();
  }
  const float sx1 = dx11 * dy12, sy1 = dx12 * dy11, sx2 = dx22 * dy21, sy2 = dx21 * dy22;
  const float sin1 = sx1 - sy1;
  const float sin2 = sx2 - sy2;
  const float sin12 = sin1 * cos2 + cos1 * sin2;
  const float ms1 = std::fabs(sx1) + std::fabs(sy1), ms2 = std::fabs(sx2) + std::fabs(sy2);
  if (!(ms1 >= kTiny) && !zero_products(dx11, dy12, dx12, dy11)) return exact_swap();
  if (!(ms2 >= kTiny) && !zero_products(dx22, dy21, dx21, dy22)) return exact_swap();
  const float sin_bound = kSinBound * (ms1 * mc2 + mc1 * ms2);
  // FLPTOL guards against swapping back and forth on rounding noise. As an absolute bound it swamps
  // the test for tiny quadrilaterals (coordinates in degrees, say: terms near 1e-12), which then keep
  // non-Delaunay diagonals and even zero-area triangles. Below terms of kSmallQuad it shrinks in
  // proportion, so it stays below the terms yet far above their rounding error; from there up it is
  // FLPTOL unchanged.
  constexpr float kSmallQuad = 1.0e-3f;
  const float size = std::fabs(sin1 * cos2) + std::fabs(cos1 * sin2);
  const float flptol = state.flptol;
  const float tolerance = size < kSmallQuad ? flptol * (size / kSmallQuad) : flptol;
  if (sin12 < -tolerance) return sin12 < -sin_bound ? true : exact_swap();
  // No swap: certain when SIN12 lies beyond its bound on either side (inside the circle by less than
  // the tolerance keeps the diagonal); near zero the exact sign decides.
  if (sin12 > sin_bound || sin12 < -sin_bound) return false;
  return exact_swap();
}

}  // namespace devarev::triangulation
