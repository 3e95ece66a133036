// The context of the jobs: everything that outlives one call, in one object the caller owns.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

namespace devarev {

// A Context holds the state that the algorithms carry from one call to the next (the triangulation's
// random seeds and swap tolerance, the minimum-curvature relaxation counter, the transform's filter
// vector and response context), the directory of the scratch files and logs of the jobs that need
// them (out-of-core transforms, the minimum-curvature blocks), the thread count and the progress sink.
//
// Two contexts never share anything: jobs on different contexts may run at the same time in one
// process. Calls on one context are serialised (a second caller waits for the first to finish).
// A context's state starts as when the library is loaded, so a fresh context and a freshly loaded
// library give the same results for the same calls.
class Context {
 public:
  // Scratch files and logs in a private directory created under the system's temporary directory
  // when a job first needs one, and removed with everything in it when the context is destroyed.
  Context();
  // Scratch files and logs in `scratch_dir`, which must exist; it is kept (the jobs' logs stay there).
  explicit Context(std::filesystem::path scratch_dir);
  ~Context();
  Context(Context&&) noexcept;
  Context& operator=(Context&&) noexcept;
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // The context of the exported C entry points: one per process, scratch files and logs in the
  // working directory.
  static Context& process_default();

  // The directory of scratch files and logs (created now for a private one); empty for the
  // process-wide default (the working directory).
  std::filesystem::path scratch_dir();

  // Receives the fraction (0..1) of a long job done; empty for none.
  void set_progress(std::function<void(double fraction)> sink);
  // Threads the parallel parts of a job may use; 0 (the default) means all hardware threads. The
  // results do not depend on it.
  void set_threads(std::int32_t threads);
  std::int32_t threads() const;

  // The engine's view of the context (defined inside the library).
  struct State;
  State& state();

 private:
  std::unique_ptr<State> state_;
};

}  // namespace devarev
