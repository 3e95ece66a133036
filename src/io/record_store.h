// A sequential store of fixed-size records on a scratch file or in memory, for jobs that read the
// same records back on several passes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "io/io.h"

namespace devarev::io {

// Sequential record store: written once, then read back in the order written on every pass.
// With a scratch name the records go to that file through a write block and come back through block
// reads; the file is deleted when the store is closed or destroyed. Without a name they stay in memory.
template <typename Record>
class RecordStore {
  static_assert(std::is_trivially_copyable_v<Record>);

 public:
  RecordStore() = default;
  explicit RecordStore(std::string scratch_name)
      : file_(std::make_unique<TempFile>(std::move(scratch_name))) {
    failed_ = !file_->ok();
  }

  bool ok() const { return !failed_; }
  std::int64_t size() const { return count_; }

  void append(const Record& r) {
    ++count_;
    if (!file_) {
      memory_.push_back(r);
      return;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(&r);
    pending_.insert(pending_.end(), bytes, bytes + sizeof(Record));
    if (pending_.size() >= kBlockBytes) flush();
  }

  // Calls f(record) for every record in the order written; false when they could not all be read.
  template <typename F>
  bool for_each(F&& f) {
    if (!file_) {
      for (const Record& r : memory_) f(r);
      return true;
    }
    flush();
    if (failed_ || !file_->file().seek(0)) return false;
    BlockReader reader(file_->file(), kBlockBytes);
    std::vector<Record> block(kBlockBytes / sizeof(Record));
    std::int64_t left = count_;
    while (left > 0) {
      const auto take = static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(block.size())));
      if (reader.read(block.data(), take * sizeof(Record)) != take * sizeof(Record)) {
        failed_ = true;
        return false;
      }
      for (std::size_t k = 0; k < take; ++k) f(block[k]);
      left -= static_cast<std::int64_t>(take);
    }
    // Further appends go after the last record.
    file_->file().seek(count_ * static_cast<std::int64_t>(sizeof(Record)));
    return true;
  }

  // Releases the records; a scratch file is deleted.
  void close() {
    file_.reset();
    memory_.clear();
    pending_.clear();
  }

 private:
  static constexpr std::size_t kBlockBytes = std::size_t{1} << 16;

  void flush() {
    if (pending_.empty()) return;
    if (!failed_ && !file_->file().write(pending_.data(), pending_.size())) failed_ = true;
    pending_.clear();
  }

  std::unique_ptr<TempFile> file_;
  std::vector<Record> memory_;
  std::vector<unsigned char> pending_;
  bool failed_ = false;
  std::int64_t count_ = 0;
};

}  // namespace devarev::io
