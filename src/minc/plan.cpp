// Angle folding, the block layout search and the half window of the masking.
#include <algorithm>
#include <cmath>

#include "minc/minc_internal.h"

namespace devarev::minc {

// Shifts by quarter or half turns until the angle lies in [-45, 45], both ends included. Each pair
// of tests relies on the range left by the pair before, so their order matters: 350 becomes 170,
// 80 and then -10.
float fold_angle(float angle) {
  float a = std::fmod(angle, 360.0f);  // keeps the sign of the dividend
  if (a > 180.0f) a -= 180.0f;
  if (a < -180.0f) a += 180.0f;
  if (a > 90.0f) a -= 90.0f;
  if (a < -90.0f) a += 90.0f;
  if (a > 45.0f) a -= 90.0f;
  if (a < -45.0f) a += 90.0f;
  return a;
}

BlockLayout block_layout(std::int64_t nxp, std::int64_t nyp, int ov) {
  constexpr int kCandidates = 32;
  const float per_block = static_cast<float>(kWorkCapacity / 8);  // 32000 nodes per block at most
  // Side of a square block holding that many nodes, less the overlap: ov = 10 gives 178.9 - 10,
  // cut to 168.
  const float b = std::trunc(std::sqrt(per_block) - static_cast<float>(ov));
  const float fx = static_cast<float>(nxp), fy = static_cast<float>(nyp), fo = static_cast<float>(ov);
  // The search starts one below the rounded block count, but at least at 1: 1000 nodes with b =
  // 168 round to 6, so s0 = 5.
  const std::int64_t s0 = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::trunc(fx / b + 0.5f)) - 1);
  const std::int64_t t0 = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::trunc(fy / b + 0.5f)) - 1);
  std::int64_t cols[kCandidates], rows[kCandidates];
  for (int k = 0; k < kCandidates; ++k) {
    // Adding 0.9999 before the cut rounds a fractional share up: 990 / 7 = 141.4 gives 142, and
    // 152 with an overlap of 10.
    cols[k] = ov + static_cast<std::int64_t>(std::trunc((fx - fo) / static_cast<float>(s0 + k) + 0.9999f));
    rows[k] = ov + static_cast<std::int64_t>(std::trunc((fy - fo) / static_cast<float>(t0 + k) + 0.9999f));
  }
  auto admissible = [&](int i, int j) {
    return cols[i] >= 1 && rows[j] >= 1 && 3 * cols[i] <= kBlockTableCapacity && 3 * rows[j] <= kBlockTableCapacity &&
           cols[i] * rows[j] <= kBlockNodes;
  };
  auto ratio = [&](int i, int j) { return static_cast<float>(cols[i]) / static_cast<float>(rows[j]); };
  auto blocks = [&](int i, int j) { return (s0 + i) * (t0 + j); };

  int best_i = -1, best_j = -1;
  float kept_ratio = 10000.0f;
  std::int64_t kept_blocks = 1000000;
  // First pass: the admissible pair nearest to square wins, and the strict comparison keeps the
  // earlier pair on a tie.
  for (int i = 0; i < kCandidates; ++i)
    for (int j = 0; j < kCandidates; ++j)
      if (admissible(i, j) && std::fabs(ratio(i, j) - 1.0f) < std::fabs(kept_ratio - 1.0f)) {
        kept_ratio = ratio(i, j);
        kept_blocks = blocks(i, j);
        best_i = i;
        best_j = j;
      }
  // Second pass: gives up squareness for fewer blocks, starting from the first pass's pair, which
  // stands if nothing beats its count.
  if (best_i >= 0 && kept_ratio < 3.0f) {
    for (int i = 0; i < kCandidates; ++i)
      for (int j = 0; j < kCandidates; ++j)
        if (admissible(i, j) && blocks(i, j) < kept_blocks && ratio(i, j) > 0.3f) {
          kept_blocks = blocks(i, j);
          best_i = i;
          best_j = j;
        }
  }
  BlockLayout layout;
  if (best_i < 0) return layout;
  const std::int64_t ns = s0 + best_i, nt = t0 + best_j;
  // More blocks than any int can count can never pass the 3600-block test; saturate instead.
  layout.found = true;
  layout.sections = static_cast<std::int32_t>(std::min<std::int64_t>(ns, 1 << 30));
  layout.tiers = static_cast<std::int32_t>(std::min<std::int64_t>(nt, 1 << 30));
  layout.columns = static_cast<std::int32_t>(cols[best_i]);
  layout.rows = static_cast<std::int32_t>(rows[best_j]);
  return layout;
}

HalfWindow half_window(float r, std::int64_t nxw) {
  HalfWindow hw;
  const float rounded = std::trunc(std::fabs(r) + 0.5f);
  // The cap keeps the conversion to int32 in range for huge radii.
  hw.h = rounded < 1.0e8f ? static_cast<std::int32_t>(rounded) : 100000000;
  auto fits = [&](std::int64_t h) { return (2 * h + 3) * (2 * h + nxw) <= kWorkCapacity; };
  if (fits(hw.h)) return hw;
  hw.reduced = true;
  // Positive root of 4h² + b·h + c = 0, which is the capacity test multiplied out. For nxw = 1000
  // and a capacity of 256000 it is 104.4, so h = 104: 211 · 1208 = 254888 fits, while 105 would
  // need 257730.
  const float b = 2.0f * static_cast<float>(nxw) + 6.0f;
  const float c = 3.0f * static_cast<float>(nxw) - static_cast<float>(kWorkCapacity);
  float h = std::trunc((std::sqrt(b * b - 16.0f * c) - b) / 8.0f);
  // Single-precision rounding of the root may leave it one too large; a grid too wide for any window
  // gives a negative root: no masking then.
  std::int64_t hi = h > 0.0f ? static_cast<std::int64_t>(h) : 0;
  while (hi > 0 && !fits(hi)) --hi;
  hw.h = static_cast<std::int32_t>(hi);
  return hw;
}

}  // namespace devarev::minc
