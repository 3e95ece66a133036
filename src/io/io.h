// Platform file layer, names, grid file, point file, number text and log lines.
// This is the only code in the library that calls the operating system's file functions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace devarev {

// Value stored in grid files for a node without a value (float32 bits 0xF49DC5AE).
inline constexpr float kNull = -1.0e32f;
// Values at or below this are treated as null by the routines that say so.
inline constexpr float kNullThreshold = -1.0e30f;
// Largest magnitude of a data value. A point value or grid node beyond it is not data: the gridders
// skip it like a NaN and the transform road reads it as a null. Its square times 10^8 still fits in
// float32, so the sums, squares and stencils of the algorithms cannot overflow from the data alone
// (and a blank of another package, 1.70141e38, is not taken for a value).
inline constexpr float kMaxDataMagnitude = 1.0e15f;
// True for a finite value within kMaxDataMagnitude (false for NaN and infinities).
inline constexpr bool is_data_value(float v) { return v >= -kMaxDataMagnitude && v <= kMaxDataMagnitude; }

namespace io {

// ---------------------------------------------------------------- files

// A file handle with absolute seeks and short reads at end of file.
// A File that failed to open is in a failure state (ok() false); every operation on it fails quietly.
class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  static File open_read(const std::string& path);
  static File open_read_write(const std::string& path);
  // Creates the file or truncates an existing one, for reading and writing.
  static File create(const std::string& path);
  // Creates a file that must not exist yet, without following a link of that name; fails (errno EEXIST)
  // when anything has the name.
  static File create_new(const std::string& path, int mode = 0644);
  // Creates a file by a fixed name (scratch files 0600, logs 0644): a symbolic link or stale file of
  // that name is removed first, and the new file is created exclusively so that no link is ever followed.
  static File create_scratch(const std::string& path, int mode = 0600);
  // Opens an existing regular file for reading and writing without following a link; fails on a link,
  // on anything but a regular file and on a file with more than one name (a hard link to elsewhere).
  static File open_own(const std::string& path);

  bool ok() const { return fd_ >= 0; }
  // Reads up to n bytes at the current position; returns the count read (fewer at end of file, 0 on error).
  std::size_t read(void* buffer, std::size_t n);
  // Writes n bytes at the current position; true only when all were written.
  bool write(const void* buffer, std::size_t n);
  bool seek(std::int64_t offset);  // absolute position from the start
  std::int64_t tell() const;
  std::int64_t size() const;  // -1 on failure
  // Positioned transfers that do not move the current position.
  std::size_t read_at(std::int64_t offset, void* buffer, std::size_t n) const;
  bool write_at(std::int64_t offset, const void* buffer, std::size_t n);
  bool truncate(std::int64_t length);
  // Forces written data to the device; false when the system reports a failure.
  bool sync();
  // Asks the system to start writing the given range to the device now, without waiting, so that a
  // later sync() has less left to do; a hint only (nothing where the system has no such call).
  void start_writeback(std::int64_t offset, std::int64_t bytes);
  void close();
  // True once any write through this handle has failed (kept after close), for callers that check a
  // whole series of writes at its end.
  bool write_failed() const { return write_failed_; }

  // Device and file number of the open file (volume serial and file index on Windows).
  struct Identity {
    std::uint64_t device = 0, number = 0;
    bool operator==(const Identity&) const = default;
  };
  std::optional<Identity> identity() const;

 private:
  friend class SafeOutput;
  explicit File(int fd) : fd_(fd) {}
  int fd_ = -1;
  bool write_failed_ = false;
};

bool file_exists(const std::string& path);
// Deletes the file if it exists; true when no file of that name remains.
bool remove_file(const std::string& path);
// Length of a file in bytes, -1 when it cannot be examined.
std::int64_t file_length(const std::string& path);

// Owns a scratch file by a fixed name in the working directory: creates it (see File::create_scratch)
// and deletes it when the guard goes out of scope, on every exit path.
class TempFile {
 public:
  explicit TempFile(std::string name);
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  bool ok() const { return file_.ok(); }
  File& file() { return file_; }
  const std::string& name() const { return name_; }
  // Closes the handle and opens the same file again for reading and writing, without following a
  // link and only when the name still leads to the file created (same device and file number):
  // false when the entry was replaced in between, so no write ever goes to another file.
  bool reopen();
  void close() { file_.close(); }

 private:
  std::string name_;
  File file_;
  std::optional<File::Identity> identity_;
};

