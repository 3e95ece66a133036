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
#include <cfenv>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "DEVarev32.h"

#if defined(__i386__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif
#if defined(_WIN32)
#include <direct.h>
#include <windows.h>
#else
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>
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

// Each job runs in a folder of its own (the entry points write their logs into the working directory);
// the files it leaves there are compared, under the folder's name.
std::string job_folder;

void enter_job(const std::string& name) {
#if defined(_WIN32)
  _mkdir(name.c_str());
  if (_chdir(name.c_str()) != 0) fail("cannot enter " + name);
#else
  mkdir(name.c_str(), 0755);
  if (chdir(name.c_str()) != 0) fail("cannot enter " + name);
#endif
  job_folder = name + "/";
}

void leave_job() {
#if defined(_WIN32)
  if (_chdir("..") != 0) fail("cannot leave " + job_folder);
#else
  if (chdir("..") != 0) fail("cannot leave " + job_folder);
#endif
  job_folder.clear();
}

FILE* manifest = nullptr;
FILE* statuses = nullptr;
FILE* skipped = nullptr;

// How the comparison treats a file: "exact" bytes, or "float32" values within 2 ulps; a grid file as
// "grid-exact" or "grid" (header bytes always exact, values exact or within 2 ulps).
void record(const std::string& file, const char* kind) {
  std::fprintf(manifest, "%s%s %s\n", job_folder.c_str(), file.c_str(), kind);
}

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

[[maybe_unused]] void status(const std::string& what, std::int32_t ier) {
  std::fprintf(statuses, "%s%s %d\n", job_folder.c_str(), what.c_str(), ier);
}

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
  // Absolute names: a drive letter and backslashes on Windows.
  char folder[200] = {};
#if defined(_WIN32)
  const bool have_folder = _getcwd(folder, sizeof folder) != nullptr;
  const char* separator = "\\";
#else
  const bool have_folder = getcwd(folder, sizeof folder) != nullptr;
  const char* separator = "/";
#endif
  if (!have_folder) fail("cannot read the working directory");
  const std::string in_path = std::string(folder) + separator + "flip_in1.grd";
  const std::string out_path = std::string(folder) + separator + "flip_out3.grd";
  Name in3(in_path.c_str(), true), out3(out_path.c_str(), false);
  call("GEOFLIP", GEOFLIP_, in3.text, Name::length, out3.text, Name::length);
  record("flip_out1.grd", "grid-exact");
  record("flip_out2.grd", "grid-exact");
  record("flip_out3.grd", "grid-exact");
}

#endif

#if DEVAREV_HAS_GEOROT
struct RotateCase {
  const char* out;
  float angle, xc, yc, xr, yr, xdiv, ydiv;
  std::int32_t nxo, nyo, iord;
  float dxo, dyo, xoo, yoo;
  const char* kind;  // sine and cosine of a nonzero angle come from the C library
  const char* in = "rot_in.grd";
};

void job_georot() {
  auto GEOROT_ = ENTRY(GEOROT);
  if (!available(reinterpret_cast<void*>(GEOROT_))) return;
  const std::int32_t nxi = 12, nyi = 10;
  const float dxi = 1.0f, dyi = 1.0f, xoi = -5.5f, yoi = -4.5f;
  write_grid("rot_in.grd", nxi, nyi, dxi, dyi, xoi, yoi, 1, test_field(nxi, nyi, true));
  write_grid("rot_in_top_down.grd", nxi, nyi, dxi, dyi, xoi, yoi, -2, test_field(nxi, nyi, true));
  const RotateCase cases[] = {
      {"rot_identity.grd", 0.0f, 0, 0, 0, 0, 1, 1, 12, 10, 1, 1.0f, 1.0f, -5.5f, -4.5f, "grid-exact"},
      {"rot_shift.grd", 0.0f, 0, 0, 0.5f, 0.25f, 2, 2, 14, 12, 0, 0.5f, 0.5f, -6.0f, -5.0f, "grid-exact"},
      {"rot_30.grd", 30.0f, 0, 0, 0, 0, 1, 1, 15, 13, 1, 1.0f, 1.0f, -7.0f, -6.0f, "grid"},
      {"rot_m40.grd", -40.0f, 1.0f, -0.5f, 0.25f, 0, 1, 1, 9, 9, 0, 0.75f, 0.75f, -3.0f, -3.0f, "grid"},
      // The same source stored last row first.
      {"rot_shift_top_down.grd", 0.0f, 0, 0, 0.5f, 0.25f, 2, 2, 14, 12, 1, 0.5f, 0.5f, -6.0f, -5.0f, "grid-exact",
       "rot_in_top_down.grd"},
  };
  std::vector<float> row(64);
  for (const RotateCase& c : cases) {
    Name in(c.in, true), out(c.out, true);
    float znull = kNull, zmin = -1.5f, zmax = 99.0f;
    call("GEOROT", GEOROT_, in.text, Name::length, out.text, Name::length, &dxi, &dyi, &xoi, &yoi, &nxi,
         &nyi, &c.dxo, &c.dyo, &c.xoo, &c.yoo, &c.nxo, &c.nyo, row.data(), &c.angle, &c.xc, &c.yc, &c.xr,
         &c.yr, &c.xdiv, &c.ydiv, &c.iord, &znull, &zmin, &zmax);
    record(c.out, c.kind);
  }
}

#endif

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

[[maybe_unused]] void write_points(const std::string& file, const std::vector<float>& records) {
  write_array(file, records, "exact");
}

