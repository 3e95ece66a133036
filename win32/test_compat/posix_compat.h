// The POSIX call the unit tests' support code makes, for their Windows build (run under Wine).
#pragma once
#ifdef _WIN32
#include <direct.h>
#include <io.h>
#include <stdlib.h>
#include <string.h>

// Creates a directory named after the template (trailing XXXXXX replaced); the template on success.
static inline char* mkdtemp(char* name) {
  if (_mktemp_s(name, strlen(name) + 1) != 0 || _mkdir(name) != 0) return NULL;
  return name;
}
#endif
