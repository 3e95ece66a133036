// The status vocabulary: every code has a sentence, families fall back to the common codes, and a
// front end's words replace the parameter and file names.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "DEVarev32.h"
#include "devarev/status.h"
#include "status/status.h"

namespace {

using devarev::describe;
using devarev::Job;
using devarev::status::Family;

// Gives the public Job under which describe() reaches a family. Each listed family has a Job of
// its own, so EntryPointCodesAreListed can also run this mapping backwards.
Job job_of(Family f) {
  switch (f) {
    case Family::common: return Job::none;
    case Family::minc: return Job::minimum_curvature;
    case Family::triangulate: return Job::triangulation;
    case Family::mesh: return Job::mesh;
    case Family::spline: return Job::spline;
    case Family::transform: return Job::transform;
    case Family::euler: return Job::euler;
    case Family::fourier: return Job::fourier;
    case Family::rotation: return Job::rotation;
  }
  // Reached only by a value that is none of the listed families; it counts as common.
  return Job::none;
}

// Walks the whole table and renders each entry through the public describe(), so the table and the
// rendering are tested together.
TEST(StatusTable, EveryCodeHasOneRenderedSentence) {
  // Keyed by family and code together, because one number may stand in several families with
  // different meanings, as -999 does.
  std::set<std::pair<int, std::int32_t>> seen;
  std::set<int> families_with_other;
  for (const auto& e : devarev::status::entries()) {
    // insert().second is false when the pair is already there, which is how a code listed twice in
    // one family shows up.
    EXPECT_TRUE(seen.insert({static_cast<int>(e.family), e.code}).second)
        << "family " << static_cast<int>(e.family) << " lists " << e.code << " twice";
    // This entry is the family's fallback, not a status code, so the checks below do not apply to
    // it. The family is noted instead, for the count after the loop.
    if (e.code == devarev::status::kOther) {
      families_with_other.insert(static_cast<int>(e.family));
      continue;
    }
    // Listed codes must be negative: describe() answers 0 and 1 with an empty text, as the last
    // lines of FamiliesAndFallbacks check.
    EXPECT_LT(e.code, 0);
    const std::string s = describe(job_of(e.family), e.code);
    EXPECT_FALSE(s.empty()) << e.code;
    // Braces and bars are the marks of a sentence's replaceable parts; none may be left over when
    // no words are passed.
    EXPECT_EQ(s.find_first_of("{|}"), std::string::npos) << s;
    EXPECT_NE(s.back(), ' ') << s;
  }
  // A code a family does not list still gets a sentence.
  EXPECT_EQ(families_with_other.size(), 9u);
}

// The codes the entry points return (the public header's mirror) each have a sentence of their own.
TEST(StatusTable, EntryPointCodesAreListed) {
  // The job is part of each row because a number alone is ambiguous: -1005 is listed here for both
  // minimum curvature and the spline.
  const struct {
    Job job;
    std::int32_t code;
  } codes[] = {
      {Job::none, DEVAREV_DIRECTORY_BUSY}, {Job::none, DEVAREV_INVALID_ARGUMENT},
      {Job::none, DEVAREV_ALLOCATION_FAILURE}, {Job::none, DEVAREV_OUTPUT_FAILURE},
      {Job::minimum_curvature, DEVAREV_MINC_TOO_MANY_BLOCKS}, {Job::minimum_curvature, DEVAREV_MINC_GRID_TOO_SMALL},
      {Job::minimum_curvature, DEVAREV_MINC_NO_INPUT}, {Job::minimum_curvature, DEVAREV_MINC_NO_LAYOUT},
      {Job::minimum_curvature, DEVAREV_MINC_NO_POINTS}, {Job::minimum_curvature, DEVAREV_MINC_BAD_CHAIN},
      {Job::minimum_curvature, DEVAREV_MINC_BAD_COUNT}, {Job::minimum_curvature, -1005},
      {Job::minimum_curvature, -1006}, {Job::minimum_curvature, -1007}, {Job::minimum_curvature, -1008},
      {Job::minimum_curvature, -1009}, {Job::minimum_curvature, -1010}, {Job::minimum_curvature, -1011},
      {Job::minimum_curvature, DEVAREV_MINC_ROW_TOO_WIDE}, {Job::minimum_curvature, DEVAREV_MINC_MASK_ROW_TOO_WIDE},
      {Job::minimum_curvature, DEVAREV_MINC_MASK_HALF_WIDTH},
      {Job::triangulation, DEVAREV_TRIANGULATE_NO_MESH}, {Job::triangulation, DEVAREV_TRIANGULATE_BAD_INPUT_NAME},
      {Job::triangulation, DEVAREV_TRIANGULATE_LAST_NODE_DEGENERATE},
      {Job::mesh, DEVAREV_MESH_TOO_FEW_NODES}, {Job::mesh, DEVAREV_MESH_COLLINEAR}, {Job::mesh, DEVAREV_MESH_SWAP_FAILED},
      {Job::spline, -1001}, {Job::spline, -1002}, {Job::spline, -1003}, {Job::spline, -1004}, {Job::spline, -1005},
      {Job::spline, DEVAREV_SPLN2G_TOO_FEW_POINTS},
      {Job::transform, DEVAREV_TRS_MULTI_ON_FILES}, {Job::transform, DEVAREV_TRS_CANNOT_OPEN_INPUT},
      {Job::transform, DEVAREV_TRS_BAD_SPACING}, {Job::transform, DEVAREV_TRS_EVEN_WINDOW},
      {Job::transform, DEVAREV_TRS_SMALL_WINDOW}, {Job::transform, DEVAREV_TRS_SLOPE_WINDOW},
      {Job::transform, DEVAREV_TRS_UNKNOWN_INDEX}, {Job::transform, DEVAREV_TRS_ZERO_ORDER},
      {Job::transform, DEVAREV_TRS_SHORT_LENGTH}, {Job::transform, DEVAREV_TRS_NO_SPACE_RESPONSE},
      {Job::transform, DEVAREV_TRS_OUT_OF_CORE_TOO_SMALL},
      {Job::euler, DEVAREV_EULER_BAD_STEP_OR_WINDOW}, {Job::euler, DEVAREV_EULER_BAD_THRESHOLD},
      {Job::euler, DEVAREV_EULER_BAD_STRUCTURAL_INDEX}, {Job::euler, DEVAREV_OUTPUT_FAILURE},
  };
  for (const auto& c : codes) {
    // Inverts job_of by trying the family values 1 to 9; a job that none of them maps to is looked
    // up as common. A family numbered above 9 would need a higher bound here.
    const devarev::status::Family family = [&] {
      for (int f = 1; f <= 9; ++f)
        if (job_of(static_cast<Family>(f)) == c.job) return static_cast<Family>(f);
      return Family::common;
    }();
    // A non-null entry is not enough: an entry with another code, such as the family's fallback,
    // would pass the first check, so the code is compared too. The ASSERT stops the test before a
    // null pointer is read.
    const auto* e = devarev::status::find(family, c.code);
    ASSERT_NE(e, nullptr) << c.code;
    EXPECT_EQ(e->code, c.code) << "job " << static_cast<int>(c.job) << " has no sentence of its own for " << c.code;
  }
}

TEST(StatusDescribe, FamiliesAndFallbacks) {
  // The same number means different things in different jobs.
  EXPECT_EQ(describe(Job::minimum_curvature, -999),
            "the grid is too small for the block overlap; give at least 6 nodes along x and y");
  EXPECT_EQ(describe(Job::transform, -999), "the grid cannot be read by the transform");
  // A common code the family does not list, and a code nobody lists.
  EXPECT_EQ(describe(Job::minimum_curvature, -995), describe(Job::none, -995));
  // Nobody lists -4242, so each job answers with its own family's general sentence.
  EXPECT_EQ(describe(Job::minimum_curvature, -4242), "the minimum-curvature gridding failed");
  EXPECT_EQ(describe(Job::none, -4242), "the job failed");
  // Success says nothing.
  EXPECT_EQ(describe(Job::transform, 0), "");
  // A positive status is no failure either and gives the empty text.
  EXPECT_EQ(describe(Job::triangulation, 1), "");
}

TEST(StatusDescribe, FrontEndWords) {
  // The keys name replaceable parts of the sentences. In the cases below, window and
  // fft-out-of-core replace words inside a sentence, while input and output put a file name and a
  // colon in front.
  const std::map<std::string, std::string> words = {
      {"input", "f.grd"}, {"output", "o.grd"}, {"window", "--window"}, {"fft-out-of-core", "--domain fft-out-of-core"}};
  // -3003 uses both kinds at once, a prefix and a replaced phrase, and -2001 uses no word of the
  // map, so its two texts are equal.
  const struct {
    std::int32_t code;
    const char* plain;
    const char* worded;
  } cases[] = {
      {-1002, "the window must be odd", "--window must be odd"},
      {-999, "the grid cannot be read by the transform", "f.grd: the grid cannot be read by the transform"},
      {-998, "the output could not be fully written", "o.grd: the output could not be fully written"},
      {-3003, "too small for the out-of-core transform (needs 65536 processing nodes); use the transform in memory",
       "f.grd: too small for --domain fft-out-of-core (needs 65536 processing nodes); use the transform in memory"},
      {-2001, "the filter index must be from 100 to 210", "the filter index must be from 100 to 210"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(Job::transform, c.code), c.plain);
    EXPECT_EQ(describe(Job::transform, c.code, words), c.worded);
  }
  // An empty file name gives no prefix.
  EXPECT_EQ(describe(Job::transform, -999, {{"input", ""}}), "the grid cannot be read by the transform");
}

}  // namespace