#if DEVAREV_HAS_TRMESH && DEVAREV_HAS_INTRC0 && DEVAREV_HAS_COORDS
// Builds a mesh (near-coincident nodes included), interpolates on it along a lattice that reaches past
// the hull with the start node carried, and evaluates barycentric coordinates. A second mesh shows that
// the node-index generator carries its state from one call to the next in the same way on both.
void job_mesh() {
  auto TRMESH_ = ENTRY(TRMESH);
  auto INTRC0_ = ENTRY(INTRC0);
  auto COORDS_ = ENTRY(COORDS);
  if (!available(reinterpret_cast<void*>(TRMESH_)) || !available(reinterpret_cast<void*>(INTRC0_)) ||
      !available(reinterpret_cast<void*>(COORDS_)))
    return;
  Sequence random(77u);
  for (int mesh = 1; mesh <= 2; ++mesh) {
    std::int32_t n = mesh == 1 ? 40 : 25;
    std::vector<float> x(n), y(n), z(n);
    for (std::int32_t k = 0; k < n; ++k) {
      x[k] = random.next(0.0f);
      y[k] = random.next(-5.0f);
    }
    if (mesh == 1) {  // two nodes closer than any tolerance to others
      x[7] = x[3] + 1.0e-6f;
      y[7] = y[3];
      x[11] = x[5];
      y[11] = y[5] - 1.0e-6f;
    }
    std::vector<std::int32_t> adj(6 * n), link(6 * n), last(n);
    std::int32_t ier = 99;
    call("TRMESH", TRMESH_, &n, x.data(), y.data(), adj.data(), link.data(), last.data(), &ier);
    std::string tag = "mesh" + std::to_string(mesh);
    status(tag + "_TRMESH_IER", ier);
    status(tag + "_N", n);
    std::vector<float> xy(x.begin(), x.begin() + n);
    xy.insert(xy.end(), y.begin(), y.begin() + n);
    write_array(tag + "_xy.f32", xy, "exact");
    adj.insert(adj.end(), link.begin(), link.end());
    adj.insert(adj.end(), last.begin(), last.end());
    write_array(tag + "_adj_link_last.i32", adj, "exact");
    if (ier != 0) continue;

    for (std::int32_t k = 0; k < n; ++k) z[k] = 0.5f * x[k] - 0.25f * y[k] + 3.0f;
    std::vector<float> pz;
    std::vector<std::int32_t> ist_ier;
    std::int32_t ist = 1;
    for (int j = 0; j < 9; ++j)
      for (int i = 0; i < 9; ++i) {
        float px = -2.0f + 3.0f * static_cast<float>(i), py = -8.0f + 3.25f * static_cast<float>(j);
        float value = -1.0f;
        std::int32_t status_here = 99;
        call("INTRC0", INTRC0_, &n, &px, &py, x.data(), y.data(), z.data(), adj.data(), link.data(),
             last.data(), &ist, &value, &status_here);
        pz.push_back(value);
        ist_ier.push_back(ist);
        ist_ier.push_back(status_here);
      }
    write_array(tag + "_intrc0_pz.f32", pz, "exact");
    write_array(tag + "_intrc0_ist_ier.i32", ist_ier, "exact");
  }

  struct Triangle {
    float xp, yp, x1, x2, x3, y1, y2, y3;
  };
  const Triangle triangles[] = {
      {0.25f, 0.25f, 0, 1, 0, 0, 0, 1},          // inside
      {2.0f, -1.0f, 0, 1, 0, 0, 0, 1},           // outside: a negative coordinate
      {1.1f, 2.3f, 0.5f, 3.7f, 1.9f, 0.2f, 1.1f, 4.4f},
      {1.0f, 1.0f, 0, 1, 2, 0, 1, 2},            // collinear vertices
  };
  std::vector<float> b;
  std::vector<std::int32_t> iers;
  for (const Triangle& t : triangles) {
    float out[3] = {-7.0f, -7.0f, -7.0f};
    std::int32_t ier = 99;
    call("COORDS", COORDS_, &t.xp, &t.yp, &t.x1, &t.x2, &t.x3, &t.y1, &t.y2, &t.y3, out, &ier);
    b.insert(b.end(), out, out + 3);
    iers.push_back(ier);
  }
  write_array("coords_b.f32", b, "exact");
  write_array("coords_ier.i32", iers, "exact");
}
#endif

#if DEVAREV_HAS_TRIANGULATE || DEVAREV_HAS_MINC || DEVAREV_HAS_SPLN2G
// Three channels: a smooth surface, the same with nulls, and a positive one for the log transform.
std::vector<float> survey_points(int count, std::uint32_t seed) {
  Sequence random(seed);
  std::vector<float> records;
  for (int k = 0; k < count; ++k) {
    float x = random.next(0.0f), y = random.next(-4.0f);
    float a = 0.125f * x * x - 0.25f * x * y + 0.5f * y - 7.0f;
    records.insert(records.end(), {x, y, a, k % 9 == 4 ? -99.0f : a, 0.5f + 0.0625f * x * x + 0.25f * y * y});
  }
  return records;
}
#endif

#if DEVAREV_HAS_TRIANGULATE
// The host's C locale must not reach the library's number text: the same triangulation with a
// decimal-comma locale set in the process (a German Windows host calling setlocale(LC_ALL, "")).
void job_triangulate_in_comma_locale(decltype(&TRIANGULATE) fn) {
#if defined(_WIN32)
  const char* comma = std::setlocale(LC_ALL, "German");
#else
  const char* comma = std::setlocale(LC_ALL, "de_DE.UTF-8");
#endif
  std::printf("decimal-comma locale %s\n", comma ? comma : "not available (reference run in C)");
  write_points("points.dat", survey_points(120, 4242u));
  Name out("out.grd", true), in("points.dat", false);
  const float x0 = -1.0f, y0 = -3.0f, dx = 1.0f, dy = 1.25f, znull = -99.0f;
  const std::int32_t nx = 23, ny = 17, nch = 3, zch = 1, ztrans = 0, iord = 1;
  float zmin = 0, zmax = 0;
  std::int32_t ier = 99;
  call("TRIANGULATE", fn, out.text, Name::length, &x0, &y0, &dx, &dy, &nx, &ny, in.text, Name::length, &zch,
       &znull, &nch, &ztrans, &iord, &zmin, &zmax, &ier);
  std::setlocale(LC_ALL, "C");
  status("IER", ier);
  record("out.grd", "grid-exact");
}

struct GriddingCase {
  const char* folder;
  std::int32_t zch, ztrans, iord;
  const char* kind;  // log transforms are undone with the C library's exponential
};

void job_triangulate() {
  auto TRIANGULATE_ = ENTRY(TRIANGULATE);
  if (!available(reinterpret_cast<void*>(TRIANGULATE_))) return;
  const GriddingCase cases[] = {
      {"triangulate_plain", 1, 0, 1, "grid-exact"},
      {"triangulate_nulls_signed_log", 2, 3, 0, "grid"},
      {"triangulate_log", 3, 2, 1, "grid"},
  };
  for (const GriddingCase& c : cases) {
    enter_job(c.folder);
    write_points("points.dat", survey_points(120, 4242u));
    Name out("out.grd", true), in("points.dat", false);
    const float x0 = -1.0f, y0 = -3.0f, dx = 1.0f, dy = 1.25f, znull = -99.0f;
    const std::int32_t nx = 23, ny = 17, nch = 3;
    float zmin = 0, zmax = 0;
    std::int32_t ier = 99;
    call("TRIANGULATE", TRIANGULATE_, out.text, Name::length, &x0, &y0, &dx, &dy, &nx, &ny, in.text,
         Name::length, &c.zch, &znull, &nch, &c.ztrans, &c.iord, &zmin, &zmax, &ier);
    status("IER", ier);
    write_array("range.f32", std::vector<float>{zmin, zmax}, std::strcmp(c.kind, "grid") == 0 ? "float32" : "exact");
    record("out.grd", c.kind);
    leave_job();
  }
  enter_job("triangulate_comma_locale");
  job_triangulate_in_comma_locale(TRIANGULATE_);
  leave_job();
  // Failures: a blank input name, and a file with two points only.
  enter_job("triangulate_errors");
  std::vector<float> two = survey_points(2, 9u);
  write_points("two.dat", two);
  const float x0 = 0, y0 = -4, dx = 1, dy = 1, znull = -99.0f;
  const std::int32_t nx = 21, ny = 21, nch = 3, zch = 1, ztrans = 0, iord = 1;
  for (const char* input : {" ", "two.dat"}) {
    Name out("never.grd", true), in(input, false);
    float zmin = 0, zmax = 0;
    std::int32_t ier = 99;
    call("TRIANGULATE", TRIANGULATE_, out.text, Name::length, &x0, &y0, &dx, &dy, &nx, &ny, in.text,
         Name::length, &zch, &znull, &nch, &ztrans, &iord, &zmin, &zmax, &ier);
    status(std::string("IER_") + (input[0] == ' ' ? "blank_name" : "two_points"), ier);
  }
  leave_job();
}
#endif

