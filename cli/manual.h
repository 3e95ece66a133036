// The man page and the bash completion of devarev, generated from the option definitions that also
// make --help, and the text of --version.
#pragma once

#include <string>

#include <CLI/CLI.hpp>

namespace devarev::cli {

// troff source of devarev(1): every subcommand with its arguments and options.
std::string man_page(const CLI::App& app);
// A bash completion script: subcommand names, then the options of the subcommand given.
std::string bash_completion(const CLI::App& app);
// "devarev VERSION" and the versions of the library, GDAL and the build.
std::string version_text();

}  // namespace devarev::cli
