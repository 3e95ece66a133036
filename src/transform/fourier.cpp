// Radix-2 complex Fourier transforms: in memory (FOURN) and on four scratch files (FOURFS).
#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "parallel/parallel.h"
#include "transform/internal.h"

namespace devarev::transform {
namespace {

bool power_of_two(std::int64_t n) { return n >= 1 && (n & (n - 1)) == 0; }

int log2_exact(std::int64_t n) {
  int m = 0;
  while ((std::int64_t{1} << m) < n) ++m;
  return m;
}

// Twiddle recurrence of one butterfly stage of span `span`: w starts at 1 and advances by
// w·(1 + wpr + i·wpi) with wpr = -2 sin²(θ/2), wpi = sin θ, θ = isign·2π/span, in double.
struct Twiddle {
  double wr = 1.0, wi = 0.0, wpr, wpi;
  Twiddle(std::int32_t isign, std::int64_t span) {
    const double theta = isign * 6.28318530717959 / static_cast<double>(span);
    const double s = std::sin(0.5 * theta);
    wpr = -2.0 * s * s;
    wpi = std::sin(theta);
  }
  void advance() {
    const double t = wr;
    wr = wr * wpr - wi * wpi + wr;
    wi = wi * wpr + t * wpi + wi;
  }
};

// Butterfly in float32: t = w·x(k2); x(k2) = x(k1) - t; x(k1) = x(k1) + t.
inline void butterfly(float* x1, float* x2, float wr, float wi) {
  const float tr = wr * x2[0] - wi * x2[1];
  const float ti = wr * x2[1] + wi * x2[0];
  x2[0] = x1[0] - tr;
  x2[1] = x1[1] - ti;
  x1[0] += tr;
  x1[1] += ti;
}

// Visits the pairs (i, j), i < j, of the bit-reversal permutation of 0..n-1.
template <typename Swap>
void bit_reversal(std::int64_t n, Swap&& swap) {
  std::int64_t j = 0;
  for (std::int64_t i = 0; i < n; ++i) {
    if (i < j) swap(i, j);
    std::int64_t bit = n >> 1;
    while (bit >= 1 && (j & bit)) {
      j ^= bit;
      bit >>= 1;
    }
    j |= bit;
  }
}

// One dimension of n contiguous complex values, the twiddles advanced by the recurrence.
void transform_contiguous_recurrence(float* d, std::int64_t n, std::int32_t isign) {
  bit_reversal(n, [d](std::int64_t i, std::int64_t j) {
    std::swap(d[2 * i], d[2 * j]);
    std::swap(d[2 * i + 1], d[2 * j + 1]);
  });
  for (std::int64_t half = 1; half < n; half *= 2) {
    const std::int64_t span = 2 * half;
    Twiddle w(isign, span);
    for (std::int64_t m = 0; m < half; ++m) {
      const float wr = static_cast<float>(w.wr), wi = static_cast<float>(w.wi);
      for (std::int64_t k1 = m; k1 < n; k1 += span) butterfly(d + 2 * k1, d + 2 * (k1 + half), wr, wi);
      w.advance();
    }
  }
}

// The twiddles of every stage of a length-n transform, as the recurrence produces them, rounded to
// float32: stage `half` starts at complex entry half - 1.
std::vector<float> stage_twiddles(std::int64_t n, std::int32_t isign) {
  std::vector<float> t(static_cast<std::size_t>(2 * std::max<std::int64_t>(n - 1, 1)));
  for (std::int64_t half = 1; half < n; half *= 2) {
    Twiddle w(isign, 2 * half);
    float* stage = t.data() + 2 * (half - 1);
    for (std::int64_t m = 0; m < half; ++m) {
      stage[2 * m] = static_cast<float>(w.wr);
      stage[2 * m + 1] = static_cast<float>(w.wi);
      w.advance();
    }
  }
  return t;
}

// The exchanges (i, j), i < j, of the bit-reversal permutation of a length-n transform.
std::vector<std::int32_t> reversal_pairs(std::int64_t n) {
  std::vector<std::int32_t> pairs;
  bit_reversal(n, [&pairs](std::int64_t i, std::int64_t j) {
    pairs.push_back(static_cast<std::int32_t>(i));
    pairs.push_back(static_cast<std::int32_t>(j));
  });
  return pairs;
}

// Tables of one dimension's transform: stage twiddles and bit-reversal exchanges.
struct DimensionTables {
  std::vector<float> twiddles;
  std::vector<std::int32_t> pairs;
};

// The same transform with the twiddles read from their table, so that the inner loop runs over
// neighbouring butterflies; every element sees the same operations.
void transform_contiguous(float* d, std::int64_t n, const DimensionTables& tables) {
  const float* twiddles = tables.twiddles.data();
  for (std::size_t k = 0; k < tables.pairs.size(); k += 2) {
    const std::int64_t i = tables.pairs[k], j = tables.pairs[k + 1];
    std::swap(d[2 * i], d[2 * j]);
    std::swap(d[2 * i + 1], d[2 * j + 1]);
  }
  // The first two stages have one and two twiddles: their loops run over the butterflies directly.
  if (n >= 2) {
    const float wr = twiddles[0], wi = twiddles[1];
    for (std::int64_t k0 = 0; k0 < n; k0 += 2) butterfly(d + 2 * k0, d + 2 * k0 + 2, wr, wi);
  }
  if (n >= 4) {
    const float w0r = twiddles[2], w0i = twiddles[3], w1r = twiddles[4], w1i = twiddles[5];
    for (std::int64_t k0 = 0; k0 < n; k0 += 4) {
      butterfly(d + 2 * k0, d + 2 * k0 + 4, w0r, w0i);
      butterfly(d + 2 * k0 + 2, d + 2 * k0 + 6, w1r, w1i);
    }
  }
  for (std::int64_t half = 4; half < n; half *= 2) {
    const std::int64_t span = 2 * half;
    const float* tw = twiddles + 2 * (half - 1);
    for (std::int64_t k0 = 0; k0 < n; k0 += span) {
      float* x1 = d + 2 * k0;
      float* x2 = d + 2 * (k0 + half);
      for (std::int64_t m = 0; m < half; ++m) {
        const float wr = tw[2 * m], wi = tw[2 * m + 1];
        const float tr = wr * x2[2 * m] - wi * x2[2 * m + 1];
        const float ti = wr * x2[2 * m + 1] + wi * x2[2 * m];
        x2[2 * m] = x1[2 * m] - tr;
        x2[2 * m + 1] = x1[2 * m + 1] - ti;
        x1[2 * m] += tr;
        x1[2 * m + 1] += ti;
      }
    }
  }
}

// One dimension of length n whose elements lie `stride` complex values apart, for the `stride`
// interleaved sequences of a segment, in place: the butterflies run over a band of neighbouring
// sequences at a time so that the band stays in cache through all stages.
void strided_in_place(float* d, std::int64_t n, std::int64_t stride, std::int32_t isign) {
  const std::int64_t row = 2 * stride;  // floats between consecutive elements of one sequence
  bit_reversal(n, [d, row](std::int64_t i, std::int64_t j) {
    std::swap_ranges(d + i * row, d + (i + 1) * row, d + j * row);
  });
  const std::int64_t band = std::clamp<std::int64_t>(65536 / n, 8, stride);
  for (std::int64_t a0 = 0; a0 < stride; a0 += band) {
    const std::int64_t width = 2 * std::min(band, stride - a0);
    float* base = d + 2 * a0;
    for (std::int64_t half = 1; half < n; half *= 2) {
      const std::int64_t span = 2 * half;
      Twiddle w(isign, span);
      for (std::int64_t m = 0; m < half; ++m) {
        const float wr = static_cast<float>(w.wr), wi = static_cast<float>(w.wi);
        for (std::int64_t k1 = m; k1 < n; k1 += span) {
          float* x1 = base + k1 * row;
          float* x2 = base + (k1 + half) * row;
          for (std::int64_t a = 0; a < width; a += 2) {
            const float tr = wr * x2[a] - wi * x2[a + 1];
            const float ti = wr * x2[a + 1] + wi * x2[a];
            x2[a] = x1[a] - tr;
            x2[a + 1] = x1[a + 1] - ti;
            x1[a] += tr;
            x1[a + 1] += ti;
          }
        }
        w.advance();
      }
    }
  }
}

// The same through a small buffer: a band of sequences is gathered into contiguous runs,
// transformed one by one and scattered back. Large power-of-two strides would otherwise map every
// element of a sequence onto the same few cache sets. Every element sees exactly the operations of
// the contiguous transform.
constexpr std::int64_t kBand = 16;

void transform_strided(float* d, std::int64_t n, std::int64_t stride, const DimensionTables& tables,
                       std::vector<float>& buffer) {
  for (std::int64_t a0 = 0; a0 < stride; a0 += kBand) {
    const std::int64_t width = std::min(kBand, stride - a0);
    for (std::int64_t b = 0; b < n; ++b) {
      const float* src = d + 2 * (b * stride + a0);
      for (std::int64_t a = 0; a < width; ++a) {
        buffer[2 * (a * n + b)] = src[2 * a];
        buffer[2 * (a * n + b) + 1] = src[2 * a + 1];
      }
    }
    for (std::int64_t a = 0; a < width; ++a) transform_contiguous(buffer.data() + 2 * a * n, n, tables);
    for (std::int64_t b = 0; b < n; ++b) {
      float* dst = d + 2 * (b * stride + a0);
      for (std::int64_t a = 0; a < width; ++a) {
        dst[2 * a] = buffer[2 * (a * n + b)];
        dst[2 * a + 1] = buffer[2 * (a * n + b) + 1];
      }
    }
  }
}

// ---------------------------------------------------------------- band transforms
// kLanes sequences of one dimension are transformed together: a buffer holds element b of every
// sequence of the band side by side in row b (filled in bit-reversed order while it is gathered, so
// no separate reversal pass), and each butterfly runs across the row with one twiddle for all lanes.
// Every element sees the operations of the contiguous transform in the same order, so the values are
// the same bit for bit; only the schedule and the vector width change.
constexpr std::int64_t kLanes = 16;

// The bit-reversal permutation of 0..n-1 as a table.
std::vector<std::int32_t> reversal_table(std::int64_t n) {
  std::vector<std::int32_t> rev(static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) rev[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(i);
  bit_reversal(n, [&rev](std::int64_t i, std::int64_t j) { std::swap(rev[i], rev[j]); });
  return rev;
}

// Kernels for the instruction sets: SSE2 (the baseline, also the 32-bit DLL's), and where the compiler
// can target them and the processor has them, AVX2 and AVX-512 (chosen at run time).
namespace baseline {
constexpr std::int64_t kWidth = 4;
constexpr bool kThreeStages = false;
#include "transform/fourier_band.inc"
}  // namespace baseline

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(_WIN32)
#define DEVAREV_FOURN_WIDE 1
#pragma GCC push_options
#pragma GCC target("avx2")
namespace avx2 {
constexpr std::int64_t kWidth = 8;
constexpr bool kThreeStages = false;
#include "transform/fourier_band.inc"
}  // namespace avx2
#pragma GCC pop_options
#pragma GCC push_options
#pragma GCC target("avx512f")
namespace avx512 {
constexpr std::int64_t kWidth = 16;
constexpr bool kThreeStages = true;
#include "transform/fourier_band.inc"
}  // namespace avx512
#pragma GCC pop_options
#endif

struct BandKernels {
  void (*column_band)(float*, std::int64_t, std::int64_t, std::int64_t, std::int64_t, const float*,
                      const std::int32_t*, float*);
  void (*row_band)(float*, std::int64_t, std::int64_t, std::int64_t, const float*, const std::int32_t*, float*);
};

constexpr BandKernels kKernels[] = {
    {baseline::column_band, baseline::row_band},
#if defined(DEVAREV_FOURN_WIDE)
    {avx2::column_band, avx2::row_band},
    {avx512::column_band, avx512::row_band},
#endif
};

int detected_level() {
#if defined(DEVAREV_FOURN_WIDE)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f")) return 2;
  if (__builtin_cpu_supports("avx2")) return 1;
#endif
  return 0;
}

std::atomic<int> forced_level{-1};

const BandKernels& band_kernels() {
  static const int detected = detected_level();
  const int forced = forced_level.load(std::memory_order_relaxed);
  return kKernels[forced >= 0 ? std::min(forced, detected) : detected];
}

// A band buffer's storage from a 64-byte boundary (one cache line, one AVX-512 vector); the vector
// holds kAlignSlack floats beyond the band.
constexpr std::size_t kAlignSlack = 16;
float* aligned(std::vector<float>& v) {
  const std::uintptr_t p = reinterpret_cast<std::uintptr_t>(v.data());
  return v.data() + ((64 - p % 64) % 64) / sizeof(float);
}

// Band buffers for the threads of one transform: each task takes one and gives it back.
class BandBuffers {
 public:
  // Buffers of at least `floats` values from `storage`, which keeps them for later calls.
  BandBuffers(std::vector<std::vector<float>>& storage, std::size_t count, std::size_t floats) : buffers_(storage) {
    if (buffers_.size() < count) buffers_.resize(count);
    for (std::size_t k = 0; k < count; ++k) {
      if (buffers_[k].size() < floats) buffers_[k].assign(floats, 0.0f);
      free_.push_back(k);
    }
  }
  std::size_t take() {
    const std::lock_guard<std::mutex> lock(mutex_);
    const std::size_t k = free_.back();
    free_.pop_back();
    return k;
  }
  void give(std::size_t k) {
    const std::lock_guard<std::mutex> lock(mutex_);
    free_.push_back(k);
  }
  std::vector<float>& operator[](std::size_t k) { return buffers_[k]; }

 private:
  std::vector<std::vector<float>>& buffers_;
  std::vector<std::size_t> free_;
  std::mutex mutex_;
};

// The threads of a transform (the job steps' kept pool) and their band buffers. Mapping fresh buffers
// costs about as much as a 1024² transform, so one set is kept between calls and lent to one call at a
// time; buffers beyond kKeptFloats values in all are let go. Not on Windows, where the pool is not kept
// either.
class PoolLease {
 public:
  explicit PoolLease(std::int32_t threads) : kept_(threads) {
#ifndef _WIN32
    const std::lock_guard<std::mutex> lock(cache_mutex_);
    buffers_ = std::move(cached_);
    cached_.clear();
#endif
  }
  ~PoolLease() {
#ifndef _WIN32
    std::size_t floats = 0;
    for (const std::vector<float>& b : buffers_) floats += b.size();
    if (floats > kKeptFloats) return;
    const std::lock_guard<std::mutex> lock(cache_mutex_);
    if (cached_.empty()) cached_ = std::move(buffers_);
#endif
  }
  PoolLease(const PoolLease&) = delete;
  PoolLease& operator=(const PoolLease&) = delete;
  parallel::Pool& pool() { return kept_.pool(); }
  std::vector<std::vector<float>>& buffers() { return buffers_; }

 private:
  static constexpr std::size_t kKeptFloats = std::size_t{1} << 23;  // 32 MiB
  parallel::KeptPool kept_;
  std::vector<std::vector<float>> buffers_;
#ifndef _WIN32
  static inline std::mutex cache_mutex_;
  static inline std::vector<std::vector<float>> cached_;
#endif
};

// Checks the lengths; returns the count of values, or 0 when FOURN must leave the data alone.
std::int64_t checked_total(std::int32_t ndim, const std::int32_t* nn) {
  std::int64_t total = 1;
  for (std::int32_t d = 0; d < ndim; ++d) {
    if (!power_of_two(nn[d])) return 0;
    total *= nn[d];
    if (total > (std::int64_t{1} << 40)) return 0;
  }
  return total;
}

}  // namespace

void detail::fourn_in_place(float* data, std::int32_t ndim, const std::int32_t* nn, std::int32_t isign) {
  if (data == nullptr || nn == nullptr || ndim < 1) return;
  const std::int64_t total = checked_total(ndim, nn);
  std::int64_t before = 1;
  for (std::int32_t d = 0; d < ndim && total > 0; ++d) {
    const std::int64_t n = nn[d];
    const std::int64_t after = total / (n * before);
    if (n > 1) {
      for (std::int64_t c = 0; c < after; ++c) {
        float* segment = data + 2 * c * n * before;
        if (before == 1)
          transform_contiguous_recurrence(segment, n, isign);
        else
          strided_in_place(segment, n, before, isign);
      }
    }
    before *= n;
  }
}

// Per dimension, tables of the stage twiddles and bit-reversal exchanges and a band buffer of 16
// sequences (O(n) values beside the data); without the memory for them the in-place form gives the same values.
void FOURN(float* data, std::int32_t ndim, const std::int32_t* nn, std::int32_t isign, std::int32_t threads) {
  if (data == nullptr || nn == nullptr || ndim < 1) return;
  const std::int64_t total = checked_total(ndim, nn);
  if (total == 0) return;
  // Below 2^16 values a transform takes less than starting threads would.
  const std::int32_t workers = total >= (std::int64_t{1} << 16) ? std::max<std::int32_t>(1, threads) : 1;
  std::vector<DimensionTables> tables(static_cast<std::size_t>(ndim));
  std::vector<std::vector<std::int32_t>> reversals(static_cast<std::size_t>(ndim));
  std::vector<float> buffer;
  std::optional<PoolLease> lease;
  std::optional<BandBuffers> buffers;
  try {
    std::int64_t longest = 1;
    for (std::int32_t d = 0; d < ndim; ++d) {
      tables[d].twiddles = stage_twiddles(nn[d], isign);
      tables[d].pairs = reversal_pairs(nn[d]);
      reversals[d] = reversal_table(nn[d]);
      longest = std::max<std::int64_t>(longest, nn[d]);
    }
    const std::size_t floats = static_cast<std::size_t>(2 * std::max(kBand, kLanes) * longest) + kAlignSlack;
    buffer.resize(floats);
    if (workers > 1) {
      lease.emplace(workers);
      buffers.emplace(lease->buffers(), static_cast<std::size_t>(workers), floats);
    }
  } catch (const std::bad_alloc&) {
    buffers.reset();
    lease.reset();
    detail::fourn_in_place(data, ndim, nn, isign);
    return;
  }
  // Runs band(k, buffer) for k in [0, count): on the pool with a buffer per task, or here.
  auto bands = [&](std::int64_t count, const std::function<void(std::int64_t, std::vector<float>&)>& band) {
    if (!lease) {
      for (std::int64_t k = 0; k < count; ++k) band(k, buffer);
      return;
    }
    lease->pool().for_each_index(count, [&](std::int64_t k) {
      const std::size_t slot = buffers->take();
      band(k, (*buffers)[slot]);
      buffers->give(slot);
    });
  };
  // Fewer sequences than half a band are transformed one by one.
  constexpr std::int64_t kBandWorthwhile = kLanes / 2;
  const BandKernels& kernels = band_kernels();
  std::int64_t before = 1;
  for (std::int32_t d = 0; d < ndim; ++d) {
    const std::int64_t n = nn[d];
    const std::int64_t after = total / (n * before);
    const DimensionTables& t = tables[d];
    const std::span<const std::int32_t> rev = reversals[d];
    if (n > 1) {
      if (before == 1 && after >= kBandWorthwhile) {
        bands((after + kLanes - 1) / kLanes, [&](std::int64_t k, std::vector<float>& b) {
          kernels.row_band(data, n, k * kLanes, std::min(kLanes, after - k * kLanes), t.twiddles.data(), rev.data(),
                           aligned(b));
        });
      } else if (before >= kBandWorthwhile) {
        // Bands start on cache lines (the rows of a segment lie a multiple of 64 bytes apart), so that
        // threads never share a line and full bands load whole lines: a narrower band leads when the
        // data do not start on a line.
        const std::int64_t lead =
            static_cast<std::int64_t>((64 - reinterpret_cast<std::uintptr_t>(data) % 64) % 64) / 8;
        const std::int64_t full = (before - lead + kLanes - 1) / kLanes;
        const std::int64_t per_segment = full + (lead > 0 ? 1 : 0);
        bands(after * per_segment, [&](std::int64_t k, std::vector<float>& b) {
          const std::int64_t j = k % per_segment - (lead > 0 ? 1 : 0);
          const std::int64_t a0 = j < 0 ? 0 : lead + j * kLanes;
          const std::int64_t width = j < 0 ? lead : std::min(kLanes, before - a0);
          kernels.column_band(data + 2 * (k / per_segment) * n * before, n, before, a0, width, t.twiddles.data(),
                              rev.data(), aligned(b));
        });
      } else {
        for (std::int64_t c = 0; c < after; ++c) {
          float* segment = data + 2 * c * n * before;
          if (before == 1)
            transform_contiguous(segment, n, t);
          else
            transform_strided(segment, n, before, t, buffer);
        }
      }
    }
    before *= n;
  }
}

int detail::fourn_simd_level() { return detected_level(); }

void detail::fourn_force_simd(int level) { forced_level.store(level, std::memory_order_relaxed); }

void FOUREW(FourierFiles& funit) {
  for (io::File* f : funit) f->seek(0);
  std::swap(funit[1], funit[3]);
  std::swap(funit[0], funit[2]);
}

namespace {

constexpr std::int64_t kBlockComplex = kFourierBlock / 2;
constexpr int kBlockBits = 15;  // kBlockComplex = 2^15
constexpr std::size_t kBlockBytes = kFourierBlock * sizeof(float);
static_assert(kBlockComplex == (std::int64_t{1} << kBlockBits));

// One pass of the out-of-core transform. The N values are x[0..N/2) in slot 1 and x[N/2..N) in
// slot 2. Each pair (x[i], x[i + N/2]) gives the decimation-in-frequency butterfly on the top
// index bit, u0 = a + b and u1 = (a - b)·ω^p with ω = exp(isign·2πi/L), L = 2^(r+1) the length
// of the sub-transform still to be done in the current dimension and p its index (the r index
// bits below the top). The top bit is then dropped and the selector h of u_h inserted at bit
// `insert`, so the pass rotates the index; outputs go to slots 3 (first half) and 4.
class OutOfCorePass {
 public:
  OutOfCorePass(FourierFiles& funit, int total_bits, std::int32_t isign)
      : funit_(funit), bits_(total_bits), isign_(isign) {
    for (auto& b : buffer_) b.assign(kFourierBlock, 0.0f);
  }

