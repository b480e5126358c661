/*
 * Converts script values to numbers, text and truth values, with one fixed answer for each input
 * instead of an error. The Val methods switch on the kind and leave the work to the three free
 * functions, which know nothing of Val. Numeric text goes through text_to_number; as_int adds the
 * saturating cast of number_to_int on top of as_num, and number_to_text uses that same cast to
 * print whole numbers.
 */
#include "script/value.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "script/lexer.h"

namespace kavrel::hw::script {
namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

// b has to be lower-case letters already: only a is folded, by setting bit 0x20, which turns 'N'
// (0x4E) into 'n' (0x6E).
bool equals_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if ((a[i] | 0x20) != b[i]) return false;
  }
  return true;
}

}  // namespace

// Checks the whole grammar by hand before from_chars runs, because from_chars would accept a valid
// prefix such as the 12 of "12abc", which has to read as 0 here.
double text_to_number(std::string_view text) {
  std::string_view s = text;
  bool negative = false;
  // from_chars takes no leading '+', so the sign is cut off here and applied again at the end.
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (equals_ignore_case(s, "inf") || equals_ignore_case(s, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }
  if (equals_ignore_case(s, "nan")) return std::numeric_limits<double>::quiet_NaN();
  // digits [. digits] | . digits, then an optional exponent.
  std::size_t i = 0;
  std::size_t mantissa_digits = 0;
  while (i < s.size() && digit(s[i])) ++i, ++mantissa_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && digit(s[i])) ++i, ++mantissa_digits;
  }
  if (mantissa_digits == 0) return 0.0;
  const std::size_t mantissa_end = i;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && digit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return 0.0;
  }
  if (i != s.size()) return 0.0;
  double v = 0.0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  // from_chars leaves v untouched when out of range, so the result is chosen here. "1e400" has
  // magnitude 1 and exponent 400, which gives infinity; "0.001e-400" has magnitude -2, sum -402,
  // which gives 0.
  if (r.ec == std::errc::result_out_of_range) {
    // Decide between overflow and underflow from the decimal exponent of the first digit.
    const std::string_view mant = s.substr(0, mantissa_end);
    const auto point = mant.find('.');
    const auto first = mant.find_first_not_of("0.");
    long long magnitude = 0;  // position of the first significant digit relative to the point
    if (first != std::string_view::npos) {
      const long long int_end = point == std::string_view::npos ? static_cast<long long>(mant.size())
                                                                : static_cast<long long>(point);
      magnitude = int_end - static_cast<long long>(first);
      if (point != std::string_view::npos && first > point) magnitude += 1;
    }
    long long exp = 0;
    if (mantissa_end < s.size()) {
      std::string_view e = s.substr(mantissa_end + 1);
      bool eneg = false;
      if (!e.empty() && (e[0] == '+' || e[0] == '-')) {
        eneg = e[0] == '-';
        e.remove_prefix(1);
      }
      for (char c : e) {
        // The cap keeps a very long exponent from overflowing exp.
        exp = std::min<long long>(exp * 10 + (c - '0'), 1'000'000'000LL);
      }
      if (eneg) exp = -exp;
    }
    v = magnitude + exp > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  }
  return negative ? -v : v;
}

std::int64_t number_to_int(double v) {
  if (std::isnan(v)) return 0;
  // 2^63 is the first double above the range, since the int64 maximum has no exact double. Casting
  // an out-of-range double is undefined, so both limits and the infinities are caught before the
  // cast.
  if (v >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (v < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

std::string number_to_text(double v) {
  if (std::isfinite(v) && std::trunc(v) == v) return std::to_string(number_to_int(v));
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  // Room for the longest case: a tiny fraction takes a sign, "0." and well over 300 decimals.
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

bool Val::truthy() const {
  switch (kind_) {
    case Kind::Nil: return false;
    case Kind::Bool: return u_.b;
    // NaN needs its own test, because NaN != 0.0 is true.
    case Kind::Num: return u_.n != 0.0 && !std::isnan(u_.n);
    case Kind::Str: return !s_->empty();
    case Kind::Table:
    case Kind::Array: return true;
  }
  return false;
}

double Val::as_num() const {
  switch (kind_) {
    case Kind::Bool: return u_.b ? 1.0 : 0.0;
    case Kind::Num: return u_.n;
    case Kind::Str: return text_to_number(*s_);
    default: return 0.0;
  }
}

// Goes through double even for text, so integers beyond 2^53 are rounded: "9007199254740993" gives
// 9007199254740992.
std::int64_t Val::as_int() const { return number_to_int(as_num()); }

std::string Val::as_str() const {
  switch (kind_) {
    case Kind::Nil: return "nil";
    case Kind::Bool: return u_.b ? "true" : "false";
    case Kind::Num: return number_to_text(u_.n);
    case Kind::Str: return *s_;
    case Kind::Table: return "[table]";
    case Kind::Array: return "[array]";
  }
  return "";
}

}  // namespace kavrel::hw::script
