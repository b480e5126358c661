/*
 * Builds compact JSON by appending tokens to one string, with a single comma flag as the only
 * nesting state. Keys, values and opening brackets go through separate() first; closing brackets
 * do not. Nesting is not tracked, so the caller must pair each begin with its end and write a key
 * before each object value.
 */
#include "contracts/json/writer.h"

#include <charconv>
#include <cmath>

#include "contracts/json/reader.h"

namespace kavrel::contracts::json {

namespace {
// Keeping T matters: 0.1f prints as 0.1, but widened to double first it would print as
// 0.10000000149011612.
template <class T>
void append_real(std::string& out, T v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  const std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));
  out += s;
  // to_chars writes 1.0 as "1", which needs the suffix; "1e+20" already has an 'e' and stays.
  if (s.find_first_of(".e") == std::string_view::npos) out += ".0";
}
}  // namespace

// Writing key a, 1, key b gives "a":1,"b": because key() clears the flag after its colon and the
// value sets it again.
void Writer::separate() {
  if (need_comma_) out_ += ',';
  need_comma_ = true;
}

Writer& Writer::begin_object() {
  separate();
  out_ += '{';
  need_comma_ = false;
  return *this;
}
Writer& Writer::end_object() {
  out_ += '}';
  need_comma_ = true;
  return *this;
}
Writer& Writer::begin_array() {
  separate();
  out_ += '[';
  need_comma_ = false;
  return *this;
}
Writer& Writer::end_array() {
  out_ += ']';
  need_comma_ = true;
  return *this;
}
Writer& Writer::key(std::string_view name) {
  separate();
  append_quoted(out_, name);
  out_ += ':';
  need_comma_ = false;
  return *this;
}
Writer& Writer::null() {
  separate();
  out_ += "null";
  return *this;
}
Writer& Writer::boolean(bool b) {
  separate();
  out_ += b ? "true" : "false";
  return *this;
}
Writer& Writer::string(std::string_view s) {
  separate();
  append_quoted(out_, s);
  return *this;
}
Writer& Writer::integer(std::int64_t v) {
  separate();
  out_ += std::to_string(v);
  return *this;
}
Writer& Writer::unsigned_integer(std::uint64_t v) {
  separate();
  out_ += std::to_string(v);
  return *this;
}
Writer& Writer::f32(float v) {
  separate();
  append_real(out_, v);
  return *this;
}
Writer& Writer::f64(double v) {
  separate();
  append_real(out_, v);
  return *this;
}
Writer& Writer::raw(std::string_view json_text) {
  separate();
  out_ += json_text;
  return *this;
}

}  // namespace kavrel::contracts::json
