// The output files of a fixed job set over every entry point, every transform index and mode (the
// Win32 comparison host's jobs, win32/host/, run against the native library in a fresh process and
// a fresh folder) must keep their exact bytes: their sizes and SHA-256 are compared with a manifest.
// To regenerate the manifest deliberately: DEVAREV_GOLDEN_UPDATE=1 ctest -R Golden (then commit it).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/sha256.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using devarev::test::sha256_hex;

namespace {

TEST(GoldenSha256, KnownDigests) {
  const std::pair<std::string, const char*> cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // 56 bytes: the length no longer fits the first block.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& [text, digest] : cases)
    EXPECT_EQ(sha256_hex(std::vector<unsigned char>(text.begin(), text.end())), digest)
        << "message of " << text.size() << " bytes";
}

#ifndef _WIN32
struct Entry {
  std::uintmax_t size = 0;
  std::string hash;
  bool operator==(const Entry&) const = default;
};
using Manifest = std::map<std::string, Entry>;  // relative path -> size and SHA-256

const fs::path kManifest = fs::path(DEVAREV_SOURCE_DIR) / "tests" / "golden" / "manifest.txt";

// Every file below root, by its path relative to root.
Manifest fingerprints(const fs::path& root) {
  Manifest m;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    const auto bytes = devarev::test::read_bytes(e.path().string());
    m[fs::relative(e.path(), root).generic_string()] = {bytes.size(), sha256_hex(bytes)};
  }
  return m;
}

// Lines "SHA256 SIZE PATH", sorted by path.
Manifest read_manifest(const fs::path& file) {
  Manifest m;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    Entry e;
    std::string name;
    if (fields >> e.hash >> e.size >> name) m[name] = e;
  }
  return m;
}

void write_manifest(const fs::path& file, const Manifest& m) {
  std::ofstream out(file, std::ios::binary);
  for (const auto& [name, e] : m) out << e.hash << ' ' << e.size << ' ' << name << '\n';
}

// The job set run by a fresh host process in `jobs`, with `environment` before the command.
Manifest run_job_set(const fs::path& root, const std::string& environment) {
  const fs::path jobs = root / "jobs";
  fs::create_directory(jobs);
  // A fresh process: the relaxation counter, the node-index generator and the filter vector start from
  // their initial values and carry over between the jobs in the host's fixed order.
  const std::string command = "cd '" + jobs.string() + "' && " + environment + " '" DEVAREV_GOLDEN_HOST "' '" DEVAREV_LIBRARY_PATH
                              "' > '" + (root / "host.out").string() + "' 2>&1";
  const int status = std::system(command.c_str());
  EXPECT_EQ(status, 0) << "the job host failed:\n" << devarev::test::text_of((root / "host.out").string());
  return fingerprints(jobs);
}

// The entry points' outputs keep their bytes, and do not depend on the thread count of the parallel
// parts (DEVAREV_THREADS: every hardware thread by default, one, two, three).
TEST(Golden, EveryOutputOfTheJobSetKeepsItsBytes) {
  for (const char* environment : {"", "DEVAREV_THREADS=1", "DEVAREV_THREADS=2", "DEVAREV_THREADS=3"}) {
    SCOPED_TRACE(std::string("environment: ") + environment);
    devarev::test::ScopedWorkDir dir;
    const Manifest actual = run_job_set(dir.path(), environment);
    const char* update = std::getenv("DEVAREV_GOLDEN_UPDATE");
    if (update && std::string(update) == "1") {
      write_manifest(kManifest, actual);
      GTEST_SKIP() << "wrote " << actual.size() << " entries to " << kManifest;
    }
    const Manifest expected = read_manifest(kManifest);
    ASSERT_FALSE(expected.empty()) << "no manifest at " << kManifest;

    std::vector<std::string> problems;
    for (const auto& [name, e] : expected) {
      auto it = actual.find(name);
      if (it == actual.end())
        problems.push_back(name + ": not written");
      else if (!(it->second == e))
        problems.push_back(name + ": " + std::to_string(it->second.size) + " bytes, SHA-256 " + it->second.hash +
                           "; expected " + std::to_string(e.size) + " bytes, " + e.hash);
    }
    for (const auto& [name, e] : actual)
      if (!expected.count(name)) problems.push_back(name + ": written but not in the manifest");
    std::string report;
    for (const std::string& p : problems) report += "  " + p + "\n";
    EXPECT_TRUE(problems.empty()) << problems.size() << " files differ from the manifest of " << expected.size()
                                  << " (" << kManifest << "):\n" << report;
  }
}
#endif

}  // namespace
