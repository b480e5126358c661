/*
 * Splits script source into tokens, each with its line and column, and renders tokens and numbers
 * as text. lex() decodes the UTF-8 source into code points, and a Lexer then walks them once from
 * front to back. For each token it skips spaces and comments, records the position, and chooses a
 * reader by the first character. The first error ends the run, and no partial token list is
 * returned. The renderers work on finished values and share no state with the Lexer.
 */
#include "script/lexer.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "contracts/text_util.h"
#include "script/ast.h"

namespace kavrel::hw::script {
namespace {

// Inside strings and comments this character passes through; elsewhere it is reported as an
// unexpected character.
constexpr char32_t kReplacement = 0xFFFD;

// Decodes UTF-8; every byte of an invalid sequence becomes U+FFFD.
std::vector<char32_t> decode_utf8(std::string_view s) {
  std::vector<char32_t> out;
  // Each code point uses at least one byte, so the byte count is enough room.
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
      out.push_back(b0);
      ++i;
      continue;
    }
    std::size_t len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    // The high bits of the lead byte give the length and the rest start the code point. `min` is
    // the smallest value that needs this length.
    if ((b0 & 0xE0) == 0xC0) { len = 2; cp = b0 & 0x1F; min = 0x80; }
    else if ((b0 & 0xF0) == 0xE0) { len = 3; cp = b0 & 0x0F; min = 0x800; }
    else if ((b0 & 0xF8) == 0xF0) { len = 4; cp = b0 & 0x07; min = 0x10000; }
    // A stray continuation byte matches no lead pattern and leaves len at 0; a sequence cut off by
    // the end of the text fails the second test.
    bool good = len != 0 && i + len <= s.size();
    for (std::size_t k = 1; good && k < len; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) good = false;
      else cp = (cp << 6) | (b & 0x3F);
    }
    // Refuses overlong forms, values above the Unicode range and surrogates. C0 80 decodes to 0,
    // below the two-byte minimum of 0x80.
    if (good && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) good = false;
    if (good) {
      out.push_back(cp);
      i += len;
    } else {
      out.push_back(kReplacement);
      // Only one byte is skipped, so decoding resumes at the very next byte and a valid character
      // after a broken sequence is kept.
      ++i;
    }
  }
  return out;
}

