// Failures of the public C++ API. Every function either returns its complete result or throws
// devarev::Error; arguments outside their domain throw before any work is done.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>

namespace devarev {

// The job that reported a status (statuses are numbered per job, as the entry points return them).
enum class Job : std::uint8_t {
  none, minimum_curvature, triangulation, spline, transform, euler, rotation, mesh, fourier,
};

class Error : public std::runtime_error {
 public:
  Error(Job job, std::int32_t status, const std::string& message)
      : std::runtime_error(message), job_(job), status_(status) {}
  Job job() const { return job_; }
  // The job's status (negative), or -996 for an argument outside its domain.
  std::int32_t status() const { return status_; }

 private:
  Job job_;
  std::int32_t status_;
};

// One plain sentence for a status of a job ("" for 0 and the positive statuses of success).
std::string describe(Job job, std::int32_t status);

// The same sentence in a front end's words: `words` maps the names of the parameters and files a
// sentence mentions ("input", "output", "window", "order", "step", ...) to the front end's own (its
// option names). A sentence about the input or output file begins with "NAME: " when `words` gives
// that file's name.
std::string describe(Job job, std::int32_t status, const std::map<std::string, std::string>& words);

}  // namespace devarev
