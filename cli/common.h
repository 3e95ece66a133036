// Shared pieces of the devarev command: errors, progress, paths and the private job directory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "progress/progress.h"

namespace devarev::cli {

// A request that cannot be carried out as given (bad value, bad combination): exit code 2.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A job that failed: one plain sentence naming the file or value at fault, and its status (exit 1).
struct JobError : std::runtime_error {
  JobError(const std::string& sentence, std::int32_t status = 0)
      : std::runtime_error(status != 0 ? sentence + " [" + std::to_string(status) + "]" : sentence),
        status(status) {}
  std::int32_t status;
};

// Progress line on stderr: shown only when stderr is a terminal and --quiet was not given.
class Progress {
 public:
  static Progress& global();
  void set_quiet(bool quiet) { quiet_ = quiet; }
  bool enabled() const;
  // Starts a named stage; `fraction` in [0, 1] updates its percentage.
  void stage(const std::string& label);
  void update(double fraction);
  // Ends the current line.
  void done();
  // A core progress sink that updates the current stage.
  ProgressSink sink() {
    return enabled() ? ProgressSink{[](void* self, double f) { static_cast<Progress*>(self)->update(f); }, this} : ProgressSink{};
  }

 private:
  bool quiet_ = false;
  bool open_ = false;
  int last_percent_ = -1;
  std::string label_;
};

// A fresh private directory that becomes the working directory while a core job runs, so that logs
// and scratch files of concurrent runs never meet; the previous directory is restored and the
// private one removed on scope exit.
class JobDirectory {
 public:
  // Where the jobs' logs ("*.log", "power.fft") are copied before a private directory is removed;
  // empty: they are dropped with it.
  static std::string& keep_logs_in();
  JobDirectory();
  ~JobDirectory();
  JobDirectory(const JobDirectory&) = delete;
  JobDirectory& operator=(const JobDirectory&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::filesystem::path previous_;
};

// The absolute form of a user path, taken before any change of working directory.
std::string absolute_path(const std::string& path);
// Lower-case file extension without the dot ("" when there is none).
std::string extension_of(const std::string& path);
std::string to_lower(std::string text);

// Whole-file text read and write through the library's file layer.
std::string read_text_file(const std::string& path);
void write_text_file(const std::string& path, const std::string& text);

// Shortest decimal text that reads back as the same float / double.
std::string float_text(float value);
std::string double_text(double value);

}  // namespace devarev::cli
