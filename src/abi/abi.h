// Shared helpers of the exported entry points: they only marshal arguments and map outcomes to statuses.
#pragma once

#include <cfenv>
#include <cstdint>
#include <exception>
#include <new>
#include <string>

#if defined(__i386__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include "DEVarev32.h"

namespace devarev::abi {

// Statuses shared by every entry point where its own table gives none.
enum Status : std::int32_t {
  kInvalidArgument = DEVAREV_INVALID_ARGUMENT,      // an argument outside its domain (null pointer, size < 1)
  kAllocationFailure = DEVAREV_ALLOCATION_FAILURE,  // a work array could not be allocated
  kOutputFailure = DEVAREV_OUTPUT_FAILURE,          // an output file could not be created or fully written
};

// A caller's text buffer and its length, decoded without reading past the length.
inline std::size_t text_length(std::int32_t length) { return length > 0 ? static_cast<std::size_t>(length) : 0; }

// Puts the host's floating-point environment aside for one call and gives it back afterwards: the
// library computes with round-to-nearest, every exception masked and no flush-to-zero, whatever the
// host set (a Delphi host unmasks exceptions; others switch rounding or flush denormals to zero).
class DefaultFloatEnvironment {
 public:
  DefaultFloatEnvironment() noexcept {
    std::fegetenv(&saved_);
    std::fesetenv(FE_DFL_ENV);
#if defined(__i386__) || defined(__x86_64__)
    // MinGW's FE_DFL_ENV leaves the SSE control register alone: set it explicitly.
    saved_mxcsr_ = _mm_getcsr();
    _mm_setcsr(kDefaultMxcsr);
#endif
  }
  ~DefaultFloatEnvironment() {
#if defined(__i386__) || defined(__x86_64__)
    _mm_setcsr(saved_mxcsr_);
#endif
    std::fesetenv(&saved_);
  }
  DefaultFloatEnvironment(const DefaultFloatEnvironment&) = delete;
  DefaultFloatEnvironment& operator=(const DefaultFloatEnvironment&) = delete;

 private:
  static constexpr unsigned kDefaultMxcsr = 0x1F80;  // all exceptions masked, round to nearest
  std::fenv_t saved_;
  unsigned saved_mxcsr_ = kDefaultMxcsr;
};

// Runs the core inside try and in the default floating-point environment: an exception never crosses
// the boundary. Returns the status to report.
template <typename Body>
std::int32_t guarded(Body&& body) noexcept {
  DefaultFloatEnvironment environment;
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return kAllocationFailure;
  } catch (...) {
    return kInvalidArgument;
  }
}

}  // namespace devarev::abi
