#include "common.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "io/io.h"

namespace devarev::cli {

Progress& Progress::global() {
  static Progress progress;
  return progress;
}

bool Progress::enabled() const { return !quiet_ && isatty(STDERR_FILENO) == 1; }

void Progress::stage(const std::string& label) {
  if (!enabled()) return;
  if (open_) std::fputc('\n', stderr);
  label_ = label;
  last_percent_ = -1;
  open_ = true;
  std::fprintf(stderr, "\r%s ...", label_.c_str());
  std::fflush(stderr);
}

void Progress::update(double fraction) {
  if (!enabled() || !open_) return;
  int percent = static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 100.0);
  if (percent == last_percent_) return;
  last_percent_ = percent;
  std::fprintf(stderr, "\r%s ... %3d%%", label_.c_str(), percent);
  std::fflush(stderr);
}

void Progress::done() {
  if (!enabled() || !open_) return;
  std::fprintf(stderr, "\r%s ... done\n", label_.c_str());
  std::fflush(stderr);
  open_ = false;
}

namespace {

// What a signal must remove: output temporaries and the context's folder, by absolute name. Entries are
// added in the same locked step that creates the file or directory and dropped in the step that
// commits or removes it, so the signal thread (which takes the lock and never gives it back) sees
// every one that exists.
struct CleanupList {
  std::mutex mutex;
  std::vector<std::string> files, directories;
};

CleanupList& cleanup_list() {
  static CleanupList* list = new CleanupList;  // never destroyed: the signal thread may outlive main()
  return *list;
}

void erase_entry(std::vector<std::string>& list, const std::string& name) {
  auto it = std::find(list.begin(), list.end(), name);
  if (it != list.end()) list.erase(it);
}

// Removes a directory tree; retried because the job may still be creating files in it.
void remove_tree(const std::filesystem::path& path) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return;
  }
}

// GDAL may leave a metadata side-car next to the name it wrote.
void remove_side_cars(const std::string& name) { io::remove_file(name + ".aux.xml"); }

}  // namespace

void install_signal_cleanup() {
  ::signal(SIGXFSZ, SIG_IGN);  // a write beyond the file-size limit then fails like one on a full disk
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    // A signal the caller ignores (nohup, a background job of a script) stays ignored.
    struct sigaction current {};
    if (::sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    sigaddset(&set, sig);
  }
  pthread_sigmask(SIG_BLOCK, &set, nullptr);  // inherited by every thread started later
  std::thread([set] {
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
    CleanupList& list = cleanup_list();
    list.mutex.lock();  // kept: no output is committed and no file registered from here on
    for (const std::string& name : list.files) {
      ::unlink(name.c_str());
      remove_side_cars(name);
    }
    for (const std::string& dir : list.directories) remove_tree(dir);
    const char message[] = "\ndevarev: interrupted; partial outputs and job files removed\n";
    [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, message, sizeof message - 1);
    ::_exit(128 + sig);
  }).detach();
}

namespace {

// Copies the logs of `folder` through Output: a link or file planted under a log's name in the
// target directory is replaced, never followed.
void copy_logs(const std::filesystem::path& folder) {
  const std::string& target = JobContext::keep_logs_in();
  if (target.empty() || folder.empty()) return;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    const bool log = name == "power.fft" || (name.size() > 4 && name.compare(name.size() - 4, 4, ".log") == 0);
    if (!log || !entry.is_regular_file(ec)) continue;
    try {
      install_file(entry.path().string(), (std::filesystem::path(target) / name).string());
    } catch (const std::exception& e) {
      std::string& failure = JobContext::logs_failure();
      if (failure.empty()) failure = std::string("the log could not be kept: ") + e.what();
    }
  }
}

struct RunContext {
  std::unique_ptr<devarev::Context> context;
  std::string folder;  // absolute name, registered for removal by a signal
};

RunContext& run_context() {
  static RunContext run;
  return run;
}

}  // namespace

std::string& JobContext::keep_logs_in() {
  static std::string directory;
  return directory;
}

std::string& JobContext::logs_failure() {
  static std::string failure;
  return failure;
}

