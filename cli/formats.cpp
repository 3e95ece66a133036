#include "formats.h"

#include <dlfcn.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>

#include "common.h"

namespace devarev::cli {
namespace {

struct LoadedModule {
  const FormatsModule* table = nullptr;
  std::string path;
  std::string failure;  // why it could not be loaded, when table is null
};

// Opened once, by its full name beside the executable (the kernel's /proc/self/exe): neither the
// working directory nor any library search path is consulted for it. Never closed: GDAL's and
// cairo's own clean-up runs at exit.
const LoadedModule& loaded_module() {
  static LoadedModule module;
  static std::once_flag once;
  std::call_once(once, [] {
    module.path = formats_module_path();
    if (module.path.empty()) {
      module.failure = "the folder of the devarev executable is not known";
      return;
    }
    // Lazy binding, as for a library linked at start: binding every function of GDAL's hundred-odd
    // libraries at once would cost the GDAL jobs time the linked command did not spend.
    void* handle = ::dlopen(module.path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!handle) {
      // dlerror() names the file first; the message names it already.
      const char* reason = ::dlerror();
      module.failure = reason ? reason : "it cannot be opened";
      if (module.failure.rfind(module.path + ": ", 0) == 0) module.failure.erase(0, module.path.size() + 2);
      return;
    }
    auto entry = reinterpret_cast<DevarevFormatsEntry>(::dlsym(handle, kFormatsEntryName));
    const FormatsModule* table = entry ? entry() : nullptr;
    if (!table) {
      module.failure = "it has no table of formats functions";
      return;
    }
    if (table->interface_version != kFormatsInterfaceVersion || table->layout != kFormatsLayout ||
        !table->project_version || std::strcmp(table->project_version, DEVAREV_VERSION) != 0) {
      module.failure = std::string("it belongs to another build of devarev (") +
                       (table->project_version ? table->project_version : "?") + ")";
      return;
    }
    module.table = table;
  });
  return module;
}

}  // namespace

std::string formats_module_path() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return "";
  return (exe.parent_path() / kFormatsModuleFile).string();
}

const FormatsModule* formats_module_if_present() { return loaded_module().table; }

const FormatsModule& formats_module(const std::string& need) {
  const LoadedModule& m = loaded_module();
  if (m.table) return *m.table;
  throw JobError(need + " needs the formats module " + (m.path.empty() ? std::string(kFormatsModuleFile) : m.path) +
                 " (GDAL, netCDF and cairo), which cannot be loaded: " + m.failure);
}

namespace {

// An Output of the command as the module's sink.
class OutputAdapter final : public OutputSink {
 public:
  explicit OutputAdapter(Output& out) : out_(out) {}
  bool write(const void* data, std::size_t size) override { return out_.file().write(data, size); }
  const std::string& temp_path() const override { return out_.temp_path(); }
  const std::string& target() const override { return out_.target(); }

 private:
  Output& out_;
};

}  // namespace

PlotSummary draw_map(const GridData& grid, const PlotOptions& options, const std::string& path) {
  const FormatsModule& m = formats_module(path + ": drawing a map");
  std::unique_ptr<Output> out;
  std::unique_ptr<OutputAdapter> sink;
  const PlotSummary summary = m.draw_map(grid, options, path, [&]() -> OutputSink& {
    out = std::make_unique<Output>(path);
    sink = std::make_unique<OutputAdapter>(*out);
    return *sink;
  });
  if (!out) throw JobError(path + ": the map was not written");
  out->commit();
  return summary;
}

void write_grid_with_module(Output& out, const GridData& grid, const GridWriteRequest& request) {
  const FormatsModule& m = formats_module(out.target() + ": writing a " + format_name(request.format) + " grid");
  OutputAdapter sink(out);
  m.write_grid(sink, grid, request);
}

}  // namespace devarev::cli
