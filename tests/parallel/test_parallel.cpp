// The job pool: every item runs once per loop and is finished when the loop returns, whichever workers
// took part; a failing item is reported and the pool stays usable.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "parallel/parallel.h"

namespace devarev::parallel {
namespace {

TEST(Pool, EveryItemRunsOnceAndIsFinishedWhenTheLoopReturns) {
  for (const std::int32_t threads : {1, 2, 3, 8}) {
    Pool pool(threads);
    for (std::int64_t n : {1, 2, 7, 64, 1000}) {
      for (int loop = 0; loop < 50; ++loop) {
        std::vector<std::atomic<int>> runs(static_cast<std::size_t>(n));
        pool.for_each_index(n, [&](std::int64_t i) {
          // Slow items on some loops, so workers are still inside when the caller's share ends.
          if (loop % 10 == 0 && i % 3 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
          runs[static_cast<std::size_t>(i)].fetch_add(1);
        });
        for (std::int64_t i = 0; i < n; ++i)
          ASSERT_EQ(runs[static_cast<std::size_t>(i)].load(), 1) << threads << " threads, n " << n << ", item " << i;
      }
    }
  }
}

TEST(Pool, AFailingItemIsRethrownAndThePoolGoesOn) {
  Pool pool(4);
  EXPECT_THROW(pool.for_each_index(100,
                                   [](std::int64_t i) {
                                     if (i == 37) throw std::runtime_error("item 37");
                                   }),
               std::runtime_error);
  std::atomic<std::int64_t> sum{0};
  pool.for_each_index(100, [&](std::int64_t i) { sum += i; });
  EXPECT_EQ(sum.load(), 4950);
}

#ifndef _WIN32
// The kept pool's workers serve the next lease of the same size even after a lease of one thread
// in between (which needs no workers): a job at one thread must not stop them, nor the next job
// start them again.
TEST(KeptPool, ALeaseOfOneThreadLeavesTheKeptWorkers) {
  thread_local bool seen = false;  // set on every thread that ran an item of the first loop
  std::atomic<int> fresh{0};
  auto loop = [](KeptPool& lease, auto&& item) {
    // Slow items: every worker takes some.
    lease.pool().for_each_index(24, [&](std::int64_t) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      item();
    });
  };
  {
    KeptPool lease(4);
    loop(lease, [] { seen = true; });
  }
  {
    KeptPool one(1);
    EXPECT_EQ(one.pool().threads(), 1);
  }
  {
    KeptPool lease(4);
    loop(lease, [&] {
      if (!seen) ++fresh;
    });
  }
  EXPECT_EQ(fresh.load(), 0);
}
#endif

}  // namespace
}  // namespace devarev::parallel
