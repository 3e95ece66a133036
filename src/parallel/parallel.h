// Threads for the parallel parts of the jobs. Work is split into independent items whose results do
// not depend on which thread computes them or in which order, so every thread count gives the same bytes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace devarev::parallel {

// Threads of the entry points: DEVAREV_THREADS from the environment when it is a whole number of at
// least 1, else every hardware thread (at least 1, at most 1024).
std::int32_t default_threads();

// A fixed set of threads for one job: the caller's thread and threads - 1 workers, started once and
// reused by every loop of the job.
class Pool {
 public:
  explicit Pool(std::int32_t threads);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  std::int32_t threads() const { return static_cast<std::int32_t>(workers_.size()) + 1; }
  // Calls fn(i) for every i in [0, n) on the pool's threads and returns when all calls are done. The
  // first exception thrown by fn is rethrown here (the remaining items are then skipped).
  void for_each_index(std::int64_t n, const std::function<void(std::int64_t)>& fn);

 private:
  void work();
  void worker();

  std::mutex mutex_;
  std::condition_variable start_, finished_;
  const std::function<void(std::int64_t)>* fn_ = nullptr;
  std::int64_t count_ = 0;
  std::int64_t next_ = 0;           // guarded by mutex_
  std::uint64_t generation_ = 0;    // one per loop
  std::size_t active_ = 0;          // workers inside the current loop
  bool stop_ = false;
  std::exception_ptr failure_;
  std::vector<std::thread> workers_;
};

// A pool lent to one job step at a time and kept between steps and calls, so that a job of many short
// parallel steps starts its threads once. A lease that finds the kept pool taken (another step holding
// it, or a concurrent job) or of another size starts its own, and leaves it kept when the place is free;
// a lease of one thread (which starts none) leaves the kept pool alone.
// Not on Windows, where a DLL must not keep threads running until it is unloaded; a forked child, which
// has none of its parent's threads, starts afresh.
class KeptPool {
 public:
  explicit KeptPool(std::int32_t threads);
  ~KeptPool();
  KeptPool(const KeptPool&) = delete;
  KeptPool& operator=(const KeptPool&) = delete;
  Pool& pool() { return *pool_; }

 private:
  std::int32_t wanted_;
  std::unique_ptr<Pool> pool_;
};

}  // namespace devarev::parallel
