// Contexts: the process-wide default of the entry points, and private ones of the command and the
// bindings, each with its own state and folder of scratch files.
#include <atomic>
#include <random>
#include <string>
#include <system_error>
#include <thread>

#ifndef _WIN32
#include <unistd.h>
#else
#include <process.h>
#endif

#include "api/context_state.h"
#include "devarev/status.h"

namespace devarev {

namespace {

// A new directory under the system's temporary directory, named after the process and a counter so
// that contexts of one process and of different processes never meet.
std::filesystem::path make_private_folder() {
  static std::atomic<unsigned> counter{0};
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) base = ".";
#ifdef _WIN32
  const long pid = _getpid();
#else
  const long pid = static_cast<long>(::getpid());
#endif
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path p =
        base / ("devarev-" + std::to_string(pid) + "-" + std::to_string(counter++) + "-" + std::to_string(rd() % 100000));
    if (std::filesystem::create_directory(p, ec) && !ec) {
      std::filesystem::permissions(p, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace, ec);
      return p;
    }
  }
  throw Error(Job::none, -998, "no private folder for scratch files could be created under " + base.string());
}

}  // namespace

std::string Context::State::scratch_folder() {
  if (private_folder && !folder_created) {
    folder = make_private_folder();
    folder_created = true;
  }
  return folder.string();
}

ProgressSink Context::State::progress_sink() {
  if (!progress) return {};
  return ProgressSink{[](void* self, double f) { (*static_cast<std::function<void(double)>*>(self))(f); }, &progress};
}

std::int32_t thread_count(const Context::State& state) {
  if (state.threads > 0) return state.threads;
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<std::int32_t>(n);
}

Context::Context() : state_(std::make_unique<State>()) { state_->private_folder = true; }

Context::Context(std::filesystem::path scratch_dir) : state_(std::make_unique<State>()) {
  std::error_code ec;
  if (!std::filesystem::is_directory(scratch_dir, ec))
    throw Error(Job::none, -996, "the scratch folder " + scratch_dir.string() + " is not an existing directory");
  state_->folder = std::move(scratch_dir);
}

Context::~Context() {
  if (state_ && state_->private_folder && state_->folder_created) {
    std::error_code ec;
    std::filesystem::remove_all(state_->folder, ec);
  }
}

Context::Context(Context&&) noexcept = default;
Context& Context::operator=(Context&& other) noexcept {
  if (this != &other) {
    Context gone(std::move(*this));  // removes this context's private folder
    state_ = std::move(other.state_);
  }
  return *this;
}

Context& Context::process_default() {
  static Context* const instance = [] {
    auto* c = new Context(std::filesystem::path("."));  // never destroyed: entry points may run at exit
    c->state_->folder.clear();                          // the working directory, names unchanged
    return c;
  }();
  return *instance;
}

std::filesystem::path Context::scratch_dir() { return state_->scratch_folder(); }

void Context::set_progress(std::function<void(double)> sink) { state_->progress = std::move(sink); }
void Context::set_threads(std::int32_t threads) { state_->threads = threads < 0 ? 0 : threads; }
std::int32_t Context::threads() const { return state_->threads; }
Context::State& Context::state() { return *state_; }

}  // namespace devarev
