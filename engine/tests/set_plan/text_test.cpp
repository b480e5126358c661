// Lower-casing and letter tests checked against Python's str.lower() and str.isalnum().
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../support/run_process.h"
#include "contracts/text_util.h"
#include "set_plan/text.h"

namespace kavrel::engine::set_plan {
namespace {

// Artists, genres and titles in Latin, Greek, Turkish and Cyrillic scripts.
const std::vector<std::string> kSamples = {
    "Ÿello Brüder & Ångström",
    "DJ İSTANBUL feat. IŞIK",
    "İstanbul'da Işıklar",
    "ΟΔΥΣΣΕΑΣ",
    "ΣΟΦΟΣ ΚΑΙ ΣΟΦΙΑ",
    "Σ",
    "ΆΛΦΑ ΒΉΤΑ (Ρεμίξ)",
    "ДЕТСКИЙ ХОР Ё ЯЩИК",
    "Їжак І Ґанок",
    "Straße ẞ Maß",
    "ǅemal ǈuba Ǌegoš",
    "Café Tacvba – Ⅻ Años ²",
    "Œuvre Æon ØRESUND",
    "TECH HOUSE",
    "Nº 5 · ½ Remix",
    "Ĳsselmeer ĲS",
    "ΐ ΰ ᾼ ῼ",
};

// A fixed path, so the tests need Python 3 installed at this place whatever PATH says.
std::string python() { return "/usr/bin/python3"; }

TEST(SetPlanText, LowerCaseAgreesWithPython) {
  // Python gets the samples through a file with one sample per line, which works as long as no
  // sample contains a newline. The script drops the empty piece that split leaves after the last
  // newline.
  const std::string path = ::testing::TempDir() + "set_plan_lower.txt";
  {
    std::ofstream out(path, std::ios::binary);
    for (const auto& s : kSamples) out << s << '\n';
  }
  const auto r = test_support::run(
      {python(), "-c",
       "import sys\n"
       "for line in open(sys.argv[1], encoding='utf-8').read().split('\\n')[:-1]:\n"
       "    sys.stdout.buffer.write(line.lower().encode('utf-8') + b'\\n')\n",
       path});
  ASSERT_EQ(r.status, 0) << r.output;
  std::istringstream lines(r.output);
  std::string expected;
  for (const auto& s : kSamples) {
    ASSERT_TRUE(std::getline(lines, expected));
    EXPECT_EQ(unicode_lower(s), expected) << s;
  }
  // The result is longer than the input: one letter of two bytes becomes i plus a combining dot,
  // three bytes in total.
  EXPECT_EQ(unicode_lower("İ"), "i\xCC\x87");
  // A capital sigma lowers to ς at the end of a word and to σ elsewhere, so lowering can't treat
  // letters one by one.
  EXPECT_EQ(unicode_lower("ΟΔΟΣ"), "οδος");
}

TEST(SetPlanText, LetterDigitTestAgreesWithPython) {
  std::vector<char32_t> chars;
  for (const auto& s : kSamples) {
    for (std::size_t pos = 0; pos < s.size();) {
      char32_t c = 0;
      pos += contracts::utf8_next(s, pos, c);
      chars.push_back(c);
    }
    // The lowered text is tested too, because it brings in characters the samples lack, such as
    // the combining dot.
    const std::string lower = unicode_lower(s);
    for (std::size_t pos = 0; pos < lower.size();) {
      char32_t c = 0;
      pos += contracts::utf8_next(lower, pos, c);
      chars.push_back(c);
    }
  }
  // Code points travel as decimal numbers in one argument, and Python answers with one digit for
  // each, so output[i] belongs to chars[i].
  std::string codes;
  for (char32_t c : chars) codes += std::to_string(static_cast<unsigned>(c)) + " ";
  const auto r = test_support::run(
      {python(), "-c",
       "import sys\n"
       "print(''.join('1' if chr(int(c)).isalnum() else '0' for c in sys.argv[1].split()))\n",
       codes});
  ASSERT_EQ(r.status, 0) << r.output;
  // Not an equality, since print adds a newline after the digits.
  ASSERT_GE(r.output.size(), chars.size());
  for (std::size_t i = 0; i < chars.size(); ++i)
    EXPECT_EQ(is_alnum(chars[i]), r.output[i] == '1') << "U+" << std::hex << static_cast<unsigned>(chars[i]);
}

TEST(SetPlanText, AsciiLowerLeavesOtherBytes) {
  EXPECT_EQ(ascii_lower("ÀBC İx"), "Àbc İx");
  EXPECT_EQ(fnv1a32(""), 2166136261u);
  // One FNV-1a round: the byte is xored in first, then the product with 16777619 wraps at 32 bits.
  EXPECT_EQ(fnv1a32("a"), 0xe40c292cu);
}

}  // namespace
}  // namespace kavrel::engine::set_plan
