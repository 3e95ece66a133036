// Test host of DEVarev32: loads the library at run time, checks its exports and runs a fixed set of
// small jobs (jobs_*.cpp), writing every result into the working directory for a byte-level comparison
// between the Windows DLL (under Wine) and the native shared library.
//
// Windows: host.exe DLL_PATH   (LoadLibrary; each entry point resolved by its plain and its
//          _NAME@bytes name; every call is made with the stack aligned to 4 bytes only, as an MSVC or
//          Delphi host leaves it, and the bytes popped by the callee are checked against the name)
// Linux:   host LIBRARY_PATH   (dlopen; plain names)
//
// Built natively, the same host is the golden job set of tests/golden: the size and SHA-256 of every
// file it leaves are kept in tests/golden/manifest.txt, so a job added or changed here needs a new one.
#include <cstdio>
#include <cstring>
#include <string>

#if defined(_WIN32)
#include <direct.h>
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "host.h"

namespace host {

// Every exported entry point with its argument words, generated from the library's table.
const EntryPoint kEntries[] = {
#include "entry_table.inc"
};

int failures = 0;

// The twelve entry points of the library.
const char* const kAllEntries[] = {"MINC",   "TRIANGULATE", "SPLN2G", "TRS",    "EULER_DECON", "GEOROT",
                                   "GEOFLIP", "FOURN",      "TRMESH", "INTRC0", "COORDS",      "REORDR"};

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

#endif

}  // namespace host

int main(int argc, char** argv) {
  using namespace host;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s LIBRARY\n", argv[0]);
    return 2;
  }
  if (!load(argv[1])) {
    std::fprintf(stderr, "FAIL: cannot load %s\n", argv[1]);
    return 1;
  }
  if (!open_records()) return 1;

#if defined(_WIN32) && defined(__i386__)
  check_misaligned_calls();
#endif
  for (const EntryPoint& e : kEntries) resolve(e.name);
  for (const char* name : kAllEntries)
    if (words_of(name) < 0) fail(std::string("not in the library's table: ") + name);

  enter_job("reordr");
  job_reordr();
  leave_job();
  enter_job("geoflip");
  job_geoflip();
  leave_job();
  enter_job("georot");
  job_georot();
  leave_job();
  enter_job("mesh");
  job_mesh();
  leave_job();
  job_triangulate();
  job_minc();
  job_spln2g();
  job_trs();
  enter_job("fourn");
  job_fourn();
  leave_job();
#if defined(__i386__) || defined(__x86_64__)
  enter_job("float_environment");
  job_float_environment();
  leave_job();
#endif
  enter_job("euler_decon");
  job_euler_decon();
  leave_job();

  close_records();
#if defined(_WIN32) && defined(__i386__)
  // Outside the compared folder: the native twin has the address space to try these sizes for real.
  _mkdir("../sizes_beyond_32_bits");
  if (_chdir("../sizes_beyond_32_bits") != 0) fail("cannot enter ../sizes_beyond_32_bits");
  job_sizes_beyond_32_bits();
#endif
  std::printf("%zu entry points exported, %d failures\n", sizeof kEntries / sizeof kEntries[0], failures);
  return failures == 0 ? 0 : 1;
}

