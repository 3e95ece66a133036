// Absurd sizes, counts, channels and spacings for every entry point that reads or writes files, with
// a tiny or empty input: each call must come back quickly with a status and without a huge allocation.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "fuzz_support.h"
#include "io/io.h"

namespace {

std::vector<unsigned char> small_inputs(FuzzedDataProvider& p) {
  // A short point file and a small grid file whose header may claim any size.
  std::vector<unsigned char> pts = p.ConsumeBytes<unsigned char>(p.ConsumeIntegralInRange<int>(0, 96));
  fuzz::write_file("pts.dat", pts);
  devarev::io::GridHeader h;
  h.nx = fuzz::pick_count(p, 1, 8);
  h.ny = fuzz::pick_count(p, 1, 8);
  h.dx = h.dy = 1;
  const auto head = devarev::io::encode_header(h);
  std::vector<unsigned char> grid(head.begin(), head.end());
  grid.resize(grid.size() + 4 * static_cast<std::size_t>(p.ConsumeIntegralInRange<int>(0, 64)), 0);
  fuzz::write_file("in.grd", grid);
  return pts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::enter_private_dir();
  FuzzedDataProvider p(data, size);
  const int target = p.ConsumeIntegralInRange<int>(0, 5);
  std::int32_t nx = fuzz::pick_count(p, -3, 100000), ny = fuzz::pick_count(p, -3, 100000);
  std::int32_t nch = fuzz::pick_count(p, -3, 1000), zch = fuzz::pick_count(p, -3, 1000);
  float x0 = fuzz::pick_float(p, -1e9f, 1e9f), y0 = fuzz::pick_float(p, -1e9f, 1e9f);
  float dx = fuzz::pick_float(p, -1e6f, 1e6f), dy = fuzz::pick_float(p, -1e6f, 1e6f);
  float a = fuzz::pick_float(p, -1e6f, 1e6f), b = fuzz::pick_float(p, -1e6f, 1e6f);
  std::int32_t k1 = fuzz::pick_count(p, -3, 100), k2 = fuzz::pick_count(p, -3, 100);
  // Grids that are merely large (up to the subsystems' 64 GiB capacities) are valid requests that
  // take time and memory: only small grids and grids beyond every capacity are of interest here.
  // (A valid MINC job of 2^22 nodes sweeps for minutes under the sanitizers, one of 2^18 for a second:
  // 2^14 is the bound.)
  const std::int64_t nodes = static_cast<std::int64_t>(nx) * ny;
  if (nx > 0 && ny > 0 && nodes > (std::int64_t{1} << 14) && nodes < (std::int64_t{1} << 40)) return 0;
  const std::vector<unsigned char> pts = small_inputs(p);
  const char in_pts[] = "pts.dat", in_grid[] = "in.grd", out[] = "out.grd";
  float zmin = 0, zmax = 0;
  std::int32_t ier = 12345;
  switch (target) {
    case 0: {
      // A rotated job grids the points' whole extent: a large one is as merely large as above.
      const float turn = std::fmod(std::fabs(b), 180.0f);
      if (turn >= 2.0f && turn <= 178.0f && fuzz::rotated_work_nodes(pts, nch, dx, dy) > (1 << 14)) return 0;
      ier = k1;
      MINC(out, 7, &x0, &y0, &dx, &dy, &nx, &ny, &a, in_pts, 7, &zch, &b, &nch, &k2, &k2, &zmin, &zmax, &b, &ier);
      break;
    }
    case 1:
      TRIANGULATE(out, 7, &x0, &y0, &dx, &dy, &nx, &ny, in_pts, 7, &zch, &b, &nch, &k1, &k2, &zmin, &zmax, &ier);
      break;
    case 2: {
      float dxo = a, dyo = b, sigma = 0.1f, omega = 1.5f, weight = 1.0f;
      std::int32_t niter = k1;
      // A fine output spacing multiplies the output grid (up to its 64 GiB capacity): as merely large.
      auto per_cell = [](float d, float o) {
        return std::isfinite(o) && o > 0 && std::isfinite(d) && o < std::fabs(d) ? std::round(std::fabs(d) / o) : 1.0;
      };
      if (nx > 0 && ny > 0 && double(nx) * per_cell(dx, dxo) * double(ny) * per_cell(dy, dyo) > double(1 << 20)) return 0;
      // So does a sweep count far beyond the default of 25 on a valid grid (each level relaxes that often).
      if (nx > 0 && ny > 0 && niter > 100) return 0;
      SPLN2G(out, 7, &x0, &y0, &dx, &dy, &nx, &ny, &a, in_pts, 7, &zch, &b, &nch, &k2, &k2, nullptr, nullptr,
             nullptr, &dxo, &dyo, &sigma, &niter, &omega, &weight, &ier);
      break;
    }
    case 3: {
      std::int32_t ihdr[16] = {}, index = p.ConsumeIntegralInRange<std::int32_t>(98, 212), nwin = k1;
      std::int32_t ifft = p.ConsumeIntegralInRange<std::int32_t>(-1, 1), itrend = 0;
      // A space-domain job costs window² per node (fifteen times for index 205): a large valid one is as
      // merely large as above.
      if (ifft == 0 && nx > 0 && ny > 0 &&
          double(nodes) * double(nwin) * double(nwin) * (index == 205 ? 15.0 : 1.0) > double(1 << 26))
        return 0;
      float rhdr[16] = {}, par[8] = {a, b, a, b, a, b, a, b};
      ihdr[7] = nx;
      ihdr[8] = ny;
      rhdr[4] = dx;
      rhdr[5] = dy;
      TRS(in_grid, 6, ihdr, rhdr, out, 7, &index, &itrend, &nwin, &ifft, nullptr, &par[0], &par[1], &par[2],
          &par[3], &par[4], &par[5], &par[6], &par[7], &zmin, &zmax, &ier);
      break;
    }
    case 4: {
      std::int32_t nxo = std::clamp(k1, -1, 64), nyo = std::clamp(k2, -1, 64), iord = 1;
      std::vector<float> row(static_cast<std::size_t>(std::max(nxo, 1)));
      float one = 1, zero = 0;
      GEOROT(in_grid, 6, out, 7, &dx, &dy, &x0, &y0, &nx, &ny, &one, &one, &zero, &zero, &nxo, &nyo, row.data(), &a,
             &zero, &zero, &zero, &zero, &b, &b, &iord, &b, &a, &b);
      ier = 0;
      break;
    }
    default: {
      // The layers are only as large as NX·NY says when that is small; otherwise no layers at all.
      std::int32_t nsol = 0, nhalf = k1, nstep = k2;
      const bool fits = nx > 0 && ny > 0 && static_cast<std::int64_t>(nx) * ny <= 4096;
      std::vector<float> layers(fits ? 5 * static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny) : 0, 1.0f);
      float si = 1, thr = a, sh = 0;
      EULER_DECON(out, 7, &nsol, &nhalf, &nstep, &x0, nullptr, &y0, nullptr, &dx, &dy, &nx, &ny,
                  fits ? layers.data() : nullptr, &si, &a, &b, &b, &thr, &sh, &ier);
      break;
    }
  }
  if (ier == 12345) std::abort();
  fuzz::check_and_clean("sizes");
  return 0;
}
