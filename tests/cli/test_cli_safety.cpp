// What devarev does when things go wrong: outputs replaced only when complete (full disk simulated
// with a file-size limit), signals during a job, links planted in the --keep-logs folder, and the
// point files and requests it refuses.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli_run.h"

namespace devarev::test {
namespace {

namespace fs = std::filesystem;

struct ChildOptions {
  long long file_size_limit = -1;  // RLIMIT_FSIZE in bytes, -1 for none
  bool ignore_xfsz = true;         // a write beyond the limit then fails as on a full disk
  std::string tmpdir;              // TMPDIR of the child (where its job directories go)
  int kill_after_seconds = 60;     // watchdog against a run that hangs
};

struct ChildResult {
  bool exited = false;
  int code = -1;    // exit status when exited
  int signal = 0;   // terminating signal otherwise
  long maxrss_kb = 0;
  std::string out, err;
};

std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> w;
  for (std::string s; in >> s;) w.push_back(s);
  return w;
}

// Starts devarev with stdout and stderr on pipes (no file-size limit applies to them).
pid_t start_cli(const std::string& args, const ChildOptions& o, int& out_fd, int& err_fd) {
#ifdef DEVAREV_CLI_PATH
  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return -1;
  std::vector<std::string> argv_text = words(args);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out_pipe[1], STDOUT_FILENO);
    dup2(err_pipe[1], STDERR_FILENO);
    close(out_pipe[0]);
    close(err_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (o.file_size_limit >= 0) {
      struct rlimit lim{static_cast<rlim_t>(o.file_size_limit), static_cast<rlim_t>(o.file_size_limit)};
      setrlimit(RLIMIT_FSIZE, &lim);
    }
    signal(SIGXFSZ, o.ignore_xfsz ? SIG_IGN : SIG_DFL);
    if (!o.tmpdir.empty()) setenv("TMPDIR", o.tmpdir.c_str(), 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(DEVAREV_CLI_PATH));
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(DEVAREV_CLI_PATH, argv.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  out_fd = out_pipe[0];
  err_fd = err_pipe[0];
  return pid;
#else
  (void)args, (void)o, (void)out_fd, (void)err_fd;
  return -1;
#endif
}

std::string drain(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  return text;
}

// Reads both pipes to their end (stdout on a thread, so that neither can fill up), then waits.
ChildResult finish_cli(pid_t pid, int out_fd, int err_fd, int kill_after_seconds) {
  ChildResult r;
  if (pid < 0) return r;
  std::thread watchdog([pid, kill_after_seconds] {
    for (int k = 0; k < kill_after_seconds * 10; ++k) {
      if (::kill(pid, 0) != 0) return;
      int status;
      if (waitpid(pid, &status, WNOHANG | WNOWAIT) == pid) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::kill(pid, SIGKILL);
  });
  std::string out;
  std::thread reader([&] { out = drain(out_fd); });
  r.err = drain(err_fd);
  reader.join();
  r.out = out;
  int status = 0;
  struct rusage usage{};
  wait4(pid, &status, 0, &usage);
  watchdog.join();
  r.exited = WIFEXITED(status);
  r.code = r.exited ? WEXITSTATUS(status) : -1;
  r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  r.maxrss_kb = usage.ru_maxrss;
  return r;
}

ChildResult run_child(const std::string& args, const ChildOptions& o = {}) {
  int out_fd = -1, err_fd = -1;
  pid_t pid = start_cli(args, o, out_fd, err_fd);
  return finish_cli(pid, out_fd, err_fd, o.kill_after_seconds);
}

std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  return names;
}

std::string joined(const std::vector<std::string>& names) {
  std::string s;
  for (const auto& n : names) s += n + " ";
  return s;
}

// A smooth field with a few local anomalies (Euler finds sources in it), at map coordinates.
float field(int i, int j) {
  auto bump = [](double x, double y, double x0, double y0, double d) {
    const double r2 = (x - x0) * (x - x0) + (y - y0) * (y - y0) + d * d;
    return 1.0e5 * d / (r2 * std::sqrt(r2));
  };
  const double x = i * 10.0, y = j * 10.0;
  return static_cast<float>(bump(x, y, 800, 600, 80) - 0.5 * bump(x, y, 1900, 1300, 120) + 0.001 * x);
}

void write_field_grid(const std::string& path, int nx, int ny) {
  write_test_grid(path, nx, ny, 500000.0, 6600000.0, 10.0, 10.0, field);
}

std::string text_of(const std::vector<unsigned char>& b) { return std::string(b.begin(), b.end()); }

// Points of a smooth surface as CSV, with the header given.
void write_points_csv(const std::string& path, const std::string& header, int n, const std::string& prefix = "") {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs(prefix.c_str(), f);
  std::fprintf(f, "%s\n", header.c_str());
  for (int k = 0; k < n; ++k) {
    const double x = 500000.0 + std::fmod(k * 37.31, 2000.0), y = 6600000.0 + std::fmod(k * 91.77, 1500.0);
    const double z = std::sin((x - 500000.0) / 300.0) + std::cos((y - 6600000.0) / 200.0);
    if (header == "z,x,y") std::fprintf(f, "%.4f,%.3f,%.3f\n", z, x, y);
    else std::fprintf(f, "%.3f,%.3f,%.4f\n", x, y, z);
  }
  std::fclose(f);
}

// ---------------------------------------------------------------- outputs on a full disk

TEST(CliSafety, FullDiskLeavesTheOldOutputsAndNoTemporary) {
  REQUIRE_CLI();
  ScopedWorkDir wd;
  const fs::path tmp = wd.path() / "jobs";
  fs::create_directory(tmp);
  write_field_grid("g.grd", 240, 180);
  write_points_csv("p.csv", "x,y,z", 3000);
  ASSERT_EQ(run_child("convert g.grd -o g.xyz").code, 0);
  struct Case {
    const char* name;
    std::string args;
    bool same_as_input = false;  // the output replaces the input itself
  };
  std::vector<Case> cases = {
      {"native grid", "convert g.grd -o o.grd"},
      {"GeoTIFF", "convert g.grd -o o.tif --crs EPSG:32633"},
      {"netCDF", "convert g.grd -o o.nc"},
      {"XYZ", "convert g.grd -o o.xyz"},
      {"PNG", "plot g.grd -o o.png"},
      {"PDF map", "plot g.grd -o o.pdf --contours 50"},
      {"SVG map", "plot g.grd -o o.svg"},
      {"flip, native", "flip g.grd -o f.grd"},
      {"rotate, GeoTIFF", "rotate g.grd -o r.tif --angle 30"},
      {"gridding, native", "grid minc p.csv -o m.grd --spacing 25"},
      {"gridding, netCDF", "grid triangulate p.csv -o t.nc --spacing 25"},
      {"filter onto its own XYZ input", "filter upward g.xyz -o ./g.xyz --height 20", true},
      {"filter, GeoTIFF", "filter vd g.grd -o v.tif"},
      {"levels, XYZ files", "filter levels g.grd -o lv.xyz --from 10 --to 40 --step 10"},
      {"derivatives, native files", "filter derivatives g.grd -o d.grd"},
      {"spectral slopes, CSV", "filter spectral-slope g.grd -o s.csv --window 33 --step 8"},
      {"spectral slopes, table", "filter spectral-slope g.grd -o s.txt --window 33 --step 8"},
      {"Euler, CSV", "euler g.grd -o e.csv --window 7"},
      {"Euler, table", "euler g.grd -o e.txt --window 7"},
  };
  const std::string input_xyz = text_of(read_bytes("g.xyz"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A run without a limit gives the outputs' names (one a line on stdout) and their full content.
    ChildOptions unlimited;
    unlimited.tmpdir = tmp.string();
    ChildResult ok = run_child(c.args, unlimited);
    ASSERT_EQ(ok.code, 0) << ok.err;
    std::vector<std::string> outputs = words(ok.out);
    ASSERT_FALSE(outputs.empty());
    std::uintmax_t largest = 0;
    for (const auto& name : outputs) largest = std::max(largest, fs::file_size(name));
    int step = 0;
    for (double fraction : {0.0, 1.0 / 3, 2.0 / 3, 0.999}) {
      const long long limit = std::max<long long>(1, static_cast<long long>(fraction * static_cast<double>(largest)));
      SCOPED_TRACE("file-size limit " + std::to_string(limit) + " of " + std::to_string(largest));
      // Every other step the outputs exist beforehand (they must keep their content), else not
      // (none may appear).
      const bool existed = c.same_as_input || step++ % 2 == 0;
      for (const auto& name : outputs) {
        if (c.same_as_input) write_bytes(name, input_xyz.data(), input_xyz.size());
        else if (existed) write_bytes(name, "OLD", 3);
        else fs::remove(name);
      }
      ChildOptions o;
      o.file_size_limit = limit;
      o.tmpdir = tmp.string();
      ChildResult r = run_child(c.args, o);
      EXPECT_TRUE(r.exited) << "signal " << r.signal;
      EXPECT_EQ(r.code, 1) << r.err;
      for (const auto& name : outputs) {
        if (c.same_as_input) EXPECT_EQ(text_of(read_bytes(name)), input_xyz) << name;
        else if (existed) EXPECT_EQ(text_of(read_bytes(name)), "OLD") << name;
        else EXPECT_FALSE(fs::exists(name)) << name;
      }
      EXPECT_TRUE(wd.scratch_files().empty()) << joined(wd.scratch_files());
      EXPECT_TRUE(entries(tmp).empty()) << joined(entries(tmp));
    }
    for (const auto& name : outputs)
      if (!c.same_as_input) fs::remove(name);
  }
}

TEST(CliSafety, FileSizeLimitWithoutIgnoringTheSignalIsAFailedWrite) {
  REQUIRE_CLI();
  ScopedWorkDir wd;
  write_field_grid("g.grd", 200, 100);
  write_bytes("o.tif", "OLD", 3);
  ChildOptions o;
  o.file_size_limit = 20000;
  o.ignore_xfsz = false;
  ChildResult r = run_child("convert g.grd -o o.tif", o);
  EXPECT_TRUE(r.exited) << "signal " << r.signal;
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("o.tif"), std::string::npos) << r.err;
  EXPECT_EQ(text_of(read_bytes("o.tif")), "OLD");
  EXPECT_TRUE(wd.scratch_files().empty()) << joined(wd.scratch_files());
}

// A name of the batch taken by a folder stops the batch before any file is replaced.
TEST(CliSafety, DerivativeFilesAreReplacedAllOrNone) {
  REQUIRE_CLI();
  ScopedWorkDir wd;
  write_field_grid("g.grd", 64, 64);
  ChildResult first = run_child("filter derivatives g.grd -o d.grd");
  ASSERT_EQ(first.code, 0) << first.err;
  std::vector<std::string> outputs = words(first.out);
  ASSERT_EQ(outputs.size(), 16u);
  for (const auto& name : outputs) write_bytes(name, "OLD", 3);
  fs::remove(outputs.back());
  fs::create_directory(outputs.back());
  write_bytes(outputs.back() + "/keep", "x", 1);
  ChildResult r = run_child("filter derivatives g.grd -o d.grd");
  EXPECT_EQ(r.code, 1);
  for (std::size_t k = 0; k + 1 < outputs.size(); ++k) EXPECT_EQ(text_of(read_bytes(outputs[k])), "OLD") << outputs[k];
  EXPECT_TRUE(wd.scratch_files().empty()) << joined(wd.scratch_files());
}

// ---------------------------------------------------------------- signals

// Polls until `ready` holds (at most 20 s).
template <typename F>
bool wait_until(F ready) {
  for (int k = 0; k < 2000; ++k) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(CliSafety, SignalDuringAJobRemovesItsFilesAndExitsWith128PlusTheSignal) {
  REQUIRE_CLI();
  ScopedWorkDir wd;
  const fs::path tmp = wd.path() / "jobs";
  fs::create_directory(tmp);
  write_field_grid("big.grd", 1500, 1500);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    write_bytes("up.grd", "OLD", 3);
    ChildOptions o;
    o.tmpdir = tmp.string();
    int out_fd, err_fd;
    pid_t pid = start_cli("filter upward big.grd -o up.grd --height 50 --domain space --window 101", o, out_fd, err_fd);
    ASSERT_GT(pid, 0);
    // The job is running once the context's private folder holds a file of the job.
    const bool running = wait_until([&] {
      for (const auto& d : entries(tmp))
        if (fs::is_directory(tmp / d) && !entries(tmp / d).empty()) return true;
      return false;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::kill(pid, sig);
    ChildResult r = finish_cli(pid, out_fd, err_fd, 60);
    ASSERT_TRUE(running);
    EXPECT_TRUE(r.exited) << "killed by signal " << r.signal;
    EXPECT_EQ(r.code, 128 + sig) << r.err;
    EXPECT_TRUE(entries(tmp).empty()) << joined(entries(tmp));
    EXPECT_EQ(text_of(read_bytes("up.grd")), "OLD");
    EXPECT_TRUE(wd.scratch_files().empty()) << joined(wd.scratch_files());
  }
}

TEST(CliSafety, SignalWhileTheOutputIsWrittenRemovesThePartialFile) {
  REQUIRE_CLI();
  ScopedWorkDir wd;
  write_field_grid("big.grd", 3000, 3000);
  write_bytes("o.xyz", "OLD", 3);
  int out_fd, err_fd;
  pid_t pid = start_cli("convert big.grd -o o.xyz", {}, out_fd, err_fd);
  ASSERT_GT(pid, 0);
  // The temporary beside o.xyz exists while the file is made (about a second for this grid): the
  // signal is sent as soon as it appears.
  const bool writing = wait_until([&] {
    for (const auto& n : wd.scratch_files())
      if (n.rfind("~o.xyz.", 0) == 0) return true;
    return false;
  });
  ::kill(pid, SIGINT);
  ChildResult r = finish_cli(pid, out_fd, err_fd, 60);
  ASSERT_TRUE(writing);
  EXPECT_TRUE(r.exited) << "killed by signal " << r.signal;
  EXPECT_EQ(r.code, 130);
  EXPECT_EQ(text_of(read_bytes("o.xyz")), "OLD");
  EXPECT_TRUE(wd.scratch_files().empty()) << joined(wd.scratch_files());
}

// ---------------------------------------------------------------- --keep-logs

TEST(CliSafety, KeepLogsReplacesPlantedLinksAndRefusesAFolderItCannotWrite) {
  REQUIRE_CLI();
  ScopedWorkDir wd;
  write_points_csv("p.csv", "x,y,z", 500);
  fs::create_directory("logs");
  write_bytes("victim.txt", "VICTIM", 6);
  fs::create_symlink(wd.path() / "victim.txt", "logs/minc.log");
  ChildResult r = run_child("--keep-logs logs grid minc p.csv -o m.grd --spacing 50");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(text_of(read_bytes("victim.txt")), "VICTIM");
  EXPECT_FALSE(fs::is_symlink("logs/minc.log"));
  EXPECT_GT(fs::file_size("logs/minc.log"), 0u);
  std::vector<std::string> unwritable = {"/proc"};
  if (geteuid() != 0) {
    fs::create_directory("locked");
    chmod("locked", 0555);
    unwritable.push_back("locked");
  }
  for (const auto& dir : unwritable) {
    SCOPED_TRACE(dir);
    ChildResult u = run_child("--keep-logs " + dir + " grid minc p.csv -o m2.grd --spacing 50");
    EXPECT_EQ(u.code, 2);
    EXPECT_NE(u.err.find("--keep-logs"), std::string::npos) << u.err;
    EXPECT_FALSE(fs::exists("m2.grd"));
  }
}

// ---------------------------------------------------------------- point input

TEST(CliSafety, ByteOrderMarkIsSkippedAndBadLinesAreCounted) {
  REQUIRE_CLI();
  ScopedWorkDir wd;
  write_points_csv("plain.csv", "z,x,y", 400);
  write_points_csv("marked.csv", "z,x,y", 400, "\xEF\xBB\xBF");
  ChildResult plain = run_child("grid minc plain.csv -o plain.grd --spacing 50");
  ChildResult marked = run_child("grid minc marked.csv -o marked.grd --spacing 50");
  ASSERT_EQ(plain.code, 0) << plain.err;
  EXPECT_EQ(marked.code, 0) << marked.err;
  EXPECT_EQ(read_bytes("marked.grd"), read_bytes("plain.grd"));
  EXPECT_TRUE(marked.err.empty()) << marked.err;

  // Text in x, text in z and a missing column are skipped and counted; an empty or "nan" value is
  // a missing measurement, not a bad line.
  std::string text = text_of(read_bytes("plain.csv"));
  text += "0.5,east,6600100\n" "oops,500100,6600100\n" "0.5,500100\n" ",500200,6600200\n" "nan,500300,6600300\n";
  write_bytes("bad.csv", text.data(), text.size());
  ChildResult bad = run_child("grid minc bad.csv -o bad.grd --spacing 50");
  EXPECT_EQ(bad.code, 0) << bad.err;
  EXPECT_NE(bad.err.find("3 lines skipped"), std::string::npos) << bad.err;
  EXPECT_NE(bad.err.find("line 402"), std::string::npos) << bad.err;  // the first of them

  const std::string none = "x,y,z\nA,B,C\n1,2\n";
  write_bytes("none.csv", none.data(), none.size());
  ChildResult refused = run_child("grid minc none.csv -o none.grd --spacing 50");
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(refused.err.find("2 lines skipped"), std::string::npos) << refused.err;
  EXPECT_FALSE(fs::exists("none.grd"));
}

TEST(CliSafety, PointFileIsReadWithBoundedMemory) {
  REQUIRE_CLI();
  ScopedWorkDir wd;
  // A sparse file of 2 GiB without a newline is refused at once, without reading it whole.
  {
    int fd = ::open("sparse.csv", O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 2LL << 30), 0);
    close(fd);
  }
  ChildOptions o;
  o.kill_after_seconds = 30;
  ChildResult sparse = run_child("grid minc sparse.csv -o s.grd --spacing 10", o);
  EXPECT_EQ(sparse.code, 1) << "signal " << sparse.signal;
  EXPECT_NE(sparse.err.find("longer than"), std::string::npos) << sparse.err;
  EXPECT_LT(sparse.maxrss_kb, 200 * 1024);
  fs::remove("sparse.csv");

  // A grid area the points cannot fill is refused before they are held: a million points then cost
  // no more than a few.
  const int n = 1000000;
  write_points_csv("small.csv", "x,y,z", 1000);
  write_points_csv("large.csv", "x,y,z", n);
  ChildResult small = run_child("grid minc small.csv -o s.grd --spacing 1e12");
  ChildResult large = run_child("grid minc large.csv -o s.grd --spacing 1e12");
  EXPECT_EQ(small.code, 2) << small.err;
  EXPECT_EQ(large.code, 2) << large.err;
  EXPECT_NE(large.err.find("fewer than two nodes"), std::string::npos) << large.err;
  EXPECT_LT(large.maxrss_kb - small.maxrss_kb, 4 << 10) << "large " << large.maxrss_kb << " kB, small " << small.maxrss_kb << " kB";
  // Held for the gridding functions, they cost 24 bytes a point (x, y, z in float64), no more: the
  // refused radius stops the job right after they have been read.
  small = run_child("grid minc small.csv -o s.grd --size 10,10 --radius 1e-6");
  large = run_child("grid minc large.csv -o s.grd --size 10,10 --radius 1e-6");
  EXPECT_EQ(small.code, 2) << small.err;
  EXPECT_EQ(large.code, 2) << large.err;
  EXPECT_NE(large.err.find("--radius must be"), std::string::npos) << large.err;
  EXPECT_LT(large.maxrss_kb - small.maxrss_kb, (24LL * n + (4 << 20)) / 1024)
      << "large " << large.maxrss_kb << " kB, small " << small.maxrss_kb << " kB";
}

// ---------------------------------------------------------------- refused requests

TEST(CliSafety, RequestsThatAreRefused) {
  REQUIRE_CLI();
  ScopedWorkDir wd;
  write_field_grid("g.grd", 64, 48);
  write_test_grid("null.grd", 40, 30, 0, 0, 10, 10, [](int, int) { return kNull; });
  write_points_csv("p.csv", "x,y,z", 300);
  ASSERT_EQ(run_child("convert g.grd -o geo.tif --crs EPSG:4326").code, 0);
  ASSERT_EQ(run_child("convert g.grd -o utm.tif --crs EPSG:32633").code, 0);
  struct Case {
    std::string args;
    int code;
    const char* says;  // in the message, for a refusal
    const char* output;
  };
  std::vector<Case> cases = {
      {"convert g.grd -o out.png", 2, "--format", "out.png"},
      {"convert g.grd -o out.csv", 2, "'.csv'", "out.csv"},
      {"convert g.grd -o out", 2, "no extension", "out"},
      {"convert g.grd -o out --format grd", 0, "", "out"},
      {"convert g.grd -o out.img --format tif", 0, "", "out.img"},
      {"flip g.grd -o f.jpeg", 2, "'.jpeg'", "f.jpeg"},
      {"grid minc p.csv -o m.dat --spacing 50", 2, "'.dat'", "m.dat"},
      {"filter upward g.grd -o u.png --height 5", 2, "--format", "u.png"},
      {"filter upward null.grd -o n.grd --height 5", 1, "has no valid node", "n.grd"},
      {"filter levels null.grd -o n.grd --from 10 --to 30 --step 10", 1, "has no valid node", "n_level_10.grd"},
      {"filter upward geo.tif -o u.tif --height 200", 2, "--allow-degrees", "u.tif"},
      {"filter fill geo.tif -o u.tif", 2, "degrees", "u.tif"},
      {"filter spectral-slope geo.tif -o s.csv --window 33", 2, "--allow-degrees", "s.csv"},
      {"filter upward geo.tif -o u.tif --height 0.001 --allow-degrees", 0, "", "u.tif"},
      {"filter upward utm.tif -o v.tif --height 200", 0, "", "v.tif"},
      {"euler null.grd -o e.csv", 1, "has no valid node", "e.csv"},
      {"euler geo.tif -o e.csv", 2, "--allow-degrees", "e.csv"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    ChildResult r = run_child(c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    if (c.code != 0) {
      EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
      EXPECT_FALSE(fs::exists(c.output));
    } else {
      EXPECT_EQ(run_child(std::string("info ") + c.output).code, 0);
    }
  }
  // A grid written under a name without a known extension is the format asked for.
  ChildResult info = run_child("info out --json");
  EXPECT_NE(info.out.find("\"format\": \"native\""), std::string::npos) << info.out;
  EXPECT_TRUE(wd.scratch_files().empty()) << joined(wd.scratch_files());
}

}  // namespace
}  // namespace devarev::test
