// Tokens of the controller script language and the lexer that produces them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "script/script.h"

namespace kavrel::hw::script {

enum class TokenKind : std::uint8_t {
  Ident, Number, Str,
  Function, Local, Let, Const, Var, If, Then, ElseIf, Else, End, While, Do, For, Return, Break,
  True, False, Nil, And, Or, Not,
  LParen, RParen, LBrace, RBrace, LBracket, RBracket, Comma, Dot, DotDot, Colon, Semi, Question,
  Plus, Minus, Star, Slash, Percent, PlusPlus, PlusEq, MinusEq, StarEq, SlashEq, Eq, EqEq, EqEqEq,
  Bang, BangEq, BangEqEq, TildeEq, Tilde, Lt, Le, Gt, Ge, Amp, AmpAmp, Pipe, PipePipe, Caret,
  Shl, Shr,
  Eof,
};

struct Token {
  TokenKind kind = TokenKind::Eof;
  std::string text;     // Ident, Str
  double number = 0.0;  // Number
  std::uint32_t line = 1;
  std::uint32_t col = 1;

  bool same_as(const Token& o) const;  // kind and, for the valued kinds, value
};

std::string_view token_kind_name(TokenKind kind);
// The form used in error messages: RParen, Ident("x"), Str("a\n"), Number(1.0).
std::string render_token(const Token& token);
// Shortest round-trip decimal with a fractional part, exponent form for |v| >= 1e16 or < 1e-4.
std::string render_number(double value);

// The whole text as tokens ending with Eof, or the first lexical error.
ScriptResult<std::vector<Token>> lex(std::string_view source);

// Decimal text of digits with at most one point to the nearest double (overflow gives inf).
double parse_decimal(std::string_view digits);

}  // namespace kavrel::hw::script
