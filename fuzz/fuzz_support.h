// Shared pieces of the fuzz harnesses: a private working directory per process, a check that no
// scratch file ("~" names) survives a call, and readers of fuzzed scalars with special values.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "DEVarev32.h"

namespace fuzz {

// Moves the process into a fresh temporary directory once (entry points write into the cwd), under
// $TMPDIR when set: on a tmpfs the outputs' flushes to the disk cost nothing.
inline void enter_private_dir() {
  static bool done = false;
  if (done) return;
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/devarev-fuzz-XXXXXX";
  if (!mkdtemp(pattern.data()) || chdir(pattern.c_str()) != 0) std::abort();
  done = true;
}

// Aborts (a finding) when a scratch file is left in the working directory, then empties it.
inline void check_and_clean(const char* what) {
  std::vector<std::filesystem::path> all;
  for (const auto& e : std::filesystem::directory_iterator(".")) {
    const std::string n = e.path().filename().string();
    if (!n.empty() && n[0] == '~') {
      std::fprintf(stderr, "scratch file left by %s: %s\n", what, n.c_str());
      std::abort();
    }
    all.push_back(e.path());
  }
  std::error_code ec;
  for (const auto& p : all) std::filesystem::remove_all(p, ec);
}

// Nodes of the work grid a rotated MINC job lays over the points (their extent in grid units, widened
// by the turn), from the point bytes as records of x, y and `channels` values.
inline double rotated_work_nodes(const std::vector<unsigned char>& pts, std::int32_t channels, float dx, float dy) {
  if (channels < 1 || !(std::fabs(dx) > 0) || !(std::fabs(dy) > 0)) return 0;
  const std::size_t stride = 4 * (2 + static_cast<std::size_t>(channels));
  float xlo = 0, xhi = 0, ylo = 0, yhi = 0;
  bool any = false;
  for (std::size_t k = 0; k + stride <= pts.size(); k += stride) {
    float x, y;
    std::memcpy(&x, &pts[k], 4);
    std::memcpy(&y, &pts[k + 4], 4);
    if (!std::isfinite(x) || !std::isfinite(y)) continue;
    xlo = any ? std::min(xlo, x) : x;
    xhi = any ? std::max(xhi, x) : x;
    ylo = any ? std::min(ylo, y) : y;
    yhi = any ? std::max(yhi, y) : y;
    any = true;
  }
  if (!any) return 0;
  const double diagonal = std::hypot(static_cast<double>(xhi) - xlo, static_cast<double>(yhi) - ylo);
  return (diagonal / std::fabs(dx) + 3) * (diagonal / std::fabs(dy) + 3);
}

// With DEVAREV_FUZZ_TRACE set, prints each call's status (to see how deep a corpus reaches).
inline void trace(const char* what, long status) {
  static const bool on = std::getenv("DEVAREV_FUZZ_TRACE") != nullptr;
  if (on) std::fprintf(stderr, "status %s %ld\n", what, status);
}

inline void write_file(const std::string& name, const std::vector<unsigned char>& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A float that is often one of the values that break arithmetic.
inline float pick_float(FuzzedDataProvider& p, float lo = -100.0f, float hi = 100.0f) {
  static const float special[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 2.0f, 1.0e-30f, -1.0e-30f, 1.0e30f,
                                  -1.0e30f, -1.0e32f, std::numeric_limits<float>::max(),
                                  -std::numeric_limits<float>::max(),
                                  std::numeric_limits<float>::denorm_min(),
                                  std::numeric_limits<float>::quiet_NaN(),
                                  std::numeric_limits<float>::infinity(),
                                  -std::numeric_limits<float>::infinity(), 90.0f, 360.0f, 1.0e6f};
  const unsigned k = p.ConsumeIntegral<unsigned char>();
  if (k < 2 * sizeof special / sizeof special[0]) return special[k / 2];
  return p.ConsumeFloatingPointInRange<float>(lo, hi);
}

// A count that is usually small but sometimes absurd.
inline std::int32_t pick_count(FuzzedDataProvider& p, std::int32_t lo, std::int32_t hi) {
  static const std::int32_t absurd[] = {0, -1, std::numeric_limits<std::int32_t>::min(),
                                        std::numeric_limits<std::int32_t>::max(), 65536, 1 << 30};
  const unsigned k = p.ConsumeIntegral<unsigned char>();
  if (k < 6) return absurd[k];
  return p.ConsumeIntegralInRange<std::int32_t>(lo, hi);
}

// A name buffer: plain, without NUL, blank, empty, or raw bytes.
struct NameBuffer {
  std::vector<char> text;
  std::int32_t length = 0;
  const char* data() const { return text.data(); }
};
inline NameBuffer pick_name(FuzzedDataProvider& p, const std::string& name) {
  NameBuffer b;
  switch (p.ConsumeIntegralInRange<int>(0, 5)) {
    case 0: b.text.assign(name.begin(), name.end()); b.text.push_back('\0'); break;   // NUL-ended
    case 1: b.text.assign(name.begin(), name.end()); b.text.resize(name.size() + 7, ' '); break;  // blank padded, no NUL
    case 2: b.text.assign(name.begin(), name.end()); break;                           // exact length, no NUL, no blank
    case 3: b.text.assign(16, ' '); break;                                            // all blanks
    case 4: b.text.assign(name.begin(), name.end()); b.length = 0;                    // zero length
            b.text.push_back('\0'); return b;
    default: {                                                                        // raw bytes
      std::string raw = p.ConsumeRandomLengthString(24);
      for (char& c : raw)
        if (c == '/' || c == '~') c = '_';  // stay in the working directory; "~" names are scratch names
      b.text.assign(raw.begin(), raw.end());
      if (p.ConsumeBool()) b.text.push_back('\0');
      break;
    }
  }
  b.length = static_cast<std::int32_t>(b.text.size());
  if (b.text.empty()) b.text.push_back('\0');  // a valid address even for length 0
  return b;
}

}  // namespace fuzz
