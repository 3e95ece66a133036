// A small pool of std::threads per job. Items are handed out one at a time under a mutex: the jobs
// that use the pool make items of many microseconds (a block of windows, a band of rows).
#include "parallel/parallel.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>
#ifndef _WIN32
#include <unistd.h>
#endif

namespace devarev::parallel {

std::int32_t default_threads() {
  if (const char* text = std::getenv("DEVAREV_THREADS")) {
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    if (end != text && *end == '\0' && n >= 1) return static_cast<std::int32_t>(std::min<long>(n, 1024));
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<std::int32_t>(std::min<unsigned>(n, 1024));
}

Pool::Pool(std::int32_t threads) {
  const std::int32_t wanted = std::clamp<std::int32_t>(threads, 1, 1024) - 1;
  workers_.reserve(static_cast<std::size_t>(wanted));
  for (std::int32_t t = 0; t < wanted; ++t) {
    try {
      workers_.emplace_back([this] { worker(); });
    } catch (const std::system_error&) {
      break;  // the system refused a thread: the pool runs with those it has
    }
  }
}

Pool::~Pool() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  start_.notify_all();
  for (std::thread& t : workers_) t.join();
}

void Pool::work() {
  for (;;) {
    std::int64_t i;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (next_ >= count_) return;
      i = next_++;
    }
    try {
      (*fn_)(i);
    } catch (...) {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (!failure_) failure_ = std::current_exception();
      next_ = count_;
    }
  }
}

void Pool::worker() {
  std::uint64_t seen = 0;
  for (;;) {
    {
      // A worker joins a loop only while it runs; one that wakes after the loop has ended waits for the
      // next, so a descheduled thread never holds up the caller.
      std::unique_lock<std::mutex> lock(mutex_);
      start_.wait(lock, [&] { return stop_ || (generation_ != seen && fn_ != nullptr); });
      if (stop_) return;
      seen = generation_;
      ++active_;
    }
    work();
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      --active_;
    }
    finished_.notify_one();
  }
}

void Pool::for_each_index(std::int64_t n, const std::function<void(std::int64_t)>& fn) {
  if (n <= 0) return;
  if (workers_.empty() || n == 1) {
    for (std::int64_t i = 0; i < n; ++i) fn(i);
    return;
  }
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    fn_ = &fn;
    count_ = n;
    next_ = 0;
    failure_ = nullptr;
    ++generation_;
  }
  start_.notify_all();
  work();
  std::exception_ptr failure;
  {
    // Every item has been handed out once the caller's own share returns; the loop is over when the
    // workers that took part have finished theirs.
    std::unique_lock<std::mutex> lock(mutex_);
    finished_.wait(lock, [&] { return active_ == 0; });
    failure = failure_;
    fn_ = nullptr;
  }
  if (failure) std::rethrow_exception(failure);
}

namespace {
#ifndef _WIN32
struct Kept {
  std::mutex mutex;
  std::unique_ptr<Pool> pool;
  std::int32_t wanted = 0;
  pid_t pid = 0;
};
Kept& kept() {
  static Kept k;
  return k;
}
#endif
}  // namespace

KeptPool::KeptPool(std::int32_t threads) : wanted_(std::clamp<std::int32_t>(threads, 1, 1024)) {
#ifndef _WIN32
  if (wanted_ == 1) {  // no threads to start: the kept pool stays kept for the jobs that have some
    pool_ = std::make_unique<Pool>(1);
    return;
  }
  std::unique_ptr<Pool> stale;  // a kept pool of another size, stopped after the lock is let go
  {
    Kept& k = kept();
    const std::lock_guard<std::mutex> lock(k.mutex);
    if (k.pool && k.pid != getpid()) static_cast<void>(k.pool.release());  // the parent's threads
    if (k.pool && k.wanted == wanted_) pool_ = std::move(k.pool);
    else stale = std::move(k.pool);
  }
#endif
  if (!pool_) pool_ = std::make_unique<Pool>(wanted_);
}

KeptPool::~KeptPool() {
#ifndef _WIN32
  if (wanted_ == 1) return;
  Kept& k = kept();
  const std::lock_guard<std::mutex> lock(k.mutex);
  if (!k.pool) {
    k.pool = std::move(pool_);
    k.wanted = wanted_;
    k.pid = getpid();
  }
#endif
}

}  // namespace devarev::parallel
