// Large arrays on huge pages where the system gives them: a job that reaches its arrays at random (the
// mesh rings, the Fourier scratch) then misses the translation cache far less often.
#pragma once

#include <cstddef>
#include <vector>

namespace devarev::parallel {

// 2 MiB, the x86-64 and arm64 huge page.
inline constexpr std::size_t kHugePage = std::size_t{1} << 21;

// Asks for the whole huge pages inside [p, p + bytes) to be backed by huge pages. A hint, to be given
// before the pages are first touched; refused (or on Windows) it changes nothing.
void advise_huge_pages(void* p, std::size_t bytes);

// Storage of `bytes` aligned to a huge page when it spans one or more (else to `align`), advised as
// above; std::bad_alloc when it cannot be had. Freed by free_aligned.
void* allocate_aligned(std::size_t bytes, std::size_t align);
void free_aligned(void* p);

// Gives v room for n elements in new storage advised as above, when it has less; the elements are
// kept. Resizing within that room then touches pages that may be huge.
template <typename T>
void reserve_huge(std::vector<T>& v, std::size_t n) {
  if (v.capacity() >= n) return;
  v.reserve(n);
  advise_huge_pages(v.data(), n * sizeof(T));
}

}  // namespace devarev::parallel