using contracts::append_utf8;
bool is_white_space(char32_t c) { return contracts::is_unicode_space(c); }
bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char32_t c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Identifiers are ASCII only, which is what lets next_token narrow their characters to char.
bool is_ident_start(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool is_ident_char(char32_t c) { return is_ident_start(c) || is_digit(c); }

struct Keyword {
  std::string_view text;
  TokenKind kind;
};
// Matching is on the whole word and case-sensitive. nil, null and undefined all become Nil, and
// elseif is one word: written with a space it gives Else and If.
constexpr Keyword kKeywords[] = {
    {"function", TokenKind::Function}, {"local", TokenKind::Local}, {"let", TokenKind::Let},
    {"const", TokenKind::Const},       {"var", TokenKind::Var},     {"if", TokenKind::If},
    {"then", TokenKind::Then},         {"elseif", TokenKind::ElseIf}, {"else", TokenKind::Else},
    {"end", TokenKind::End},           {"while", TokenKind::While}, {"do", TokenKind::Do},
    {"for", TokenKind::For},           {"return", TokenKind::Return}, {"break", TokenKind::Break},
    {"true", TokenKind::True},         {"false", TokenKind::False}, {"nil", TokenKind::Nil},
    {"null", TokenKind::Nil},          {"undefined", TokenKind::Nil}, {"and", TokenKind::And},
    {"or", TokenKind::Or},             {"not", TokenKind::Not},
};

// Indexed by the numeric value of TokenKind, so the order must follow the enum. The Str entry also
// matters to `quoted` in ast.cpp, which cuts a fixed number of characters.
constexpr std::string_view kKindNames[] = {
    "Ident", "Number", "Str",
    "Function", "Local", "Let", "Const", "Var", "If", "Then", "ElseIf", "Else", "End", "While",
    "Do", "For", "Return", "Break", "True", "False", "Nil", "And", "Or", "Not",
    "LParen", "RParen", "LBrace", "RBrace", "LBracket", "RBracket", "Comma", "Dot", "DotDot",
    "Colon", "Semi", "Question", "Plus", "Minus", "Star", "Slash", "Percent", "PlusPlus", "PlusEq",
    "MinusEq", "StarEq", "SlashEq", "Eq", "EqEq", "EqEqEq", "Bang", "BangEq", "BangEqEq",
    "TildeEq", "Tilde", "Lt", "Le", "Gt", "Ge", "Amp", "AmpAmp", "Pipe", "PipePipe", "Caret",
    "Shl", "Shr", "Eof",
};
// This catches a missing or extra name, but not two names in the wrong order.
static_assert(std::size(kKindNames) == static_cast<std::size_t>(TokenKind::Eof) + 1);

// Characters written as \u{..} when a token's text is shown.
bool is_unprintable(char32_t c) {
  // Covers control characters, the soft hyphen, zero-width and text-direction marks, line
  // separators, the byte order mark and surrogates: characters that would be invisible or disturb
  // the surrounding text in a message.
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || c == 0x61C || c == 0x180E ||
         (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB) ||
         (c >= 0xD800 && c <= 0xDFFF);
}

std::string quote_text(std::string_view text) {
  std::string out = "\"";
  for (char32_t c : decode_utf8(text)) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case 0: out += "\\0"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default:
        if (is_unprintable(c)) {
          // The longest escape, for 10ffff, takes 10 characters and a terminator, so 16 is enough.
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
          out += buf;
        } else {
          append_utf8(out, c);
        }
    }
  }
  out += '"';
  return out;
}

// Holds the read position for one pass over one source; run() does not rewind, so use a new object
// for each text. Columns count code points, not bytes. Consuming characters only through bump() is
// what keeps pos_, line_ and col_ in step.
class Lexer {
 public:
  explicit Lexer(std::string_view source) : chars_(decode_utf8(source)) {}

  ScriptResult<std::vector<Token>> run() {
    std::vector<Token> tokens;
    while (true) {
      skip_space_and_comments();
      // This must come before the end test: an unterminated block comment also stops at the end of
      // the input and would otherwise pass as a normal finish.
      if (error_) return *error_;
      if (at_end()) break;
      Token t;
      // Taken after the skipping and before any character is consumed, so it marks the token's
      // first character.
      t.line = line_;
      t.col = col_;
      if (!next_token(t)) return *error_;
      tokens.push_back(std::move(t));
    }
    // Only the position is filled in here; the kind is the one a default Token has. It lets a
    // later stage point just past the last character.
    Token eof;
    eof.line = line_;
    eof.col = col_;
    tokens.push_back(std::move(eof));
    return tokens;
  }

 private:
  bool at_end() const { return pos_ >= chars_.size(); }
  // Gives 0 beyond the end, which a NUL in the source also gives; has() or at_end() tells the two
  // apart.
  char32_t peek(std::size_t ahead = 0) const {
    return pos_ + ahead < chars_.size() ? chars_[pos_ + ahead] : 0;
  }
  bool has(std::size_t ahead) const { return pos_ + ahead < chars_.size(); }
  // Callers must make sure a character is left, since the index is not checked. Only a line feed
  // starts a new line, so a CR LF pair counts once.
  char32_t bump() {
    const char32_t c = chars_[pos_++];
    if (c == '\n') {
      ++line_;
      col_ = 1;
    } else {
      ++col_;
    }
    return c;
  }
  // Records the error and leaves the caller to stop. The position is passed in because an
  // unterminated literal or comment is reported where it opened, not where reading ended.
  void fail(std::string message, std::uint32_t line, std::uint32_t col) {
    error_ = ScriptError::syntax(std::move(message), line, col);
  }

