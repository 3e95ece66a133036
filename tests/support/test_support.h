// Helpers shared by the test programs.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace devarev::test {

// Runs a test inside a fresh temporary directory (entry points write logs and scratch files into the
// working directory), and removes it afterwards.
class ScopedWorkDir {
 public:
  ScopedWorkDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "devarev-test-XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) std::abort();
    path_ = buf.data();
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(path_);
  }
  ~ScopedWorkDir() {
    std::error_code ec;
    std::filesystem::current_path(previous_, ec);
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  // Names of files left in the directory whose names begin with "~" (scratch files).
  std::vector<std::string> scratch_files() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(path_)) {
      std::string n = e.path().filename().string();
      if (!n.empty() && n[0] == '~') names.push_back(n);
    }
    return names;
  }

 private:
  std::filesystem::path path_;
  std::filesystem::path previous_;
};

inline std::vector<unsigned char> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The whole content of a file as text ("" when it cannot be read).
inline std::string text_of(const std::string& path) {
  const auto b = read_bytes(path);
  return {b.begin(), b.end()};
}

inline void write_bytes(const std::string& path, const void* data, std::size_t n) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(n));
}

// The lines of a file, each with its CR LF (or LF) kept.
inline std::vector<std::string> file_lines(const std::string& path) {
  std::vector<std::string> lines(1);
  for (unsigned char b : read_bytes(path)) {
    lines.back().push_back(static_cast<char>(b));
    if (b == '\n') lines.emplace_back();
  }
  if (lines.back().empty()) lines.pop_back();
  return lines;
}

template <typename T>
T load(const std::vector<unsigned char>& bytes, std::size_t offset) {
  T v;
  std::memcpy(&v, bytes.data() + offset, sizeof v);
  return v;
}

// A blank-padded fixed-length name buffer as a host would pass it.
inline std::string padded(const std::string& name, std::size_t length, bool with_nul) {
  std::string b = name;
  if (with_nul) b.push_back('\0');
  b.resize(length, ' ');
  return b;
}

// Writes a point data file of records (x, y, channels...).
inline void write_points(const std::string& path, const std::vector<std::vector<float>>& records) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (const auto& r : records) out.write(reinterpret_cast<const char*>(r.data()), static_cast<std::streamsize>(r.size() * 4));
}

}  // namespace devarev::test
