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
  bool empty() const { return report == nullptr; }
};

// The part [begin, end] of a job's progress, as a sink of its own: a sub-job reporting 0..1 through
// `sink()` moves the parent from `begin` to `end`. The sink refers to this object.
struct ProgressSpan {
  ProgressSink parent;
  double begin = 0, end = 1;
  ProgressSink sink() {
    if (parent.empty()) return {};
    return ProgressSink{[](void* self, double f) {
                          auto* s = static_cast<ProgressSpan*>(self);
                          s->parent(s->begin + (s->end - s->begin) * f);
                        },
                        this};
  }
};

}  // namespace devarev
