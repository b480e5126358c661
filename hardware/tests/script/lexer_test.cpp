/*
 * Turns source text into tokens and compares them, as one rendered string, with the expected list.
 * tokens() shows kinds and contents, positions() shows where tokens start, and both give the error
 * text instead when lexing fails, so success and failure cases share the same string comparison.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "script/lexer.h"
#include "script_test_util.h"

using namespace kavrel::hw::script;
using script_test::Case;

namespace lexer_test {

// Tokens rendered as in error messages, space separated; or the error's display text.
std::string tokens(const std::string& src) {
  // lex returns either the complete list or one error, so tokens read before the failing spot do
  // not show up.
  auto r = lex(src);
  if (!r) return r.error().display();
  std::string out;
  for (const Token& t : r.value()) {
    if (!out.empty()) out += ' ';
    out += render_token(t);
  }
  return out;
}

// Gives the start of each token as line:col, both counted from 1, with Eof included.
std::string positions(const std::string& src) {
  auto r = lex(src);
  if (!r) return r.error().display();
  std::string out;
  for (const Token& t : r.value()) {
    if (!out.empty()) out += ' ';
    out += std::to_string(t.line) + ":" + std::to_string(t.col);
  }
  return out;
}


// The longest operator wins, but => and ** are no operators and split in two. A point belongs to a
// number only with digits on both sides, hence 1. and .5 yield a separate Dot, and there is no
// exponent form: 1e3 is 1 followed by the name e3. An unknown escape keeps its character, so \q
// gives q and \0 gives the digit 0.
TEST(ScriptLexer, TokenSequences) {
  const Case cases[] = {
      {"", "Eof"},
      {"  \t\n -- note\n // line\n /* block\n */ ", "Eof"},
      {"x--y", "Ident(\"x\") Eof"},
      {"a = b -- note", "Ident(\"a\") Eq Ident(\"b\") Eof"},
      {"a=-1", "Ident(\"a\") Eq Minus Number(1.0) Eof"},
      {"<<=", "Shl Eq"},
      {"!==", "BangEqEq"},
      {">>=", "Shr Eq"},
      {"=>", "Eq Gt"},
      {"**", "Star Star"},
      {"=== == = != ! ~= ~ <= < >= > && & || | ^ ++ += -= *= /= .. . : ; ? % ( ) { } [ ] ,",
       "EqEqEq EqEq Eq BangEq Bang TildeEq Tilde Le Lt Ge Gt AmpAmp Amp PipePipe Pipe Caret "
       "PlusPlus PlusEq MinusEq StarEq SlashEq DotDot Dot Colon Semi Question Percent LParen RParen "
       "LBrace RBrace LBracket RBracket Comma"},
      {"0x_FF", "Number(255.0)"},
      {"0xffffffffffffffff", "Number(1.8446744073709552e19)"},
      {"0x00000000000000000001", "Number(1.0)"},
      {"1_000.5", "Number(1000.5)"},
      {"1.", "Number(1.0) Dot"},
      {"1e3", "Number(1.0) Ident(\"e3\")"},
      {"1..2", "Number(1.0) DotDot Number(2.0)"},
      {"1.5.2", "Number(1.5) Dot Number(2.0)"},
      {".5", "Dot Number(5.0)"},
      {"0.25 0.00005 10000000000000000", "Number(0.25) Number(5e-5) Number(1e16)"},
      {"'it\\'s' 'a\\qb' \"x'y\" 'x\"y'",
       "Str(\"it's\") Str(\"aqb\") Str(\"x'y\") Str(\"x\\\"y\")"},
      {"'\\n\\t\\r\\\\\\0'", "Str(\"\\n\\t\\r\\\\0\")"},
      {"null undefined nil Nil NULL End", "Nil Nil Nil Ident(\"Nil\") Ident(\"NULL\") Ident(\"End\")"},
      {"function local let const var if then elseif else end while do for return break true "
       "false and or not",
       "Function Local Let Const Var If Then ElseIf Else End While Do For Return Break True False "
       "And Or Not"},
      {"_a1 b_2", "Ident(\"_a1\") Ident(\"b_2\")"},
  };
  for (const auto& c : cases) {
    std::string got = tokens(c.src);
    std::string want = c.expected;
    // The list ends in Eof; rows may leave it out.
    if (!want.ends_with("Eof")) want += " Eof";
    EXPECT_EQ(got, want) << "source: " << c.src;
  }
}

