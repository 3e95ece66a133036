#include "common.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>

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

JobDirectory::JobDirectory() {
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string pattern = (base / "devarev-job-XXXXXX").string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data())) throw JobError("cannot create a private work directory in " + base.string());
  path_ = buffer.data();
  previous_ = std::filesystem::current_path();
  std::filesystem::current_path(path_);
}

std::string& JobDirectory::keep_logs_in() {
  static std::string directory;
  return directory;
}

JobDirectory::~JobDirectory() {
  std::error_code ec;
  if (!keep_logs_in().empty()) {
    for (const auto& entry : std::filesystem::directory_iterator(path_, ec)) {
      const std::string name = entry.path().filename().string();
      const bool log = name == "power.fft" || (name.size() > 4 && name.compare(name.size() - 4, 4, ".log") == 0);
      if (log && entry.is_regular_file(ec))
        std::filesystem::copy_file(entry.path(), std::filesystem::path(keep_logs_in()) / name,
                                   std::filesystem::copy_options::overwrite_existing, ec);
    }
  }
  std::filesystem::current_path(previous_, ec);
  std::filesystem::remove_all(path_, ec);
}

std::string absolute_path(const std::string& path) {
  std::error_code ec;
  auto p = std::filesystem::absolute(path, ec);
  return ec ? path : p.lexically_normal().string();
}

std::string to_lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string extension_of(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  return to_lower(ext);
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

void write_text_file(const std::string& path, const std::string& text) {
  io::File file = io::File::create(path);
  if (!file.ok() || !file.write(text.data(), text.size()))
    throw JobError(path + ": cannot write the file", -998);
}

namespace {
// Shortest text that reads back as the same value: plain decimals for ordinary magnitudes (map
// coordinates such as 500000 read better than 5e+05), exponent form for very small or large ones.
template <typename T>
std::string shortest_text(T value) {
  char buffer[128];
  const T magnitude = value < 0 ? -value : value;
  const bool plain = value == 0 || (magnitude >= T(1e-4) && magnitude < T(1e15));
  auto r = plain ? std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed)
                 : std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, r.ptr);
}
}  // namespace

std::string float_text(float value) { return shortest_text(value); }
std::string double_text(double value) { return shortest_text(value); }

}  // namespace devarev::cli
