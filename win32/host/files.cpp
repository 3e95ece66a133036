// Test host of DEVarev32: job folders, the manifest of compared files, and the input files.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <direct.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "host.h"

namespace host {

namespace {

FILE* manifest = nullptr;
FILE* statuses = nullptr;
// Each job runs in a folder of its own (the entry points write their logs into the working directory);
// the files it leaves there are compared, under the folder's name.
std::string job_folder;

void put_i32(unsigned char* p, std::int32_t v) { std::memcpy(p, &v, 4); }
void put_f32(unsigned char* p, float v) { std::memcpy(p, &v, 4); }
void put_f64(unsigned char* p, double v) { std::memcpy(p, &v, 8); }

}  // namespace

bool open_records() {
  manifest = std::fopen("manifest.txt", "wb");
  statuses = std::fopen("status.txt", "wb");
  if (!manifest || !statuses) return false;
  record("status.txt", "exact");
  return true;
}

void close_records() {
  std::fclose(manifest);
  std::fclose(statuses);
}

void enter_job(const std::string& name) {
#if defined(_WIN32)
  _mkdir(name.c_str());
  if (_chdir(name.c_str()) != 0) fail("cannot enter " + name);
#else
  mkdir(name.c_str(), 0755);
  if (chdir(name.c_str()) != 0) fail("cannot enter " + name);
#endif
  job_folder = name + "/";
}

void leave_job() {
#if defined(_WIN32)
  if (_chdir("..") != 0) fail("cannot leave " + job_folder);
#else
  if (chdir("..") != 0) fail("cannot leave " + job_folder);
#endif
  job_folder.clear();
}

void record(const std::string& file, const char* kind) {
  std::fprintf(manifest, "%s%s %s\n", job_folder.c_str(), file.c_str(), kind);
}

void write_file(const std::string& file, const void* data, std::size_t bytes, const char* kind) {
  FILE* f = std::fopen(file.c_str(), "wb");
  if (!f || std::fwrite(data, 1, bytes, f) != bytes) fail("cannot write " + file);
  if (f) std::fclose(f);
  record(file, kind);
}

void status(const std::string& what, std::int32_t ier) {
  std::fprintf(statuses, "%s%s %d\n", job_folder.c_str(), what.c_str(), ier);
}

// ------------------------------------------------------------------ input data

// Writes a grid file: 512-byte header (layout of the library's grid files) and rows as given in
// `values` (row 1 = smallest y first); stored last row first when row_order is not 1.
void write_grid(const std::string& file, int nx, int ny, double dx, double dy, double x0, double y0,
                int row_order, const std::vector<float>& values) {
  std::vector<unsigned char> bytes(512 + 4 * static_cast<std::size_t>(nx) * ny, ' ');
  unsigned char* h = bytes.data();
  put_i32(h + 0, 4);
  put_i32(h + 4, 2);
  put_i32(h + 8, nx);
  put_i32(h + 12, ny);
  put_i32(h + 16, row_order);
  put_f64(h + 20, dx);
  put_f64(h + 28, dy);
  put_f64(h + 36, x0);
  put_f64(h + 44, y0);
  put_f64(h + 52, 0.0);
  put_f64(h + 60, 0.0);
  put_f64(h + 68, 1.0);
  for (int k = 140; k < 160; k += 4) put_i32(h + k, 0);
  put_f32(h + 160, 0.0f);
  put_f32(h + 164, 0.0f);
  put_f32(h + 168, kNull);
  put_f32(h + 172, kNull);
  put_f64(h + 176, static_cast<double>(kNull));
  put_i32(h + 184, 0);
  for (int j = 1; j <= ny; ++j) {
    int stored = row_order == 1 ? j : ny - j + 1;
    std::memcpy(h + 512 + 4 * static_cast<std::size_t>(stored - 1) * nx, &values[(j - 1) * nx], 4 * nx);
  }
  write_file(file, bytes.data(), bytes.size(), "exact");
}

// A smooth field with a few nulls, from exactly representable arithmetic only (no library functions),
// so that both platforms start from the same bits.
std::vector<float> test_field(int nx, int ny, bool with_nulls) {
  std::vector<float> v(static_cast<std::size_t>(nx) * ny);
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      float x = static_cast<float>(i - nx / 2), y = static_cast<float>(j - ny / 2);
      v[j * nx + i] = 0.25f * x * x - 0.5f * x * y + 0.125f * y * y * y + 10.0f;
      if (with_nulls && (i * 7 + j * 3) % 17 == 5) v[j * nx + i] = kNull;
    }
  return v;
}

void write_points(const std::string& file, const std::vector<float>& records) {
  write_array(file, records, "exact");
}

std::vector<float> survey_points(int count, std::uint32_t seed) {
  Sequence random(seed);
  std::vector<float> records;
  for (int k = 0; k < count; ++k) {
    float x = random.next(0.0f), y = random.next(-4.0f);
    float a = 0.125f * x * x - 0.25f * x * y + 0.5f * y - 7.0f;
    records.insert(records.end(), {x, y, a, k % 9 == 4 ? -99.0f : a, 0.5f + 0.0625f * x * x + 0.25f * y * y});
  }
  return records;
}


}  // namespace host