#if DEVAREV_HAS_FOURN
// Transforms in one, two and three dimensions, both directions, a round trip and a length that is not
// a power of two (left unchanged). Twiddle factors come from the C library's sine.
void job_fourn() {
  auto FOURN_ = ENTRY(FOURN);
  if (!available(reinterpret_cast<void*>(FOURN_))) return;
  struct Case {
    const char* file;
    std::vector<std::int32_t> nn;
    std::int32_t isign;
    bool round_trip;
  };
  const Case cases[] = {
      {"fourn_1d_16_plus.f32", {16}, 1, false},   {"fourn_2d_8x4_minus.f32", {8, 4}, -1, false},
      {"fourn_3d_4x2x4_plus.f32", {4, 2, 4}, 1, false}, {"fourn_1d_32_round_trip.f32", {32}, 1, true},
      {"fourn_1d_12_unchanged.f32", {12}, 1, false},
  };
  Sequence random(5u);
  for (const Case& c : cases) {
    std::size_t count = 1;
    for (std::int32_t n : c.nn) count *= static_cast<std::size_t>(n);
    std::vector<float> data(2 * count);
    for (float& v : data) v = random.next(-10.0f);
    std::int32_t ndim = static_cast<std::int32_t>(c.nn.size());
    call("FOURN", FOURN_, data.data(), &ndim, c.nn.data(), &c.isign);
    if (c.round_trip) {
      std::int32_t back = -c.isign;
      call("FOURN", FOURN_, data.data(), &ndim, c.nn.data(), &back);
    }
    write_array(c.file, data, "float32");
  }
}
#endif

#if DEVAREV_HAS_EULER_DECON
// Five layers of the field 1000/r² of a source at depth 4 (homogeneous of degree -2, so structural
// index 2) and its exact derivatives, on a flat observation surface; plus a refused half-width.
void job_euler_decon() {
  auto EULER_DECON_ = ENTRY(EULER_DECON);
  if (!available(reinterpret_cast<void*>(EULER_DECON_))) return;
  const std::int32_t nx = 24, ny = 20;
  const float x0 = 100.0f, y0 = 200.0f, dx = 1.0f, dy = 1.0f;
  const double xs = 111.3, ys = 209.7, zs = -4.0;
  std::vector<float> grid(5 * static_cast<std::size_t>(nx) * ny);
  auto at = [&](int i, int j, int k) -> float& { return grid[((k - 1) * ny + (j - 1)) * nx + (i - 1)]; };
  for (int j = 1; j <= ny; ++j)
    for (int i = 1; i <= nx; ++i) {
      double ex = x0 + (i - 1) * dx - xs, ey = y0 + (j - 1) * dy - ys, ez = 0.0 - zs;
      double r2 = ex * ex + ey * ey + ez * ez;
      at(i, j, 1) = static_cast<float>(-2000.0 * ex / (r2 * r2));
      at(i, j, 2) = static_cast<float>(-2000.0 * ey / (r2 * r2));
      at(i, j, 3) = static_cast<float>(-2000.0 * ez / (r2 * r2));
      at(i, j, 4) = static_cast<float>(1000.0 / r2);
      at(i, j, 5) = 0.0f;
    }
  at(5, 6, 4) = kNull;  // one unusable node
  const float si = 2.0f, zhi = 0.0f, zlo = 0.0f, bkmag = 0.0f, thr = 20.0f, sh = 0.0f;
  const std::int32_t nstep = 2;
  for (std::int32_t nhalf : {2, 11}) {
    std::string table = "euler_w" + std::to_string(nhalf) + ".txt";
    Name out(table.c_str(), false);
    std::int32_t nsol = -1, ier = 99, unused = 0;
    call("EULER_DECON", EULER_DECON_, out.text, Name::length, &nsol, &nhalf, &nstep, &x0, &unused, &y0,
         &unused, &dx, &dy, &nx, &ny, grid.data(), &si, &zhi, &zlo, &bkmag, &thr, &sh, &ier);
    status(table + "_IER", ier);
    status(table + "_NSOL", nsol);
    record(table, "exact");
  }
}
#endif

#if DEVAREV_HAS_MINC || DEVAREV_HAS_SPLN2G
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
#endif

