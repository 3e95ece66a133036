// Number-to-text conversion with Fortran fixed-point field rules, and fixed-length log lines.
#include <charconv>
#include <cmath>
#include <cstring>

#include "io/io.h"

namespace devarev::io {

namespace {
// Digits of |x| rounded to d decimals, half away from zero on the exact binary value: returns the
// integer digits (no leading zeros, possibly empty) and the d fraction digits.
void rounded_digits(double magnitude, int d, std::string& integer, std::string& fraction) {
  // A float has at most 149 fraction digits and 39 integer digits, so 160 decimals are exact.
  // to_chars, unlike printf, ignores the host's locale (a decimal comma would break the fields).
  char buf[256];
  const auto end = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::fixed, 160).ptr;
  std::string s(buf, end);
  std::size_t point = s.find('.');
  std::string ip = s.substr(0, point);
  std::string fp = s.substr(point + 1);
  std::string digits = ip + fp.substr(0, static_cast<std::size_t>(d));
  bool round_up = fp.size() > static_cast<std::size_t>(d) && fp[static_cast<std::size_t>(d)] >= '5';
  if (round_up) {
    int k = static_cast<int>(digits.size()) - 1;
    while (k >= 0 && digits[static_cast<std::size_t>(k)] == '9') digits[static_cast<std::size_t>(k--)] = '0';
    if (k >= 0)
      ++digits[static_cast<std::size_t>(k)];
    else
      digits.insert(digits.begin(), '1');
  }
  integer = digits.substr(0, digits.size() - static_cast<std::size_t>(d));
  fraction = digits.substr(digits.size() - static_cast<std::size_t>(d));
  std::size_t nz = integer.find_first_not_of('0');
  integer = nz == std::string::npos ? std::string() : integer.substr(nz);
}
}  // namespace

std::string real_field(float x, int w, int d) {
  if (w < 1 || w > 99 || d < 0 || d > 99) return std::string(w > 0 && w <= 99 ? static_cast<std::size_t>(w) : 0, '*');
  const std::string stars(static_cast<std::size_t>(w), '*');
  if (!std::isfinite(x)) return stars;
  std::string integer, fraction;
  rounded_digits(std::fabs(static_cast<double>(x)), d, integer, fraction);
  const bool zero = integer.empty() && fraction.find_first_not_of('0') == std::string::npos;
  // A value that rounds to zero is written without a minus sign.
  std::string sign = (std::signbit(x) && !zero) ? "-" : "";
  std::string body = integer + "." + fraction;
  if (integer.empty() && sign.size() + body.size() + 1 <= static_cast<std::size_t>(w)) body = "0" + body;
  std::string text = sign + body;
  if (text.size() > static_cast<std::size_t>(w)) return stars;
  return std::string(static_cast<std::size_t>(w) - text.size(), ' ') + text;
}

int REAL2CHAR(float x, int w, int d, std::span<char> text) {
  std::fill(text.begin(), text.end(), ' ');
  std::string field = real_field(x, w, d);
  std::size_t n = std::min(field.size(), text.size());
  std::memcpy(text.data(), field.data(), n);
  std::size_t len = text.size();
  while (len > 0 && text[len - 1] == ' ') --len;
  return static_cast<int>(len);
}

std::string int_text(std::int32_t i) { return std::to_string(i); }

int INT2CHAR(std::int32_t i, std::span<char> text) {
  std::fill(text.begin(), text.end(), ' ');
  std::string s = int_text(i);
  if (s.size() > text.size()) {  // does not fit: asterisks, as a fixed field would show
    std::fill(text.begin(), text.end(), '*');
    return static_cast<int>(text.size());
  }
  std::memcpy(text.data(), s.data(), s.size());
  return static_cast<int>(s.size());
}

LogLine::LogLine(std::size_t length) : bytes_(std::max<std::size_t>(length, 2), ' ') {
  bytes_[bytes_.size() - 2] = '\r';
  bytes_[bytes_.size() - 1] = '\n';
}

LogLine& LogLine::put(std::size_t column, std::string_view text) {
  if (column < 1) return *this;
  const std::size_t limit = bytes_.size() - 2;  // CR LF stay the last two bytes
  for (std::size_t k = 0; k < text.size() && column - 1 + k < limit; ++k) bytes_[column - 1 + k] = text[k];
  return *this;
}

std::string number_line(std::string_view label, float value, int w, int d, std::size_t column,
                        std::size_t count, std::size_t length) {
  std::string field = real_field(value, w, d);
  return LogLine(length).put(1, label).put(column, std::string_view(field).substr(0, count)).bytes();
}

std::string int_line(std::string_view label, std::int32_t value, std::size_t column, std::size_t length) {
  return LogLine(length).put(1, label).put(column, int_text(value)).bytes();
}

LogFile LogFile::create(const std::string& name) { return LogFile(File::create_scratch(name, 0644)); }

LogFile LogFile::append(const std::string& name) {
  File f = File::open_own(name);
  if (!f.ok()) f = File::create_scratch(name, 0644);  // missing, a link or not a plain file: a fresh log
  if (f.ok()) f.seek(f.size());
  return LogFile(std::move(f));
}

void LogFile::write(const std::string& line) { file_.write(line.data(), line.size()); }

}  // namespace devarev::io
