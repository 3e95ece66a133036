// The working directory's call lock: one call of the file-based entry points at a time per directory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/file.h>
#endif

#include "io/io.h"

namespace devarev::io {

#ifdef _WIN32

// An exclusive share mode makes a second open fail while the first handle lives, and the system deletes
// the file when the last handle closes, even when the process dies.
DirectoryLock::DirectoryLock(const std::string& folder) : name_(in_folder(folder, kDirectoryLockName)) {
  HANDLE h = CreateFileA(name_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    handle_ = h;
    state_ = State::held;
  } else {
    state_ = GetLastError() == ERROR_SHARING_VIOLATION ? State::busy : State::unavailable;
  }
}

DirectoryLock::~DirectoryLock() {
  if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
}

#else

// An advisory lock on a file of a fixed name. The holder removes the file before it unlocks; a caller
// that locked a file already removed (or replaced) by then retries on the file now under the name.
// A lock left by a process that died is released by the system, so it never blocks later calls.
DirectoryLock::DirectoryLock(const std::string& folder) : name_(in_folder(folder, kDirectoryLockName)) {
  const char* name = name_.c_str();
  for (int attempt = 0; attempt < 8; ++attempt) {
    struct stat st;
    if (::lstat(name, &st) == 0 && !S_ISREG(st.st_mode)) ::unlink(name);
    int fd;
    do {
      fd = ::open(name, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      if (errno == ELOOP) continue;  // a link planted between the check and the open
      state_ = State::unavailable;   // a directory that cannot hold it (read-only, no permission)
      return;
    }
    int r;
    do {
      r = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
      ::close(fd);
      state_ = errno == EWOULDBLOCK ? State::busy : State::unavailable;
      return;
    }
    struct stat held, named;
    if (::fstat(fd, &held) == 0 && ::lstat(name, &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      fd_ = fd;
      state_ = State::held;
      return;
    }
    ::close(fd);  // the previous holder removed this file after we opened it
  }
  state_ = State::busy;
}

DirectoryLock::~DirectoryLock() {
  if (fd_ >= 0) {
    ::unlink(name_.c_str());
    ::close(fd_);
  }
}

#endif

}  // namespace devarev::io
