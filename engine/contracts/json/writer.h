#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kavrel::contracts::json {

// Compact JSON written straight to text, keys in the order the caller gives them. Reals print in
// their shortest round-trip form with a decimal point ("1.0", "-3.5", "1e+20"); a number that is
// not finite prints as null.
class Writer {
 public:
  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  Writer& key(std::string_view name);
  Writer& null();
  Writer& boolean(bool b);
  Writer& string(std::string_view s);
  Writer& integer(std::int64_t v);
  Writer& unsigned_integer(std::uint64_t v);
  Writer& f32(float v);
  Writer& f64(double v);
  // A complete JSON text inserted as one value.
  Writer& raw(std::string_view json_text);

  const std::string& str() const noexcept { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void separate();
  std::string out_;
  bool need_comma_ = false;
};

}  // namespace kavrel::contracts::json
