// Number text fields and fixed-length log lines.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "io/io.h"

using devarev::io::INT2CHAR;
using devarev::io::REAL2CHAR;

namespace {

struct RealCase {
  float x;
  int w, d;
  const char* field;
};

TEST(Real2Char, FortranFixedPointFields) {
  const RealCase cases[] = {
      {2.5f, 8, 2, "    2.50"},
      {3.0f, 12, 0, "          3."},
      {1.0e9f, 8, 2, "********"},
      {0.5f, 4, 2, "0.50"},            // leading zero when it fits
      {0.5f, 3, 2, ".50"},             // dropped when it does not
      {-0.5f, 5, 2, "-0.50"},
      {-0.5f, 4, 2, "-.50"},
      {-0.5f, 3, 2, "***"},
      {0.125f, 5, 2, " 0.13"},         // exact binary tie rounds away from zero
      {-0.125f, 6, 2, " -0.13"},
      {2.675f, 5, 2, " 2.67"},         // 2.675f is 2.67499995...: below the tie
      {99.5f, 3, 0, "***"},            // rounds to "100." which needs four characters
      {99.5f, 4, 0, "100."},
      {0.0f, 2, 0, "0."},
      {-0.001f, 5, 2, " 0.00"},        // a value that rounds to zero carries no sign
      {123456.7f, 14, 4, "   123456.7031"},  // the exact binary value of the float
      {std::numeric_limits<float>::quiet_NaN(), 6, 2, "******"},
      {std::numeric_limits<float>::infinity(), 6, 2, "******"},
      {-std::numeric_limits<float>::infinity(), 6, 2, "******"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("x=") + std::to_string(c.x) + " w=" + std::to_string(c.w) + " d=" + std::to_string(c.d));
    EXPECT_EQ(devarev::io::real_field(c.x, c.w, c.d), c.field);
  }
}

TEST(Real2Char, FillsTextAndReturnsLengthWithoutTrailingBlanks) {
  std::string text(20, '#');
  EXPECT_EQ(REAL2CHAR(2.5f, 8, 2, text), 8);
  EXPECT_EQ(text, "    2.50            ");
  std::string small(4, '#');  // a buffer shorter than the field keeps only what fits: here blanks
  EXPECT_EQ(REAL2CHAR(2.5f, 8, 2, small), 0);
  EXPECT_EQ(small, "    ");
  std::string empty;
  EXPECT_EQ(REAL2CHAR(2.5f, 8, 2, empty), 0);
}

TEST(Int2Char, LeftAlignedDecimal) {
  std::string text(10, '#');
  EXPECT_EQ(INT2CHAR(114, text), 3);
  EXPECT_EQ(text, "114       ");
  EXPECT_EQ(INT2CHAR(-7, text), 2);
  EXPECT_EQ(text, "-7        ");
  EXPECT_EQ(INT2CHAR(-2147483647 - 1, text), 10);  // needs 11: does not fit
  EXPECT_EQ(text, "**********");
}

TEST(LogLine, FixedLengthWithCrLf) {
  std::string line = devarev::io::number_line(" grid spacing", 2.5f, 12, 3, 17, 12, 30);
  ASSERT_EQ(line.size(), 30u);
  EXPECT_EQ(line, std::string(" grid spacing   ") + "       2.500" + "\r\n");
  // Text never runs into the CR LF, however long.
  auto l = devarev::io::LogLine(6).put(1, "abcdefgh");
  EXPECT_EQ(l.bytes(), "abcd\r\n");
  EXPECT_EQ(devarev::io::int_line("Filter index : ", 114, 17, 24), "Filter index :  114   \r\n");
}

}  // namespace
