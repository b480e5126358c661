// Values of a script run and their conversions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "script/ast.h"

namespace kavrel::hw::script {

struct Table;
struct Array;

// One of nil, boolean, number, text, table, array. Texts are immutable and shared, so copying a
// value never copies its bytes; tables and arrays are references into the run's arena.
class Val {
 public:
  enum class Kind : std::uint8_t { Nil, Bool, Num, Str, Table, Array };

  Val() = default;
  static Val boolean(bool b) { Val v; v.kind_ = Kind::Bool; v.u_.b = b; return v; }
  static Val number(double n) { Val v; v.kind_ = Kind::Num; v.u_.n = n; return v; }
  static Val text(Text s) { Val v; v.kind_ = Kind::Str; v.s_ = std::move(s); return v; }
  static Val table(Table* t) { Val v; v.kind_ = Kind::Table; v.u_.t = t; return v; }
  static Val array(Array* a) { Val v; v.kind_ = Kind::Array; v.u_.a = a; return v; }

  Kind kind() const { return kind_; }
  bool is(Kind k) const { return kind_ == k; }
  bool as_bool() const { return u_.b; }
  double num() const { return u_.n; }
  const std::string& str() const { return *s_; }
  const Text& text_ref() const { return s_; }
  Table* tab() const { return u_.t; }
  Array* arr() const { return u_.a; }

  bool truthy() const;
  double as_num() const;
  std::int64_t as_int() const;
  std::string as_str() const;

 private:
  Kind kind_ = Kind::Nil;
  union {
    bool b;
    double n;
    Table* t;
    Array* a;
  } u_{};
  Text s_;
};

struct TableSlot {
  Text key;  // owns the bytes the map key points at
  Val value;
};
struct Table {
  std::unordered_map<std::string_view, TableSlot> map;
  const Val* get(std::string_view key) const {
    auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second.value;
  }
  void set(Text key, Val value) {
    auto it = map.find(*key);
    if (it != map.end()) {
      it->second.value = std::move(value);
      return;
    }
    const std::string_view view = *key;
    map.emplace(view, TableSlot{std::move(key), std::move(value)});
  }
};
struct Array {
  std::vector<Val> items;
};

// Text read as a decimal float literal (sign, digits, point, exponent, inf, infinity, nan);
// anything else reads as 0.
double text_to_number(std::string_view text);
// Truncation toward zero, NaN as 0, saturated to the signed 64-bit range.
std::int64_t number_to_int(double v);
// Integral numbers as their integer, others as the shortest round-trip decimal without exponent.
std::string number_to_text(double v);

}  // namespace kavrel::hw::script
