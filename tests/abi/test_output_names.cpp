// Outputs and inputs by name: an output named like its input (in any spelling or through a link), logs
// and scratch files by fixed names with links planted or swapped in, and an input cut short mid-job.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "writing_jobs.h"

namespace devarev::test {
namespace {

// Every job that reads the grid "in.grd" may name it as its output: the job reads what it needs first
// and gives the same status and the same bytes as with another output name. Where the output name is a
// link to the input, the link is replaced and the input keeps its content.
TEST(SameName, OutputNamedLikeTheInputGetsTheSameResult) {
  struct Spelling {
    const char* name;
    enum { plain, hard, symbolic } link;
  };
  std::vector<Spelling> spellings = {{"in.grd", Spelling::plain}, {"./in.grd", Spelling::plain},
                                     {"hard.grd", Spelling::hard}};
#ifndef _WIN32
  spellings.push_back({"soft.grd", Spelling::symbolic});
#endif
  for (const jobs::Job& job : jobs::grid_jobs()) {
    SCOPED_TRACE(job.what);
    ScopedWorkDir wd;
    job.prepare();
    const auto input = read_bytes("in.grd");
    // Once to settle the filter parameters a call keeps for the next, then the reference.
    job.run("warm.out");
    const std::int32_t want = job.run("ref.out");
    const auto reference = read_bytes("ref.out");
    ASSERT_FALSE(reference.empty());
    ASSERT_NE(reference, input);
    for (const Spelling& s : spellings) {
      SCOPED_TRACE(s.name);
      job.prepare();
      if (s.link == Spelling::hard) std::filesystem::create_hard_link("in.grd", s.name);
      if (s.link == Spelling::symbolic) std::filesystem::create_symlink("in.grd", s.name);
      EXPECT_EQ(job.run(s.name), want);
      EXPECT_EQ(read_bytes(s.name), reference);
      if (s.link != Spelling::plain) {
        EXPECT_EQ(read_bytes("in.grd"), input);
      }
      EXPECT_TRUE(wd.scratch_files().empty());
      if (s.link != Spelling::plain) io::remove_file(s.name);
    }
  }
}

// An input grid cut short while TRS runs (here from its progress report) fails as a missing input
// (-999): no row of nulls is taken for data, and the output name keeps its old content.
TEST(ChangedInput, TruncatedInputIsAMissingInput) {
  struct Case {
    const char* what;
    std::int32_t nx, ny, index, nwin, ifft;
    std::array<float, 8> par;
  };
  const Case cases[] = {
      {"101 out of core", 130, 130, 101, 5, -1, jobs::par({{6, 2}})},
      {"114 in memory", 40, 30, 114, 5, 1, jobs::kLevels},
      {"114 space domain", 40, 30, 114, 7, 0, jobs::kLevels},
      {"205 space domain", 40, 30, 205, 7, 0, jobs::par({{6, 1}})},
      {"107 Euler table", 64, 64, 107, 11, 0, jobs::kEuler},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedWorkDir wd;
    jobs::write_grid("in.grd", c.nx, c.ny);
    write_bytes("out.grd", "old", 3);
    transform::TrsRequest q;
    q.infile = "in.grd";
    q.outfile = "out.grd";
    q.nx = c.nx;
    q.ny = c.ny;
    q.dx = q.dy = 1;
    q.index = c.index;
    q.nwin = c.nwin;
    q.ifft = c.ifft;
    q.par = c.par;
    // At the first report, the input loses its second half.
    struct Cut {
      std::int64_t keep;
      bool done = false;
    } cut{512 + 4LL * c.nx * (c.ny / 2)};
    q.progress = {[](void* self, double) {
                    auto* s = static_cast<Cut*>(self);
                    if (!s->done) std::filesystem::resize_file("in.grd", static_cast<std::uintmax_t>(s->keep));
                    s->done = true;
                  },
                  &cut};
    transform::TransformState state;
    const transform::TrsResult r = transform::TRS(state, q, {});
    ASSERT_TRUE(cut.done);
    EXPECT_EQ(r.status, -999);
    EXPECT_EQ(text_of("out.grd"), "old");
    EXPECT_TRUE(wd.scratch_files().empty());
  }
}

#ifndef _WIN32  // symbolic links

// The logs and other files by fixed names are created afresh: a link planted under the name (to a
// file outside the working directory) is replaced, never written through.
TEST(FixedNames, PlantedLinksAreNeverFollowed) {
  struct Case {
    const char* name;
    std::function<std::int32_t(const std::string&)> run;
    std::function<void()> prepare;
  };
  auto points = [] { jobs::write_points("pts.bin"); };
  const Case cases[] = {
      {"minc.log", [](const std::string& o) { return jobs::minc(o, 0, 40, 30, 0); }, points},
      {"trngl.log", jobs::triangulate, points},
      {"trs.log", jobs::Trs{40, 30, 101, 5, 1, jobs::par({{6, 2}})}, [] { jobs::write_grid("in.grd", 40, 30); }},
      {"power.fft", jobs::Trs{40, 30, 101, 5, 1, jobs::par({{6, 2}})}, [] { jobs::write_grid("in.grd", 40, 30); }},
  };
  for (const Case& c : cases) {
    for (const bool symbolic : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (symbolic ? ", symbolic link" : ", hard link"));
      ScopedWorkDir wd;
      std::filesystem::create_directory("vault");
      write_bytes("vault/victim.txt", "precious", 8);
      c.prepare();
      if (symbolic)
        std::filesystem::create_symlink(wd.path() / "vault/victim.txt", c.name);
      else
        std::filesystem::create_hard_link("vault/victim.txt", c.name);
      EXPECT_GE(c.run("out.grd"), 0);
      EXPECT_EQ(text_of("vault/victim.txt"), "precious");
      struct stat st;
      ASSERT_EQ(::lstat(c.name, &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_GT(st.st_size, 8);
    }
  }
}

// Scratch files that MINC closes and opens again by name, swapped for a link to a file outside the
// working directory by another process in a tight loop: whatever status the job ends with, not one byte
// reaches that file.
TEST(FixedNames, ScratchFilesSwappedForLinksDuringMinc) {
  ScopedWorkDir wd;
  std::filesystem::create_directory("vault");
  const std::string victim = (wd.path() / "vault/victim.bin").string();
  write_bytes(victim, "precious", 8);
  jobs::write_points("pts.bin");
  std::atomic<bool> stop{false};
  std::thread attacker([&] {
    const char* names[] = {"~mincsb.tmp", "~mincms.tmp"};
    for (unsigned k = 0; !stop.load(std::memory_order_relaxed); ++k) {
      const std::string link = "~link" + std::to_string(k % 2);
      ::unlink(link.c_str());
      if (::symlink(victim.c_str(), link.c_str()) == 0) std::rename(link.c_str(), names[k % 2]);
    }
  });
  int runs = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  while (std::chrono::steady_clock::now() < until || runs < 20) {
    jobs::minc("out.grd", 0, 40, 30, 3);
    ++runs;
  }
  stop = true;
  attacker.join();
  EXPECT_EQ(text_of(victim), "precious") << "after " << runs << " runs";
}

#endif  // _WIN32

}  // namespace
}  // namespace devarev::test