// A fixed file name (log, scratch file) placed in the folder of a job's context: `name` itself for the
// working directory (folder ""), else folder/name.
std::string in_folder(const std::string& folder, const std::string& name);

// Deletes a fixed-name file on scope exit without owning a handle (for files created by others).
class RemoveOnExit {
 public:
  explicit RemoveOnExit(std::string name) : name_(std::move(name)) {}
  ~RemoveOnExit() { remove_file(name_); }
  RemoveOnExit(const RemoveOnExit&) = delete;
  RemoveOnExit& operator=(const RemoveOnExit&) = delete;

 private:
  std::string name_;
};

// True when both names resolve (following links) to one existing file: same device and file number.
// Spelling does not matter: "./g.grd", "g.grd" and a hard link to it are the same file.
bool same_file(const std::string& a, const std::string& b);

// An output written under a sibling temporary name ("~NAME.<pid>-<n>.tmp" in the target's folder) and
// moved over the target by commit() only when it is complete. Until then the target keeps its old
// content, or stays absent; on every exit without a commit the temporary is removed. The temporary is
// created exclusively with no link followed; a committed file keeps the mode of the file it replaces.
class SafeOutput {
 public:
  explicit SafeOutput(std::string target);
  ~SafeOutput();
  SafeOutput(const SafeOutput&) = delete;
  SafeOutput& operator=(const SafeOutput&) = delete;

  bool ok() const { return file_.ok(); }
  File& file() { return file_; }
  const std::string& target() const { return target_; }
  // Where the data goes until commit(): for writers that take a path (GDAL) instead of the handle.
  // Such a writer must close its own handle before commit().
  const std::string& temp_path() const { return temp_; }
  // Flushes the data to the device, closes the handle and renames the temporary over the target.
  // False when any step fails; the temporary is then removed and the target left as it was.
  bool commit();
  // Closes and removes the temporary; the target is left as it was.
  void abandon();

 private:
  std::string target_;
  std::string temp_;
  File file_;
  bool committed_ = false;
};

// Held for the whole of a call that uses fixed file names in the working directory (logs, scratch files),
// so that two calls in one directory never meet: the second finds the lock busy and reports it instead
// of sharing the files. The lock file "~devarev.lck" exists only while a call holds it.
inline constexpr const char* kDirectoryLockName = "~devarev.lck";
class DirectoryLock {
 public:
  // Locks `folder` ("" for the working directory).
  explicit DirectoryLock(const std::string& folder = "");
  ~DirectoryLock();
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;
  // Another call holds the lock of this directory.
  bool busy() const { return state_ == State::busy; }
  bool held() const { return state_ == State::held; }

 private:
  // unavailable: the directory cannot hold a lock file (read-only, no permission); the call goes on
  // unlocked and fails or succeeds on its own files as before.
  enum class State { held, busy, unavailable };
  State state_ = State::unavailable;
  std::string name_;
  int fd_ = -1;
  void* handle_ = nullptr;
};

// Reads a file front to back in large blocks, so that record readers make one system call per block.
class BlockReader {
 public:
  explicit BlockReader(File& file, std::size_t block_bytes = 1 << 16);
  // Copies up to n bytes; fewer only at end of file.
  std::size_t read(void* buffer, std::size_t n);
  // Moves to an absolute position, discarding the buffer.
  bool seek(std::int64_t offset);

 private:
  File& file_;
  std::vector<unsigned char> buffer_;
  std::size_t begin_ = 0, end_ = 0;
};

// ---------------------------------------------------------------- names
// Every rule scans at most `length` bytes of the caller's buffer and drops trailing blanks.

// The text up to its first NUL, or the whole buffer when it has none; trailing blanks dropped.
std::string name_until_nul(const char* text, std::size_t length);
// The text up to its first NUL (trailing blanks dropped) when the buffer holds one; otherwise the text up
// to its first blank. "my out.grd" followed by a NUL is that name; without a NUL it is "my".
std::string name_until_blank(const char* text, std::size_t length);
// Output name of the grid writers: as name_until_nul, but "outfile.grd" when the buffer has no NUL
// and its trimmed text has fewer than two characters, or when the name comes out empty.
std::string output_name(const char* text, std::size_t length);
inline constexpr const char* kDefaultOutputName = "outfile.grd";

// ---------------------------------------------------------------- grid file

inline constexpr std::size_t kHeaderBytes = 512;

