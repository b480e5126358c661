/*
 * Pins down the UTF-8 helpers on malformed, boundary and multi-byte input, one table for lossy
 * decoding and direct calls for trimming and length.
 */
#include <gtest/gtest.h>

#include "contracts/text_util.h"

namespace kavrel::contracts {
namespace {

constexpr const char* kReplacement = "\xef\xbf\xbd";

TEST(TextUtil, LossyDecodingReplacesEachMaximalInvalidSequence) {
  // A cut-off prefix that could still begin a character gives one mark, as with e2 82. In ed a0 80
  // the a0 cannot follow ed, so each byte gets its own.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"a\xff" "b", std::string("a") + kReplacement + "b"},
      {"\xe2\x82", kReplacement},                                     // truncated at the end
      {"\xe2\x82x", std::string(kReplacement) + "x"},                 // truncated before ASCII
      {"\xc0\xaf", std::string(kReplacement) + kReplacement},         // overlong
      {"\xed\xa0\x80", std::string(kReplacement) + kReplacement + kReplacement},  // surrogate
      {"\xf4\x90\x80\x80", std::string(kReplacement) + kReplacement + kReplacement + kReplacement},
      {"\xf0\x9f\x8e\xa7", "\xf0\x9f\x8e\xa7"},
      {kReplacement, kReplacement},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(utf8_lossy(in), out);
}

TEST(TextUtil, TrimsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim_unicode(" \t\u00a0x y\u3000\n"), "x y");
  EXPECT_EQ(trim_unicode("\u200bx"), "\u200bx");  // zero-width space is not white space
  EXPECT_EQ(trim_unicode("\xff "), "\xff");
  EXPECT_EQ(trim_unicode("   "), "");
  // Counts code points, not bytes: 1 + 2 + 3 + 4 bytes make 4.
  EXPECT_EQ(utf8_length("a\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xa7"), 4u);
}

}  // namespace
}  // namespace kavrel::contracts
