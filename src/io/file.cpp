// POSIX implementation of the platform file layer.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "io/io.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX  // std::min below, not the macro
#endif
#include <io.h>
#include <windows.h>

#include <mutex>
#endif

#ifdef _WIN32
// The Windows C runtime (64-bit offsets through _FILE_OFFSET_BITS=64) has no symbolic links and no
// positioned transfers: lstat is stat, and pread/pwrite seek there, transfer and seek back to where
// the file was. A job's threads may transfer at offsets of one file together (slices of a grid read on
// the pool), so the seek, the transfer and the seek back are taken under one lock.
namespace {
int lstat(const char* path, struct stat* st) { return ::stat(path, st); }

std::mutex positioned_transfer;

template <typename Transfer>
ssize_t at_offset(int fd, off_t offset, Transfer transfer) {
  const std::lock_guard<std::mutex> one_at_a_time(positioned_transfer);
  off_t here = ::lseek(fd, 0, SEEK_CUR);
  if (here < 0 || ::lseek(fd, offset, SEEK_SET) != offset) return -1;
  ssize_t r = transfer();
  ::lseek(fd, here, SEEK_SET);
  return r;
}
ssize_t pread(int fd, void* buffer, size_t n, off_t offset) {
  return at_offset(fd, offset, [&] { return ::read(fd, buffer, static_cast<unsigned>(n)); });
}
ssize_t pwrite(int fd, const void* buffer, size_t n, off_t offset) {
  return at_offset(fd, offset, [&] { return ::write(fd, buffer, static_cast<unsigned>(n)); });
}
}  // namespace
#endif

namespace devarev::io {

namespace {
#ifndef O_NOFOLLOW
constexpr int kNoFollow = 0;
#else
constexpr int kNoFollow = O_NOFOLLOW;
#endif
#ifndef O_BINARY
constexpr int kBinary = 0;
#else
constexpr int kBinary = O_BINARY;
#endif

int open_retry(const std::string& path, int flags, mode_t mode = 0644) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | kBinary, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}
}  // namespace

File::~File() { close(); }

File::File(File&& other) noexcept : fd_(other.fd_), write_failed_(other.write_failed_) { other.fd_ = -1; }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    write_failed_ = other.write_failed_;
    other.fd_ = -1;
  }
  return *this;
}

File File::open_read(const std::string& path) {
  if (path.empty()) return File();
  return File(open_retry(path, O_RDONLY));
}

File File::open_read_write(const std::string& path) {
  if (path.empty()) return File();
  return File(open_retry(path, O_RDWR));
}

File File::create(const std::string& path) {
  if (path.empty()) return File();
  return File(open_retry(path, O_RDWR | O_CREAT | O_TRUNC, 0644));
}

File File::create_new(const std::string& path, int mode) {
  if (path.empty()) return File();
  return File(open_retry(path, O_RDWR | O_CREAT | O_EXCL | kNoFollow, static_cast<mode_t>(mode)));
}

File File::create_scratch(const std::string& path, int mode) {
  if (path.empty()) return File();
  // A stale file or a planted link of this name is removed (unlink never follows links), then the
  // file is created exclusively: if anything appears in between, creation fails instead of following it.
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return File();
    ::unlink(path.c_str());
  }
  return create_new(path, mode);
}

File File::open_own(const std::string& path) {
  if (path.empty()) return File();
  // No O_CREAT and no link followed; what was opened is then checked on the handle itself.
  File f(open_retry(path, O_RDWR | kNoFollow));
  struct stat st;
  if (f.ok() && (::fstat(f.fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1)) f.close();
  return f;
}

std::optional<File::Identity> File::identity() const {
  if (fd_ < 0) return std::nullopt;
#ifdef _WIN32
  // st_ino is always 0 on Windows: the volume serial and file index identify the file there.
  BY_HANDLE_FILE_INFORMATION info;
  const auto h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd_));
  if (h == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(h, &info)) return std::nullopt;
  return Identity{info.dwVolumeSerialNumber,
                  (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
#else
  struct stat st;
  if (::fstat(fd_, &st) != 0) return std::nullopt;
  return Identity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
#endif
}

std::size_t File::read(void* buffer, std::size_t n) {
  if (fd_ < 0) return 0;
  auto* p = static_cast<unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < n) {
    ssize_t r = ::read(fd_, p + done, n - done);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += static_cast<std::size_t>(r);
  }
  return done;
}

bool File::write(const void* buffer, std::size_t n) {
  if (fd_ < 0) return false;
  const auto* p = static_cast<const unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < n) {
    ssize_t r = ::write(fd_, p + done, n - done);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      write_failed_ = true;
      return false;
    }
    done += static_cast<std::size_t>(r);
  }
  return true;
}

bool File::seek(std::int64_t offset) {
  if (fd_ < 0 || offset < 0) return false;
  return ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
}

std::int64_t File::tell() const {
  if (fd_ < 0) return -1;
  return static_cast<std::int64_t>(::lseek(fd_, 0, SEEK_CUR));
}

std::int64_t File::size() const {
  if (fd_ < 0) return -1;
  struct stat st;
  if (::fstat(fd_, &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

std::size_t File::read_at(std::int64_t offset, void* buffer, std::size_t n) const {
  if (fd_ < 0 || offset < 0) return 0;
  auto* p = static_cast<unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < n) {
    ssize_t r = ::pread(fd_, p + done, n - done, static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += static_cast<std::size_t>(r);
  }
  return done;
}

bool File::write_at(std::int64_t offset, const void* buffer, std::size_t n) {
  if (fd_ < 0 || offset < 0) return false;
  const auto* p = static_cast<const unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < n) {
    ssize_t r = ::pwrite(fd_, p + done, n - done, static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      write_failed_ = true;
      return false;
    }
    done += static_cast<std::size_t>(r);
  }
  return true;
}

bool File::truncate(std::int64_t length) {
  if (fd_ < 0 || length < 0) return false;
  return ::ftruncate(fd_, static_cast<off_t>(length)) == 0;
}

void File::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

bool file_exists(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

bool remove_file(const std::string& path) {
  if (path.empty()) return true;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return true;
  return ::unlink(path.c_str()) == 0;
}

std::int64_t file_length(const std::string& path) {
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

TempFile::TempFile(std::string name)
    : name_(std::move(name)), file_(File::create_scratch(name_)), identity_(file_.identity()) {}

TempFile::~TempFile() {
  file_.close();
  remove_file(name_);
}

bool TempFile::reopen() {
  file_.close();
  if (!identity_) return false;
  file_ = File::open_own(name_);
  if (file_.identity() != identity_) file_.close();  // another file now has the name: never write to it
  return file_.ok();
}

BlockReader::BlockReader(File& file, std::size_t block_bytes) : file_(file), buffer_(block_bytes > 0 ? block_bytes : 1) {}

std::size_t BlockReader::read(void* buffer, std::size_t n) {
  auto* out = static_cast<unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < n) {
    if (begin_ == end_) {
      if (n - done >= buffer_.size()) {  // large request: read straight into the caller's buffer
        std::size_t r = file_.read(out + done, n - done);
        done += r;
        break;
      }
      begin_ = 0;
      end_ = file_.read(buffer_.data(), buffer_.size());
      if (end_ == 0) break;
    }
    std::size_t take = std::min(n - done, end_ - begin_);
    std::memcpy(out + done, buffer_.data() + begin_, take);
    begin_ += take;
    done += take;
  }
  return done;
}

bool BlockReader::seek(std::int64_t offset) {
  begin_ = end_ = 0;
  return file_.seek(offset);
}

}  // namespace devarev::io
