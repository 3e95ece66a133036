// Runs the built devarev binary and captures what it prints.
#pragma once

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "io/io.h"
#include "support/test_support.h"

namespace devarev::test {

struct RunResult {
  int code = -1;
  std::string out, err;
};

inline std::string slurp(const std::string& path) {
  auto b = read_bytes(path);
  return std::string(b.begin(), b.end());
}

// Runs `devarev <args>` in the current directory; stdout and stderr go through files.
inline RunResult run_cli(const std::string& args) {
  RunResult r;
#ifdef DEVAREV_CLI_PATH
  std::string cmd = std::string("'") + DEVAREV_CLI_PATH + "' " + args + " >cli_stdout.txt 2>cli_stderr.txt";
  int status = std::system(cmd.c_str());
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = slurp("cli_stdout.txt");
  r.err = slurp("cli_stderr.txt");
  std::remove("cli_stdout.txt");
  std::remove("cli_stderr.txt");
#else
  (void)args;
#endif
  return r;
}

// Runs devarev with stdout and stderr on a pseudo-terminal and returns all it printed.
[[maybe_unused]] inline std::string run_on_terminal(const std::vector<std::string>& args) {
#ifdef DEVAREV_CLI_PATH
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(DEVAREV_CLI_PATH));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(DEVAREV_CLI_PATH, argv.data());
    _exit(127);
  }
  std::string out;
  if (pid < 0) return out;
  char buffer[4096];
  for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  return out;
#else
  (void)args;
  return "";
#endif
}

// The CLI is built only in the regular build; elsewhere (sanitizer build) its tests are skipped.
#ifdef DEVAREV_CLI_PATH
#define REQUIRE_CLI() (void)0
#else
#define REQUIRE_CLI() GTEST_SKIP() << "the devarev command is not part of this build"
#endif

// A native grid of nx × ny nodes with values f(i, j) (1-based), stored with the given row order code.
template <typename F>
inline void write_test_grid(const std::string& path, int nx, int ny, double x0, double y0, double dx, double dy,
                            F f, int row_order = 1) {
  io::Grid g;
  g.header.nx = nx;
  g.header.ny = ny;
  g.header.x0 = x0;
  g.header.y0 = y0;
  g.header.dx = dx;
  g.header.dy = dy;
  g.header.row_order = row_order;
  g.values.resize(static_cast<std::size_t>(nx) * ny);
  for (int j = 1; j <= ny; ++j)
    for (int i = 1; i <= nx; ++i) g.at(i, j) = f(i, j);
  ASSERT_TRUE(io::write_grid(path, g));
}

// The number of lines of a text (a last line without newline counts).
inline int line_count(const std::string& s) {
  int n = 0;
  for (char c : s) n += c == '\n';
  return n + (!s.empty() && s.back() != '\n');
}

}  // namespace devarev::test
