// devarev: gridding, potential-field grid transforms and grid rotation from the shell.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>

#include <CLI/CLI.hpp>

#include "commands.h"
#include "devarev/status.h"
#include "common.h"
#include "manual.h"

namespace {

// The first word where a subcommand is required but none of that name exists, or "".
std::string unknown_subcommand(CLI::App& app, int argc, char** argv) {
  CLI::App* current = &app;
  for (int k = 1; k < argc; ++k) {
    std::string word = argv[k];
    if (word.empty() || word[0] == '-') return "";
    CLI::App* next = nullptr;
    for (CLI::App* sub : current->get_subcommands({})) {
      if (sub->check_name(word)) next = sub;
    }
    if (!next) return current->get_require_subcommand_min() > 0 ? word : "";
    current = next;
  }
  return "";
}

// A word (or a piece of a comma list) that reads as a non-finite number: no option takes one.
bool non_finite_word(const std::string& word) {
  std::size_t start = 0;
  while (start <= word.size()) {
    std::size_t end = word.find(',', start);
    std::string piece = devarev::cli::to_lower(word.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (!piece.empty() && (piece[0] == '+' || piece[0] == '-')) piece.erase(0, 1);
    if (piece == "nan" || piece == "inf" || piece == "infinity" || piece.rfind("nan(", 0) == 0) return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

}  // namespace

int run(int argc, char** argv) {
  using namespace devarev::cli;
  install_signal_cleanup();
  CLI::App app{"devarev: gridding of survey points, potential-field grid transforms and grid rotation.\n"
               "Coordinates: x east, y north; azimuths in degrees clockwise from north; z down for vertical derivatives."};
  app.name("devarev");
  app.set_version_flag("--version", [] {
    std::string text = version_text();
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }, "Print the versions of devarev, its library, GDAL and the build, and exit");
  app.require_subcommand(1);
  app.fallthrough();
  app.add_flag_callback("-q,--quiet", [] { Progress::global().set_quiet(true); },
                        "No progress line on stderr (it is shown only when stderr is a terminal)");
  app.add_option("--threads", JobContext::threads(),
                 "Threads of the jobs, 0 to 1024 (0: every hardware thread); every output is the same byte for byte "
                 "for any number")
      ->capture_default_str()->check(CLI::Range(0, 1024));
  app.add_option_function<std::string>(
         "--keep-logs", [](const std::string& dir) { JobContext::keep_logs_in() = absolute_path(dir); },
         "Copy the jobs' logs (minc.log, trngl.log, trs.log, power.fft) into this existing, writable directory; "
         "links found there under those names are replaced, not followed")
      ->check(CLI::ExistingDirectory)
      ->check(CLI::Validator(
          [](std::string& dir) -> std::string {
            try {
              Output probe((std::filesystem::path(dir) / "keep-logs-probe").string());
            } catch (const JobError&) {
              return "cannot create files in the directory '" + dir + "'";
            }
            return "";
          },
          "WRITABLE"));
  add_grid_tools(app);
  add_gridding(app);
  add_filters(app);
  // Hidden: the man page and the bash completion, made from the definitions above at build time.
  if (argc == 2 && std::string(argv[1]) == "--man") {
    std::fputs(man_page(app).c_str(), stdout);
    return 0;
  }
  if (argc == 2 && std::string(argv[1]) == "--completion") {
    std::fputs(bash_completion(app).c_str(), stdout);
    return 0;
  }
  for (int k = 1; k < argc; ++k) {
    const std::string word = argv[k];
    const bool plain = !word.empty() && word.find_first_of(" \t\n'\"\\$`") == std::string::npos;
    command_line() += " " + (plain ? word : "'" + word + "'");
  }
  for (int k = 1; k < argc; ++k) {
    std::string word = argv[k];
    auto eq = word.find('=');
    if (word.rfind("--", 0) == 0 && eq != std::string::npos) word = word.substr(eq + 1);
    if (non_finite_word(word)) {
      std::fprintf(stderr, "devarev: '%s' is not a finite number\n", argv[k]);
      return 2;
    }
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::string word = unknown_subcommand(app, argc, argv);
    if (!word.empty()) {
      std::fprintf(stderr, "devarev: unknown subcommand '%s' (see --help)\n", word.c_str());
      return 2;
    }
    std::fprintf(stderr, "devarev: %s (see --help)\n", e.what());
    return 2;
  } catch (const UsageError& e) {
    Progress::global().done();
    std::fprintf(stderr, "devarev: %s\n", e.what());
    return 2;
  } catch (const JobError& e) {
    Progress::global().done();
    std::fprintf(stderr, "devarev: %s\n", e.what());
    return 1;
  } catch (const devarev::Error& e) {
    // A job of the library that failed, in its own words (an argument outside its domain: exit 2).
    Progress::global().done();
    std::fprintf(stderr, "devarev: %s [%d]\n", e.what(), static_cast<int>(e.status()));
    return e.status() == -996 ? 2 : 1;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "devarev: not enough memory for this job [-997]\n");
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "devarev: %s\n", e.what());
    return 1;
  }
  if (!JobContext::logs_failure().empty()) {
    std::fprintf(stderr, "devarev: %s\n", JobContext::logs_failure().c_str());
    return 1;
  }
  return 0;
}

int main(int argc, char** argv) {
  const int code = run(argc, argv);
  devarev::cli::JobContext::close();
  if (code != 0) {
    // After a failed netCDF write the HDF5 library's exit handler touches the file it could not
    // close and crashes; a failed run has nothing left to flush but stdio, so it ends here.
    std::fflush(nullptr);
    std::_Exit(code);
  }
  return code;
}