#if DEVAREV_HAS_MINC
void job_minc() {
  auto MINC_ = ENTRY(MINC);
  if (!available(reinterpret_cast<void*>(MINC_))) return;
  struct Case {
    const char* folder;
    std::int32_t zch, ztrans, iord;
    float radius, angle;
    const char* kind;
    std::int32_t maxit;  // below 32: the default sweep limit
  };
  // A 600 x 600 grid: a plan of several sections and tiers, with the seams between the blocks. It runs
  // first: the over-relaxation counter carries over from call to call, and a job compared only within
  // a solver tolerance (the signed log below) may leave it different on the two platforms.
  enter_job("minc_blocks");
  {
    Sequence random(99u);
    std::vector<float> records;
    for (int k = 0; k < 600 * 600 / 16; ++k) {
      const float x = random.wide(599.0f), y = random.wide(599.0f);
      const float u = x / 300.0f - 1.0f, v = y / 300.0f - 1.0f;
      records.insert(records.end(), {x, y, 3.0f * u * u * u - v * v + 0.5f * u * v, 0.0f, 1.0f});
    }
    write_points("points.dat", records);
    GriddingArgs a;
    a.x0 = 0.0f;
    a.y0 = 0.0f;
    a.dx = 1.0f;
    a.dy = 1.0f;
    a.nx = 600;
    a.ny = 600;
    float angle = 0.0f;
    std::int32_t maxit_ier = 0;
    Name out("out.grd", true), in("points.dat", false);
    call("MINC", MINC_, out.text, Name::length, &a.x0, &a.y0, &a.dx, &a.dy, &a.nx, &a.ny, &a.radius, in.text,
         Name::length, &a.zch, &a.znull, &a.nch, &a.ztrans, &a.iord, &a.zmin, &a.zmax, &angle, &maxit_ier);
    status("IER", maxit_ier);
    write_array("range.f32", std::vector<float>{a.zmin, a.zmax}, "exact");
    record("out.grd", "grid-exact");
  }
  leave_job();
  const Case cases[] = {
      {"minc_plain", 1, 0, 1, 0.0f, 0.0f, "grid-exact", 0},
      {"minc_nulls_radius", 2, 0, 0, 3.0f, 1.0f, "grid-exact", 0},  // 1 degree: no rotated frame
      // The signed log (logf) and the rotation feed the iteration: see "solver-grid" in compare.py.
      {"minc_signed_log_rotated", 1, 3, 1, 0.0f, 30.0f, "solver-grid", 0},
      // The natural log of a positive channel, a search radius and a sweep limit of 40.
      {"minc_log_radius_sweep_limit", 3, 2, 1, 2.0f, 0.0f, "solver-grid", 40},
  };
  for (const Case& c : cases) {
    enter_job(c.folder);
    write_points("points.dat", survey_points(150, 31337u));
    GriddingArgs a;
    a.zch = c.zch;
    a.ztrans = c.ztrans;
    a.iord = c.iord;
    a.radius = c.radius;
    float angle = c.angle;
    std::int32_t maxit_ier = c.maxit;
    Name out("out.grd", true), in("points.dat", false);
    call("MINC", MINC_, out.text, Name::length, &a.x0, &a.y0, &a.dx, &a.dy, &a.nx, &a.ny, &a.radius, in.text,
         Name::length, &a.zch, &a.znull, &a.nch, &a.ztrans, &a.iord, &a.zmin, &a.zmax, &angle, &maxit_ier);
    status("IER", maxit_ier);
    const bool solver = std::strcmp(c.kind, "solver-grid") == 0;
    write_array("range.f32", std::vector<float>{a.zmin, a.zmax}, solver ? "solver-float32" : "exact");
    record("out.grd", c.kind);
    if (solver) record("minc.log", "solver-text");
    leave_job();
  }
  enter_job("minc_errors");
  {
    GriddingArgs a;
    float angle = 0.0f;
    std::int32_t maxit_ier = 0;
    Name out("never.grd", true), in(" ", false);
    call("MINC", MINC_, out.text, Name::length, &a.x0, &a.y0, &a.dx, &a.dy, &a.nx, &a.ny, &a.radius, in.text,
         Name::length, &a.zch, &a.znull, &a.nch, &a.ztrans, &a.iord, &a.zmin, &a.zmax, &angle, &maxit_ier);
    status("IER_blank_name", maxit_ier);
  }
  leave_job();
}
#endif

#if DEVAREV_HAS_SPLN2G
void job_spln2g() {
  auto SPLN2G_ = ENTRY(SPLN2G);
  if (!available(reinterpret_cast<void*>(SPLN2G_))) return;
  struct Case {
    const char* folder;
    std::int32_t zch, ztrans, iord, points;
    float coverage, dxo, dyo;
  };
  const Case cases[] = {
      {"spln2g_defaults", 1, 0, 1, 150, 0.0f, 0.0f, 0.0f},  // every setting defaulted and written back
      {"spln2g_mask_fine_log", 3, 2, 0, 150, 2.5f, 0.5f, 0.625f},
      {"spln2g_too_few_points", 1, 0, 1, 2, 0.0f, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    enter_job(c.folder);
    write_points("points.dat", survey_points(c.points, 2718u));
    GriddingArgs a;
    a.zch = c.zch;
    a.ztrans = c.ztrans;
    a.iord = c.iord;
    a.radius = c.coverage;
    float dxo = c.dxo, dyo = c.dyo, sigma = 0.0f, omega = 0.0f, weight = 0.0f;
    std::int32_t niter = 0, ier = 99, unused = 0;
    Name out("out.grd", true), in("points.dat", false);
    call("SPLN2G", SPLN2G_, out.text, Name::length, &a.x0, &a.y0, &a.dx, &a.dy, &a.nx, &a.ny, &a.radius,
         in.text, Name::length, &a.zch, &a.znull, &a.nch, &a.ztrans, &a.iord, &unused, &unused, &unused, &dxo,
         &dyo, &sigma, &niter, &omega, &weight, &ier);
    status("IER", ier);
    status("NITER", niter);
    write_array("settings.f32", std::vector<float>{dxo, dyo, sigma, omega, weight}, "exact");
    write_array("range.f32", std::vector<float>{a.zmin, a.zmax}, "float32");
    if (ier == 0) record("out.grd", "grid");
    leave_job();
  }
}
#endif

#if DEVAREV_HAS_TRS
// The field 1000/r² of a source at depth 4 below (119.3, 217.7) on a 40 x 36 grid, optionally with holes.
std::vector<float> source_field(int nx, int ny, bool holes) {
  std::vector<float> v(static_cast<std::size_t>(nx) * ny);
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      double ex = 100.0 + i - 119.3, ey = 200.0 + j - 217.7;
      v[j * nx + i] = static_cast<float>(1000.0 / (ex * ex + ey * ey + 16.0));
      if (holes && ((i - 8) * (i - 8) + (j - 9) * (j - 9) < 6 || (i == 30 && j > 20 && j < 25))) v[j * nx + i] = kNull;
    }
  return v;
}

