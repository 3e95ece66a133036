// Shared helpers of the exported entry points: they only marshal arguments and map outcomes to statuses.
#pragma once

#include <cstdint>
#include <exception>
#include <new>
#include <string>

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

// Runs the core inside try: an exception never crosses the boundary. Returns the status to report.
template <typename Body>
std::int32_t guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return kAllocationFailure;
  } catch (...) {
    return kInvalidArgument;
  }
}

}  // namespace devarev::abi
