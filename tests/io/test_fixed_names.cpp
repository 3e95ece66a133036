// Files by fixed names in the working directory (logs, reopened scratch files): nothing planted under
// the name (a symbolic or hard link to another file, a swapped entry) ever receives a byte.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "io/io.h"
#include "support/test_support.h"

namespace io = devarev::io;
using devarev::test::read_bytes;
using devarev::test::ScopedWorkDir;
using devarev::test::text_of;
using devarev::test::write_bytes;

namespace {

// Each log is a temporary destroyed at the semicolon, before its text is read back. Append must
// keep existing bytes and also work when the name does not exist yet; create must drop them.
TEST(LogFile, AppendAddsToItsOwnLogAndCreateStartsAfresh) {
  ScopedWorkDir wd;
  write_bytes("job.log", "one\r\n", 5);
  io::LogFile::append("job.log").write("two\r\n");
  EXPECT_EQ(text_of("job.log"), "one\r\ntwo\r\n");
  io::LogFile::create("job.log").write("new\r\n");
  EXPECT_EQ(text_of("job.log"), "new\r\n");
  io::LogFile::append("fresh.log").write("x\r\n");
  EXPECT_EQ(text_of("fresh.log"), "x\r\n");
}

#ifndef _WIN32  // symbolic links and POSIX modes

struct Planted {
  const char* what;
  bool symbolic;
};

// Both link kinds are tried with both ways of opening. In each case the name must end up as a new
// regular file holding only the new line, so even append must not carry over the text reached
// through the link.
TEST(LogFile, NeverWritesThroughAPlantedLink) {
  for (const Planted p : {Planted{"symbolic link", true}, Planted{"hard link", false}}) {
    for (const bool append : {false, true}) {
      SCOPED_TRACE(std::string(p.what) + (append ? ", append" : ", create"));
      ScopedWorkDir wd;
      std::filesystem::create_directory("vault");
      write_bytes("vault/victim.txt", "precious", 8);
      if (p.symbolic)
        std::filesystem::create_symlink(wd.path() / "vault/victim.txt", "job.log");
      else
        std::filesystem::create_hard_link("vault/victim.txt", "job.log");
      {
        io::LogFile log = append ? io::LogFile::append("job.log") : io::LogFile::create("job.log");
        ASSERT_TRUE(log.ok());
        log.write("line\r\n");
      }
      EXPECT_EQ(text_of("vault/victim.txt"), "precious");
      struct stat st;
      // lstat looks at the entry itself; stat would follow a symbolic link and describe its
      // target.
      ASSERT_EQ(::lstat("job.log", &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      // A name still hard-linked to the victim would show a count of 2.
      EXPECT_EQ(st.st_nlink, 1u);
      // The umask can only be read by setting it, so the second call restores it. A mask of 077
      // turns the expected 0644 into 0600.
      const mode_t mask = ::umask(0);
      ::umask(mask);
      EXPECT_EQ(st.st_mode & 0777, 0644u & ~mask);
      EXPECT_EQ(text_of("job.log"), "line\r\n");
    }
  }
}

// Reopening must succeed while the name still leads to the file this object created, and fail once
// another entry has taken its place.
TEST(TempFile, ReopenOnlyTheFileItCreated) {
  ScopedWorkDir wd;
  std::filesystem::create_directory("vault");
  write_bytes("vault/victim.bin", "precious", 8);
  const auto victim = (wd.path() / "vault/victim.bin").string();
  {
    io::TempFile t("~work.tmp");
    ASSERT_TRUE(t.ok());
    ASSERT_TRUE(t.file().write("abc", 3));
    t.close();
    ASSERT_TRUE(t.reopen());  // the same file: kept
    EXPECT_EQ(t.file().size(), 3);
    // Offset 3 is the end of "abc", so reading "abcd" afterwards shows that reopening did not
    // truncate the file.
    ASSERT_TRUE(t.file().write_at(3, "d", 1));
    t.close();
    EXPECT_EQ(text_of("~work.tmp"), "abcd");
  }
  struct Swap {
    const char* what;
    void (*plant)(const std::string& victim);
  } swaps[] = {
      {"symbolic link", [](const std::string& v) { std::filesystem::create_symlink(v, "~swap.tmp"); }},
      {"hard link", [](const std::string& v) { std::filesystem::create_hard_link(v, "~swap.tmp"); }},
      {"another file", [](const std::string&) { write_bytes("~swap.tmp", "other", 5); }},
  };
  for (const Swap& s : swaps) {
    SCOPED_TRACE(s.what);
    io::TempFile t("~work.tmp");
    ASSERT_TRUE(t.ok());
    t.close();
    // The entry is replaced between close and reopen, as an attacker's rename would do.
    s.plant(victim);
    // The substitute is built under a second name because ~work.tmp still exists; rename then
    // replaces that entry without following links.
    ASSERT_EQ(std::rename("~swap.tmp", "~work.tmp"), 0);
    EXPECT_FALSE(t.reopen());
    // A refused reopen must also leave no usable handle, or these eight bytes could overwrite
    // "precious", which has the same length.
    EXPECT_FALSE(t.file().write("XXXXXXXX", 8));
  }
  EXPECT_EQ(text_of("vault/victim.bin"), "precious");
  EXPECT_TRUE(wd.scratch_files().empty());
}

#endif  // _WIN32

// The failure flag belongs to one File object: it passes to the new object on a move, and the
// failure on the read-only handle does not mark f, which has the same file open.
TEST(FileLayer, FailedWriteIsRemembered) {
  ScopedWorkDir wd;
  io::File f = io::File::create("a.bin");
  ASSERT_TRUE(f.write("abc", 3));
  EXPECT_FALSE(f.write_failed());
  io::File r = io::File::open_read("a.bin");  // a read-only handle: every write fails
  EXPECT_FALSE(r.write_at(0, "x", 1));
  EXPECT_TRUE(r.write_failed());
  io::File moved = std::move(r);
  EXPECT_TRUE(moved.write_failed());
  EXPECT_FALSE(f.write_failed());
}

}  // namespace