void job_trs() {
  auto TRS_ = ENTRY(TRS);
  if (!available(reinterpret_cast<void*>(TRS_))) return;
  struct Case {
    const char* folder;
    std::int32_t ifilt, ifft, nwin, itrend;
    float par[8];
    bool big;  // 200 x 200 input: the out-of-core spectrum needs at least 65536 complex values
    bool holes;
    std::int32_t row_order = 1;  // of the input grid file: 1 first row first, -2 last row first
  };
  // PAR(1..8) per index: 101 level in PAR(7); 102 order in PAR(6); 201 field and magnetisation
  // directions in PAR(1), PAR(2), PAR(4), PAR(5), azimuth PAR(3); 204 azimuth PAR(7), order PAR(6),
  // direction PAR(3); 107 step PAR(6), height PAR(7), index PAR(8), limits PAR(2), PAR(1), background
  // PAR(3), threshold PAR(5); 112 hole flag PAR(6); 100 width PAR(6), high-pass PAR(8); 103, 104 top
  // PAR(7), thickness PAR(8); 105 level PAR(7), terms PAR(6); 108 step PAR(6); 111 order PAR(6); 114
  // levels PAR(6) to PAR(7) by PAR(3); 115 strike PAR(7), half-width PAR(8); 205 as 204.
  // FPAR keeps values from one call to the next: the order of the cases is part of the job set.
  const Case cases[] = {
      {"trs_101_wavenumber", 101, 1, 7, 0, {0, 0, 0, 0, 0, 0, 2.0f, 0}, false, false},
      {"trs_102_wavenumber_trend", 102, 1, 7, 1, {0, 0, 0, 0, 0, 1.0f, 0, 0}, false, false},
      {"trs_106_wavenumber", 106, 1, 5, 0, {0, 0, 0, 0, 0, 0, 0, 0}, false, true},
      {"trs_201_wavenumber", 201, 1, 7, 0, {10.0f, 60.0f, 0, 5.0f, 45.0f, 0, 0, 0}, false, false},
      {"trs_101_out_of_core", 101, -1, 7, 0, {0, 0, 0, 0, 0, 0, 2.0f, 0}, true, false},
      {"trs_101_space", 101, 0, 7, 0, {0, 0, 0, 0, 0, 0, 2.0f, 0}, false, false},
      {"trs_102_space", 102, 0, 7, 0, {0, 0, 0, 0, 0, 1.0f, 0, 0}, false, true},
      {"trs_204_space", 204, 0, 5, 0, {0, 0, 30.0f, 0, 0, 1.0f, 0, 0}, false, false},
      {"trs_110_space", 110, 0, 5, 0, {0, 0, 0, 0, 0, 0, 0, 0}, false, false},
      {"trs_107_euler", 107, 0, 7, 0, {0, 0, 0, 0, 20.0f, 2.0f, 0, 2.0f}, false, false},
      {"trs_112_hole_filling", 112, 0, 5, 0, {0, 0, 0, 0, 0, 1.0f, 0, 0}, false, true},
      {"trs_error_dx_zero", 101, 1, 7, 0, {0, 0, 0, 0, 0, 0, 2.0f, 0}, false, false},
      {"trs_error_even_window", 101, 1, 6, 0, {0, 0, 0, 0, 0, 0, 2.0f, 0}, false, false},
      // Every other index of the catalogue with the whole spectrum in memory.
      {"trs_100_wavenumber_low_pass", 100, 1, 5, 0, {0, 0, 0, 0, 0, 3.0f, 0, 0}, false, false},
      {"trs_100_wavenumber_high_pass_trend", 100, 1, 5, 1, {0, 0, 0, 0, 0, 1.0f, 0, 1.0f}, false, false},
      {"trs_103_wavenumber", 103, 1, 5, 0, {0, 0, 0, 0, 0, 0, 1.0f, 2.0f}, false, false},
      {"trs_104_wavenumber", 104, 1, 5, 0, {0, 0, 0, 0, 0, 0, 1.0f, 2.0f}, false, false},
      {"trs_105_wavenumber", 105, 1, 5, 0, {0, 0, 0, 0, 0, 3.0f, 2.0f, 0}, false, false},
      {"trs_109_wavenumber", 109, 1, 5, 0, {0, 0, 0, 0, 0, 0, 0, 0}, false, false},
      {"trs_110_wavenumber", 110, 1, 5, 0, {0, 0, 0, 0, 0, 0, 0, 0}, false, false},
      {"trs_111_wavenumber", 111, 1, 5, 0, {0, 0, 0, 0, 0, 1.0f, 0, 0}, false, false},
      {"trs_113_wavenumber_no_response", 113, 1, 5, 0, {10.0f, 60.0f, 0, 5.0f, 45.0f, 0, 0, 0}, false, false},
      {"trs_114_wavenumber_levels", 114, 1, 5, 0, {0, 0, 1.0f, 0, 0, 1.0f, 4.0f, 0}, false, true},
      {"trs_115_wavenumber", 115, 1, 5, 0, {0, 0, 0, 0, 0, 0, -30.0f, 2.0f}, false, false},
      {"trs_202_wavenumber", 202, 1, 5, 0, {10.0f, 60.0f, 0, 5.0f, 45.0f, 0, 0, 0}, false, false},
      {"trs_203_wavenumber", 203, 1, 5, 0, {10.0f, 60.0f, 15.0f, 5.0f, 45.0f, 0, 0, 0}, false, false},
      {"trs_204_wavenumber", 204, 1, 5, 0, {0, 0, 30.0f, 0, 0, 1.0f, 0, 0}, false, false},
      {"trs_205_wavenumber_products", 205, 1, 5, 0, {0, 0, 0, 0, 0, 1.0f, 10.0f, 0}, false, true},
      {"trs_206_wavenumber", 206, 1, 5, 0, {0, 0, 45.0f, 0, 0, 1.0f, 0, 0}, false, false},
      {"trs_207_wavenumber", 207, 1, 5, 0, {0, 0, 45.0f, 0, 0, 1.0f, 0, 0}, false, false},
      {"trs_208_wavenumber", 208, 1, 5, 0, {0, 0, 45.0f, 0, 0, 1.0f, 0, 0}, false, false},
      {"trs_209_wavenumber", 209, 1, 5, 0, {0, 0, 45.0f, 0, 0, 1.0f, 0, 0}, false, false},
      {"trs_210_wavenumber", 210, 1, 5, 0, {0, 0, 45.0f, 0, 0, 1.0f, 0, 0}, false, false},
      {"trs_108_wavenumber_slope", 108, 1, 33, 0, {0, 0, 0, 0, 0, 4.0f, 0, 0}, false, false},
      // The space domain.
      {"trs_100_space", 100, 0, 5, 0, {0, 0, 0, 0, 0, 3.0f, 0, 0}, false, false},
      {"trs_101_space_trend", 101, 0, 5, 1, {0, 0, 0, 0, 0, 0, 1.5f, 0}, false, true},
      {"trs_103_space", 103, 0, 5, 0, {0, 0, 0, 0, 0, 0, 1.0f, 2.0f}, false, false},
      {"trs_104_space", 104, 0, 5, 0, {0, 0, 0, 0, 0, 0, 1.0f, 2.0f}, false, false},
      {"trs_105_space", 105, 0, 5, 0, {0, 0, 0, 0, 0, 3.0f, 2.0f, 0}, false, false},
      {"trs_106_space", 106, 0, 5, 0, {0, 0, 0, 0, 0, 0, 0, 0}, false, true},
      {"trs_109_space", 109, 0, 5, 0, {0, 0, 0, 0, 0, 0, 0, 0}, false, false},
      {"trs_111_space", 111, 0, 5, 0, {0, 0, 0, 0, 0, 1.0f, 0, 0}, false, false},
      {"trs_114_space_levels", 114, 0, 5, 0, {0, 0, 1.0f, 0, 0, 1.0f, 3.0f, 0}, false, false},
      {"trs_114_space_no_level", 114, 0, 5, 0, {0, 0, 1.0f, 0, 0, 3.0f, 2.0f, 0}, false, false},
      {"trs_201_space", 201, 0, 5, 0, {10.0f, 60.0f, 0, 5.0f, 45.0f, 0, 0, 0}, false, false},
      {"trs_202_space", 202, 0, 5, 0, {10.0f, 60.0f, 0, 5.0f, 45.0f, 0, 0, 0}, false, false},
      {"trs_203_space", 203, 0, 5, 0, {10.0f, 60.0f, 15.0f, 5.0f, 45.0f, 0, 0, 0}, false, false},
      {"trs_205_space_products", 205, 0, 5, 0, {0, 0, 0, 0, 0, 1.0f, 10.0f, 0}, false, true},
      {"trs_206_space", 206, 0, 5, 0, {0, 0, 45.0f, 0, 0, 1.0f, 0, 0}, false, false},
      {"trs_207_space", 207, 0, 5, 0, {0, 0, 45.0f, 0, 0, 1.0f, 0, 0}, false, false},
      {"trs_208_space", 208, 0, 5, 0, {0, 0, 45.0f, 0, 0, 1.0f, 0, 0}, false, false},
      {"trs_209_space", 209, 0, 5, 0, {0, 0, 45.0f, 0, 0, 1.0f, 0, 0}, false, false},
      {"trs_210_space", 210, 0, 5, 0, {0, 0, 45.0f, 0, 0, 1.0f, 0, 0}, false, false},
      {"trs_115_space_no_design", 115, 0, 5, 0, {0, 0, 0, 0, 0, 0, -30.0f, 2.0f}, false, false},
      {"trs_150_space_no_design", 150, 0, 5, 0, {10.0f, 60.0f, 0, 5.0f, 45.0f, 0, 0, 0}, false, false},
      {"trs_108_slope", 108, 0, 33, 0, {0, 0, 0, 0, 0, 4.0f, 0, 0}, false, true},
      {"trs_108_slope_small_window", 108, 0, 9, 0, {0, 0, 0, 0, 0, 1.0f, 0, 0}, false, false},
      {"trs_112_hole_filling_blend_trend", 112, 0, 5, 1, {0, 0, 0, 0, 0, -1.0f, 0, 0}, false, true},
      {"trs_112_hole_filling_leave", 112, 1, 5, 0, {0, 0, 0, 0, 0, 0, 0, 0}, false, true},
      {"trs_107_euler_wavenumber_mode", 107, 1, 5, 0, {-5.0f, 10.0f, 0, 0, 20.0f, 1.0f, 0, 1.0f}, false, true},
      // The spectrum in four scratch files.
      {"trs_102_out_of_core_trend", 102, -1, 7, 1, {0, 0, 0, 0, 0, 1.0f, 0, 0}, true, true},
      {"trs_106_out_of_core", 106, -1, 7, 0, {0, 0, 0, 0, 0, 0, 0, 0}, true, false},
      {"trs_201_out_of_core", 201, -1, 7, 0, {10.0f, 60.0f, 0, 5.0f, 45.0f, 0, 0, 0}, true, false},
      {"trs_error_114_out_of_core", 114, -1, 5, 0, {0, 0, 1.0f, 0, 0, 1.0f, 4.0f, 0}, false, false},
      {"trs_error_205_out_of_core", 205, -1, 5, 0, {0, 0, 0, 0, 0, 1.0f, 10.0f, 0}, false, false},
      // Refused requests.
      {"trs_error_window_2", 101, 1, 2, 0, {0, 0, 0, 0, 0, 0, 2.0f, 0}, false, false},
      {"trs_error_index_99", 99, 1, 5, 0, {0, 0, 0, 0, 0, 0, 0, 0}, false, false},
      {"trs_error_index_211", 211, 1, 5, 0, {0, 0, 0, 0, 0, 0, 0, 0}, false, false},
      {"trs_error_108_window", 108, 0, 7, 0, {0, 0, 0, 0, 0, 1.0f, 0, 0}, false, false},
      {"trs_error_204_order_zero", 204, 1, 5, 0, {0, 0, 30.0f, 0, 0, 0, 0, 0}, false, false},
      {"trs_error_no_input", 101, 1, 5, 0, {0, 0, 0, 0, 0, 0, 2.0f, 0}, false, false},
      // Input grids stored last row first.
      {"trs_101_wavenumber_top_down", 101, 1, 5, 1, {0, 0, 0, 0, 0, 0, 2.0f, 0}, false, true, -2},
      {"trs_204_space_top_down", 204, 0, 5, 0, {0, 0, 30.0f, 0, 0, 1.0f, 0, 0}, false, true, -2},
      {"trs_107_euler_top_down", 107, 0, 7, 0, {0, 0, 0, 0, 20.0f, 2.0f, 0, 2.0f}, false, false, -2},
      {"trs_108_slope_top_down", 108, 0, 33, 0, {0, 0, 0, 0, 0, 4.0f, 0, 0}, false, true, -2},
  };
  std::vector<float> work(2 * 512 * 512);
  for (const Case& c : cases) {
    enter_job(c.folder);
    const int nx = c.big ? 200 : 40, ny = c.big ? 200 : 36;
    if (std::strcmp(c.folder, "trs_error_no_input") != 0)
      write_grid("in.grd", nx, ny, 1.0, 1.0, 100.0, 200.0, c.row_order, source_field(nx, ny, c.holes));
    std::int32_t ihdr[16] = {};
    ihdr[7] = nx;
    ihdr[8] = ny;
    float rhdr[16] = {};
    rhdr[0] = 100.0f;
    rhdr[1] = 100.0f + static_cast<float>(nx - 1);
    rhdr[2] = 200.0f;
    rhdr[3] = 200.0f + static_cast<float>(ny - 1);
    rhdr[4] = std::strcmp(c.folder, "trs_error_dx_zero") == 0 ? 0.0f : 1.0f;
    rhdr[5] = 1.0f;
    std::int32_t ifilt = c.ifilt, itrend = c.itrend, nwin = c.nwin, ifft = c.ifft, ier = 99;
    float par[8];
    std::memcpy(par, c.par, sizeof par);
    float zmin = 0.0f, zmax = 0.0f;
    const char* output = c.ifilt == 107 ? "solutions.txt" : c.ifilt == 108 ? "slopes.txt" : "out.grd";
    Name in("in.grd", true), out(output, true);
    call("TRS", TRS_, in.text, Name::length, ihdr, rhdr, out.text, Name::length, &ifilt, &itrend, &nwin, &ifft,
         work.data(), &par[0], &par[1], &par[2], &par[3], &par[4], &par[5], &par[6], &par[7], &zmin, &zmax, &ier);
    status("IER", ier);
    status("NWIN", nwin);
    // 114 and 205 write headerless grids and no range; 108 writes a table of slopes from log10.
    if (ier >= 0 && (c.ifilt == 114 || c.ifilt == 205)) {
      FILE* f = std::fopen(output, "rb");
      if (f) {
        std::fclose(f);
        record(output, "float32");
      }
    } else if (ier >= 0 && c.ifilt == 108) {
      record(output, "solver-text");
    } else if (ier >= 0 && c.ifilt != 107) {
      record(output, "grid");
      write_array("range.f32", std::vector<float>{zmin, zmax}, "float32");
    }
    leave_job();
  }
}
#endif

