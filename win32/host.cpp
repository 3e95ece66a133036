// Test host of DEVarev32: loads the library at run time, checks its exports and runs a fixed set of
// small jobs, writing every result into the working directory for a byte-level comparison between the
// Windows DLL (under Wine) and the native shared library.
//
// Windows: host.exe DLL_PATH   (LoadLibrary; each entry point resolved by its plain and its
//          _NAME@bytes name; every call is made with the stack aligned to 4 bytes only, as an MSVC or
//          Delphi host leaves it, and the bytes popped by the callee are checked against the name)
// Linux:   host LIBRARY_PATH   (dlopen; plain names)
//
// Jobs are compiled for the entry points of the library's table (DEVAREV_HAS_<NAME>); the others are
// listed in "skipped.txt".
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "DEVarev32.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

struct EntryPoint {
  const char* name;
  int words;
};

// Every exported entry point with its argument words, generated from the library's table.
const EntryPoint kEntries[] = {
#include "entry_table.inc"
};

int failures = 0;

void fail(const std::string& what) {
  std::fprintf(stderr, "FAIL: %s\n", what.c_str());
  ++failures;
}

// ------------------------------------------------------------------ loading

#if defined(_WIN32)
HMODULE library = nullptr;
void* symbol(const char* name) { return reinterpret_cast<void*>(GetProcAddress(library, name)); }
bool load(const char* path) { return (library = LoadLibraryA(path)) != nullptr; }
#else
void* library = nullptr;
void* symbol(const char* name) { return dlsym(library, name); }
bool load(const char* path) { return (library = dlopen(path, RTLD_NOW | RTLD_LOCAL)) != nullptr; }
#endif

int words_of(const char* name) {
  for (const EntryPoint& e : kEntries)
    if (std::strcmp(e.name, name) == 0) return e.words;
  return -1;
}

// The address of an exported entry point, or null when the library does not export it. On Windows the
// decorated name must resolve to the same address as the plain one.
void* resolve(const char* name) {
  if (words_of(name) < 0) return nullptr;
  void* plain = symbol(name);
  if (!plain) {
    fail(std::string("entry point not found: ") + name);
    return nullptr;
  }
#if defined(_WIN32)
  std::string decorated = "_" + std::string(name) + "@" + std::to_string(4 * words_of(name));
  void* other = symbol(decorated.c_str());
  if (other != plain) fail(decorated + " does not resolve to the same function as " + name);
  // Only the two names of the table are exported: the compiler's own NAME@bytes is not.
  std::string compiler_name = std::string(name) + "@" + std::to_string(4 * words_of(name));
  if (symbol(compiler_name.c_str())) fail("unexpected export " + compiler_name);
#endif
  return plain;
}

// ------------------------------------------------------------------ calling

#if defined(_WIN32) && defined(__i386__)
// Calls fn with n argument words copied from `words`, with ESP = 4 (mod 16) at the call instruction
// instead of the 0 that GCC code keeps. Returns the number of bytes the callee popped (stdcall).
extern "C" std::uint32_t call_misaligned(void* fn, std::uint32_t n, const std::uint32_t* words);
asm(R"(
    .text
    .globl _call_misaligned
_call_misaligned:
    pushl %ebp
    movl  %esp, %ebp
    pushl %esi
    pushl %edi
    pushl %ebx
    movl  8(%ebp), %eax
    movl  12(%ebp), %ecx
    movl  16(%ebp), %esi
    movl  %ecx, %edx
    shll  $2, %edx
    movl  %esp, %edi
    subl  %edx, %edi
    subl  $64, %edi
    andl  $-16, %edi
    addl  $4, %edi
    movl  %edi, %ebx
    movl  %edi, %esp
    cld
    rep movsl
    call  *%eax
    movl  %esp, %eax
    subl  %ebx, %eax
    leal  -12(%ebp), %esp
    popl  %ebx
    popl  %edi
    popl  %esi
    popl  %ebp
    ret
)");

// A stdcall function of one argument that stores the stack pointer it was entered with.
extern "C" void __stdcall stack_probe(std::uint32_t* entry_esp);
asm(R"(
    .text
    .globl _stack_probe@4
_stack_probe@4:
    movl  4(%esp), %ecx
    movl  %esp, (%ecx)
    ret   $4
)");

// Checks the calling thunk itself: the callee must be entered 4 bytes off the usual alignment
// (ESP = 0 instead of 12, mod 16) and its pops must be counted.
void check_misaligned_calls() {
  std::uint32_t entry_esp = 1;
  const std::uint32_t words[] = {static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&entry_esp))};
  std::uint32_t popped = call_misaligned(reinterpret_cast<void*>(&stack_probe), 1, words);
  if (entry_esp % 16 != 0) fail("calling thunk: callee entered with ESP " + std::to_string(entry_esp % 16) + " mod 16");
  if (popped != 4) fail("calling thunk: counted " + std::to_string(popped) + " popped bytes, expected 4");
}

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

FILE* manifest = nullptr;
FILE* statuses = nullptr;
FILE* skipped = nullptr;

