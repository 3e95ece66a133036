// Outputs replaced atomically (sibling temporary, flush, rename) and file identity.
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <fcntl.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstdio>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#include <windows.h>
#endif

#include "io/io.h"

namespace devarev::io {

namespace {

// Folder part of a name including its separator ("" for a bare name), and the name without it.
std::size_t base_start(const std::string& path) {
#ifdef _WIN32
  const std::size_t slash = path.find_last_of("/\\:");
#else
  const std::size_t slash = path.rfind('/');
#endif
  return slash == std::string::npos ? 0 : slash + 1;
}

int process_id() {
#ifdef _WIN32
  return _getpid();
#else
  return static_cast<int>(::getpid());
#endif
}

// Replaces `to` by `from`; POSIX rename does so atomically, the Windows C runtime refuses an existing target.
bool replace_file(const std::string& from, const std::string& to) {
#ifdef _WIN32
  return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
  return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

#ifdef _WIN32
// Volume serial and file index identify a file on Windows (st_ino is always 0 there).
bool file_identity(const std::string& path, unsigned long long& volume, unsigned long long& index) {
  HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool ok = GetFileInformationByHandle(h, &info) != 0;
  CloseHandle(h);
  if (!ok) return false;
  volume = info.dwVolumeSerialNumber;
  index = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}
#endif

std::atomic<unsigned> temp_counter{0};

}  // namespace

bool File::sync() {
  if (fd_ < 0) return false;
#ifdef _WIN32
  return ::_commit(fd_) == 0;
#else
  int r;
  do {
    r = ::fsync(fd_);
  } while (r != 0 && errno == EINTR);
  // Some file systems (pipes, special files) cannot sync; that is not a failed write.
  return r == 0 || errno == EINVAL || errno == EROFS;
#endif
}

void File::start_writeback(std::int64_t offset, std::int64_t bytes) {
#ifdef __linux__
  if (fd_ >= 0 && offset >= 0 && bytes > 0) ::sync_file_range(fd_, offset, bytes, SYNC_FILE_RANGE_WRITE);
#else
  (void)offset;
  (void)bytes;
#endif
}

bool same_file(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
#ifdef _WIN32
  unsigned long long va, ia, vb, ib;
  return file_identity(a, va, ia) && file_identity(b, vb, ib) && va == vb && ia == ib;
#else
  struct stat sa, sb;
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
#endif
}

SafeOutput::SafeOutput(std::string target) : target_(std::move(target)) {
  if (target_.empty()) return;
  const std::size_t base = base_start(target_);
  if (base == target_.size()) return;  // a folder name, not a file
  // A few attempts in case a stale temporary of the same name is in the way.
  for (int attempt = 0; attempt < 16 && !file_.ok(); ++attempt) {
    // The name's own part is cut to 200 bytes, so that a name near the file system's limit of 255
    // still leaves room for the marks of the temporary.
    temp_ = target_.substr(0, base) + "~" + target_.substr(base, 200) + "." + std::to_string(process_id()) + "-" +
            std::to_string(temp_counter.fetch_add(1)) + ".tmp";
    file_ = File::create_new(temp_);
    if (!file_.ok() && errno != EEXIST) break;
  }
  if (!file_.ok()) temp_.clear();
}

SafeOutput::~SafeOutput() {
  if (!committed_) abandon();
}

bool SafeOutput::commit() {
  if (temp_.empty() || committed_) return false;
  bool ok = true;
  if (file_.ok()) {
#ifndef _WIN32
    // The replaced file's permissions carry over (the umask decided those of a new one).
    struct stat st;
    if (::stat(target_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::fchmod(file_.fd_, st.st_mode & 07777);
#endif
    ok = file_.sync();
    file_.close();
  }
  ok = ok && replace_file(temp_, target_);
  if (!ok) {
    abandon();
    return false;
  }
  committed_ = true;
  temp_.clear();
  return true;
}

void SafeOutput::abandon() {
  file_.close();
  if (!temp_.empty()) remove_file(temp_);
  temp_.clear();
}

}  // namespace devarev::io
