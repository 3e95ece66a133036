// Test host of DEVarev32: what its loader, its files and its jobs share.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "DEVarev32.h"

namespace host {

struct EntryPoint {
  const char* name;
  int words;
};

// A failed check: reported on stderr and counted.
void fail(const std::string& what);
extern int failures;

// Argument words of an exported entry point from the library's table, or -1 when it is not there.
int words_of(const char* name);
// The address of an exported entry point, or null (reported as a failure) when it does not resolve.
void* resolve(const char* name);

#if defined(_WIN32) && defined(__i386__)
// Calls fn with n argument words copied from `words`, with ESP = 4 (mod 16) at the call instruction
// instead of the 0 that GCC code keeps. Returns the number of bytes the callee popped (stdcall).
extern "C" std::uint32_t call_misaligned(void* fn, std::uint32_t n, const std::uint32_t* words);

template <typename T>
std::uint32_t word(T value) {
  if constexpr (std::is_pointer_v<T>)
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(value));
  else
    return static_cast<std::uint32_t>(value);
}
#endif

// Calls an entry point; the arguments are converted to its declared parameter types first.
template <typename... Params, typename... Args>
void call(const char* name, void(DEVAREV_CALL* fn)(Params...), Args&&... args) {
  static_assert(sizeof...(Params) == sizeof...(Args), "argument count");
#if defined(_WIN32) && defined(__i386__)
  const std::uint32_t words[] = {word(static_cast<Params>(args))...};
  std::uint32_t popped = call_misaligned(reinterpret_cast<void*>(fn), sizeof...(Params), words);
  if (popped != 4 * sizeof...(Params) || static_cast<int>(sizeof...(Params)) != words_of(name))
    fail(std::string(name) + ": callee popped " + std::to_string(popped) + " bytes, table says " +
         std::to_string(4 * words_of(name)));
#else
  (void)name;
  fn(static_cast<Params>(args)...);
#endif
}

// Resolves NAME with the type of its declaration in DEVarev32.h.
#define ENTRY(NAME) reinterpret_cast<std::add_pointer_t<decltype(NAME)>>(resolve(#NAME))

// ------------------------------------------------------------------ outputs

// Opens manifest.txt (the files to compare, with their kinds) and status.txt; closes them.
bool open_records();
void close_records();

// Enters (creating it) and leaves the folder of one job; files are recorded under its name.
void enter_job(const std::string& name);
void leave_job();

// How the comparison treats a file: "exact" bytes, or "float32" values within 2 ulps; a grid file as
// "grid-exact" or "grid" (header bytes always exact, values exact or within 2 ulps).
void record(const std::string& file, const char* kind);
void write_file(const std::string& file, const void* data, std::size_t bytes, const char* kind);

template <typename T>
void write_array(const std::string& file, const std::vector<T>& v, const char* kind) {
  write_file(file, v.data(), v.size() * sizeof(T), kind);
}

// A status line of status.txt.
void status(const std::string& what, std::int32_t ier);

// False when the entry point did not resolve (already reported as a failure).
inline bool available(void* fn) { return fn != nullptr; }

// A blank-padded 256-byte name buffer, with or without a NUL after the name.
struct Name {
  char text[256];
  Name(const char* name, bool nul) {
    std::memset(text, ' ', sizeof text);
    std::size_t n = std::strlen(name);
    std::memcpy(text, name, n);
    if (nul) text[n] = '\0';
  }
  static constexpr std::int32_t length = 256;
};

// ------------------------------------------------------------------ input data

inline constexpr float kNull = -1.0e32f;

// Writes a grid file: 512-byte header (layout of the library's grid files) and rows as given in
// `values` (row 1 = smallest y first); stored last row first when row_order is not 1.
void write_grid(const std::string& file, int nx, int ny, double dx, double dy, double x0, double y0,
                int row_order, const std::vector<float>& values);
// A smooth field with a few nulls, from exactly representable arithmetic only (no library functions),
// so that both platforms start from the same bits.
std::vector<float> test_field(int nx, int ny, bool with_nulls);
// Three channels: a smooth surface, the same with nulls, and a positive one for the log transform.
std::vector<float> survey_points(int count, std::uint32_t seed);
void write_points(const std::string& file, const std::vector<float>& records);

// Deterministic pseudo-random numbers for the inputs; the hosts compute them with the same IEEE
// float32 and float64 operations on both platforms (no library functions), so the inputs are identical.
struct Sequence {
  std::uint32_t state;
  explicit Sequence(std::uint32_t seed) : state(seed) {}
  // A multiple of 1/128 in [lo, lo + 20].
  float next(float lo) {
    state = state * 1103515245u + 12345u;
    return lo + static_cast<float>((state >> 16) % 2561) * (1.0f / 128.0f);
  }
  // A multiple of 1/16 in [0, width] (width below 4096).
  float wide(float width) {
    state = state * 1103515245u + 12345u;
    const std::uint32_t steps = static_cast<std::uint32_t>(width * 16.0f) + 1;
    return static_cast<float>((state >> 8) % steps) * 0.0625f;
  }
};


// Every scalar argument of the gridding jobs, held in variables the entry point may write back into.
struct GriddingArgs {
  float x0 = -1.0f, y0 = -3.0f, dx = 1.0f, dy = 1.25f;
  std::int32_t nx = 23, ny = 17;
  float radius = 0.0f;  // MINC search radius, SPLN2G coverage distance
  std::int32_t zch = 1;
  float znull = -99.0f;
  std::int32_t nch = 3, ztrans = 0, iord = 1;
  float zmin = 0.0f, zmax = 0.0f;
};

// ------------------------------------------------------------------ jobs (each in its own folder)

void job_reordr();
void job_geoflip();
void job_georot();
void job_mesh();
void job_triangulate();
void job_minc();
void job_spln2g();
void job_fourn();
void job_trs();
void job_euler_decon();
#if defined(__i386__) || defined(__x86_64__)
void job_float_environment();
#endif
#if defined(_WIN32) && defined(__i386__)
void job_sizes_beyond_32_bits();
#endif

}  // namespace host
