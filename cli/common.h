// Shared pieces of the devarev command: errors, progress, paths and the library context of a run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "devarev/context.h"
#include "io/io.h"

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

 private:
  bool quiet_ = false;
  bool open_ = false;
  int last_percent_ = -1;
  std::string label_;
};

// The library context of this run of the command, made on first use: the jobs' scratch files and
// logs go to its private folder under the system's temporary directory, which is removed by close()
// at the end of the run, and also when a signal ends the process (see install_signal_cleanup). The
// progress of its jobs updates Progress::global().
class JobContext {
 public:
  // Where the jobs' logs ("*.log", "power.fft") are copied after each job; empty: they are dropped
  // with the folder.
  static std::string& keep_logs_in();
  // The first failure to copy a log there, "" when none (the command then ends with status 1).
  static std::string& logs_failure();
  // Threads of every job of the run (--threads); 0: every hardware thread.
  static int& threads();
  static devarev::Context& get();
  // Copies the logs now in the context's folder to keep_logs_in(), when it is set.
  static void keep_logs();
  // Ends the context and removes its folder.
  static void close();
};

// One job on the run's context: its logs are kept (--keep-logs) when it ends, failed or not.
class EngineJob {
 public:
  EngineJob() : context_(JobContext::get()) {}
  ~EngineJob() { JobContext::keep_logs(); }
  EngineJob(const EngineJob&) = delete;
  EngineJob& operator=(const EngineJob&) = delete;
  devarev::Context& context() { return context_; }

 private:
  devarev::Context& context_;
};

// One output file of the command, written under a sibling temporary name (io::SafeOutput) and put
// in place by commit() once complete: until then the target keeps its old content or stays absent.
// The temporary is removed on every exit without a commit, and also when a signal ends the process.
class Output {
 public:
  // Throws JobError (-998) when no temporary can be created beside `target`.
  explicit Output(const std::string& target);
  ~Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  // The temporary's handle, for writers of our own.
  io::File& file() { return out_->file(); }
  // The temporary's name, for writers that take a name (GDAL); they must close the file before commit().
  const std::string& temp_path() const { return out_->temp_path(); }
  const std::string& target() const { return target_; }
  // Syncs the temporary and renames it over the target; throws JobError (-998) when that fails.
  void commit();

 private:
  std::string target_;
  std::string registered_;  // absolute name of the temporary in the cleanup list
  std::unique_ptr<io::SafeOutput> out_;
};

// Copies a finished file (a job's log) to `target` through an Output.
void install_file(const std::string& from, const std::string& target);

// Blocks SIGINT, SIGTERM and SIGHUP in every thread and takes them in a thread of their own, which
// removes the context's folder and the output temporaries still registered and exits with 128 + the
// signal number. A file-size limit (SIGXFSZ) is turned into failed writes. Call first in main().
void install_signal_cleanup();

// The absolute form of a user path; "-" (standard input or output) stays "-".
std::string absolute_path(const std::string& path);
// "-": standard input or output, for the formats that can stream.
inline bool is_stdio(const std::string& path) { return path == "-"; }
// Prints the name of an output written, one line on stdout; nothing for "-" (the data went there).
void print_output_name(const std::string& path);
// The command line as given ("devarev grid minc ..."), for the history of the files written.
std::string& command_line();
// Lower-case file extension without the dot ("" when there is none).
std::string extension_of(const std::string& path);
std::string to_lower(std::string text);

// Whole-file text read through the library's file layer, and a text output written through Output
// ("-": straight to standard output).
std::string read_text_file(const std::string& path);
void write_text_file(const std::string& path, const std::string& text);

// Shortest decimal text that reads back as the same float / double.
std::string float_text(float value);
std::string double_text(double value);

}  // namespace devarev::cli
