/*
 * Checks how script values convert, compare and combine, and how members and indexes are read.
 * Operators and lookups go through a whole script run and are compared as emitted text, so those
 * rows fix the printed form and not the type behind it. The conversion functions are also called
 * directly, which allows exact doubles, infinities and NaN to be checked without that text step.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "script/value.h"
#include "script_test_util.h"

using namespace script_test;
using kavrel::hw::script::number_to_int;
using kavrel::hw::script::number_to_text;
using kavrel::hw::script::text_to_number;

TEST(ScriptValues, Operators) {
  // Text that is no number reads as 0, so 'a' < 'b' is 0 < 0, false, while 'a' <= 'b' is true. A
  // gap of 1e-13 counts as equal but 1e-12 does not. Shift counts are held to 0 to 63: 70 acts as
  // 63 and -1 as 0. NaN fails both < and >=, so neither may be computed as the opposite of the
  // other. Calling undefined_fn would end in an error, so those rows also prove that the unused
  // operand is skipped.
  const Case cases[] = {
      // arithmetic and its special cases
      {"0/0", "0"}, {"5 % 0", "0"}, {"1/0", "0"}, {"1/'abc'", "0"}, {"1/0.5", "2"},
      {"-7 % 3", "-1"}, {"7 % -3", "1"}, {"5.5 % 2", "1.5"}, {"10 - 2 * 3", "4"},
      {"'2' + 3", "23"}, {"2 + true", "3"}, {"2 + nil", "2"}, {"nil + 'x'", "nilx"},
      {"'4' * '2.5'", "10"}, {"{} * 2", "0"}, {"-'3'", "-3"},
      {"'1e400' * 1", "inf"}, {"'1e400' * -1", "-inf"}, {"'inf' - 'inf'", "NaN"},
      // concatenation
      {"1 .. 2", "12"}, {"nil .. 'ab'", "nilab"}, {"true .. {} .. []", "true[table][array]"},
      {"0.5 .. ''", "0.5"}, {"-0 .. ''", "0"}, {"1/3 .. ''", "0.3333333333333333"},
      {"'1e300' * 1 .. ''", "9223372036854775807"}, {"0.0001 .. ''", "0.0001"},
      // equality
      {"0.1 + 0.2 == 0.3", "true"}, {"0.0000000000001 == 0", "true"},
      {"0.000000000001 == 0", "false"}, {"1 == '1'", "false"}, {"nil == false", "false"},
      {"nil == nil", "true"}, {"'ab' === 'ab'", "true"}, {"'ab' ~= 'ac'", "true"},
      {"{} == {}", "false"}, {"[] != []", "true"},
      // comparisons read numbers, never characters
      {"'10' < '9'", "false"}, {"'a' < 'b'", "false"}, {"'a' > 'b'", "false"},
      {"'a' <= 'b'", "true"}, {"'a' >= 'b'", "true"}, {"2 >= '1.5'", "true"},
      {"'nan' * 1 < 1", "false"}, {"'nan' * 1 >= 1", "false"},
      // bit operators
      {"5 ^ 1", "4"}, {"6 & 3", "2"}, {"6 | 3", "7"}, {"1 << 63", "-9223372036854775808"},
      {"(1 << 70) == (1 << 63)", "true"}, {"1 << -1", "1"}, {"-8 >> 1", "-4"}, {"~0", "-1"},
      {"~'7'", "-8"}, {"2.9 | 0", "2"},
      // logic returns operand values
      {"nil or 0", "0"}, {"0 or 'z'", "z"}, {"false or 'z'", "z"}, {"'' or 5", "5"},
      {"'' and undefined_fn()", ""}, {"0 and undefined_fn()", "0"}, {"1 and 2", "2"},
      {"not 0", "true"}, {"not ''", "true"}, {"!{}", "false"}, {"not ('nan' * 1)", "true"},
      // ternary evaluates one branch only
      {"1 ? 'a' : undefined_fn()", "a"}, {"nil ? undefined_fn() : 'b'", "b"},
  };
  for (const auto& c : cases) EXPECT_EQ(show(c.src), c.expected) << c.src;
}

// Comparing by difference gives this result: inf minus inf is NaN, which is below no tolerance. A
// shortcut that first tested the two values for being identical would make the infinity case true.
TEST(ScriptValues, NaNAndInfinityEqualNothing) {
  EXPECT_EQ(emitted("n = 'nan' * 1 emit_command(n == n)"), "false");
  EXPECT_EQ(emitted("n = 'inf' * 1 emit_command(n == n)"), "false");
  // Only the last command is returned, so the "true" belongs to t ~= t: a table does not equal
  // even itself.
  EXPECT_EQ(emitted("t = {} emit_command(t == t) emit_command(t ~= t)"), "true");
}

TEST(ScriptValues, MembersAndIndexes) {
  // Arrays count from 0, but unnamed table entries count from 1, and a named entry between them
  // takes no number. Table keys match by their text, so t[1] and t['1'] are the same entry. Array
  // indexes are cut to whole numbers, so 1.9 reads item 1. The length of a text counts bytes: the
  // accented letter takes two, which makes 6. Reads that find nothing give nil, not an error.
  const Case cases[] = {
      {"a = [1, 2, 3] emit_command(a.length)", "3"},
      {"emit_command('h\xC3\xA9llo'.length)", "6"},
      {"t = {length = 7} emit_command(t.length)", "7"},
      {"n = 5 emit_command(n.length)", "nil"},
      {"a = [10, 20] emit_command(a[0])", "10"},
      {"a = [10, 20] emit_command(a[2])", "nil"},
      {"a = [10, 20] emit_command(a[-1])", "nil"},
      {"a = [10, 20] emit_command(a[1.9])", "20"},
      {"a = [10, 20] emit_command(a['1'])", "20"},
      {"t = {10, 20} emit_command(t[1])", "10"},
      {"t = {10, 20} emit_command(t['1'])", "10"},
      {"t = {10, 20} emit_command(t[0])", "nil"},
      {"t = {10, x = 1, 20} emit_command(t[2])", "20"},
      {"t = {[1.5] = 'a'} emit_command(t['1.5'])", "a"},
      {"t = {x = 1, x = 2} emit_command(t.x)", "2"},
      {"t = {a = {b = [5, {c = 'deep'}]}} emit_command(t.a.b[1].c)", "deep"},
      {"emit_command(nil.x)", "nil"},
      {"s = 'abc' emit_command(s[0])", "nil"},
      {"emit_command(missing)", "nil"},
  };
  for (const auto& c : cases) EXPECT_EQ(emitted(c.src), c.expected) << c.src;
}

// The whole text must be a number: a space, a stray sign or an unfinished exponent gives 0 and not
// the part that could be read. Too large a value becomes infinity, too small a one 0.
TEST(ScriptValues, TextToNumber) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* text;
    double expected;
  } cases[] = {
      {"1.5", 1.5}, {"+1.5e2", 150}, {"-2", -2}, {".5", 0.5}, {"5.", 5}, {"1E-2", 0.01},
      {"inf", inf}, {"-Infinity", -inf}, {"1e400", inf}, {"-1e400", -inf}, {"1e-400", 0},
      {"", 0}, {" 1", 0}, {"1 ", 0}, {"0x10", 0}, {"1_0", 0}, {"e5", 0}, {"1e", 0}, {".", 0},
      {"+", 0}, {"--1", 0}, {"1e+", 0}, {"infinit", 0}, {"nan(1)", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(text_to_number(c.text), c.expected) << c.text;
  // NaN never equals itself, so these cases cannot sit in the table above.
  EXPECT_TRUE(std::isnan(text_to_number("NaN")));
  EXPECT_TRUE(std::isnan(text_to_number("-nan")));
}

TEST(ScriptValues, NumberToIntAndText) {
  EXPECT_EQ(number_to_int(2.9), 2);
  EXPECT_EQ(number_to_int(-2.9), -2);
  EXPECT_EQ(number_to_int(std::nan("")), 0);
  // Out-of-range values stop at the nearest limit; a plain C++ cast of such a double would be
  // undefined.
  EXPECT_EQ(number_to_int(1e300), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(number_to_int(-1e300), std::numeric_limits<std::int64_t>::min());
  // The lowest 64-bit integer is exact as a double, so the limit itself must convert unchanged.
  EXPECT_EQ(number_to_int(-9223372036854775808.0), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(number_to_text(3.0), "3");
  EXPECT_EQ(number_to_text(-0.0), "0");
  // Whole numbers print through the integer range, so 1e20 shows as the highest 64-bit integer,
  // whereas infinity keeps its name.
  EXPECT_EQ(number_to_text(1e20), "9223372036854775807");
  EXPECT_EQ(number_to_text(0.1 + 0.2), "0.30000000000000004");
  // Small fractions are written out in full, without an exponent.
  EXPECT_EQ(number_to_text(1e-7), "0.0000001");
  EXPECT_EQ(number_to_text(-std::numeric_limits<double>::infinity()), "-inf");
  EXPECT_EQ(number_to_text(std::nan("")), "NaN");
}
