// Optional progress report of a long core job, for interfaces above the exported entry points (the
// devarev command draws a progress line from it). An empty sink, the default, reports nothing, so
// the entry points keep their behaviour.
#pragma once

namespace devarev {

struct ProgressSink {
  void (*report)(void* context, double fraction) = nullptr;  // fraction of the job done, 0 to 1
  void* context = nullptr;
  void operator()(double fraction) const {
    if (report) report(context, fraction);
  }
};

}  // namespace devarev
