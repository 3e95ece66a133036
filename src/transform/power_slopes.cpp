// Local spectral slopes from windowed radial power spectra.
#include "transform/power_slopes.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "transform/internal.h"

namespace devarev::transform {
namespace {

constexpr std::int32_t kBins = 256;

// Subtracting 1 flips the lowest set bit and those below it, so the AND is 0 only for a single
// bit: 16 & 15 = 0, but 24 & 23 = 16. Zero is ruled out first.
bool is_power_of_two(std::int32_t v) { return v > 0 && (v & (v - 1)) == 0; }

}  // namespace

// The ends sit at h/8, h/4 and h/2, pushed up where a small window would make bands collide: h =
// 64 gives 8, 16, 32, while h = 16 starts from 2, 4, 8 and ends at 5, 6, 8. SPCSLP fills bins only
// up to h/2, so b3 must not pass it.
std::array<std::int32_t, 3> slope_bands(std::int32_t h) {
  std::int32_t b1 = h / 8;
  if (b1 < 4) b1 = 5;
  std::int32_t b2 = h / 4;
  if (b2 < b1) b2 = b1 + 1;
  std::int32_t b3 = h / 2;
  if (b3 < b2) b3 = b2 + 1;
  return {b1, b2, b3};
}

std::string slope_table_heading(std::int32_t h) {
  std::string size = io::int_text(h);
  // Pads to four columns, so that 16 and 512 both end in the same column.
  size.insert(0, size.size() < 4 ? 4 - size.size() : 0, ' ');
  return io::LogLine(55).put(1, "Log spectral slope computed using fft of       points").put(42, size).bytes() +
         io::LogLine(36).put(1, "X,Y,slope_low,slope_med,slope_high").bytes();
}

std::int32_t SPCSLP(const SlopeRequest& q, io::InputGrid& input, io::File& filled) {
  extension::WorkGrid work(filled, input.nx(), input.ny());
  return SPCSLP(q, input, work);
}

std::int32_t SPCSLP(const SlopeRequest& q, io::InputGrid& input, extension::WorkGrid& work) {
  const std::int64_t h = q.h, half = h / 2;
  // Checked before the output is opened, so a bad argument touches no file.
  if (h < kMinSlopeWindow || h > kMaxSlopeWindow || !is_power_of_two(q.h) || q.step < 1)
    return kInvalidArgument;
  io::SafeOutput safe(q.write_table ? q.outfile : std::string());  // replaces its name only once complete
  io::File& table = safe.file();
  if (q.write_table && !table.ok()) return kOutputFailure;
  bool ok = true;
  auto write = [&](const io::LogLine& line) {
    // The write stands before ok, so later lines are still tried and one failure stays recorded.
    if (q.write_table) ok = table.write(line.bytes().data(), line.bytes().size()) && ok;
  };
  if (q.write_table) {
    const std::string heading = slope_table_heading(q.h);
    ok = table.write(heading.data(), heading.size());
  }

  const std::int64_t nx = input.nx(), ny = input.ny();
  // Ring of the h most recent filled rows; window row b holds filled row R - half + b.
  std::vector<float> rows(static_cast<std::size_t>(h * nx)), centre_row(static_cast<std::size_t>(nx));
  // Filled row n lives in slot (n - 1) mod h, so loading a row overwrites the one h rows older:
  // with h = 16, row 17 replaces row 1 just as the window moves on to rows 2 to 17.
  auto ring = [&](std::int64_t filled_row) { return &rows[static_cast<std::size_t>(((filled_row - 1) % h) * nx)]; };
  auto load = [&](std::int64_t r) {
    float* row = ring(r);
    if (!work.read(r, std::span<float>(row, static_cast<std::size_t>(nx)))) std::fill(row, row + nx, kNull);
  };
  for (std::int64_t r = 1; r <= std::min(h - 1, ny); ++r) load(r);

  std::vector<float> window(static_cast<std::size_t>(2 * h * h));
  const Spectrum spectrum(window, h, h);  // window row b - 1, column a - 1
  std::array<float, kBins + 1> power{};  // P(1..256) and an always empty P(257) above the last band
  std::array<float, kBins + 1> smooth{};  // S(1..h/2), 1-based
  const auto [b1, b2, b3] = slope_bands(q.h);
  const std::int32_t nn[2] = {q.h, q.h};
  for (std::int64_t r = half; r <= ny - half; ++r) {
    // Must come before the step test: skipped positions still have to feed the ring, or later
    // windows would mix in stale rows.
    load(r + half);
    if (!input.read_row(r, centre_row)) {
      std::fill(centre_row.begin(), centre_row.end(), kNull);
      ok = false;  // the input changed under the job
    }
    if ((r - half) % q.step != 0) continue;
    for (std::int64_t c = half; c <= nx - half; c += q.step) {
      if (!(centre_row[static_cast<std::size_t>(c - 1)] > kNullThreshold)) continue;
      bool complete = true;
      for (std::int64_t b = 1; b <= h && complete; ++b) {
        const float* row = ring(r - half + b);
        for (std::int64_t a = 1; a <= h; ++a) {
          const float v = row[c - half + a - 1];
          if (v < kNullThreshold) {
            complete = false;
            break;
          }
          spectrum.re(b - 1, a - 1) = v;
          // FOURN left the previous window's transform in this buffer, so the imaginary parts have
          // to be cleared again.
          spectrum.im(b - 1, a - 1) = 0.0f;
        }
      }
      if (!complete) continue;
      FOURN(window.data(), 2, nn, +1);
      power.fill(0.0f);
      for (std::int64_t a = 1; a <= h; ++a) {
        // Indices past half stand for negative wavenumbers: for h = 16, a = 8 gives 7/16, a = 9
        // gives -8/16 and a = 16 gives -1/16.
        const float ka = static_cast<float>(a <= half ? a - 1 : -(h - a + 1)) / static_cast<float>(h);
        for (std::int64_t b = 1; b <= h; ++b) {
          const float kb = static_cast<float>(b <= half ? b - 1 : -(h - b + 1)) / static_cast<float>(h);
          const float f = std::sqrt(ka * ka + kb * kb);
          if (!(f < 0.5f)) continue;
          // Row and column are swapped against the filling loop, which moves no value to another
          // bin because f is symmetric in ka and kb.
          const float re = spectrum.re(a - 1, b - 1);
          const float im = spectrum.im(a - 1, b - 1);
          // With f < 0.5 the index stays below h/2: for h = 16, ka = 3/16 and kb = 4/16 give f =
          // 5/16 and index 5, which is P(6).
          power[static_cast<std::size_t>(static_cast<std::int64_t>(static_cast<float>(h) * f))] += re * re + im * im;
        }
      }
      auto P = [&](std::int64_t i) { return power[static_cast<std::size_t>(i - 1)]; };
      smooth[1] = P(1);
      bool zero = false;
      for (std::int64_t i = 3; i <= half; ++i) {
        smooth[static_cast<std::size_t>(i)] = 0.5f * P(i) + 0.25f * P(i - 1) + 0.25f * P(i + 1);
        if (smooth[static_cast<std::size_t>(i)] == 0.0f) zero = true;
      }
      // The logarithm of a zero would make a slope infinite or NaN, so such a window gives no
      // line.
      if (zero) continue;
      // The differences telescope to log10 S(to) - log10 S(from - 1); ten times that over the
      // number of steps is a mean slope in decibels per bin. A constant factor in the power
      // cancels, so the transform needs no scaling.
      auto band_slope = [&](std::int32_t from, std::int32_t to, std::int32_t count) {
        float sum = 0;
        for (std::int32_t i = from; i <= to; ++i)
          sum += std::log10(smooth[static_cast<std::size_t>(i)]) - std::log10(smooth[static_cast<std::size_t>(i - 1)]);
        return 10.0f * sum / static_cast<float>(count);
      };
      const float low = band_slope(4, b1, b1 - 3);
      const float medium = band_slope(b1, b2, b2 - b1 + 1);
      const float high = band_slope(b2, b3, b3 - b2 + 1);
      // The line's position in map units: x east of the grid's west edge G1, y down from its top
      // edge G4. The window spans columns c - h/2 + 1 .. c + h/2 and rows r - h/2 + 1 .. r + h/2,
      // so its centre is at (c + 1/2, r + 1/2) in nodes.
      const float x = (static_cast<float>(c - q.padx) + 0.5f) * q.dx + q.g1;
      const float y = q.g4 - (static_cast<float>(r - q.pady) + 0.5f) * q.dy;
      // The callback gets the position in nodes, with the padding taken off, while the table line
      // has map units.
      if (q.rows)
        q.rows({static_cast<double>(c - q.padx) + 0.5, static_cast<double>(r - q.pady) + 0.5, low, medium, high});
      write(io::LogLine(61)
                .put(1, io::real_field(x, 9, 1))
                .put(11, io::real_field(y, 10, 1))
                .put(22, io::real_field(low, 12, 4))
                .put(35, io::real_field(medium, 12, 4))
                .put(48, io::real_field(high, 12, 4)));
    }
  }
  // Tested first, so that a lost input is reported as such and not as an output failure.
  if (input.short_read()) return kCannotOpenInput;
  if (!q.write_table) return ok ? 0 : kOutputFailure;
  return ok && commit_output(safe, input) ? 0 : kOutputFailure;
}

}  // namespace devarev::transform