// How the comparison treats a file: "exact" bytes, or "float32" values within 2 ulps; a grid file as
// "grid-exact" or "grid" (header bytes always exact, values exact or within 2 ulps).
void record(const std::string& file, const char* kind) { std::fprintf(manifest, "%s %s\n", file.c_str(), kind); }

void write_file(const std::string& file, const void* data, std::size_t bytes, const char* kind) {
  FILE* f = std::fopen(file.c_str(), "wb");
  if (!f || std::fwrite(data, 1, bytes, f) != bytes) fail("cannot write " + file);
  if (f) std::fclose(f);
  record(file, kind);
}

template <typename T>
void write_array(const std::string& file, const std::vector<T>& v, const char* kind) {
  write_file(file, v.data(), v.size() * sizeof(T), kind);
}

[[maybe_unused]] void status(const char* job, std::int32_t ier) { std::fprintf(statuses, "%s %d\n", job, ier); }

// False when the entry point did not resolve (already reported as a failure).
bool available(void* fn) { return fn != nullptr; }

// The twelve entry points of the library; jobs run for those that this build exports.
const char* const kAllEntries[] = {"MINC",   "TRIANGULATE", "SPLN2G", "TRS",    "EULER_DECON", "GEOROT",
                                   "GEOFLIP", "FOURN",      "TRMESH", "INTRC0", "COORDS",      "REORDR"};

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

constexpr float kNull = -1.0e32f;

void put_i32(unsigned char* p, std::int32_t v) { std::memcpy(p, &v, 4); }
void put_f32(unsigned char* p, float v) { std::memcpy(p, &v, 4); }
void put_f64(unsigned char* p, double v) { std::memcpy(p, &v, 8); }

// Writes a grid file: 512-byte header (layout of the library's grid files) and rows as given in
// `values` (row 1 = smallest y first); stored last row first when row_order is not 1.
void write_grid(const std::string& file, int nx, int ny, double dx, double dy, double x0, double y0,
                int row_order, const std::vector<float>& values) {
  std::vector<unsigned char> bytes(512 + 4 * static_cast<std::size_t>(nx) * ny, ' ');
  unsigned char* h = bytes.data();
  put_i32(h + 0, 4);
  put_i32(h + 4, 2);
  put_i32(h + 8, nx);
  put_i32(h + 12, ny);
  put_i32(h + 16, row_order);
  put_f64(h + 20, dx);
  put_f64(h + 28, dy);
  put_f64(h + 36, x0);
  put_f64(h + 44, y0);
  put_f64(h + 52, 0.0);
  put_f64(h + 60, 0.0);
  put_f64(h + 68, 1.0);
  for (int k = 140; k < 160; k += 4) put_i32(h + k, 0);
  put_f32(h + 160, 0.0f);
  put_f32(h + 164, 0.0f);
  put_f32(h + 168, kNull);
  put_f32(h + 172, kNull);
  put_f64(h + 176, static_cast<double>(kNull));
  put_i32(h + 184, 0);
  for (int j = 1; j <= ny; ++j) {
    int stored = row_order == 1 ? j : ny - j + 1;
    std::memcpy(h + 512 + 4 * static_cast<std::size_t>(stored - 1) * nx, &values[(j - 1) * nx], 4 * nx);
  }
  write_file(file, bytes.data(), bytes.size(), "exact");
}

// A smooth field with a few nulls, from exactly representable arithmetic only (no library functions),
// so that both platforms start from the same bits.
std::vector<float> test_field(int nx, int ny, bool with_nulls) {
  std::vector<float> v(static_cast<std::size_t>(nx) * ny);
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      float x = static_cast<float>(i - nx / 2), y = static_cast<float>(j - ny / 2);
      v[j * nx + i] = 0.25f * x * x - 0.5f * x * y + 0.125f * y * y * y + 10.0f;
      if (with_nulls && (i * 7 + j * 3) % 17 == 5) v[j * nx + i] = kNull;
    }
  return v;
}

// ------------------------------------------------------------------ jobs

#if DEVAREV_HAS_REORDR
void job_reordr() {
  auto REORDR_ = ENTRY(REORDR);
  if (!available(reinterpret_cast<void*>(REORDR_))) return;
  // Keys with many ties and both signs, exactly representable; several sizes cross the partition limit.
  for (std::int32_t n : {1, 11, 12, 40, 5000}) {
    for (std::int32_t iflag : {0, 1, 3}) {
      std::vector<float> a1(n), a2(n), a3(n);
      std::vector<std::int32_t> ind(n, 0);
      std::uint32_t state = 12345u;
      for (std::int32_t k = 0; k < n; ++k) {
        state = state * 1103515245u + 12345u;
        a1[k] = static_cast<float>(static_cast<std::int32_t>((state >> 16) % 401) - 200) * 0.25f;
        a2[k] = static_cast<float>(k + 1);
        a3[k] = -static_cast<float>(k + 1);
      }
      call("REORDR", REORDR_, &n, &iflag, a1.data(), a2.data(), a3.data(), ind.data());
      std::string tag = "reordr_n" + std::to_string(n) + "_f" + std::to_string(iflag);
      std::vector<float> arrays(a1);
      arrays.insert(arrays.end(), a2.begin(), a2.end());
      arrays.insert(arrays.end(), a3.begin(), a3.end());
      write_array(tag + "_arrays.f32", arrays, "exact");
      write_array(tag + "_ind.i32", ind, "exact");
    }
  }
}