#if (defined(__i386__) || defined(__x86_64__)) && DEVAREV_HAS_GEOROT && DEVAREV_HAS_TRIANGULATE
// A hostile floating-point environment, as hosts leave it: SSE and x87 rounding toward zero, SSE
// flush-to-zero and denormals-are-zero, x87 single precision, and invalid-operation, divide-by-zero
// (and SSE overflow) exceptions unmasked, so that one such operation in the library would trap.
void set_hostile_float_environment() {
  _mm_setcsr(0x6000u | 0x8040u | 0x1900u);
  const unsigned short x87 = 0x0C7A;
  __asm__ volatile("fldcw %0" : : "m"(x87));
}

void set_default_float_environment() {
  std::fesetenv(FE_DFL_ENV);
  _mm_setcsr(0x1F80u);
}

// Runs a few jobs in the default environment and again in the hostile one: the results must be the
// same bytes, and nothing may trap.
void job_float_environment() {
  auto GEOROT_ = ENTRY(GEOROT);
  auto TRIANGULATE_ = ENTRY(TRIANGULATE);
#if DEVAREV_HAS_FOURN
  auto FOURN_ = ENTRY(FOURN);
#endif
  const std::int32_t nxi = 12, nyi = 10, nxo = 15, nyo = 13, iord = 1;
  const float dxi = 1.0f, dyi = 1.0f, xoi = -5.5f, yoi = -4.5f, dxo = 1.0f, dyo = 1.0f, xoo = -7.0f,
              yoo = -6.0f, angle = 30.0f, zero = 0.0f, one = 1.0f, znull = kNull, zmin = -1.5f, zmax = 99.0f;
  write_grid("rot_in.grd", nxi, nyi, dxi, dyi, xoi, yoi, 1, test_field(nxi, nyi, true));
  write_points("points.dat", survey_points(120, 4242u));
  std::vector<float> row(64);
  for (const char* env : {"default", "hostile"}) {
    const std::string tag(env);
    if (tag == "hostile") set_hostile_float_environment();
    if (GEOROT_) {
      Name in("rot_in.grd", true), out((tag + "_rot.grd").c_str(), true);
      call("GEOROT", GEOROT_, in.text, Name::length, out.text, Name::length, &dxi, &dyi, &xoi, &yoi, &nxi, &nyi,
           &dxo, &dyo, &xoo, &yoo, &nxo, &nyo, row.data(), &angle, &zero, &zero, &zero, &zero, &one, &one, &iord,
           &znull, &zmin, &zmax);
    }
    std::vector<float> data(64);
#if DEVAREV_HAS_FOURN
    if (FOURN_) {
      Sequence random(5u);
      for (float& v : data) v = random.next(-10.0f);
      const std::int32_t ndim = 1, nn = 32, isign = 1;
      call("FOURN", FOURN_, data.data(), &ndim, &nn, &isign);
    }
#endif
    // Barycentric coordinates of a point in a general triangle.
    float b[3] = {0, 0, 0};
    std::int32_t coords_ier = 99;
#if DEVAREV_HAS_COORDS
    {
      auto COORDS_ = ENTRY(COORDS);
      const float xp = 1.1f, yp = 2.3f, x1 = 0.5f, x2 = 3.7f, x3 = 1.9f, y1 = 0.2f, y2 = 1.1f, y3 = 4.4f;
      if (COORDS_) call("COORDS", COORDS_, &xp, &yp, &x1, &x2, &x3, &y1, &y2, &y3, b, &coords_ier);
    }
#endif
    float tri_min = 0, tri_max = 0;
    std::int32_t ier = 99;
    if (TRIANGULATE_) {
      Name out((tag + "_tri.grd").c_str(), true), in("points.dat", false);
      const float x0 = -1.0f, y0 = -3.0f, dx = 1.0f, dy = 1.25f, pnull = -99.0f;
      const std::int32_t nx = 23, ny = 17, nch = 3, zch = 1, ztrans = 3;
      call("TRIANGULATE", TRIANGULATE_, out.text, Name::length, &x0, &y0, &dx, &dy, &nx, &ny, in.text,
           Name::length, &zch, &pnull, &nch, &ztrans, &iord, &tri_min, &tri_max, &ier);
    }
    set_default_float_environment();
    status(tag + "_COORDS_IER", coords_ier);
    write_array(tag + "_coords.f32", std::vector<float>(b, b + 3), "exact");
#if DEVAREV_HAS_FOURN
    if (FOURN_) write_array(tag + "_fourn.f32", data, "float32");
#endif
    if (TRIANGULATE_) {
      status(tag + "_TRIANGULATE_IER", ier);
      write_array(tag + "_tri_range.f32", std::vector<float>{tri_min, tri_max}, "float32");
      record(tag + "_tri.grd", "grid");
      std::rename("trngl.log", (tag + "_trngl.log").c_str());
      record(tag + "_trngl.log", "exact");
    }
    if (GEOROT_) record(tag + "_rot.grd", "grid");
  }
  for (const char* file : {"_rot.grd", "_fourn.f32", "_coords.f32", "_tri.grd", "_tri_range.f32", "_trngl.log"}) {
    std::vector<char> a, b;
    for (auto [name, bytes] : {std::pair{"default", &a}, std::pair{"hostile", &b}}) {
      FILE* f = std::fopen((std::string(name) + file).c_str(), "rb");
      if (!f) continue;
      for (int c; (c = std::fgetc(f)) != EOF;) bytes->push_back(static_cast<char>(c));
      std::fclose(f);
    }
    if (a != b) fail(std::string("a hostile floating-point environment changes ") + file);
  }
}
#endif

