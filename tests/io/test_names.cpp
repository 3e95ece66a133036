// Name rules on caller buffers: first NUL, trailing blanks, first blank, default output name.
#include <gtest/gtest.h>

#include <string>

#include "io/io.h"

namespace {

struct NameCase {
  const char* label;
  std::string buffer;
  std::size_t length;
  const char* until_nul;
  const char* output;
};

TEST(Names, RulesBoundedByBufferLength) {
  using namespace std::string_literals;
  const NameCase cases[] = {
      {"name, NUL, blanks", "grid.grd\0      "s, 15, "grid.grd", "grid.grd"},
      {"name and blanks, no NUL", "grid.grd       "s, 15, "grid.grd", "grid.grd"},
      {"buffer full, no NUL, no blank", "abcdef"s, 6, "abcdef", "abcdef"},
      {"length stops before the text's end", "abcdefgh"s, 3, "abc", "abc"},
      {"blanks before the NUL are dropped", "ab  \0 "s, 6, "ab", "ab"},
      {"blank name", "        "s, 8, "", "outfile.grd"},
      {"one character, no NUL", "a       "s, 8, "a", "outfile.grd"},
      {"one character with NUL", "a\0      "s, 8, "a", "a"},
      {"NUL first", "\0abc"s, 4, "", "outfile.grd"},
      {"zero length", "abc"s, 0, "", "outfile.grd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(devarev::io::name_until_nul(c.buffer.data(), c.length), c.until_nul);
    EXPECT_EQ(devarev::io::output_name(c.buffer.data(), c.length), c.output);
  }
  EXPECT_EQ(devarev::io::output_name(nullptr, 10), "outfile.grd");
  EXPECT_EQ(devarev::io::name_until_nul(nullptr, 10), "");
}

TEST(Names, FirstBlankRule) {
  EXPECT_EQ(devarev::io::name_until_blank("ab cd   ", 8), "ab");
  EXPECT_EQ(devarev::io::name_until_blank("abcd\0 x ", 8), "abcd");
  EXPECT_EQ(devarev::io::name_until_blank("abcdefgh", 4), "abcd");
  // A NUL inside the buffer ends the name there: blanks before it are part of the name.
  EXPECT_EQ(devarev::io::name_until_blank("my out.grd\0  ", 13), "my out.grd");
  EXPECT_EQ(devarev::io::name_until_blank("my out  \0", 9), "my out");
  // A NUL beyond the length does not count: the first-blank rule holds.
  EXPECT_EQ(devarev::io::name_until_blank("my out\0", 6), "my");
}

}  // namespace