  bool run(int remaining, int insert) {
    const std::int64_t half_values = std::int64_t{1} << (bits_ - 1);
    const std::int64_t blocks = half_values / kBlockComplex;
    const int shift = bits_ - 1 - remaining;  // p = i >> shift
    const double theta = isign_ * 3.141592653589793 * 2.0 / static_cast<double>(std::int64_t{2} << remaining);
    const double step_r = std::cos(theta), step_i = std::sin(theta);
    float* a = buffer_[0].data();
    float* b = buffer_[1].data();
    float* c = buffer_[2].data();
    for (std::int64_t q = 0; q < blocks; ++q) {
      const std::int64_t i0 = q * kBlockComplex;
      if (!read_block(0, i0, a) || !read_block(1, i0, b)) return false;
      // Butterflies in place: a <- a + b, b <- (a - b)·w.
      std::int64_t p = i0 >> shift;
      double wr = std::cos(theta * static_cast<double>(p)), wi = std::sin(theta * static_cast<double>(p));
      for (std::int64_t t = 0; t < kBlockComplex; ++t) {
        const std::int64_t pt = (i0 + t) >> shift;
        if (pt != p) {
          const double nr = wr * step_r - wi * step_i;
          wi = wr * step_i + wi * step_r;
          wr = nr;
          p = pt;
        }
        const float fr = static_cast<float>(wr), fi = static_cast<float>(wi);
        const float ar = a[2 * t], ai = a[2 * t + 1], br = b[2 * t], bi = b[2 * t + 1];
        a[2 * t] = ar + br;
        a[2 * t + 1] = ai + bi;
        const float dr = ar - br, di = ai - bi;
        b[2 * t] = fr * dr - fi * di;
        b[2 * t + 1] = fr * di + fi * dr;
      }
      if (insert >= kBlockBits) {
        // Each selector's outputs form one contiguous aligned block.
        const std::int64_t low = i0 & ((std::int64_t{1} << insert) - 1);
        const std::int64_t high = (i0 >> insert) << (insert + 1);
        if (!write_block(high | low, a) || !write_block(high | (std::int64_t{1} << insert) | low, b)) return false;
      } else {
        // The block's outputs are the two blocks from 2·i0, interleaved in runs of 2^insert.
        const std::int64_t run = std::int64_t{1} << insert;
        for (int out = 0; out < 2; ++out) {
          const std::int64_t t0 = out * (kBlockComplex / 2);
          for (std::int64_t t = t0; t < t0 + kBlockComplex / 2; t += run) {
            const std::int64_t o = 2 * t - out * kBlockComplex;  // local position of selector 0
            std::copy(a + 2 * t, a + 2 * (t + run), c + 2 * o);
            std::copy(b + 2 * t, b + 2 * (t + run), c + 2 * (o + run));
          }
          if (!write_block(2 * i0 + out * kBlockComplex, c)) return false;
        }
      }
    }
    return true;
  }

