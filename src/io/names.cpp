// Name rules for the caller's blank-padded text buffers, bounded by the buffer length.
#include <cstring>

#include "io/io.h"

namespace devarev::io {

namespace {
std::string trim_trailing_blanks(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

const char* find_nul(const char* text, std::size_t length) {
  return static_cast<const char*>(std::memchr(text, '\0', length));
}
}  // namespace

std::string name_until_nul(const char* text, std::size_t length) {
  if (!text || length == 0) return {};
  const char* nul = find_nul(text, length);
  std::size_t n = nul ? static_cast<std::size_t>(nul - text) : length;
  return trim_trailing_blanks(std::string(text, n));
}

std::string name_until_blank(const char* text, std::size_t length) {
  if (!text || length == 0) return {};
  // A NUL within the buffer is the caller's own terminator: blanks before it belong to the name.
  if (find_nul(text, length)) return name_until_nul(text, length);
  std::size_t n = 0;
  while (n < length && text[n] != '\0' && text[n] != ' ') ++n;
  return std::string(text, n);
}

std::string output_name(const char* text, std::size_t length) {
  if (!text || length == 0) return kDefaultOutputName;
  const bool has_nul = find_nul(text, length) != nullptr;
  std::string name = name_until_nul(text, length);
  if (name.empty() || (!has_nul && name.size() < 2)) return kDefaultOutputName;
  return name;
}

std::string in_folder(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  const char last = folder.back();
  return last == '/' || last == '\\' ? folder + name : folder + "/" + name;
}

}  // namespace devarev::io