int& JobContext::threads() {
  static int threads = 0;
  return threads;
}

devarev::Context& JobContext::get() {
  RunContext& run = run_context();
  if (run.context) return *run.context;
  auto context = std::make_unique<devarev::Context>();
  {
    // The folder is made and registered in one locked step, so that a signal removes it.
    std::lock_guard<std::mutex> lock(cleanup_list().mutex);
    run.folder = absolute_path(context->scratch_dir().string());
    cleanup_list().directories.push_back(run.folder);
  }
  context->set_threads(threads());
  if (Progress::global().enabled()) context->set_progress([](double f) { Progress::global().update(f); });
  run.context = std::move(context);
  return *run.context;
}

void JobContext::keep_logs() {
  if (run_context().context) copy_logs(run_context().folder);
}

void JobContext::close() {
  RunContext& run = run_context();
  if (!run.context) return;
  std::lock_guard<std::mutex> lock(cleanup_list().mutex);
  run.context.reset();  // removes its folder
  remove_tree(run.folder);
  erase_entry(cleanup_list().directories, run.folder);
}

Output::Output(const std::string& target) : target_(target) {
  std::lock_guard<std::mutex> lock(cleanup_list().mutex);
  out_ = std::make_unique<io::SafeOutput>(target);
  if (!out_->ok()) {
    const int error = errno;
    throw JobError(target + ": cannot create a file in its folder (" + std::strerror(error) + ")", -998);
  }
  registered_ = absolute_path(out_->temp_path());
  cleanup_list().files.push_back(registered_);
}

Output::~Output() {
  std::lock_guard<std::mutex> lock(cleanup_list().mutex);
  const std::string temp = out_->temp_path();
  out_.reset();  // removes the temporary unless it was committed
  if (!temp.empty()) remove_side_cars(temp);
  erase_entry(cleanup_list().files, registered_);
}

void Output::commit() {
  std::lock_guard<std::mutex> lock(cleanup_list().mutex);
  const std::string temp = out_->temp_path();
  remove_side_cars(temp);
  // A writer that takes a name may have replaced the file the temporary's handle refers to: what is
  // under the name now is synced as well.
  bool synced = true;
  {
    io::File written = io::File::open_read(temp);
    synced = written.ok() && written.sync();
  }
  if (!synced || !out_->commit()) {
    out_->abandon();
    throw JobError(target_ + ": the file could not be written and put in place", -998);
  }
  erase_entry(cleanup_list().files, registered_);
}

void install_file(const std::string& from, const std::string& target) {
  io::File in = io::File::open_read(from);
  if (!in.ok()) throw JobError(from + ": cannot open the file for reading");
  Output out(target);
  std::vector<char> buffer(1 << 16);
  for (std::size_t n; (n = in.read(buffer.data(), buffer.size())) > 0;)
    if (!out.file().write(buffer.data(), n)) throw JobError(target + ": the file could not be fully written", -998);
  out.commit();
}

std::string absolute_path(const std::string& path) {
  if (is_stdio(path)) return path;
  std::error_code ec;
  auto p = std::filesystem::absolute(path, ec);
  return ec ? path : p.lexically_normal().string();
}

std::string read_text_file(const std::string& path) {
  io::File file = io::File::open_read(path);
  if (!file.ok()) throw JobError(path + ": cannot open the file for reading");
  std::int64_t size = file.size();
  if (size < 0) throw JobError(path + ": cannot read the file");
  std::string text(static_cast<std::size_t>(size), '\0');
  std::size_t got = size > 0 ? file.read(text.data(), text.size()) : 0;
  text.resize(got);
  return text;
}

void print_output_name(const std::string& path) {
  if (!is_stdio(path)) std::printf("%s\n", path.c_str());
}

std::string& command_line() {
  static std::string line = "devarev";
  return line;
}

void write_text_file(const std::string& path, const std::string& text) {
  if (is_stdio(path)) {
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
      throw JobError("standard output: cannot write the table", -998);
    return;
  }
  Output out(path);
  if (!out.file().write(text.data(), text.size())) throw JobError(path + ": cannot write the file", -998);
  out.commit();
}

}  // namespace devarev::cli