 private:
  bool read_block(int slot, std::int64_t first, float* to) {
    return funit_[slot]->read_at(first * 8, to, kBlockBytes) == kBlockBytes;
  }
  // Writes the block starting at output position `first` (complex index over the whole data).
  bool write_block(std::int64_t first, const float* from) {
    const std::int64_t half_values = std::int64_t{1} << (bits_ - 1);
    const int slot = first < half_values ? 2 : 3;
    return funit_[slot]->write_at((first % half_values) * 8, from, kBlockBytes);
  }

  FourierFiles& funit_;
  int bits_;
  std::int32_t isign_;
  std::array<std::vector<float>, 3> buffer_;
};

}  // namespace

std::int32_t FOURFS(FourierFiles& funit, std::int32_t ndim, const std::int32_t* nn, std::int32_t isign,
                    const ProgressSink& progress) {
  if (nn == nullptr || ndim < 1) return kShortLength;
  for (std::int32_t d = 0; d < ndim; ++d)
    if (nn[d] < 2) return kShortLength;
  std::int64_t total = 1;
  for (std::int32_t d = 0; d < ndim; ++d) {
    if (!power_of_two(nn[d])) return kOutOfCoreTooSmall;
    total *= nn[d];
    if (total > (std::int64_t{1} << 40)) return kOutOfCoreTooSmall;
  }
  if (total < static_cast<std::int64_t>(kFourierBlock)) return kOutOfCoreTooSmall;
  for (io::File* f : funit)
    if (f == nullptr || !f->ok()) return kOutputFailure;

  const int passes = log2_exact(total);
  OutOfCorePass pass(funit, passes, isign);
  // Dimensions from the last to the first; each leaves its transformed index in the low bits above
  // the ones already done, so the output has the dimensions in reverse order.
  int done = 0;
  bool first = true;
  for (std::int32_t d = ndim - 1; d >= 0; --d) {
    const int bits = log2_exact(nn[d]);
    for (int t = 0; t < bits; ++t) {
      if (!first) FOUREW(funit);
      first = false;
      if (!pass.run(bits - 1 - t, done + t)) return kOutputFailure;
      progress(static_cast<double>(done + t + 1) / passes);
    }
    done += bits;
  }
  for (io::File* f : funit) f->seek(0);
  return 0;
}

}  // namespace devarev::transform
