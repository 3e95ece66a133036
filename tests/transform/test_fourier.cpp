// Fourier engine: FOURN against a direct DFT, round trips, and the out-of-core transform against FOURN.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

#include "support/test_support.h"
#include "transform/internal.h"

namespace devarev::transform {
namespace {

std::vector<float> random_complex(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> v(2 * n);
  for (float& x : v) x = u(gen);
  return v;
}

// Direct multi-dimensional DFT in double: X(k) = Σ x(j)·exp(isign·2πi·Σ_d j_d k_d / n_d).
std::vector<std::complex<double>> direct_dft(const std::vector<float>& x, const std::vector<std::int32_t>& nn,
                                             int isign) {
  const std::size_t total = x.size() / 2;
  std::vector<std::complex<double>> out(total);
  auto digits = [&](std::size_t index) {
    std::vector<std::size_t> d;
    for (std::int32_t n : nn) {
      d.push_back(index % n);
      index /= n;
    }
    return d;
  };
  for (std::size_t k = 0; k < total; ++k) {
    const auto kd = digits(k);
    std::complex<double> s = 0;
    for (std::size_t j = 0; j < total; ++j) {
      const auto jd = digits(j);
      double phase = 0;
      for (std::size_t d = 0; d < nn.size(); ++d) phase += static_cast<double>(jd[d] * kd[d]) / nn[d];
      s += std::complex<double>(x[2 * j], x[2 * j + 1]) * std::polar(1.0, isign * 2.0 * M_PI * phase);
    }
    out[k] = s;
  }
  return out;
}

struct DftCase {
  const char* name;
  std::vector<std::int32_t> nn;
  int isign;
};

TEST(Fourn, MatchesDirectTransform) {
  const DftCase cases[] = {
      {"1-D 16 forward", {16}, 1},       {"1-D 8 inverse", {8}, -1},        {"2-D 8x4 forward", {8, 4}, 1},
      {"2-D 4x16 inverse", {4, 16}, -1}, {"3-D 2x4x8 forward", {2, 4, 8}, 1}, {"2-D 1x8 forward", {1, 8}, 1},
  };
  for (const DftCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t total = std::accumulate(c.nn.begin(), c.nn.end(), std::size_t{1}, std::multiplies<>());
    std::vector<float> data = random_complex(total, 7);
    const auto expected = direct_dft(data, c.nn, c.isign);
    FOURN(data.data(), static_cast<std::int32_t>(c.nn.size()), c.nn.data(), c.isign);
    for (std::size_t k = 0; k < total; ++k) {
      // float32 butterflies over log2(N) stages on values of order 1: error well below 1e-5·N.
      EXPECT_NEAR(data[2 * k], expected[k].real(), 2e-5 * total) << "k=" << k;
      EXPECT_NEAR(data[2 * k + 1], expected[k].imag(), 2e-5 * total) << "k=" << k;
    }
  }
}

TEST(Fourn, ForwardThenInverseScalesByCount) {
  const std::vector<std::vector<std::int32_t>> shapes = {{64}, {32, 16}, {8, 8, 4}, {256, 64}};
  for (const auto& nn : shapes) {
    const std::size_t total = std::accumulate(nn.begin(), nn.end(), std::size_t{1}, std::multiplies<>());
    SCOPED_TRACE(total);
    const std::vector<float> original = random_complex(total, 3);
    std::vector<float> data = original;
    FOURN(data.data(), static_cast<std::int32_t>(nn.size()), nn.data(), 1);
    FOURN(data.data(), static_cast<std::int32_t>(nn.size()), nn.data(), -1);
    for (std::size_t i = 0; i < data.size(); ++i)
      EXPECT_NEAR(data[i], original[i] * static_cast<float>(total), 1e-4 * total);  // float32 round trip
  }
}

TEST(Fourn, ImpulseSingleValueAndBadLength) {
  std::vector<std::int32_t> nn = {8, 4};
  std::vector<float> impulse(64, 0.0f);
  impulse[0] = 1.0f;
  FOURN(impulse.data(), 2, nn.data(), 1);
  for (std::size_t k = 0; k < 32; ++k) {
    EXPECT_EQ(impulse[2 * k], 1.0f);
    EXPECT_EQ(impulse[2 * k + 1], 0.0f);
  }

  std::vector<std::int32_t> one = {1};
  std::vector<float> single = {2.5f, -1.5f};
  FOURN(single.data(), 1, one.data(), 1);
  EXPECT_EQ(single, (std::vector<float>{2.5f, -1.5f}));

  std::vector<std::int32_t> odd = {6};
  const std::vector<float> before = random_complex(6, 1);
  std::vector<float> data = before;
  FOURN(data.data(), 1, odd.data(), 1);
  EXPECT_EQ(data, before);
}

// The banded pass over the second dimension must do exactly what column-by-column 1-D transforms do.
TEST(Fourn, BandedColumnsEqualColumnTransforms) {
  const std::int32_t nx = 64, ny = 2048;  // 65536/2048 = 32 columns per band: two bands
  std::vector<float> data = random_complex(static_cast<std::size_t>(nx) * ny, 11);
  std::vector<float> expected = data;
  for (std::int32_t y = 0; y < ny; ++y) FOURN(expected.data() + 2 * y * nx, 1, &nx, 1);
  std::vector<float> column(2 * ny);
  for (std::int32_t x = 0; x < nx; ++x) {
    for (std::int32_t y = 0; y < ny; ++y) {
      column[2 * y] = expected[2 * (y * nx + x)];
      column[2 * y + 1] = expected[2 * (y * nx + x) + 1];
    }
    FOURN(column.data(), 1, &ny, 1);
    for (std::int32_t y = 0; y < ny; ++y) {
      expected[2 * (y * nx + x)] = column[2 * y];
      expected[2 * (y * nx + x) + 1] = column[2 * y + 1];
    }
  }
  const std::int32_t nn[] = {nx, ny};
  std::vector<float> unbuffered = data;
  FOURN(data.data(), 2, nn, 1);
  EXPECT_EQ(data, expected);
  // The form without tables and buffer gives the same values.
  detail::fourn_in_place(unbuffered.data(), 2, nn, 1);
  EXPECT_EQ(unbuffered, expected);
}

// Writes `values` (interleaved complex) as two halves into slots 1 and 2 of fresh scratch files.
struct OutOfCoreFiles {
  io::TempFile f1{"~fft.001"}, f2{"~fft.002"}, f3{"~fft.003"}, f4{"~fft.004"};
  FourierFiles funit{&f1.file(), &f2.file(), &f3.file(), &f4.file()};
  void load(const std::vector<float>& values) {
    const std::size_t half = values.size() / 2;
    ASSERT_TRUE(funit[0]->write_at(0, values.data(), half * 4));
    ASSERT_TRUE(funit[1]->write_at(0, values.data() + half, half * 4));
  }
  std::vector<float> result(std::size_t floats) {
    std::vector<float> v(floats);
    const std::size_t half = floats / 2;
    EXPECT_EQ(funit[2]->read_at(0, v.data(), half * 4), half * 4);
    EXPECT_EQ(funit[3]->read_at(0, v.data() + half, half * 4), half * 4);
    return v;
  }
};

TEST(Fourfs, EqualsFournTransposed) {
  const std::vector<std::pair<std::int32_t, std::int32_t>> shapes = {{256, 256}, {512, 256}, {256, 512}};
  for (auto [nx, ny] : shapes) {
    for (int isign : {1, -1}) {
      SCOPED_TRACE(std::to_string(nx) + "x" + std::to_string(ny) + " sign " + std::to_string(isign));
      test::ScopedWorkDir wd;
      const std::vector<float> data = random_complex(static_cast<std::size_t>(nx) * ny, 5);
      OutOfCoreFiles files;
      files.load(data);
      const std::int32_t nn[] = {nx, ny};
      ASSERT_EQ(FOURFS(files.funit, 2, nn, isign), 0);
      const std::vector<float> got = files.result(data.size());
      std::vector<float> expected = data;
      FOURN(expected.data(), 2, nn, isign);
      // Output is transposed: element (kx, ky) at ky + ny·kx. Both are float32 transforms of values
      // of order 1 with magnitudes up to ~sqrt(N) = 362; different butterfly orders differ by ~1e-4.
      double worst = 0;
      for (std::int32_t ky = 0; ky < ny; ++ky)
        for (std::int32_t kx = 0; kx < nx; ++kx) {
          const std::size_t e = 2 * (static_cast<std::size_t>(ky) * nx + kx);
          const std::size_t g = 2 * (static_cast<std::size_t>(kx) * ny + ky);
          worst = std::max({worst, std::fabs(double(got[g]) - expected[e]),
                            std::fabs(double(got[g + 1]) - expected[e + 1])});
        }
      EXPECT_LT(worst, 2e-3);
    }
  }
}

TEST(Fourfs, RoundTripRestoresLayout) {
  test::ScopedWorkDir wd;
  const std::int32_t nx = 256, ny = 512;
  const std::vector<float> data = random_complex(static_cast<std::size_t>(nx) * ny, 9);
  OutOfCoreFiles files;
  files.load(data);
  const std::int32_t forward[] = {nx, ny};
  ASSERT_EQ(FOURFS(files.funit, 2, forward, 1), 0);
  // Move the result to slots 1 and 2 for the inverse, with the dimensions swapped.
  FOUREW(files.funit);
  const std::int32_t inverse[] = {ny, nx};
  ASSERT_EQ(FOURFS(files.funit, 2, inverse, -1), 0);
  const std::vector<float> back = files.result(data.size());
  const float n = static_cast<float>(nx * ny);
  for (std::size_t i = 0; i < data.size(); i += 97) EXPECT_NEAR(back[i] / n, data[i], 1e-5);  // float32 round trip
}

TEST(Fourfs, RejectsShortLengthsAndSmallGrids) {
  test::ScopedWorkDir wd;
  OutOfCoreFiles files;
  const std::int32_t length_one[] = {1, 65536};
  EXPECT_EQ(FOURFS(files.funit, 2, length_one, 1), kShortLength);
  const std::int32_t small[] = {128, 256};  // 32768 values: below one pair of blocks
  EXPECT_EQ(FOURFS(files.funit, 2, small, 1), kOutOfCoreTooSmall);
  EXPECT_EQ(files.funit[0]->size(), 0);
  EXPECT_EQ(files.funit[2]->size(), 0);
}

// Every schedule of FOURN (bands of rows and of columns, padded partial bands, single sequences,
// three dimensions) gives the bits of the plain in-place transform, signed zeros, infinities and
// NaNs included.
TEST(Fourn, EverySchedulePreservesTheBitsOfThePlainTransform) {
  const std::vector<std::vector<std::int32_t>> shapes = {
      {16, 16}, {8, 32}, {32, 8}, {2, 4}, {4, 64}, {64, 1}, {1, 64}, {2, 8, 16}, {16, 4, 8}, {128, 32}, {8, 8, 8}};
  for (const auto& nn : shapes) {
    for (int isign : {1, -1}) {
      std::size_t total = 1;
      for (std::int32_t n : nn) total *= static_cast<std::size_t>(n);
      std::vector<float> data = random_complex(total, 5 + static_cast<unsigned>(nn[0]));
      data[3] = -0.0f;
      if (total > 8) {
        data[8] = std::numeric_limits<float>::infinity();
        data[13] = -std::numeric_limits<float>::quiet_NaN();
      }
      std::vector<float> plain = data;
      FOURN(data.data(), static_cast<std::int32_t>(nn.size()), nn.data(), isign);
      detail::fourn_in_place(plain.data(), static_cast<std::int32_t>(nn.size()), nn.data(), isign);
      ASSERT_EQ(std::memcmp(data.data(), plain.data(), data.size() * sizeof(float)), 0)
          << "shape " << nn[0] << "x" << nn[1] << " sign " << isign;
    }
  }
}

// Bands of rows and of columns go to several threads: any count gives the bits of one thread, for
// shapes with partial bands and for three dimensions.
TEST(Fourn, EveryThreadCountGivesTheSameBits) {
  const std::vector<std::vector<std::int32_t>> shapes = {{256, 256}, {512, 128}, {8, 8192}, {64, 32, 32}};
  for (const auto& nn : shapes) {
    std::size_t total = 1;
    for (std::int32_t n : nn) total *= static_cast<std::size_t>(n);
    const std::vector<float> data = random_complex(total, 17);
    std::vector<float> one = data;
    FOURN(one.data(), static_cast<std::int32_t>(nn.size()), nn.data(), -1, 1);
    for (std::int32_t threads : {2, 3, 8}) {
      std::vector<float> many = data;
      FOURN(many.data(), static_cast<std::int32_t>(nn.size()), nn.data(), -1, threads);
      ASSERT_EQ(std::memcmp(many.data(), one.data(), one.size() * sizeof(float)), 0)
          << "shape " << nn[0] << "x" << nn[1] << ", " << threads << " threads";
    }
  }
}

// Index of the first value of `got` whose bits differ from `expected`'s, or -1. Two NaNs count as equal:
// which NaN an operation on two NaN operands returns depends on the operand order the compiler picks
// for + and ×, which differs between optimisation levels, while every other value is fixed.
std::ptrdiff_t first_difference(const float* got, const std::vector<float>& expected) {
  for (std::size_t i = 0; i < expected.size(); ++i)
    if (std::memcmp(&got[i], &expected[i], sizeof(float)) != 0 && !(std::isnan(got[i]) && std::isnan(expected[i])))
      return static_cast<std::ptrdiff_t>(i);
  return -1;
}

// Each vector kernel the processor offers (SSE2, AVX2, AVX-512), at several thread counts and data
// alignments, gives the bits of the plain in-place transform: full and partial bands of rows and of
// columns, lengths below one vector, a single long sequence, three dimensions, both directions, special
// values included.
TEST(Fourn, EveryKernelAndThreadCountGivesThePlainBits) {
  const std::vector<std::vector<std::int32_t>> shapes = {
      {256, 256}, {1024, 64}, {64, 1024}, {2, 32768}, {4, 16384}, {8, 8192}, {16, 4096},
      {4096, 8},  {65536},    {1, 65536}, {16, 8, 512}, {8, 32, 256}, {32, 2, 1024}};
  struct Restore {
    ~Restore() { detail::fourn_force_simd(-1); }
  } restore;
  for (const auto& nn : shapes) {
    std::size_t total = 1;
    for (std::int32_t n : nn) total *= static_cast<std::size_t>(n);
    // Finite values, with a stretch of signed zeros whose transforms keep zeros of either sign; then the
    // same with an infinity and a NaN, which spread over everything they reach.
    std::vector<float> finite = random_complex(total, 23 + static_cast<unsigned>(nn.size() * nn[0]));
    for (std::size_t i = 0; i < finite.size() / 4; ++i) finite[i] = (i % 3 == 0) ? -0.0f : 0.0f;
    std::vector<float> special = finite;
    special[2 * 37] = std::numeric_limits<float>::infinity();
    special[2 * (total - 5) + 1] = std::numeric_limits<float>::quiet_NaN();
    for (const std::vector<float>* input : {&finite, &special}) {
      for (int isign : {1, -1}) {
        const std::vector<float>& data = *input;
        std::vector<float> plain = data;
        detail::fourn_in_place(plain.data(), static_cast<std::int32_t>(nn.size()), nn.data(), isign);
        for (int level = 0; level <= detail::fourn_simd_level(); ++level) {
          detail::fourn_force_simd(level);
          // The data start 0, 8, 24 and 40 bytes past a 16-byte boundary: bands follow the cache lines.
          for (auto [threads, offset] : {std::pair{1, 0}, {2, 2}, {3, 6}, {7, 10}}) {
            std::vector<float> storage(data.size() + 16);
            float* got = storage.data() + offset;
            std::copy(data.begin(), data.end(), got);
            FOURN(got, static_cast<std::int32_t>(nn.size()), nn.data(), isign, threads);
            ASSERT_EQ(first_difference(got, plain), -1)
                << "shape " << nn[0] << "x" << (nn.size() > 1 ? nn[1] : 1) << " sign " << isign << " kernel " << level
                << (input == &special ? " with inf and NaN" : "") << ", " << threads << " threads";
          }
        }
      }
    }
  }
}

// Threads and buffers kept between calls: calls from several threads at once, and calls that change the
// thread count in turn, all give the bits of one thread.
TEST(Fourn, ConcurrentCallsAndChangingThreadCountsGiveTheSameBits) {
  const std::int32_t nn[] = {512, 256};
  const std::vector<float> data = random_complex(512 * 256, 31);
  std::vector<float> expected = data;
  FOURN(expected.data(), 2, nn, 1, 1);
  for (std::int32_t threads : {4, 2, 4, 6, 4}) {
    std::vector<float> got = data;
    FOURN(got.data(), 2, nn, 1, threads);
    ASSERT_EQ(std::memcmp(got.data(), expected.data(), got.size() * sizeof(float)), 0) << threads << " threads";
  }
  std::vector<std::vector<float>> results(4, data);
  std::vector<std::thread> callers;
  for (std::size_t c = 0; c < results.size(); ++c)
    callers.emplace_back([&results, &nn, c] {
      for (int repeat = 0; repeat < 3; ++repeat) {
        std::vector<float> copy = results[c];
        FOURN(copy.data(), 2, nn, 1, 3 + static_cast<std::int32_t>(c % 2));
        if (repeat == 2) results[c] = copy;
      }
    });
  for (std::thread& t : callers) t.join();
  for (std::size_t c = 0; c < results.size(); ++c)
    EXPECT_EQ(std::memcmp(results[c].data(), expected.data(), expected.size() * sizeof(float)), 0) << "caller " << c;
}

}  // namespace
}  // namespace devarev::transform
