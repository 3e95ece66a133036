// dlopen and dlsym over LoadLibrary and GetProcAddress, for the Windows build of the unit tests.
#pragma once
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <string.h>
#include <windows.h>

#define RTLD_NOW 2
#define RTLD_LOCAL 0
#define RTLD_LAZY 1

static inline void* dlopen(const char* path, int) {
  // A Unix path given by the build (/...) is reached through Wine's drive Z:.
  char buffer[MAX_PATH + 3];
  if (path && path[0] == '/' && strlen(path) < MAX_PATH) {
    buffer[0] = 'Z';
    buffer[1] = ':';
    strcpy(buffer + 2, path);
    path = buffer;
  }
  return reinterpret_cast<void*>(LoadLibraryA(path));
}
static inline void* dlsym(void* handle, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}
static inline int dlclose(void* handle) { return FreeLibrary(static_cast<HMODULE>(handle)) ? 0 : 1; }
static inline const char* dlerror() { return "LoadLibrary or GetProcAddress failed"; }