#endif

#if DEVAREV_HAS_GEOFLIP
void job_geoflip() {
  auto GEOFLIP_ = ENTRY(GEOFLIP);
  if (!available(reinterpret_cast<void*>(GEOFLIP_))) return;
  std::vector<float> field = test_field(7, 5, true);
  write_grid("flip_in1.grd", 7, 5, 2.0, 3.0, 100.0, -50.0, 1, field);
  write_grid("flip_in2.grd", 7, 5, 2.0, 3.0, 100.0, -50.0, -2, field);
  // Names ended by NUL, and names without NUL ended by blanks.
  Name in1("flip_in1.grd", true), out1("flip_out1.grd", true);
  Name in2("flip_in2.grd", false), out2("flip_out2.grd", false);
  call("GEOFLIP", GEOFLIP_, in1.text, Name::length, out1.text, Name::length);
  call("GEOFLIP", GEOFLIP_, in2.text, Name::length, out2.text, Name::length);
  record("flip_out1.grd", "grid-exact");
  record("flip_out2.grd", "grid-exact");
}

#endif

#if DEVAREV_HAS_GEOROT
struct RotateCase {
  const char* out;
  float angle, xc, yc, xr, yr, xdiv, ydiv;
  std::int32_t nxo, nyo, iord;
  float dxo, dyo, xoo, yoo;
  const char* kind;  // sine and cosine of a nonzero angle come from the C library
};

void job_georot() {
  auto GEOROT_ = ENTRY(GEOROT);
  if (!available(reinterpret_cast<void*>(GEOROT_))) return;
  const std::int32_t nxi = 12, nyi = 10;
  const float dxi = 1.0f, dyi = 1.0f, xoi = -5.5f, yoi = -4.5f;
  write_grid("rot_in.grd", nxi, nyi, dxi, dyi, xoi, yoi, 1, test_field(nxi, nyi, true));
  const RotateCase cases[] = {
      {"rot_identity.grd", 0.0f, 0, 0, 0, 0, 1, 1, 12, 10, 1, 1.0f, 1.0f, -5.5f, -4.5f, "grid-exact"},
      {"rot_shift.grd", 0.0f, 0, 0, 0.5f, 0.25f, 2, 2, 14, 12, 0, 0.5f, 0.5f, -6.0f, -5.0f, "grid-exact"},
      {"rot_30.grd", 30.0f, 0, 0, 0, 0, 1, 1, 15, 13, 1, 1.0f, 1.0f, -7.0f, -6.0f, "grid"},
      {"rot_m40.grd", -40.0f, 1.0f, -0.5f, 0.25f, 0, 1, 1, 9, 9, 0, 0.75f, 0.75f, -3.0f, -3.0f, "grid"},
  };
  Name in("rot_in.grd", true);
  std::vector<float> row(64);
  for (const RotateCase& c : cases) {
    Name out(c.out, true);
    float znull = kNull, zmin = -1.5f, zmax = 99.0f;
    call("GEOROT", GEOROT_, in.text, Name::length, out.text, Name::length, &dxi, &dyi, &xoi, &yoi, &nxi,
         &nyi, &c.dxo, &c.dyo, &c.xoo, &c.yoo, &c.nxo, &c.nyo, row.data(), &c.angle, &c.xc, &c.yc, &c.xr,
         &c.yr, &c.xdiv, &c.ydiv, &c.iord, &znull, &zmin, &zmax);
    record(c.out, c.kind);
  }
}

#endif

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s LIBRARY\n", argv[0]);
    return 2;
  }
  if (!load(argv[1])) {
    std::fprintf(stderr, "FAIL: cannot load %s\n", argv[1]);
    return 1;
  }
  manifest = std::fopen("manifest.txt", "wb");
  statuses = std::fopen("status.txt", "wb");
  skipped = std::fopen("skipped.txt", "wb");
  if (!manifest || !statuses || !skipped) return 1;
  record("status.txt", "exact");

#if defined(_WIN32) && defined(__i386__)
  check_misaligned_calls();
#endif
  for (const EntryPoint& e : kEntries) resolve(e.name);
  for (const char* name : kAllEntries)
    if (words_of(name) < 0) std::fprintf(skipped, "%s\n", name);

#if DEVAREV_HAS_REORDR
  job_reordr();
#endif
#if DEVAREV_HAS_GEOFLIP
  job_geoflip();
#endif
#if DEVAREV_HAS_GEOROT
  job_georot();
#endif

  std::fclose(manifest);
  std::fclose(statuses);
  std::fclose(skipped);
  std::printf("%zu entry points exported, %d failures\n", sizeof kEntries / sizeof kEntries[0], failures);
  return failures == 0 ? 0 : 1;
}
