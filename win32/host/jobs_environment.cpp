// Test host of DEVarev32: jobs of the host's floating-point environment and of sizes beyond 32 bits.
#include <cfenv>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "host.h"

#if defined(__i386__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace host {

#if defined(__i386__) || defined(__x86_64__)
// A hostile floating-point environment, as hosts leave it: SSE and x87 rounding toward zero, SSE
// flush-to-zero and denormals-are-zero, x87 single precision, and invalid-operation, divide-by-zero
// (and SSE overflow) exceptions unmasked, so that one such operation in the library would trap.
void set_hostile_float_environment() {
  // 0x6000 sets both rounding bits (toward zero), 0x8040 is flush-to-zero plus denormals-are-zero,
  // and 0x1900 masks only precision, underflow and denormal, which leaves invalid, divide-by-zero
  // and overflow able to trap.
  _mm_setcsr(0x6000u | 0x8040u | 0x1900u);
  // 0x0C00 selects rounding toward zero, clear bits 8 and 9 select single precision, and the low
  // bits 0x7A leave only invalid (bit 0) and divide-by-zero (bit 2) unmasked.
  const unsigned short x87 = 0x0C7A;
  __asm__ volatile("fldcw %0" : : "m"(x87));
}

void set_default_float_environment() {
  std::fesetenv(FE_DFL_ENV);
  // Sets the SSE state explicitly, whatever fesetenv does with it: 0x1F80 masks all six
  // exceptions, rounds to nearest, and clears both denormal modes and the sticky flags.
  _mm_setcsr(0x1F80u);
}

