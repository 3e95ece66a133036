// What a Context holds, as the engine sees it. Each subsystem takes its own part by reference, so no
// subsystem depends on the context and two contexts never share state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

#include "devarev/context.h"
#include "minc/minc.h"
#include "progress/progress.h"
#include "transform/transform.h"
#include "triangulation/triangulation.h"

namespace devarev {

struct Context::State {
  // Held for the whole of a job on this context: calls on one context run one at a time.
  std::mutex busy;

  triangulation::TriangulationState triangulation;  // RANDIX seeds, swap tolerance
  minc::OverRelaxationState minc;                   // relaxation growth counter
  transform::TransformState transform;              // FPAR, response context, space design

  std::int32_t threads = 0;  // 0: all hardware threads
  std::function<void(double)> progress;

  // The folder of logs and scratch files: "" for the working directory (the process-wide default).
  // A private folder is created on first use and removed with the context.
  bool private_folder = false;
  std::filesystem::path folder;
  bool folder_created = false;

  // The folder as a prefix for io::in_folder ("" for the working directory); creates a private one.
  std::string scratch_folder();
  // A progress sink over `progress` (empty when none is set); valid while this state lives.
  ProgressSink progress_sink();
};

// Threads a job may use on this context: the setting, or all hardware threads for 0.
std::int32_t thread_count(const Context::State& state);

}  // namespace devarev