// The 512-byte grid file header; defaults are the values the grid writers store.
struct GridHeader {
  std::int32_t value_bytes = 4;
  std::int32_t storage = 2;
  std::int32_t nx = 0;
  std::int32_t ny = 0;
  std::int32_t row_order = 1;  // 1: first row (smallest y) stored first; other: last row first
  double dx = 0, dy = 0, x0 = 0, y0 = 0;
  double rotation = 0, value_offset = 0, value_scale = 1;
  std::array<char, 48> grid_label = blanks<48>();
  std::array<char, 16> map_label = blanks<16>();
  std::int32_t projection = 0, x_unit = 0, y_unit = 0, value_unit = 0, valid_count = 0;
  float zmin = 0, zmax = 0;
  float median = kNull, mean = kNull;
  double variance = static_cast<double>(kNull);
  std::int32_t process_flag = 0;
  std::array<char, 324> user_area = blanks<324>();

  template <std::size_t N>
  static constexpr std::array<char, N> blanks() {
    std::array<char, N> a{};
    a.fill(' ');
    return a;
  }
};

std::array<unsigned char, kHeaderBytes> encode_header(const GridHeader& header);
GridHeader decode_header(std::span<const unsigned char, kHeaderBytes> bytes);
bool write_header(File& file, const GridHeader& header);  // at byte 0

enum class GridError { none, cannot_open, short_header, bad_codes, bad_size };

// True when the header's bytes-per-value and storage codes are 4 and 2 (float32 values), the only
// kind of grid file the library reads.
inline bool native_codes(const GridHeader& header) { return header.value_bytes == 4 && header.storage == 2; }

// Reads and checks the header: codes 4 and 2, NX, NY at least 1 and 512 + 4·NX·NY within the file's
// length.
std::optional<GridHeader> read_header(File& file, GridError* error = nullptr);

// True when NX·NY float32 values fit in this process's address space (a 32-bit build cannot hold
// the grid of a file of 16 GiB or more, even one whose header is valid).
bool fits_in_memory(const GridHeader& header);

// Byte offset of grid row j (1-based, row 1 = smallest y) in a file of the given row order code.
std::int64_t row_offset(const GridHeader& header, std::int64_t j);

// A whole grid in memory, rows from row 1 (smallest y), each in increasing column.
struct Grid {
  GridHeader header;
  std::vector<float> values;
  float& at(std::int64_t i, std::int64_t j) { return values[(j - 1) * header.nx + (i - 1)]; }
  float at(std::int64_t i, std::int64_t j) const { return values[(j - 1) * header.nx + (i - 1)]; }
};
std::optional<Grid> read_grid(const std::string& path, GridError* error = nullptr);
// Writes header and rows (row order taken from header.row_order) through a SafeOutput: false on any
// failed write, and then `path` keeps its old content (or stays absent).
bool write_grid(const std::string& path, const Grid& grid);

// Value transform codes shared by the gridding readers and GEOOUT.
inline constexpr int kTransformLog = 2;
inline constexpr int kTransformSignedLog = 3;
// Forward transform applied by the readers; returns false when the value must be skipped (log of v <= 0).
bool apply_transform(int ztrans, float& value);
// Inverse applied by GEOOUT, with the single-precision E.
float undo_transform(int ztrans, float value);

struct GeooutResult {
  float zmin = 1.0e7f;
  float zmax = -1.0e7f;
  bool written = false;  // header and every row written completely
};

// Grid writer of the gridding jobs: rows from `grid` (row 1 first) when `work` is null, otherwise
// NX floats per row read from the start of `work`. Undoes `ztrans`, replaces `znull` by kNull and
// records the range, starting from 1.0e7 / -1.0e7. roword 1 stores row 1 first (code 1), else code -2.
// The file `name` is written through a SafeOutput: it is replaced only when complete (written true);
// otherwise it keeps its old content or stays absent.
// The rows of an in-memory grid are formed on `threads` threads (the same bytes for any count) and
// written in large blocks.
GeooutResult GEOOUT(File* work, const std::string& name, std::int32_t nx, std::int32_t ny,
                    std::span<const float> grid, float x0, float y0, float dx, float dy,
                    std::int32_t ztrans, std::int32_t roword, float znull, std::int32_t threads = 1);
// The same grid written from byte 0 of an open file (a scratch file the caller owns).
GeooutResult GEOOUT(File* work, File& out, std::int32_t nx, std::int32_t ny, std::span<const float> grid,
                    float x0, float y0, float dx, float dy, std::int32_t ztrans, std::int32_t roword,
                    float znull, std::int32_t threads = 1);
