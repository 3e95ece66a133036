// One row of the README's benchmark table, appended to the file named by DEVAREV_BENCH_TABLE (nothing is
// written when it is unset). Columns, tab-separated: job, size, thread count of the "all threads" run,
// our seconds at 1 thread, our seconds at all threads, the peer's name, the peer's seconds. A value that was
// not measured is given as a negative number and shown as "—". tools/bench_table.py turns the rows into
// the table.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace devarev_bench {

inline void table_row(const std::string& job, const std::string& size, int threads, double ours_one_thread,
                      double ours_all_threads, const std::string& peer, double peer_seconds) {
  const char* name = std::getenv("DEVAREV_BENCH_TABLE");
  if (name == nullptr || *name == '\0') return;
  std::FILE* f = std::fopen(name, "a");
  if (f == nullptr) return;
  std::fprintf(f, "%s\t%s\t%d\t%.6g\t%.6g\t%s\t%.6g\n", job.c_str(), size.c_str(), threads, ours_one_thread,
               ours_all_threads, peer.c_str(), peer_seconds);
  std::fclose(f);
}

// Wall-clock seconds of one call of f.
template <class F>
double seconds(F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The median of some timings (the upper one of the middle two for an even count).
inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace devarev_bench
