// FOURN with fuzzed dimension counts and lengths, and EULER_DECON with fuzzed sizes, windows and layers.
#include <algorithm>
#include <cstring>

#include "fuzz_support.h"

namespace {

// Draws one transform whose lengths are mostly powers of two up to 32; about one in eight comes
// from pick_count, which brings in zero, negative and odd lengths. A dimension count of 0 or -1
// skips the loop, so total stays 1 and the array holds two floats.
void run_fourn(FuzzedDataProvider& p) {
  const std::int32_t ndim = p.ConsumeIntegralInRange<std::int32_t>(-1, 4);
  std::int32_t nn[4] = {1, 1, 1, 1};
  std::int64_t total = 1;
  bool bad = false;
  for (int d = 0; d < std::max(ndim, 0); ++d) {
    nn[d] = p.ConsumeIntegralInRange<int>(0, 7) == 0 ? fuzz::pick_count(p, -5, 100)
                                                       : (1 << p.ConsumeIntegralInRange<int>(0, 5));
    // The sign test must come first: for the most negative integer, nn[d] - 1 would overflow.
    // Valid lengths build a running product: 32, 32, 32 gives 32768, and a fourth 32 would make
    // 1048576, above 65536, so it becomes 1.
    if (nn[d] < 1 || (nn[d] & (nn[d] - 1)) != 0) bad = true;
    else if (total * nn[d] > (1 << 16)) nn[d] = 1;  // keep valid transforms small enough to be quick
    else total *= nn[d];
  }
  // A length that is not a power of two leaves the data unchanged: a small array must then suffice.
  const std::size_t floats = bad ? 2 : static_cast<std::size_t>(2 * total);
  std::vector<float> a(floats);
  for (float& v : a) v = fuzz::pick_float(p);
  const std::vector<float> before = a;
  const std::int32_t isign = p.ConsumeBool() ? 1 : -1;
  FOURN(a.data(), &ndim, nn, &isign);
  // Compares bytes, not floats, because a NaN in untouched data would not equal itself.
  if (bad && std::memcmp(a.data(), before.data(), a.size() * sizeof(float)) != 0) std::abort();
}

void run_euler(FuzzedDataProvider& p) {
  std::int32_t nx = p.ConsumeIntegralInRange<std::int32_t>(-1, 40), ny = p.ConsumeIntegralInRange<std::int32_t>(-1, 40);
  std::int32_t nhalf = p.ConsumeIntegralInRange<std::int32_t>(-1, 12), nstep = p.ConsumeIntegralInRange<std::int32_t>(-1, 5);
  float x0 = fuzz::pick_float(p), y0 = fuzz::pick_float(p), dx = fuzz::pick_float(p, 0.1f, 10.0f),
        dy = fuzz::pick_float(p, 0.1f, 10.0f);
  float si = fuzz::pick_float(p, -1.0f, 6.0f), zhi = fuzz::pick_float(p), zlo = fuzz::pick_float(p),
        bk = fuzz::pick_float(p), thr = fuzz::pick_float(p, 0.0f, 250.0f), sh = fuzz::pick_float(p);
  const fuzz::NameBuffer out = fuzz::pick_name(p, "euler.txt");
  // Five layers of nx by ny floats, at most 5 * 40 * 40 = 8000. With no valid size the grid still
  // gets one element, so its address can be passed.
  const std::size_t count = nx > 0 && ny > 0 ? 5 * static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny) : 0;
  std::vector<float> grid(std::max<std::size_t>(count, 1));
  const bool smooth = p.ConsumeBool();
  for (std::size_t k = 0; k < count; ++k)
    grid[k] = smooth ? static_cast<float>(p.ConsumeIntegralInRange<int>(-100, 100)) : fuzz::pick_float(p, -1e4f, 1e4f);
  // Both start at values that expose a call returning without setting them.
  std::int32_t nsol = -7, ier = 12345;
  EULER_DECON(out.data(), out.length, &nsol, &nhalf, &nstep, &x0, nullptr, &y0, nullptr, &dx, &dy, &nx, &ny,
              grid.data(), &si, &zhi, &zlo, &bk, &thr, &sh, &ier);
  if (ier == 12345 || nsol < 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::enter_private_dir();
  FuzzedDataProvider p(data, size);
  if (p.ConsumeBool()) {
    run_fourn(p);
  } else {
    run_euler(p);
    // Only this branch passes a file name, so only here can there be files to check and remove.
    fuzz::check_and_clean("EULER_DECON");
  }
  return 0;
}