#if defined(_WIN32) && defined(__i386__) && DEVAREV_HAS_TRIANGULATE && DEVAREV_HAS_MINC && DEVAREV_HAS_SPLN2G && \
    DEVAREV_HAS_TRS && DEVAREV_HAS_GEOFLIP
// 32-bit only: grid sizes whose byte counts overflow 32 bits (2^15 x 2^15 floats are 2^32 bytes) must
// end with a negative status, never with a short allocation that is then overrun.
void job_sizes_beyond_32_bits() {
  auto TRIANGULATE_ = ENTRY(TRIANGULATE);
  auto MINC_ = ENTRY(MINC);
  auto SPLN2G_ = ENTRY(SPLN2G);
  auto TRS_ = ENTRY(TRS);
  auto GEOFLIP_ = ENTRY(GEOFLIP);
  if (!TRIANGULATE_ || !MINC_ || !SPLN2G_ || !TRS_ || !GEOFLIP_) return;
  write_points("points.dat", survey_points(40, 17u));
  for (auto [nx, ny] : {std::pair<std::int32_t, std::int32_t>{32768, 32768}, {65536, 16384}, {1 << 30, 4}}) {
    const std::string size = std::to_string(nx) + " x " + std::to_string(ny);
    GriddingArgs a;
    a.nx = nx;
    a.ny = ny;
    Name out("big.grd", true), in("points.dat", false);
    std::int32_t ier = 99;
    call("TRIANGULATE", TRIANGULATE_, out.text, Name::length, &a.x0, &a.y0, &a.dx, &a.dy, &a.nx, &a.ny, in.text,
         Name::length, &a.zch, &a.znull, &a.nch, &a.ztrans, &a.iord, &a.zmin, &a.zmax, &ier);
    if (ier >= 0) fail("TRIANGULATE " + size + ": status " + std::to_string(ier));
    float angle = 0.0f;
    std::int32_t maxit_ier = 0;
    call("MINC", MINC_, out.text, Name::length, &a.x0, &a.y0, &a.dx, &a.dy, &a.nx, &a.ny, &a.radius, in.text,
         Name::length, &a.zch, &a.znull, &a.nch, &a.ztrans, &a.iord, &a.zmin, &a.zmax, &angle, &maxit_ier);
    if (maxit_ier >= 0) fail("MINC " + size + ": status " + std::to_string(maxit_ier));
    float dxo = 0, dyo = 0, sigma = 0, omega = 0, weight = 0;
    std::int32_t niter = 0, unused = 0;
    ier = 99;
    call("SPLN2G", SPLN2G_, out.text, Name::length, &a.x0, &a.y0, &a.dx, &a.dy, &a.nx, &a.ny, &a.radius, in.text,
         Name::length, &a.zch, &a.znull, &a.nch, &a.ztrans, &a.iord, &unused, &unused, &unused, &dxo, &dyo, &sigma,
         &niter, &omega, &weight, &ier);
    if (ier >= 0) fail("SPLN2G " + size + ": status " + std::to_string(ier));
    // A grid file whose header claims that size but holds four values.
    std::vector<unsigned char> header(512 + 16, ' ');
    const std::int32_t codes[5] = {4, 2, nx, ny, 1};
    std::memcpy(header.data(), codes, sizeof codes);
    FILE* lying = std::fopen("lying.grd", "wb");
    if (!lying || std::fwrite(header.data(), 1, header.size(), lying) != header.size()) fail("cannot write lying.grd");
    if (lying) std::fclose(lying);
    std::int32_t ihdr[16] = {};
    ihdr[7] = nx;
    ihdr[8] = ny;
    float rhdr[16] = {0, 0, 0, 0, 1, 1};
    std::vector<float> work(64);
    std::int32_t ifilt = 101, itrend = 0, nwin = 7, ifft = 1;
    float par[8] = {0, 0, 0, 0, 0, 0, 2.0f, 0}, zmin = 0, zmax = 0;
    ier = 99;
    Name grid("lying.grd", true), turned("turned.grd", true);
    call("TRS", TRS_, grid.text, Name::length, ihdr, rhdr, out.text, Name::length, &ifilt, &itrend, &nwin, &ifft,
         work.data(), &par[0], &par[1], &par[2], &par[3], &par[4], &par[5], &par[6], &par[7], &zmin, &zmax, &ier);
    if (ier >= 0) fail("TRS " + size + ": status " + std::to_string(ier));
    call("GEOFLIP", GEOFLIP_, grid.text, Name::length, turned.text, Name::length);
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
  enter_job("reordr");
  job_reordr();
  leave_job();
#endif
#if DEVAREV_HAS_GEOFLIP
  enter_job("geoflip");
  job_geoflip();
  leave_job();
#endif
#if DEVAREV_HAS_GEOROT
  enter_job("georot");
  job_georot();
  leave_job();
#endif
#if DEVAREV_HAS_TRMESH && DEVAREV_HAS_INTRC0 && DEVAREV_HAS_COORDS
  enter_job("mesh");
  job_mesh();
  leave_job();
#endif
#if DEVAREV_HAS_TRIANGULATE
  job_triangulate();
#endif
#if DEVAREV_HAS_MINC
  job_minc();
#endif
#if DEVAREV_HAS_SPLN2G
  job_spln2g();
#endif
#if DEVAREV_HAS_TRS
  job_trs();
#endif
#if DEVAREV_HAS_FOURN
  enter_job("fourn");
  job_fourn();
  leave_job();
#endif
#if (defined(__i386__) || defined(__x86_64__)) && DEVAREV_HAS_GEOROT && DEVAREV_HAS_TRIANGULATE
  enter_job("float_environment");
  job_float_environment();
  leave_job();
#endif
#if DEVAREV_HAS_EULER_DECON
  enter_job("euler_decon");
  job_euler_decon();
  leave_job();
#endif

  std::fclose(manifest);
  std::fclose(statuses);
  std::fclose(skipped);
#if defined(_WIN32) && defined(__i386__) && DEVAREV_HAS_TRIANGULATE && DEVAREV_HAS_MINC && DEVAREV_HAS_SPLN2G && \
    DEVAREV_HAS_TRS && DEVAREV_HAS_GEOFLIP
  // Outside the compared folder: the native twin has the address space to try these sizes for real.
  _mkdir("../sizes_beyond_32_bits");
  if (_chdir("../sizes_beyond_32_bits") != 0) fail("cannot enter ../sizes_beyond_32_bits");
  job_sizes_beyond_32_bits();
#endif
  std::printf("%zu entry points exported, %d failures\n", sizeof kEntries / sizeof kEntries[0], failures);
  return failures == 0 ? 0 : 1;
}
