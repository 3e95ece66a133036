// A write failure at every stage of every entry point that writes a file: the job reports it (where it
// has a status) and leaves the output name as it was, no scratch file and no open descriptor.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#endif

#include <algorithm>
#include <filesystem>
#include <string>

#include "writing_jobs.h"

namespace devarev::test {
namespace {

#ifndef _WIN32

// While the guard lives no file of this process may grow beyond `bytes`: a write past it fails with
// EFBIG (SIGXFSZ, which would end the process, is ignored), as on a full disk.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(std::int64_t bytes) {
    ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit limit = saved_;
    limit.rlim_cur = std::min(static_cast<rlim_t>(bytes), saved_.rlim_max);
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &saved_); }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
};

std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

std::string joined(const std::vector<std::string>& names) {
  std::string s;
  for (const auto& n : names) s += n + " ";
  return s;
}

TEST(OutputFailures, EveryWriterFailsCleanlyAtEveryStage) {
  std::vector<jobs::Job> table = jobs::all_jobs();
  table.push_back({"io::write_grid", [] {}, [](const std::string& out) {
                     io::Grid g;
                     g.header.nx = 40;
                     g.header.ny = 30;
                     g.header.row_order = -2;
                     g.values.assign(40 * 30, 1.5f);
                     return io::write_grid(out, g) ? 0 : -998;
                   }});
  const std::string old = "old content";
  for (const jobs::Job& job : table) {
    SCOPED_TRACE(job.what);
    ScopedWorkDir wd;
    job.prepare();
    // Without a limit: the job succeeds and gives the complete size of its output.
    const std::int32_t done = job.run("full.out");
    if (job.has_status) {
      ASSERT_GE(done, 0);
    }
    const std::int64_t size = io::file_length("full.out");
    ASSERT_GT(size, 1000);
    io::remove_file("full.out");

    const struct {
      const char* stage;
      std::int64_t limit;
    } stages[] = {{"before the header is complete", 200}, {"halfway", size / 2}, {"one byte short", size - 1}};
    // The output name is new, names an old file, or names the input itself.
    enum class Target { absent, old_file, input };
    for (const auto& s : stages) {
      for (const Target target : {Target::absent, Target::old_file, Target::input}) {
        if (target == Target::input && !job.reads_grid) continue;
        const char* what[] = {", no old file", ", over an old file", ", over its input"};
        SCOPED_TRACE(std::string(s.stage) + what[static_cast<int>(target)]);
        const std::string name = target == Target::input ? "in.grd" : "out.grd";
        if (target == Target::old_file) write_bytes(name, old.data(), old.size());
        const std::string kept = target == Target::absent ? "" : text_of(name);
        const std::size_t before = open_descriptors();
        std::int32_t status;
        {
          FileSizeLimit limit(s.limit);
          status = job.run(name);
        }
        EXPECT_EQ(open_descriptors(), before);
        if (job.has_status) {
          EXPECT_EQ(status, -998);
        }
        if (target == Target::absent)
          EXPECT_FALSE(io::file_exists(name));
        else
          EXPECT_TRUE(text_of(name) == kept) << "the file under the output name changed";
        EXPECT_TRUE(wd.scratch_files().empty()) << joined(wd.scratch_files());
        if (target == Target::old_file) io::remove_file(name);
      }
    }
  }
}

#endif  // _WIN32

}  // namespace
}  // namespace devarev::test