// The same grid handed back in memory: `out` holds the header and values that read_grid would give
// for the file (written is true once every row was had).
GeooutResult GEOOUT(File* work, Grid& out, std::int32_t nx, std::int32_t ny, std::span<const float> grid,
                    float x0, float y0, float dx, float dy, std::int32_t ztrans, std::int32_t roword,
                    float znull, std::int32_t threads = 1);

// ---------------------------------------------------------------- point file and points in memory

// Points held in memory, one float32 x, y and value each (all three of one length), read as the
// records of a point file of one channel.
struct PointArrays {
  std::span<const float> x, y, z;
};

// Reads records of x, y and NCH float32 channels front to back; a missing file reads as empty and a
// partial last record is ignored. rewind() starts another pass.
class PointReader {
 public:
  PointReader(const std::string& path, std::int32_t channels);
  bool opened() const { return file_.ok(); }
  std::int32_t channels() const { return channels_; }
  // The next record (2 + NCH floats), or an empty span at the end of the pass.
  std::span<const float> next();
  // Up to max_records whole records from where the pass stands, record after record, into `block`
  // (resized to fit); returns the count. Fewer than max_records end the pass: the end of the file (a
  // partial last record is dropped) or a failed read.
  std::size_t next_records(std::vector<float>& block, std::size_t max_records);
  // An upper bound on the records of a pass: the file's length in whole records (0 when unknown).
  std::int64_t record_bound() const;
  void rewind();

 private:
  File file_;
  std::int32_t channels_;
  BlockReader reader_;
  std::vector<float> record_;
};

// The points of a gridding job: the arrays in memory when `memory` is set (one channel), otherwise
// the point file `path` of `channels` channels. Records as PointReader gives them.
class PointSource {
 public:
  PointSource(const PointArrays* memory, const std::string& path, std::int32_t channels);
  PointSource(const PointSource&) = delete;
  PointSource& operator=(const PointSource&) = delete;
  std::span<const float> next();
  // Floats per record: 3 for the arrays in memory, 2 + NCH for the file.
  std::size_t record_width() const;
  // Up to max_records records (as next() gives them, one after another) into `block`; the count.
  // Fewer than max_records end the pass.
  std::size_t next_records(std::vector<float>& block, std::size_t max_records);
  // An upper bound on the records of a pass (0 when unknown).
  std::int64_t record_bound() const;
  void rewind();

 private:
  const PointArrays* memory_;
  std::optional<PointReader> file_;
  std::size_t next_ = 0;
  float record_[3] = {0, 0, 0};
};

// ---------------------------------------------------------------- number text and log lines

// Fixed-point text of x in a field of w characters with d decimals (Fortran Fw.d rules: rounding half
// away from zero, leading 0 when it fits, w asterisks on overflow, NaN or infinity), written into
// `text` right-aligned and blank-filled; returns the length of text without trailing blanks.
int REAL2CHAR(float x, int w, int d, std::span<char> text);
// Decimal text of i, left-aligned and blank-filled; returns the number of characters written.
int INT2CHAR(std::int32_t i, std::span<char> text);

// The w-character field of REAL2CHAR as a string.
std::string real_field(float x, int w, int d);
std::string int_text(std::int32_t i);

// A fixed-length log record: blanks, text placed at 1-based columns, CR LF as the last two bytes.
class LogLine {
 public:
  explicit LogLine(std::size_t length);
  LogLine& put(std::size_t column, std::string_view text);
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// A label in columns 1.., and the first `count` characters of REAL2CHAR(value, w, d) from `column`.
std::string number_line(std::string_view label, float value, int w, int d, std::size_t column,
                        std::size_t count, std::size_t length);
// A label and the integer text from `column`.
std::string int_line(std::string_view label, std::int32_t value, std::size_t column, std::size_t length);

// A log file by a fixed name in the working directory, written one line per write call. Neither form
// follows a link planted under the name.
class LogFile {
 public:
  // A new file (mode 0644): an old file, a link or anything else of that name is removed first.
  static LogFile create(const std::string& name);
  // Opened at its end when it is a regular file of one name, else created as by create().
  static LogFile append(const std::string& name);
  bool ok() const { return file_.ok(); }
  void write(const std::string& line);
  void write(const LogLine& line) { write(line.bytes()); }

 private:
  explicit LogFile(File f) : file_(std::move(f)) {}
  File file_;
};

}  // namespace io
}  // namespace devarev
