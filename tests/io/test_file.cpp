// Positioned transfers of one open file from several threads at once, as the jobs' pools make them.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "io/io.h"
#include "support/test_support.h"

namespace io = devarev::io;

namespace {

// Sixteen threads share one open file, each transferring its own slice at an explicit offset. A
// round writes all slices, sets the file position, then reads all slices back, so a transfer that
// used the shared position could land in another slice or move it.
TEST(File, PositionedTransfersFromManyThreadsKeepTheirOffsetsAndThePosition) {
  devarev::test::ScopedWorkDir dir;
  constexpr std::size_t kSlices = 16, kSlice = 64;
  io::File f = io::File::create("slices.bin");
  ASSERT_TRUE(f.ok());
  // Every slice written by a thread of its own, in turn readers of every slice.
  auto run = [&](auto&& job) {
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < kSlices; ++t) threads.emplace_back(job, t);
    for (std::thread& t : threads) t.join();
  };
  // One char per thread, because vector<bool> packs flags into shared words and concurrent stores
  // would race.
  std::vector<char> failed(kSlices, 0);
  for (int round = 0; round < 200; ++round) {
    run([&](std::size_t t) {
      std::vector<std::int32_t> v(kSlice);
      // Slice 2, element 3 in round 5 holds (2 * 64 + 3) * 7 + 5 = 922; adding the round exposes
      // data left from the previous one.
      for (std::size_t k = 0; k < kSlice; ++k) v[k] = static_cast<std::int32_t>((t * kSlice + k) * 7 + round);
      if (!f.write_at(static_cast<std::int64_t>(t * kSlice * sizeof(std::int32_t)), v.data(), kSlice * sizeof(std::int32_t)))
        failed[t] = 1;
    });
    // Slices start at multiples of 256 bytes, so 12 is no slice boundary.
    ASSERT_TRUE(f.seek(12));
    run([&](std::size_t t) {
      std::vector<std::int32_t> v(kSlice, -1);
      const std::size_t got = f.read_at(static_cast<std::int64_t>(t * kSlice * sizeof(std::int32_t)), v.data(),
                                        kSlice * sizeof(std::int32_t));
      if (got != kSlice * sizeof(std::int32_t)) failed[t] = 1;
      for (std::size_t k = 0; k < kSlice; ++k)
        if (v[k] != static_cast<std::int32_t>((t * kSlice + k) * 7 + round)) failed[t] = 1;
    });
    EXPECT_EQ(f.tell(), 12) << "round " << round;
    for (std::size_t t = 0; t < kSlices; ++t) EXPECT_EQ(failed[t], 0) << "slice " << t << ", round " << round;
    if (HasFailure()) break;
  }
  EXPECT_EQ(f.size(), static_cast<std::int64_t>(kSlices * kSlice * sizeof(std::int32_t)));
}

}  // namespace
