/*
 * Turns request text into a SetPlanRequest, stopping at the first value that can't be read.
 * deserialize hands the root value to request; every record goes through record, which starts from
 * a default-built struct and lets read_record route values by key index to a lambda for that type.
 * Small readers such as text and f32 are passed as callables to optional_of and array_of. Errors
 * travel back as Result or Failure, and keyed adds a key name at each record level on the way out.
 * A key array, its bit mask and the index tests in its lambda must stay in step.
 */
#include <array>
#include <string>

#include "contracts/ai_plan.h"
#include "contracts/json/reader.h"

namespace kavrel::contracts {
namespace {

using json::Error;
using json::Kind;
using json::Value;
template <class T>
using Result = json::Result<T>;
using Failure = std::optional<Error>;

// A failure of the value under `key`: the key, ": " and the inner failure's message.
Error under_key(std::string_view key, Error inner) {
  // Prefixes build up from the inside out: a bad tempo gets "bpm: " in track and then "tracks: "
  // in request. Array indexes don't appear, because array_of passes an element's error on
  // unchanged. The rest of the inner error, such as its position, is kept.
  inner.message = std::string(key) + ": " + inner.message;
  inner.kind = json::ErrorKind::custom;
  return inner;
}

// On error, out keeps the value it had. The result is taken by value so that its value or its
// error can be moved out.
template <class T>
Failure keyed(std::string_view key, T& out, Result<T> result) {
  if (!result) return under_key(key, std::move(result.error()));
  out = std::move(*result);
  return std::nullopt;
}

// null gives none, anything else is read by `read`.
template <class T, class F>
Result<std::optional<T>> optional_of(Value v, F&& read) {
  // An explicit null ends here and isn't handed to read, so the inner readers needn't deal with
  // it.
  if (v.is_null()) return std::optional<T>();
  Result<T> inner = read(v);
  if (!inner) return unexpected(std::move(inner.error()));
  return std::optional<T>(std::move(*inner));
}

template <class T, class F>
Result<std::vector<T>> array_of(Value v, F&& read) {
  // null doesn't count as an empty list: exclude given as null is an error, while [] gives no
  // items.
  if (v.kind() != Kind::array) return unexpected(v.invalid_type("a sequence"));
  std::vector<T> items;
  items.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    Result<T> item = read(v.element(i));
    if (!item) return unexpected(std::move(item.error()));
    items.push_back(std::move(*item));
  }
  return items;
}

// An enumeration value: the bare string of one of its names.
template <TextEnum E>
Result<E> enum_value(Value v, std::string_view text) {
  // The text decides the match; v serves only to build the error for an unknown name.
  if (auto e = enum_from_text<E>(text)) return *e;
  return unexpected(v.unknown_variant(text, EnumTexts<E>::texts));
}

template <TextEnum E>
Result<E> string_enum(Value v) {
  auto text = v.to_string();
  if (!text) return unexpected(std::move(text.error()));
  return enum_value<E>(v, *text);
}

// These wrap member functions of Value as plain functions, so that they can be passed as the read
// argument of optional_of and array_of.
Result<std::string> text(Value v) { return v.to_string(); }
Result<float> f32(Value v) { return v.to_f32(); }
Result<double> f64(Value v) { return v.to_f64(); }
Result<std::uint8_t> u8(Value v) { return v.to_u8(); }

// A record read from an object (unknown keys refused) or from an array of its values in key
// order, which may stop once every required key is given.
struct RecordShape {
  // Index i in keys is both the number the field callback receives and the bit looked up in
  // required, whose 64 bits limit a record to 64 keys.
  std::span<const std::string_view> keys;
  std::string_view description;  // "struct SetPhase"
  std::uint64_t required;        // bit i: key i must be given
};

// Both forms feed the same callback with a key index and a value, so a record's lambda needn't
// know which form it is reading.
Failure read_record(Value v, const RecordShape& shape, json::FieldReader field) {
  const std::size_t nkeys = shape.keys.size();
  if (v.kind() == Kind::object) {
    json::Shape object_shape;
    object_shape.fields = shape.keys;
    object_shape.description = shape.description;
    // The two masks have opposite meanings, hence the inversion: for SetPhase, required is 0b1, so
    // of its four keys only kind has its optional bit clear.
    object_shape.optional = ~shape.required;
    object_shape.refuse_unknown = true;
    // The array form is handled below, where a short array can be accepted.
    object_shape.allow_array = false;
    return json::read_fields(v, object_shape, field);
  }
  if (v.kind() != Kind::array) return v.invalid_type(shape.description);
  const std::size_t count = v.size();
  for (std::size_t k = 0; k < nkeys; ++k) {
    if (k >= count) {
      // The shift drops the keys already read, so this asks whether any key from k on is required.
      // A SetPhase array of one element stops at k = 1, where 0b1 >> 1 is 0, and is accepted; an
      // empty one fails at k = 0. Testing only bit k would let an array end at an optional key
      // although a required one follows.
      if ((shape.required >> k) != 0) {
        return v.invalid_length(count, std::string(shape.description) + " with " +
                                           std::to_string(nkeys) + " elements");
      }
      return std::nullopt;
    }
    if (auto failure = field(k, v.element(k))) return failure;
  }
  // Extra elements are refused at the position of the first one: five values for SetPhase, which
  // has four keys, point at element 4.
  if (count > nkeys) {
    Error e;
    e.kind = json::ErrorKind::trailing_characters;
    e.message = "trailing characters";
    e.position = v.element(nkeys).position();
    return e;
  }
  return std::nullopt;
}

template <class T, class F>
Result<T> record(Value v, const RecordShape& shape, F&& fields) {
  // Value-initialising applies the member defaults, so what the document leaves out keeps them,
  // such as share 1.0 or surprise 0.25.
  T out{};
  if (auto failure = read_record(v, shape, [&](std::size_t k, Value value) { return fields(out, k, value); })) {
    return unexpected(std::move(*failure));
  }
  return out;
}

constexpr std::string_view kVocalKeys[] = {"class", "confidence"};
constexpr RecordShape kVocalShape{kVocalKeys, "struct VocalFact", 0b11};

Result<VocalFact> vocal_fact(Value v) {
  return record<VocalFact>(v, kVocalShape, [](VocalFact& o, std::size_t k, Value x) -> Failure {
    if (k == 0) return keyed("class", o.vocal_class, string_enum<VocalKind>(x));
    return keyed("confidence", o.confidence, f32(x));
  });
}

constexpr std::string_view kPhaseKeys[] = {"kind", "share", "targetEnergy", "bpmLift"};
// Bit 0 is kind, the one key a phase can't go without.
constexpr RecordShape kPhaseShape{kPhaseKeys, "struct SetPhase", 0b1};

Result<SetPhase> phase(Value v) {
  return record<SetPhase>(v, kPhaseShape, [](SetPhase& o, std::size_t k, Value x) -> Failure {
    if (k == 0) return keyed("kind", o.kind, string_enum<PhaseKind>(x));
    if (k == 1) return keyed("share", o.share, f32(x));
    if (k == 2) return keyed("targetEnergy", o.target_energy, optional_of<float>(x, f32));
    return keyed("bpmLift", o.bpm_lift, optional_of<float>(x, f32));
  });
}

constexpr std::string_view kHarmonyKeys[] = {"keyStyle", "keyPriority", "bpmTolerance"};
// No bit is set, so even an empty array is accepted and gives the default Harmony.
constexpr RecordShape kHarmonyShape{kHarmonyKeys, "struct Harmony", 0};

Result<Harmony> harmony(Value v) {
  return record<Harmony>(v, kHarmonyShape, [](Harmony& o, std::size_t k, Value x) -> Failure {
    if (k == 0) return keyed("keyStyle", o.key_style, string_enum<KeyStyle>(x));
    if (k == 1) return keyed("keyPriority", o.key_priority, f32(x));
    return keyed("bpmTolerance", o.bpm_tolerance, f32(x));
  });
}

// The order here is also the element order of the array form and the case numbering in track, so
// moving a key changes what array documents mean.
constexpr std::string_view kTrackKeys[] = {
    "id",     "uri",    "title",    "artist",        "genre",
    "durationS", "bpm", "camelot",  "energy",        "rating",
    "analysed", "keyConfidence", "energyConfidence", "vocal", "popularityTier"};
// id, uri, title, artist, durationS, rating, analysed
constexpr RecordShape kTrackShape{kTrackKeys, "struct SetPlanTrack", 0b000011000101111};

// The highest required bit is 10 (analysed), so the array form needs at least 11 elements. Among
// those, genre, bpm, camelot and energy may be null.
Result<SetPlanTrack> track(Value v) {
  return record<SetPlanTrack>(v, kTrackShape, [](SetPlanTrack& o, std::size_t k, Value x) -> Failure {
    const std::string_view key = kTrackKeys[k];
    switch (k) {
      case 0: return keyed(key, o.id, text(x));
      case 1: return keyed(key, o.uri, text(x));
      case 2: return keyed(key, o.title, text(x));
      case 3: return keyed(key, o.artist, text(x));
      case 4: return keyed(key, o.genre, optional_of<std::string>(x, text));
      case 5: return keyed(key, o.duration_s, f64(x));
      case 6: return keyed(key, o.bpm, optional_of<double>(x, f64));
      case 7: return keyed(key, o.camelot, optional_of<std::string>(x, text));
      case 8: return keyed(key, o.energy, optional_of<float>(x, f32));
      case 9: return keyed(key, o.rating, u8(x));
      case 10: return keyed(key, o.analysed, x.to_bool());
      case 11: return keyed(key, o.key_confidence, optional_of<float>(x, f32));
      case 12: return keyed(key, o.energy_confidence, optional_of<float>(x, f32));
      case 13: return keyed(key, o.vocal, optional_of<VocalFact>(x, vocal_fact));
      default: return keyed(key, o.popularity_tier, optional_of<std::uint8_t>(x, u8));
    }
  });
}

// Moods are read as texts first, then matched one by one.
Result<std::vector<Mood>> moods(Value v) {
  // A wrong type anywhere in the list is reported before any name is matched: ["bogus", 5] fails
  // on the 5, not on the unknown mood.
  auto texts = array_of<std::string>(v, text);
  if (!texts) return unexpected(std::move(texts.error()));
  std::vector<Mood> out;
  out.reserve(texts->size());
  for (std::size_t i = 0; i < texts->size(); ++i) {
    // The element is fetched again so that an unknown name is reported against its own value and
    // not against the whole list.
    auto mood = enum_value<Mood>(v.element(i), (*texts)[i]);
    if (!mood) return unexpected(std::move(mood.error()));
    out.push_back(*mood);
  }
  return out;
}

Result<std::optional<Occasion>> occasion(Value v) {
  auto name = optional_of<std::string>(v, text);
  if (!name) return unexpected(std::move(name.error()));
  if (!*name) return std::optional<Occasion>();
  // name is the result, *name the string that may be absent, and **name the text to match.
  auto value = enum_value<Occasion>(v, **name);
  if (!value) return unexpected(std::move(value.error()));
  return std::optional<Occasion>(*value);
}

constexpr std::string_view kRequestKeys[] = {
    "schemaVersion", "tracks", "startTrackId", "exclude", "prompt", "targetMinutes",
    "style", "pace", "seed", "arcStartSecond", "moods", "phases", "curation", "surprise",
    "harmony", "occasion", "clockStartHour"};
// schemaVersion, tracks, prompt, targetMinutes, style, pace, seed
constexpr RecordShape kRequestShape{kRequestKeys, "struct SetPlanRequest", 0b00000000111110011};

// The highest required bit is 8 (seed), so the array form can stop after nine elements. Within
// those, startTrackId may be null, but exclude has to be an array.
Result<SetPlanRequest> request(Value v) {
  return record<SetPlanRequest>(v, kRequestShape, [](SetPlanRequest& out, std::size_t k, Value x) -> Failure {
        const std::string_view key = kRequestKeys[k];
        switch (k) {
          case 0: return keyed(key, out.schema_version, x.to_u16());
          case 1: return keyed(key, out.tracks, array_of<SetPlanTrack>(x, track));
          case 2: return keyed(key, out.start_track_id, optional_of<std::string>(x, text));
          case 3: return keyed(key, out.exclude, array_of<std::string>(x, text));
          case 4: return keyed(key, out.prompt, text(x));
          case 5: return keyed(key, out.target_minutes, f32(x));
          case 6: return keyed(key, out.style, string_enum<PlanStyle>(x));
          case 7: return keyed(key, out.pace, string_enum<PlanPace>(x));
          case 8: return keyed(key, out.seed, x.to_u64());
          case 9: return keyed(key, out.arc_start_second, f64(x));
          case 10: return keyed(key, out.moods, moods(x));
          case 11: return keyed(key, out.phases, array_of<SetPhase>(x, phase));
          case 12: return keyed(key, out.curation, string_enum<Curation>(x));
          case 13: return keyed(key, out.surprise, f32(x));
          case 14: return keyed(key, out.harmony, harmony(x));
          case 15: return keyed(key, out.occasion, occasion(x));
          default: return keyed(key, out.clock_start_hour, optional_of<std::uint8_t>(x, u8));
        }
      });
}

}  // namespace

// Success means the types fit and no more: a targetMinutes of -3 reads without error here and is
// refused by validate.
Expected<SetPlanRequest, json::Error> SetPlanRequest::deserialize(std::string_view text) {
  return json::read(text, request);
}

}  // namespace kavrel::contracts