// Runs a few jobs in the default environment and again in the hostile one: the results must be the
// same bytes, and nothing may trap.
void job_float_environment() {
  auto GEOROT_ = ENTRY(GEOROT);
  auto TRIANGULATE_ = ENTRY(TRIANGULATE);
  auto FOURN_ = ENTRY(FOURN);
  const std::int32_t nxi = 12, nyi = 10, nxo = 15, nyo = 13, iord = 1;
  const float dxi = 1.0f, dyi = 1.0f, xoi = -5.5f, yoi = -4.5f, dxo = 1.0f, dyo = 1.0f, xoo = -7.0f,
              yoo = -6.0f, angle = 30.0f, zero = 0.0f, one = 1.0f, znull = kNull, zmin = -1.5f, zmax = 99.0f;
  // The input files are written once, before the loop, so both passes read the same bytes and any
  // difference comes from the calls.
  write_grid("rot_in.grd", nxi, nyi, dxi, dyi, xoi, yoi, 1, test_field(nxi, nyi, true));
  write_points("points.dat", survey_points(120, 4242u));
  std::vector<float> row(64);
  for (const char* env : {"default", "hostile"}) {
    const std::string tag(env);
    // From here to the reset below, the host's own code also runs in this environment, so it must
    // not divide by zero or depend on rounding.
    if (tag == "hostile") set_hostile_float_environment();
    if (GEOROT_) {
      Name in("rot_in.grd", true), out((tag + "_rot.grd").c_str(), true);
      call("GEOROT", GEOROT_, in.text, Name::length, out.text, Name::length, &dxi, &dyi, &xoi, &yoi, &nxi, &nyi,
           &dxo, &dyo, &xoo, &yoo, &nxo, &nyo, row.data(), &angle, &zero, &zero, &zero, &zero, &one, &one, &iord,
           &znull, &zmin, &zmax);
    }
    // 32 points of two floats each fill the 64 elements.
    std::vector<float> data(64);
    if (FOURN_) {
      Sequence random(5u);
      // The generator yields multiples of 1/128 of small size, which are exact in float, so
      // truncation and single precision give the same input as the default pass.
      for (float& v : data) v = random.next(-10.0f);
      const std::int32_t ndim = 1, nn = 32, isign = 1;
      call("FOURN", FOURN_, data.data(), &ndim, &nn, &isign);
    }
    // Barycentric coordinates of a point in a general triangle.
    float b[3] = {0, 0, 0};
    // 99 stays in the status file when COORDS does not resolve.
    std::int32_t coords_ier = 99;
    {
      auto COORDS_ = ENTRY(COORDS);
      // Values such as 1.1 and 3.7 have no exact binary form, so the arithmetic has to round and a
      // leaked rounding mode can show in the last bits.
      const float xp = 1.1f, yp = 2.3f, x1 = 0.5f, x2 = 3.7f, x3 = 1.9f, y1 = 0.2f, y2 = 1.1f, y3 = 4.4f;
      if (COORDS_) call("COORDS", COORDS_, &xp, &yp, &x1, &x2, &x3, &y1, &y2, &y3, b, &coords_ier);
    }
    float tri_min = 0, tri_max = 0;
    std::int32_t ier = 99;
    if (TRIANGULATE_) {
      Name out((tag + "_tri.grd").c_str(), true), in("points.dat", false);
      const float x0 = -1.0f, y0 = -3.0f, dx = 1.0f, dy = 1.25f, pnull = -99.0f;
      const std::int32_t nx = 23, ny = 17, nch = 3, zch = 1, ztrans = 3;
      call("TRIANGULATE", TRIANGULATE_, out.text, Name::length, &x0, &y0, &dx, &dy, &nx, &ny, in.text,
           Name::length, &zch, &pnull, &nch, &ztrans, &iord, &tri_min, &tri_max, &ier);
    }
    // Restored before any result is formatted or written, so that only the library calls run under
    // the hostile settings.
    set_default_float_environment();
    status(tag + "_COORDS_IER", coords_ier);
    write_array(tag + "_coords.f32", std::vector<float>(b, b + 3), "exact");
    if (FOURN_) write_array(tag + "_fourn.f32", data, "float32");
    if (TRIANGULATE_) {
      status(tag + "_TRIANGULATE_IER", ier);
      write_array(tag + "_tri_range.f32", std::vector<float>{tri_min, tri_max}, "float32");
      record(tag + "_tri.grd", "grid");
      // The log has the same name in both passes; renaming it keeps the first pass's log for the
      // comparison below.
      std::rename("trngl.log", (tag + "_trngl.log").c_str());
      record(tag + "_trngl.log", "exact");
    }
    if (GEOROT_) record(tag + "_rot.grd", "grid");
  }
  // Between the two passes the bytes must be identical, even for files whose manifest kind
  // tolerates 2 ulps.
  for (const char* file : {"_rot.grd", "_fourn.f32", "_coords.f32", "_tri.grd", "_tri_range.f32", "_trngl.log"}) {
    std::vector<char> a, b;
    for (auto [name, bytes] : {std::pair{"default", &a}, std::pair{"hostile", &b}}) {
      FILE* f = std::fopen((std::string(name) + file).c_str(), "rb");
      // A file that cannot be opened counts as empty, so an entry point that did not resolve,
      // already reported, adds no second failure here.
      if (!f) continue;
      // c is an int so that a 0xFF byte is not taken for EOF.
      for (int c; (c = std::fgetc(f)) != EOF;) bytes->push_back(static_cast<char>(c));
      std::fclose(f);
    }
    if (a != b) fail(std::string("a hostile floating-point environment changes ") + file);
  }
}
#endif