  void skip_space_and_comments() {
    while (!at_end()) {
      const char32_t c = peek();
      if (is_white_space(c)) {
        // Two minus signs start a comment just as two slashes do, so a--b reads as a alone,
        // although ++ is a token.
        bump();
      } else if ((c == '-' && has(1) && peek(1) == '-') || (c == '/' && has(1) && peek(1) == '/')) {
        while (!at_end() && peek() != '\n') bump();
      } else if (c == '/' && has(1) && peek(1) == '*') {
        const auto line = line_, col = col_;
        bump();
        bump();
        while (true) {
          if (at_end()) {
            fail("unterminated block comment", line, col);
            return;
          }
          // Comments do not nest: the first closing pair ends the comment, however many were
          // opened inside it.
          if (peek() == '*' && has(1) && peek(1) == '/') {
            bump();
            bump();
            break;
          }
          bump();
        }
      } else {
        return;
      }
    }
  }

  // Expects at least one character left, which run() has checked. On failure error_ is set before
  // false is returned.
  bool next_token(Token& t) {
    const char32_t c = peek();
    if (c == '"' || c == '\'') return string_literal(t);
    // A sign is not part of a number: -5 becomes Minus and then Number.
    if (is_digit(c)) return number_literal(t);
    if (is_ident_start(c)) {
      std::string text;
      while (!at_end() && is_ident_char(peek())) text.push_back(static_cast<char>(bump()));
      // The whole word is read before the comparison, so endless is an identifier and not End
      // followed by less. Keyword tokens carry no text.
      for (const auto& kw : kKeywords) {
        if (kw.text == text) {
          t.kind = kw.kind;
          return true;
        }
      }
      t.kind = TokenKind::Ident;
      t.text = std::move(text);
      return true;
    }
    return operator_token(t);
  }

  bool string_literal(Token& t) {
    const auto line = line_, col = col_;
    // The opening character is remembered, so the other kind of quote can appear inside unescaped.
    // Line breaks are accepted in the text as well.
    const char32_t quote = bump();
    std::string value;
    while (true) {
      if (at_end()) {
        fail("unterminated string literal", line, col);
        return false;
      }
      char32_t c = bump();
      if (c == quote) break;
      if (c == '\\') {
        if (at_end()) {
          fail("unterminated string literal", line, col);
          return false;
        }
        // After a backslash the next character is taken without the closing test, which is how an
        // escaped quote stays in the text. Apart from n, r and t, the character stands for itself.
        c = bump();
        if (c == 'n') c = '\n';
        else if (c == 'r') c = '\r';
        else if (c == 't') c = '\t';
      }
      append_utf8(value, c);
    }
    t.kind = TokenKind::Str;
    t.text = std::move(value);
    return true;
  }

  // Reads hexadecimal or decimal digits, with underscores allowed as separators and dropped. There
  // is no exponent form: 1e5 gives the number 1 and the identifier e5.
  bool number_literal(Token& t) {
    const auto line = line_, col = col_;
    t.kind = TokenKind::Number;
    if (peek() == '0' && has(1) && (peek(1) == 'x' || peek(1) == 'X')) {
      bump();
      bump();
      std::string digits;
      while (!at_end() && (is_hex_digit(peek()) || peek() == '_')) {
        const char32_t c = bump();
        if (c != '_') digits.push_back(static_cast<char>(c));
      }
      const auto first = digits.find_first_not_of('0');
      // Leading zeros do not count towards the limit. Sixteen significant digits are 64 bits, so
      // `v` below cannot overflow: 0x00FF has two.
      const std::size_t significant = first == std::string::npos ? 0 : digits.size() - first;
      // A prefix with no digits, or with underscores alone, also ends here.
      if (digits.empty() || significant > 16) {
        fail("invalid hex literal 0x" + digits, line, col);
        return false;
      }
      std::uint64_t v = 0;
      for (char d : digits) {
        // Setting bit 0x20 lowers a letter's case, so F and f both give 15.
        const int n = d <= '9' ? d - '0' : (d | 0x20) - 'a' + 10;
        v = v * 16 + static_cast<std::uint64_t>(n);
      }
      // A double holds whole numbers exactly up to 2^53; larger literals are rounded to the
      // nearest one it can hold.
      t.number = static_cast<double>(v);
      return true;
    }
    std::string text;
    bool seen_point = false;
    while (!at_end()) {
      const char32_t c = peek();
      if (is_digit(c)) {
        text.push_back(static_cast<char>(bump()));
      } else if (c == '_') {
        bump();
      } else if (c == '.' && !seen_point && has(1) && is_digit(peek(1))) {
        seen_point = true;
        text.push_back(static_cast<char>(bump()));
      } else {
        break;
      }
    }
    t.number = parse_decimal(text);
    return true;
  }

