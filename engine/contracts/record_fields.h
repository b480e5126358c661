#pragma once

// Records described by their field lists, and internally tagged unions of such records, read from
// and written to the strict JSON documents.
//
//   struct SetTrim {
//     DeckId deck{};
//     float gain_linear = 0.0f;
//     KAVREL_RECORD(SetTrim, "set_trim", deck, gain_linear)
//   };
//
// declares the record's tag, its name for failure texts, its fields (the JSON keys are the member
// names, in declaration order) and equality. read_tagged / write_tagged then read and write a
// std::variant of such records as {"type":"set_trim","deck":"a","gain_linear":0.8} or, on the
// reading side only, ["set_trim","a",0.8].

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "contracts/enum_text.h"
#include "contracts/json/reader.h"
#include "contracts/json/writer.h"

namespace kavrel::contracts {

template <class S, class M>
struct FieldRef {
  std::string_view name;
  M S::*member;
};

template <class S, class M>
constexpr FieldRef<S, M> field(std::string_view name, M S::*member) {
  return {name, member};
}

#define KAVREL_FE_1(F, S, a) F(S, a)
#define KAVREL_FE_2(F, S, a, ...) F(S, a), KAVREL_FE_1(F, S, __VA_ARGS__)
#define KAVREL_FE_3(F, S, a, ...) F(S, a), KAVREL_FE_2(F, S, __VA_ARGS__)
#define KAVREL_FE_4(F, S, a, ...) F(S, a), KAVREL_FE_3(F, S, __VA_ARGS__)
#define KAVREL_FE_5(F, S, a, ...) F(S, a), KAVREL_FE_4(F, S, __VA_ARGS__)
#define KAVREL_FE_PICK(_1, _2, _3, _4, _5, N, ...) N
#define KAVREL_FOR_EACH(F, S, ...)                                                             \
  KAVREL_FE_PICK(__VA_ARGS__, KAVREL_FE_5, KAVREL_FE_4, KAVREL_FE_3, KAVREL_FE_2, KAVREL_FE_1) \
  (F, S, __VA_ARGS__)
#define KAVREL_RECORD_FIELD(S, m) ::kavrel::contracts::field(#m, &S::m)

// A record with fields (up to five); the JSON keys are the member names.
#define KAVREL_RECORD(S, tag_text, ...)                                      \
  static constexpr std::string_view tag = tag_text;                          \
  static constexpr std::string_view name = #S;                               \
  static constexpr auto fields() {                                           \
    return std::tuple{KAVREL_FOR_EACH(KAVREL_RECORD_FIELD, S, __VA_ARGS__)}; \
  }                                                                          \
  friend bool operator==(const S&, const S&) = default;

// A record without fields.
#define KAVREL_UNIT_RECORD(S, tag_text)                     \
  static constexpr std::string_view tag = tag_text;         \
  static constexpr std::string_view name = #S;              \
  static constexpr auto fields() { return std::tuple<>{}; } \
  friend bool operator==(const S&, const S&) = default;

namespace record {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// Types that read and write themselves as nested documents.
template <class T>
concept NestedDocument = requires(json::Value v, json::Writer& w, const T& t) {
  {T::from_json_value(v)};
  t.write_json(w);
};

// Reads a whole text as a nested document type.
template <NestedDocument T>
auto read_text(std::string_view text) {
  return json::read(text, [](json::Value v) { return T::from_json_value(v); });
}

// Writes a nested document type as a compact text.
template <NestedDocument T>
std::string write_text(const T& value) {
  json::Writer w;
  value.write_json(w);
  return w.take();
}

// ---- one field's value ----

inline std::optional<json::Error> read_field(json::Value v, float& out) {
  return json::assign(out, v.to_f32());
}
inline std::optional<json::Error> read_field(json::Value v, double& out) {
  return json::assign(out, v.to_f64());
}
inline std::optional<json::Error> read_field(json::Value v, bool& out) {
  return json::assign(out, v.to_bool());
}
inline std::optional<json::Error> read_field(json::Value v, std::uint8_t& out) {
  return json::assign(out, v.to_u8());
}
inline std::optional<json::Error> read_field(json::Value v, std::uint16_t& out) {
  return json::assign(out, v.to_u16());
}
inline std::optional<json::Error> read_field(json::Value v, std::string& out) {
  return json::assign(out, v.to_string());
}

// An enumeration value held in a document: "text", {"text":null} or {"text":{}}.
template <TextEnum E>
std::optional<json::Error> read_field(json::Value v, E& out) {
  auto index = json::read_unit_variant(v, EnumTexts<E>::texts);
  if (!index) return std::move(index.error());
  out = static_cast<E>(*index);
  return std::nullopt;
}

template <NestedDocument T>
std::optional<json::Error> read_field(json::Value v, T& out) {
  return json::assign(out, T::from_json_value(v));
}

template <class T>
std::optional<json::Error> read_field(json::Value v, std::optional<T>& out) {
  if (v.is_null()) {
    out.reset();
    return std::nullopt;
  }
  T inner{};
  if (auto failure = read_field(v, inner)) return failure;
  out = std::move(inner);
  return std::nullopt;
}

inline void write_field(json::Writer& w, float v) { w.f32(v); }
inline void write_field(json::Writer& w, double v) { w.f64(v); }
inline void write_field(json::Writer& w, bool v) { w.boolean(v); }
inline void write_field(json::Writer& w, std::uint8_t v) { w.unsigned_integer(v); }
inline void write_field(json::Writer& w, std::uint16_t v) { w.unsigned_integer(v); }
inline void write_field(json::Writer& w, const std::string& v) { w.string(v); }
template <TextEnum E>
void write_field(json::Writer& w, E v) {
  w.string(to_text(v));
}
template <NestedDocument T>
void write_field(json::Writer& w, const T& v) {
  v.write_json(w);
}
template <class T>
void write_field(json::Writer& w, const std::optional<T>& v) {
  if (v)
    write_field(w, *v);
  else
    w.null();
}

// ---- records ----

template <class S>
inline constexpr std::size_t field_count = std::tuple_size_v<decltype(S::fields())>;

template <class S>
inline constexpr auto field_names = std::apply(
    [](auto... f) { return std::array<std::string_view, sizeof...(f)>{f.name...}; }, S::fields());

template <class S>
inline constexpr std::uint64_t optional_fields = std::apply(
    [](auto... f) {
      std::uint64_t mask = 0;
      std::size_t i = 0;
      ((mask |=
        (IsOptional<std::remove_cvref_t<decltype(std::declval<S&>().*(f.member))>>::value ? 1ull
                                                                                          : 0ull)
        << i++),
       ...);
      return mask;
    },
    S::fields());

template <class S>
std::optional<json::Error> read_field_at(S& record, std::size_t index, json::Value v) {
  std::optional<json::Error> failure;
  std::apply(
      [&](auto... f) {
        std::size_t i = 0;
        ((i++ == index ? (void)(failure = read_field(v, record.*(f.member))) : (void)0), ...);
      },
      S::fields());
  return failure;
}

// Writes the record's members (keys and values) into an open object.
template <class S>
void write_members(json::Writer& w, const S& record) {
  std::apply([&](auto... f) { ((w.key(f.name), write_field(w, record.*(f.member))), ...); },
             S::fields());
}

// ---- internally tagged unions ----

// Failure texts of one union: "internally tagged enum X" and "struct variant X::Y" per variant.
struct UnionTexts {
  std::vector<std::string_view> tags;
  std::string description;
  std::vector<std::string> variant_descriptions;
};

template <class V>
const UnionTexts& union_texts(std::string_view union_name) {
  static const UnionTexts texts = [&] {
    UnionTexts t;
    t.description = "internally tagged enum " + std::string(union_name);
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (t.tags.push_back(std::variant_alternative_t<I, V>::tag), ...);
      (t.variant_descriptions.push_back("struct variant " + std::string(union_name) +
                                        "::" + std::string(std::variant_alternative_t<I, V>::name)),
       ...);
    }
    (std::make_index_sequence<std::variant_size_v<V>>{});
    return t;
  }();
  return texts;
}

template <class V, class S>
json::Result<V> read_alternative(json::Value v, const UnionTexts& texts, std::size_t index) {
  S record{};
  json::Shape shape;
  shape.fields = field_names<S>;
  shape.description = texts.variant_descriptions[index];
  shape.optional = optional_fields<S>;
  shape.skip_key = "type";
  shape.first_element = 1;
  auto failure = json::read_fields(
      v, shape, [&](std::size_t i, json::Value field) { return read_field_at(record, i, field); });
  if (failure) return unexpected(std::move(*failure));
  return V(std::in_place_type<S>, std::move(record));
}

// Reads a union whose tag is the member "type" (object form, anywhere, once) or the first element
// (array form). `accept_index` also takes the variant's index as a non-negative integer tag.
template <class V>
json::Result<V> read_tagged(json::Value v, std::string_view union_name, bool accept_index) {
  const UnionTexts& texts = union_texts<V>(union_name);
  auto index =
      json::read_tag(v, json::TagRules{"type", texts.tags, texts.description, accept_index});
  if (!index) return unexpected(std::move(index.error()));
  using Reader = json::Result<V> (*)(json::Value, const UnionTexts&, std::size_t);
  static constexpr auto readers = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<Reader, sizeof...(I)>{
        &read_alternative<V, std::variant_alternative_t<I, V>>...};
  }
  (std::make_index_sequence<std::variant_size_v<V>>{});
  return readers[*index](v, texts, *index);
}

// {"type":"<tag>", then every field in declaration order}, compact.
template <class V>
void write_tagged(json::Writer& w, const V& value) {
  std::visit(
      [&](const auto& record) {
        w.begin_object();
        w.key("type").string(std::remove_cvref_t<decltype(record)>::tag);
        write_members(w, record);
        w.end_object();
      },
      value);
}

}  // namespace record
}  // namespace kavrel::contracts
