// GEOFLIP entry point.
#include "abi/abi.h"
#include "io/io.h"
#include "rotation/rotation.h"

// Decodes both file names and runs the core flip under the directory lock; the signature has no
// status argument, so the outcome is dropped.
extern "C" DEVAREV_API void DEVAREV_CALL GEOFLIP(const char* INFILE, int32_t INFILE_LEN, const char* OUTFILE,
                                                 int32_t OUTFILE_LEN) {
  using namespace devarev;
  const std::string in = io::name_until_nul(INFILE, abi::text_length(INFILE_LEN));
  const std::string out = io::output_name(OUTFILE, abi::text_length(OUTFILE_LEN));
  abi::guarded_in_directory([&] { return rotation::GEOFLIP(in, out) ? 0 : -1; });
}