// Unterminated strings and comments are reported where they open, not where the input ends. Hex
// literals may not exceed 64 bits, so a 1 followed by sixteen zeros fails, while leading zeros do
// not count.
TEST(ScriptLexer, Errors) {
  const Case cases[] = {
      {"héllo", "script syntax error at line 1, col 2: unexpected character `é`"},
      {"a # b", "script syntax error at line 1, col 3: unexpected character `#`"},
      // Bytes that are not UTF-8 read as U+FFFD, one per byte.
      {"x = 1 \xFF", "script syntax error at line 1, col 7: unexpected character `\xEF\xBF\xBD`"},
      {"'\xC3' \xC3\xA9", "script syntax error at line 1, col 5: unexpected character `\xC3\xA9`"},
      {"x = 'abc", "script syntax error at line 1, col 5: unterminated string literal"},
      {"x = 'abc\\", "script syntax error at line 1, col 5: unterminated string literal"},
      {"\n  /* a", "script syntax error at line 2, col 3: unterminated block comment"},
      {"0x1_0000_0000_0000_0000",
       "script syntax error at line 1, col 1: invalid hex literal 0x10000000000000000"},
      {"0x", "script syntax error at line 1, col 1: invalid hex literal 0x"},
      {"y = 0xg", "script syntax error at line 1, col 5: invalid hex literal 0x"},
      // Lexing ends before parsing: the later lexical error wins over the earlier syntax error.
      {"x = = 1\ny = \"open", "script syntax error at line 2, col 5: unterminated string literal"},
  };
  for (const auto& c : cases) EXPECT_EQ(tokens(c.src), c.expected) << "source: " << c.src;
}

TEST(ScriptLexer, LinesAndColumnsCountCharacters) {
  EXPECT_EQ(positions(""), "1:1");
  EXPECT_EQ(positions("\tx"), "1:2 1:3");
  // The é is two bytes but one column: the string fills columns 1 to 3, so x is at 5 and Eof at 6.
  EXPECT_EQ(positions("'é' x"), "1:1 1:5 1:6");
  // A raw line feed inside a string moves the following tokens to the next line.
  EXPECT_EQ(positions("'a\nb' c"), "1:1 2:4 2:5");
  EXPECT_EQ(positions("/* a\n b */ x\r\ny"), "2:7 3:1 3:2");
}

TEST(ScriptLexer, TokenRendering) {
  Token t;
  t.kind = TokenKind::Str;
  // The hex escape stops before z, which is no hex digit, so the literal has the five characters
  // counted here.
  t.text = std::string("a\"\\\x01z", 5);
  EXPECT_EQ(render_token(t), "Str(\"a\\\"\\\\\\u{1}z\")");
  EXPECT_EQ(render_number(3.0), "3.0");
  EXPECT_EQ(render_number(1.5e16), "1.5e16");
  EXPECT_EQ(render_number(1e-7), "1e-7");
  EXPECT_EQ(render_number(0.0001), "0.0001");
  EXPECT_EQ(render_number(INFINITY), "inf");
  EXPECT_EQ(render_number(123456789.125), "123456789.125");
}

// Unlike oversized hex, an oversized decimal is no error: 400 nines exceed the range of a double
// and become infinity, and 1e-401 underflows to 0.
TEST(ScriptLexer, HugeDecimalLiteralReadsAsInfinity) {
  auto r = lex(std::string(400, '9') + " 0." + std::string(400, '0') + "1");
  ASSERT_TRUE(r);
  EXPECT_TRUE(std::isinf(r.value()[0].number));
  EXPECT_EQ(r.value()[1].number, 0.0);
}

}  // namespace lexer_test
