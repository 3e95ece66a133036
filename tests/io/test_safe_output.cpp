// Atomic outputs: the target changes only on commit, no temporary survives, identity by file not name.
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

TEST(SafeOutput, TargetChangesOnlyOnCommit) {
  ScopedWorkDir wd;
  write_bytes("out.grd", "old", 3);
  {
    io::SafeOutput out("out.grd");
    ASSERT_TRUE(out.ok());
    ASSERT_TRUE(out.file().write("new content", 11));
    // Read while the guard is still open: the new bytes are so far only in the temporary, which
    // the next check counts.
    EXPECT_EQ(text_of("out.grd"), "old");  // not yet committed
    EXPECT_EQ(wd.scratch_files().size(), 1u);
    ASSERT_TRUE(out.commit());
  }
  EXPECT_EQ(text_of("out.grd"), "new content");
  EXPECT_TRUE(wd.scratch_files().empty());
}

TEST(SafeOutput, NoCommitKeepsTheOldFileOrNone) {
  ScopedWorkDir wd;
  write_bytes("kept.grd", "old", 3);
  {
    io::SafeOutput out("kept.grd");
    ASSERT_TRUE(out.file().write("partial", 7));
  }  // a failure path: the guard goes out of scope without commit
  {
    io::SafeOutput out("absent.grd");
    ASSERT_TRUE(out.file().write("partial", 7));
    // After abandon() a commit must fail and must not create the target.
    out.abandon();
    EXPECT_FALSE(out.commit());
  }
  EXPECT_EQ(text_of("kept.grd"), "old");
  EXPECT_FALSE(io::file_exists("absent.grd"));
  EXPECT_TRUE(wd.scratch_files().empty());
}

TEST(SafeOutput, TemporaryLivesBesideTheTarget) {
  ScopedWorkDir wd;
  std::filesystem::create_directory("sub");
  write_bytes("sub/g.grd", "old", 3);
#ifndef _WIN32  // POSIX modes: the replaced file's permissions carry over
  ASSERT_EQ(::chmod("sub/g.grd", 0640), 0);
#endif
  io::SafeOutput out("sub/g.grd");
  ASSERT_TRUE(out.ok());
  // rfind with position 0 is a prefix test: the temporary must be in sub/ too, since a rename can
  // replace a file only within one file system.
  EXPECT_EQ(out.temp_path().rfind("sub/~g.grd.", 0), 0u) << out.temp_path();
  ASSERT_TRUE(out.commit());
  // Nothing was written before the commit, so an empty file replaces the old three bytes.
  EXPECT_EQ(text_of("sub/g.grd"), "");
#ifndef _WIN32
  struct stat st;
  ASSERT_EQ(::stat("sub/g.grd", &st), 0);
  // The mask drops the file type bits; 0640 must come from the replaced file, not from the
  // temporary's own mode.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
#endif
}

#ifndef _WIN32  // Windows limits whole paths to 260 characters
TEST(SafeOutput, NameAtTheFileSystemLimitStillGetsATemporary) {
  ScopedWorkDir wd;
  // The leading "~" and the "." after the name would already make 256 bytes, over the usual limit
  // of 255, so the temporary needs a shorter name.
  const std::string name = std::string(250, 'g') + ".grd";  // 254 bytes: no room for the marks
  io::SafeOutput out(name);
  ASSERT_TRUE(out.ok());
  ASSERT_TRUE(out.file().write("x", 1));
  ASSERT_TRUE(out.commit());
  EXPECT_EQ(text_of(name), "x");
  EXPECT_TRUE(wd.scratch_files().empty());
}
#endif

TEST(SafeOutput, UncreatableTemporaryIsNotOk) {
  ScopedWorkDir wd;
  // The missing directory is not created; the failure shows in ok(), and commit() then returns
  // false as well.
  io::SafeOutput out("missing-dir/g.grd");
  EXPECT_FALSE(out.ok());
  EXPECT_FALSE(out.commit());
}

TEST(SameFile, ComparesIdentityNotSpelling) {
  ScopedWorkDir wd;
  write_bytes("g.grd", "x", 1);
  // Same content as g.grd but a separate file, so comparing bytes would give the wrong answer
  // below.
  write_bytes("h.grd", "x", 1);
  // A hard link has a path of its own that no clean-up of the spelling turns into g.grd; only the
  // file's identity matches.
  std::filesystem::create_hard_link("g.grd", "hard.grd");
  EXPECT_TRUE(io::same_file("g.grd", "./g.grd"));
  EXPECT_TRUE(io::same_file("g.grd", "hard.grd"));
#ifndef _WIN32
  ASSERT_EQ(::symlink("g.grd", "soft.grd"), 0);
  EXPECT_TRUE(io::same_file("soft.grd", "g.grd"));
#endif
  EXPECT_FALSE(io::same_file("g.grd", "h.grd"));
  // A path with no file behind it matches nothing.
  EXPECT_FALSE(io::same_file("g.grd", "absent.grd"));
}

}  // namespace