  // Takes the longest operator that fits, so where one spelling begins another the longer is
  // tested first. There are no tokens beyond those listed: >>= splits into Shr and Eq.
  bool operator_token(Token& t) {
    const char32_t c = peek();
    auto next_is = [&](std::size_t ahead, char32_t want) { return has(ahead) && peek(ahead) == want; };
    // Always returns true, so each case can consume its characters, set the kind and report
    // success in one statement.
    auto take = [&](TokenKind kind, int count) {
      for (int i = 0; i < count; ++i) bump();
      t.kind = kind;
      return true;
    };
    switch (c) {
      case '!':
        // If the two-character test came first, !== would split into BangEq and Eq.
        if (next_is(1, '=') && next_is(2, '=')) return take(TokenKind::BangEqEq, 3);
        if (next_is(1, '=')) return take(TokenKind::BangEq, 2);
        return take(TokenKind::Bang, 1);
      case '%': return take(TokenKind::Percent, 1);
      case '&':
        if (next_is(1, '&')) return take(TokenKind::AmpAmp, 2);
        return take(TokenKind::Amp, 1);
      case '(': return take(TokenKind::LParen, 1);
      case ')': return take(TokenKind::RParen, 1);
      case '*':
        if (next_is(1, '=')) return take(TokenKind::StarEq, 2);
        return take(TokenKind::Star, 1);
      case '+':
        if (next_is(1, '+')) return take(TokenKind::PlusPlus, 2);
        if (next_is(1, '=')) return take(TokenKind::PlusEq, 2);
        return take(TokenKind::Plus, 1);
      case ',': return take(TokenKind::Comma, 1);
      case '-':
        if (next_is(1, '=')) return take(TokenKind::MinusEq, 2);
        return take(TokenKind::Minus, 1);
      // Three points in a row become DotDot and Dot.
      case '.':
        if (next_is(1, '.')) return take(TokenKind::DotDot, 2);
        return take(TokenKind::Dot, 1);
      case '/':
        if (next_is(1, '=')) return take(TokenKind::SlashEq, 2);
        return take(TokenKind::Slash, 1);
      case ':': return take(TokenKind::Colon, 1);
      case ';': return take(TokenKind::Semi, 1);
      case '<':
        if (next_is(1, '<')) return take(TokenKind::Shl, 2);
        if (next_is(1, '=')) return take(TokenKind::Le, 2);
        return take(TokenKind::Lt, 1);
      case '=':
        if (next_is(1, '=') && next_is(2, '=')) return take(TokenKind::EqEqEq, 3);
        if (next_is(1, '=')) return take(TokenKind::EqEq, 2);
        return take(TokenKind::Eq, 1);
      case '>':
        if (next_is(1, '=')) return take(TokenKind::Ge, 2);
        if (next_is(1, '>')) return take(TokenKind::Shr, 2);
        return take(TokenKind::Gt, 1);
      case '?': return take(TokenKind::Question, 1);
      case '[': return take(TokenKind::LBracket, 1);
      case ']': return take(TokenKind::RBracket, 1);
      case '^': return take(TokenKind::Caret, 1);
      case '{': return take(TokenKind::LBrace, 1);
      case '}': return take(TokenKind::RBrace, 1);
      case '|':
        if (next_is(1, '|')) return take(TokenKind::PipePipe, 2);
        return take(TokenKind::Pipe, 1);
      case '~':
        if (next_is(1, '=')) return take(TokenKind::TildeEq, 2);
        return take(TokenKind::Tilde, 1);
      default: break;
    }
    std::string shown;
    append_utf8(shown, c);
    // Nothing has been consumed yet, so the current position is still that of the offending
    // character.
    fail("unexpected character `" + shown + "`", line_, col_);
    return false;
  }

