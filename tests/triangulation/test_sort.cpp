// Index sort and in-place permutation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "triangulation/sort.h"

namespace tri = devarev::triangulation;

namespace {

// Builds n keys of the given kind. The generator is seeded afresh on each call, so the same kind
// and n give the same keys every time. A kind not listed here matches no branch and leaves all
// keys zero.
std::vector<float> pattern(const std::string& kind, int n) {
  std::vector<float> keys(static_cast<std::size_t>(n));
  std::mt19937 rng(7);
  for (int i = 0; i < n; ++i) {
    if (kind == "sorted") keys[i] = static_cast<float>(i);
    if (kind == "reverse") keys[i] = static_cast<float>(n - i);
    if (kind == "equal") keys[i] = 4.0f;
    // Only the five values 0 to 4 occur, so larger n gives long runs of equal keys.
    if (kind == "ties") keys[i] = static_cast<float>(rng() % 5);
    if (kind == "random") keys[i] = std::uniform_real_distribution<float>(-1e3f, 1e3f)(rng);
    // Rises to the middle and falls again: n = 10 gives 0, 1, 2, 3, 4, 5, 4, 3, 2, 1.
    if (kind == "organ") keys[i] = static_cast<float>(std::min(i, n - i));
  }
  return keys;
}

// Checks that ind lists each of 1..N once and that the keys read through it never decrease. The
// permutation check must come first: its failure returns from this helper before any index is used
// to read keys. The order of equal keys is not checked, and NaN keys would fail the comparison.
void expect_sorting_permutation(const std::vector<float>& keys, const std::vector<int32_t>& ind) {
  std::vector<int32_t> seen(ind);
  std::sort(seen.begin(), seen.end());
  std::vector<int32_t> identity(ind.size());
  std::iota(identity.begin(), identity.end(), 1);
  ASSERT_EQ(seen, identity) << "IND is not a permutation of 1..N";
  for (std::size_t i = 1; i < ind.size(); ++i) ASSERT_LE(keys[ind[i - 1] - 1], keys[ind[i] - 1]) << "at " << i;
}

TEST(Ksort, SortsEveryPatternAroundThePartitionSize) {
  for (const char* kind : {"sorted", "reverse", "equal", "ties", "random", "organ"}) {
    for (int n : {1, 2, 3, 10, 11, 12, 13, 24, 100, 1000, 100000}) {
      SCOPED_TRACE(std::string(kind) + " n=" + std::to_string(n));
      auto keys = pattern(kind, n);
      std::vector<int32_t> ind(static_cast<std::size_t>(n), 0);
      tri::KSORT(keys, ind);
      expect_sorting_permutation(keys, ind);
    }
  }
}

TEST(Ksort, CarriedKeysTakeTheStepsOfTheIndirectForm) {
  // KSORT moves (key, index) elements; the indirect form reads every key through its index. The same
  // steps must give the same permutation, in particular the same order of equal keys and around NaN.
  for (const char* kind : {"sorted", "reverse", "equal", "ties", "random", "organ", "nan"}) {
    for (int n : {1, 2, 3, 11, 12, 13, 100, 1000, 100000}) {
      SCOPED_TRACE(std::string(kind) + " n=" + std::to_string(n));
      // pattern has no "nan" kind, so the NaN values are written over the "ties" keys.
      auto keys = pattern(std::string(kind) == "nan" ? "ties" : kind, n);
      if (std::string(kind) == "nan") {
        for (int i = 0; i < n; i += 5) keys[static_cast<std::size_t>(i)] = std::numeric_limits<float>::quiet_NaN();
      }
      std::vector<int32_t> carried(static_cast<std::size_t>(n)), indirect(static_cast<std::size_t>(n));
      tri::KSORT(keys, carried);
      tri::KSORT_INDIRECT(keys, indirect);
      // The two results are compared with each other, not tested for order, because every <= with
      // a NaN is false.
      ASSERT_EQ(carried, indirect);
    }
  }
}

TEST(Ksort, ThreadsGiveTheSerialPermutation) {
  // The large segments are split first, the rest sorted on the threads: every tie must keep the order
  // of the serial steps, and REORDR must move the companions alike. NaN keys keep the sort serial.
  for (const char* kind : {"random", "ties", "equal", "sorted", "reverse", "organ", "nan"}) {
    for (int n : {40000, 250000}) {
      SCOPED_TRACE(std::string(kind) + " n=" + std::to_string(n));
      auto keys = pattern(std::string(kind) == "nan" ? "random" : kind, n);
      if (std::string(kind) == "nan") keys[static_cast<std::size_t>(n / 3)] = std::numeric_limits<float>::quiet_NaN();
      std::vector<int32_t> serial(static_cast<std::size_t>(n));
      tri::KSORT(keys, serial);
      std::vector<float> b(keys.size()), c(keys.size());
      // Each companion value tells its original position, and the sign tells b from c. Floats hold
      // integers of this size exactly, so the comparisons below can be exact.
      for (int i = 0; i < n; ++i) b[i] = static_cast<float>(i), c[i] = -static_cast<float>(i);
      for (int threads : {2, 7}) {
        SCOPED_TRACE(threads);
        std::vector<int32_t> ind(static_cast<std::size_t>(n));
        tri::KSORT(keys, ind, threads);
        ASSERT_EQ(ind, serial);
        if (std::string(kind) == "ties") {  // small integers: KSORTI takes the same steps
          const std::vector<int32_t> ikeys(keys.begin(), keys.end());
          std::vector<int32_t> iind(static_cast<std::size_t>(n));
          tri::KSORTI(ikeys, iind, threads);
          ASSERT_EQ(iind, serial);
        }
        std::vector<float> a1 = keys, a2 = b, a3 = c;
        // REORDR works out the permutation from the keys in a1 and leaves it in ind, so ind is
        // compared with the serial result again.
        tri::REORDR(3, a1, a2, a3, ind, threads);
        ASSERT_EQ(ind, serial);
        for (int i = 0; i < n; i += 97) {
          const auto from = static_cast<std::size_t>(serial[static_cast<std::size_t>(i)] - 1);
          // The keys are compared by their bytes because a NaN is unequal to itself; the
          // companions are never NaN.
          ASSERT_TRUE(std::memcmp(&a1[i], &keys[from], 4) == 0 && a2[i] == b[from] && a3[i] == c[from]) << i;
        }
      }
    }
  }
}

TEST(Ksort, IntegerKeysMatchFloatKeys) {
  std::mt19937 rng(3);
  std::vector<int32_t> ikeys(5000);
  // Keys run from -150 to 149, so 5000 of them must repeat. The cast comes before the subtraction
  // to keep negative values out of unsigned arithmetic.
  for (auto& k : ikeys) k = static_cast<int32_t>(rng() % 300) - 150;
  std::vector<float> fkeys(ikeys.begin(), ikeys.end());
  std::vector<int32_t> a(ikeys.size()), b(ikeys.size());
  tri::KSORTI(ikeys, a);
  tri::KSORT(fkeys, b);
  EXPECT_EQ(a, b);  // the same steps on the same order give the same permutation, ties included
}

TEST(Ksort, TieOrderFollowsTheSteps) {
  // Keys (5, 5, 1), traced by hand: the pivot exchange with the last element reverses the equal pair.
  std::vector<float> a1 = {5, 5, 1}, a2 = {10, 20, 30}, a3 = {-1, -2, -3};
  std::vector<int32_t> ind(3);
  tri::REORDR(3, a1, a2, a3, ind);
  // A stable sort would give 3, 1, 2 here.
  EXPECT_EQ(ind, (std::vector<int32_t>{3, 2, 1}));
  EXPECT_EQ(a1, (std::vector<float>{1, 5, 5}));
  EXPECT_EQ(a2, (std::vector<float>{30, 20, 10}));
  EXPECT_EQ(a3, (std::vector<float>{-3, -2, -1}));
}

TEST(Reordr, FlagSelectsTheArraysMoved) {
  // Each step from 0 to 3 moves one more array; 0 only fills ind, and 7 is expected to act like 3.
  for (int iflag : {0, 1, 2, 3, 7}) {
    SCOPED_TRACE(iflag);
    auto keys = pattern("random", 40);
    std::vector<float> a1 = keys, a2(40), a3(40);
    // Every element holds its own 1-based position, so a moved array must end up equal to ind.
    for (int i = 0; i < 40; ++i) a2[i] = a3[i] = static_cast<float>(i + 1);
    std::vector<int32_t> ind(40);
    tri::REORDR(iflag, a1, a2, a3, ind);
    // The original keys are used because a1 is already reordered when the flag is 1 or more.
    expect_sorting_permutation(keys, ind);
    for (int i = 0; i < 40; ++i) {
      EXPECT_EQ(a1[i], iflag >= 1 ? keys[ind[i] - 1] : keys[i]);
      EXPECT_EQ(a2[i], iflag >= 2 ? static_cast<float>(ind[i]) : static_cast<float>(i + 1));
      EXPECT_EQ(a3[i], iflag >= 3 ? static_cast<float>(ind[i]) : static_cast<float>(i + 1));
    }
  }
}

TEST(Kperm, AppliesThePermutationAndRestoresInd) {
  // The permutation has a cycle of three (1, 3, 2), a cycle of two (4, 5) and a fixed element (6).
  // Element i receives the old element ind[i], so the first becomes the old third, 30.
  std::vector<int32_t> ind = {3, 1, 2, 5, 4, 6};
  const auto original = ind;
  std::vector<float> v = {10, 20, 30, 40, 50, 60};
  tri::KPERM(ind, v);
  EXPECT_EQ(v, (std::vector<float>{30, 10, 20, 50, 40, 60}));
  // The KPERMI call below reuses ind, so it needs the permutation intact.
  EXPECT_EQ(ind, original);
  std::vector<int32_t> iv = {7, 8, 9, 10, 11, 12};
  tri::KPERMI(ind, iv);
  EXPECT_EQ(iv, (std::vector<int32_t>{9, 7, 8, 11, 10, 12}));
  std::vector<int32_t> one = {1};
  std::vector<float> single = {42};
  tri::KPERM(one, single);
  EXPECT_EQ(single[0], 42);
  EXPECT_EQ(one[0], 1);
}

TEST(Ksort, NanKeysStayInBounds) {
  // NaN has no order; the sort must still return a permutation without reading outside the arrays.
  auto keys = pattern("random", 500);
  for (int i = 0; i < 500; i += 7) keys[i] = std::numeric_limits<float>::quiet_NaN();
  std::vector<int32_t> ind(500);
  tri::KSORT(keys, ind);
  // Sorting ind discards the order found and leaves only the question whether each of 1..500
  // occurs once.
  std::sort(ind.begin(), ind.end());
  for (int i = 0; i < 500; ++i) ASSERT_EQ(ind[i], i + 1);
}

}  // namespace
