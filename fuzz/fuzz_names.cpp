// Raw name buffers (no NUL, all blanks, zero length, long, control bytes) as input and output names of
// every entry point that takes a name, with small valid inputs behind the plain names.
#include <algorithm>
#include <cstring>

#include "fuzz_support.h"
#include "io/io.h"

namespace {

std::vector<char> raw_name(FuzzedDataProvider& p) {
  std::string s = p.ConsumeRandomLengthString(300);
  for (char& c : s)
    if (c == '/' || c == '~') c = '_';  // stay in the working directory; "~" names are scratch names
  std::vector<char> v(s.begin(), s.end());
  v.push_back('\0');  // the address stays valid for length 0; the length passed excludes it
  return v;
}

// Writes a 4 by 3 grid and a point file of five x, y, value records: one at each corner of that
// grid, with origin 0 and spacing 1, and one at (1, 1).
void small_files() {
  devarev::io::Grid g;
  g.header.nx = 4;
  g.header.ny = 3;
  g.header.dx = g.header.dy = 1;
  g.values.assign(12, 0.0f);
  for (int k = 0; k < 12; ++k) g.values[k] = static_cast<float>(k % 5);
  if (!devarev::io::write_grid("in.grd", g)) std::abort();
  const float pts[] = {0, 0, 1, 3, 0, 2, 0, 2, 3, 3, 2, 4, 1, 1, 5};
  std::vector<unsigned char> bytes(sizeof pts);
  std::memcpy(bytes.data(), pts, sizeof pts);
  fuzz::write_file("in.grd.pts", bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::enter_private_dir();
  // Needed for every input, since check_and_clean empties the directory at the end of the previous
  // one. It must follow the change of directory, as the names are relative.
  small_files();
  FuzzedDataProvider p(data, size);
  const int target = p.ConsumeIntegralInRange<int>(0, 5);
  std::vector<char> in = raw_name(p), out = raw_name(p);
  // Either the true length without the added NUL, or a length of -2, -1 or 0 while the buffer
  // itself stays valid. The output length is drawn the same way, independently.
  const std::int32_t in_len = p.ConsumeBool() ? static_cast<std::int32_t>(in.size() - 1) : p.ConsumeIntegralInRange<std::int32_t>(-2, 0);
  const std::int32_t out_len = p.ConsumeBool() ? static_cast<std::int32_t>(out.size() - 1) : p.ConsumeIntegralInRange<std::int32_t>(-2, 0);
  float x0 = 0, y0 = 0, d = 1, zero = 0, zmin = 0, zmax = 0;
  std::int32_t nx = 4, ny = 3, one = 1, ier = 12345;
  switch (target) {
    // There is no status argument, so ier is set by hand to pass the check after the switch.
    case 0: GEOFLIP(in.data(), in_len, out.data(), out_len); ier = 0; break;
    case 1: {
      std::int32_t ihdr[16] = {}, index = 101, nwin = 3, ifft = 1, itrend = 0;
      float rhdr[16] = {}, par = 1;
      // These counts and spacings match the header of the prepared in.grd, so a correct input name
      // leads to a consistent job.
      ihdr[7] = 4;
      ihdr[8] = 3;
      rhdr[4] = rhdr[5] = 1;
      TRS(in.data(), in_len, ihdr, rhdr, out.data(), out_len, &index, &itrend, &nwin, &ifft, nullptr, &par, &par,
          &par, &par, &par, &par, &par, &par, &zmin, &zmax, &ier);
      break;
    }
    case 2: {
      float radius = 0, angle = 0;
      // MINC reads this argument as its sweep count on entry, so the 12345 marker cannot be used;
      // 0 selects the default count, which is cheap on 12 nodes.
      ier = 0;
      MINC(out.data(), out_len, &x0, &y0, &d, &d, &nx, &ny, &radius, in.data(), in_len, &one, &zero, &one, &one,
           &one, &zmin, &zmax, &angle, &ier);
      break;
    }
    case 3:
      TRIANGULATE(out.data(), out_len, &x0, &y0, &d, &d, &nx, &ny, in.data(), in_len, &one, &zero, &one, &one, &one,
                  &zmin, &zmax, &ier);
      break;
    case 4: {
      float dxo = 0, dyo = 0, sigma = 0, omega = 0, weight = 0;
      std::int32_t niter = 0;
      SPLN2G(out.data(), out_len, &x0, &y0, &d, &d, &nx, &ny, &zero, in.data(), in_len, &one, &zero, &one, &one, &one,
             nullptr, nullptr, nullptr, &dxo, &dyo, &sigma, &niter, &omega, &weight, &ier);
      break;
    }
    default: {
      // Five layers of 4 * 3 nodes. This target reads no input file, so only the output name
      // matters here.
      std::vector<float> grid(5 * 12, 1.0f);
      std::int32_t nsol = 0, nhalf = 1, nstep = 1;
      float si = 1, thr = 10;
      EULER_DECON(out.data(), out_len, &nsol, &nhalf, &nstep, &x0, nullptr, &y0, nullptr, &d, &d, &nx, &ny,
                  grid.data(), &si, &zero, &zero, &zero, &thr, &zero, &ier);
      break;
    }
  }
  if (ier == 12345) std::abort();
  fuzz::check_and_clean("names");
  return 0;
}