  std::vector<char32_t> chars_;
  std::size_t pos_ = 0;
  std::uint32_t line_ = 1;
  std::uint32_t col_ = 1;
  std::optional<ScriptError> error_;
};

}  // namespace

// Compares kind and content but not line or column, so equal tokens from different places match.
// Numbers use ==, under which NaN differs from itself.
bool Token::same_as(const Token& o) const {
  if (kind != o.kind) return false;
  if (kind == TokenKind::Ident || kind == TokenKind::Str) return text == o.text;
  if (kind == TokenKind::Number) return number == o.number;
  return true;
}

std::string_view token_kind_name(TokenKind kind) {
  return kKindNames[static_cast<std::size_t>(kind)];
}

// Gives the shortest digits that read back as the same double, since to_chars is called without a
// precision. The text has either a fraction or an exponent: 3 prints as 3.0, and 1e16 stays 1e16.
std::string render_number(double v) {
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  if (std::isnan(v)) return "NaN";
  const double a = std::fabs(v);
  char buf[64];
  // Zero is excluded by name because it is below 1e-4 but belongs in the plain form, 0.0.
  if (a >= 1e16 || (a != 0.0 && a < 1e-4)) {
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string s(buf, r.ptr);
    const auto e = s.find('e');
    std::string mant = s.substr(0, e);
    std::string exp = s.substr(e + 1);
    bool neg = false;
    std::size_t k = 0;
    // to_chars writes a sign and at least two exponent digits. Dropping the plus and the leading
    // zeros turns 1e-05 into 1e-5; the loop leaves the last digit in place.
    if (k < exp.size() && (exp[k] == '+' || exp[k] == '-')) neg = exp[k++] == '-';
    while (k + 1 < exp.size() && exp[k] == '0') ++k;
    return mant + "e" + (neg ? "-" : "") + exp.substr(k);
  }
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  std::string s(buf, r.ptr);
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

// Only identifiers, strings and numbers show their content, as in Number(3.0); other kinds print
// their name alone, as in Plus.
std::string render_token(const Token& token) {
  std::string out(token_kind_name(token.kind));
  switch (token.kind) {
    case TokenKind::Ident:
    case TokenKind::Str: out += cat("(", quote_text(token.text), ")"); break;
    case TokenKind::Number: out += cat("(", render_number(token.number), ")"); break;
    default: break;
  }
  return out;
}

double parse_decimal(std::string_view digits) {
  double v = 0.0;
  if (digits.empty()) return 0.0;
  const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // from_chars leaves `v` unchanged in this case, so the result has to be worked out from the
  // digits.
  if (r.ec == std::errc::result_out_of_range) {
    // Too large (many integer digits) or too small (only a long fraction of zeros).
    const auto nz = digits.find_first_not_of("0.");
    const auto point = digits.find('.');
    // A non-zero digit before the point means the value was too large and gives infinity. If the
    // first one comes after the point, the value was too small and gives 0.
    const bool large = nz != std::string_view::npos && (point == std::string_view::npos || nz < point);
    return large ? std::numeric_limits<double>::infinity() : 0.0;
  }
  return v;
}

ScriptResult<std::vector<Token>> lex(std::string_view source) { return Lexer(source).run(); }

}  // namespace kavrel::hw::script
