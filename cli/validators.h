// Option checks with short messages (the library's own range checks print the whole double range).
#pragma once

#include <charconv>
#include <cmath>
#include <string>

#include <CLI/CLI.hpp>

namespace devarev::cli {

inline CLI::Validator sign_check(bool allow_zero) {
  return CLI::Validator(
      [allow_zero](std::string& text) -> std::string {
        double v = 0;
        auto r = std::from_chars(text.data(), text.data() + text.size(), v);
        if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return "'" + text + "' is not a number";
        if (allow_zero ? !(v >= 0) : !(v > 0)) return "'" + text + "' must be " + (allow_zero ? "zero or more" : "positive");
        return "";
      },
      allow_zero ? "NONNEGATIVE" : "POSITIVE");
}

inline const CLI::Validator kPositive = sign_check(false);

// A number without a fractional part (the jobs round such counts to the nearest integer).
inline const CLI::Validator kWholeNumber = CLI::Validator(
    [](std::string& text) -> std::string {
      double v = 0;
      auto r = std::from_chars(text.data(), text.data() + text.size(), v);
      if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return "'" + text + "' is not a number";
      if (v != static_cast<double>(static_cast<long long>(v))) return "'" + text + "' must be a whole number";
      return "";
    },
    "WHOLE");
inline const CLI::Validator kNonNegative = sign_check(true);

}  // namespace devarev::cli