#if defined(_WIN32) && defined(__i386__)
// 32-bit only: grid sizes whose byte counts overflow 32 bits (2^15 x 2^15 floats are 2^32 bytes) must
// end with a negative status, never with a short allocation that is then overrun.
void job_sizes_beyond_32_bits() {
  auto TRIANGULATE_ = ENTRY(TRIANGULATE);
  auto MINC_ = ENTRY(MINC);
  auto SPLN2G_ = ENTRY(SPLN2G);
  auto TRS_ = ENTRY(TRS);
  auto GEOFLIP_ = ENTRY(GEOFLIP);
  if (!TRIANGULATE_ || !MINC_ || !SPLN2G_ || !TRS_ || !GEOFLIP_) return;
  write_points("points.dat", survey_points(40, 17u));
  // The first two sizes have 2^30 cells, so 4 bytes per cell gives 2^32, which wraps to 0. The
  // third has 2^32 cells, so the cell count itself wraps, as does the byte length of one row (4 x
  // 2^30).
  for (auto [nx, ny] : {std::pair<std::int32_t, std::int32_t>{32768, 32768}, {65536, 16384}, {1 << 30, 4}}) {
    const std::string size = std::to_string(nx) + " x " + std::to_string(ny);
    GriddingArgs a;
    a.nx = nx;
    a.ny = ny;
    Name out("big.grd", true), in("points.dat", false);
    // Starts non-negative so that a call that never sets the status fails the check below.
    std::int32_t ier = 99;
    call("TRIANGULATE", TRIANGULATE_, out.text, Name::length, &a.x0, &a.y0, &a.dx, &a.dy, &a.nx, &a.ny, in.text,
         Name::length, &a.zch, &a.znull, &a.nch, &a.ztrans, &a.iord, &a.zmin, &a.zmax, &ier);
    if (ier >= 0) fail("TRIANGULATE " + size + ": status " + std::to_string(ier));
    float angle = 0.0f;
    std::int32_t maxit_ier = 0;
    call("MINC", MINC_, out.text, Name::length, &a.x0, &a.y0, &a.dx, &a.dy, &a.nx, &a.ny, &a.radius, in.text,
         Name::length, &a.zch, &a.znull, &a.nch, &a.ztrans, &a.iord, &a.zmin, &a.zmax, &angle, &maxit_ier);
    if (maxit_ier >= 0) fail("MINC " + size + ": status " + std::to_string(maxit_ier));
    float dxo = 0, dyo = 0, sigma = 0, omega = 0, weight = 0;
    std::int32_t niter = 0, unused = 0;
    ier = 99;
    call("SPLN2G", SPLN2G_, out.text, Name::length, &a.x0, &a.y0, &a.dx, &a.dy, &a.nx, &a.ny, &a.radius, in.text,
         Name::length, &a.zch, &a.znull, &a.nch, &a.ztrans, &a.iord, &unused, &unused, &unused, &dxo, &dyo, &sigma,
         &niter, &omega, &weight, &ier);
    if (ier >= 0) fail("SPLN2G " + size + ": status " + std::to_string(ier));
    // A grid file whose header claims that size but holds four values.
    std::vector<unsigned char> header(512 + 16, ' ');
    // The same first five words as write_grid stores: two fixed codes, the columns, the rows and
    // the row order.
    const std::int32_t codes[5] = {4, 2, nx, ny, 1};
    std::memcpy(header.data(), codes, sizeof codes);
    // Opened directly because write_file would also enter the file in the manifest.
    FILE* lying = std::fopen("lying.grd", "wb");
    if (!lying || std::fwrite(header.data(), 1, header.size(), lying) != header.size()) fail("cannot write lying.grd");
    if (lying) std::fclose(lying);
    std::int32_t ihdr[16] = {};
    // The header array claims the same size as the file's header.
    ihdr[7] = nx;
    ihdr[8] = ny;
    float rhdr[16] = {0, 0, 0, 0, 1, 1};
    std::vector<float> work(64);
    std::int32_t ifilt = 101, itrend = 0, nwin = 7, ifft = 1;
    float par[8] = {0, 0, 0, 0, 0, 0, 2.0f, 0}, zmin = 0, zmax = 0;
    ier = 99;
    Name grid("lying.grd", true), turned("turned.grd", true);
    call("TRS", TRS_, grid.text, Name::length, ihdr, rhdr, out.text, Name::length, &ifilt, &itrend, &nwin, &ifft,
         work.data(), &par[0], &par[1], &par[2], &par[3], &par[4], &par[5], &par[6], &par[7], &zmin, &zmax, &ier);
    if (ier >= 0) fail("TRS " + size + ": status " + std::to_string(ier));
    // GEOFLIP has no status argument, so the test is that it returns and pops the expected number
    // of bytes.
    call("GEOFLIP", GEOFLIP_, grid.text, Name::length, turned.text, Name::length);
  }
}
#endif

}  // namespace host
