/*
 * Turns the track records into ordered JSON text and back by walking one compile-time field list
 * per record. Reader and writer share the lists, so names and order cannot differ between the two
 * directions. Reading goes from read_text through read_record and read_value, which call each
 * other down the nesting and hand the first failure back up. Writing goes through write_lines for
 * the two outer records and write_value for what lies inside them. No state is kept between calls,
 * and a failed read yields its error without a partly filled record.
 */
#include "transition/track_json.h"

#include <array>
#include <cmath>
#include <limits>
#include <tuple>
#include <type_traits>

#include "contracts/json/writer.h"
#include "contracts/record_fields.h"

namespace kavrel::engine::transition {

namespace {

using contracts::field;
using json::Error;
using json::Value;

// Left undefined on purpose of the Record concept below: for a type without a specialisation
// list() is ill-formed, so the concept is false.
template <class T>
struct Fields;

#define KAVREL_TR_F(S, m) field(#m, &S::m)
// Specialises Fields for S with the description used in the reader's shape and a tuple of fields.
// The tuple order is both the order written and the order demanded on reading, so moving an entry
// changes the format.
#define KAVREL_TR_FIELDS(S, desc, ...)                         \
  template <>                                                  \
  struct Fields<S> {                                           \
    static constexpr std::string_view description = desc;      \
    static constexpr auto list() { return std::tuple{__VA_ARGS__}; } \
  };

// A member added to a record in track.h has to be added to its list here too. One left out still
// compiles, but it is not written and keeps its default after a read. BeatRange and Chroma have no
// list because they are stored as plain arrays, handled directly in read_value and write_value.
KAVREL_TR_FIELDS(IntelSection, "struct IntelSection", KAVREL_TR_F(IntelSection, label),
                 KAVREL_TR_F(IntelSection, start), KAVREL_TR_F(IntelSection, end),
                 KAVREL_TR_F(IntelSection, confidence), KAVREL_TR_F(IntelSection, section_kind),
                 KAVREL_TR_F(IntelSection, detail_kind))
KAVREL_TR_FIELDS(PhraseLine, "struct PhraseLine", KAVREL_TR_F(PhraseLine, beat),
                 KAVREL_TR_F(PhraseLine, confidence), KAVREL_TR_F(PhraseLine, level),
                 KAVREL_TR_F(PhraseLine, kind_bits), KAVREL_TR_F(PhraseLine, confirmed))
KAVREL_TR_FIELDS(HookSpan, "struct HookSpan", KAVREL_TR_F(HookSpan, start),
                 KAVREL_TR_F(HookSpan, bars))
KAVREL_TR_FIELDS(LoopRecord, "struct LoopRecord", KAVREL_TR_F(LoopRecord, start),
                 KAVREL_TR_F(LoopRecord, quality), KAVREL_TR_F(LoopRecord, bars),
                 KAVREL_TR_F(LoopRecord, valid))
KAVREL_TR_FIELDS(IntroOutro, "struct IntroOutro", KAVREL_TR_F(IntroOutro, intro_bars),
                 KAVREL_TR_F(IntroOutro, outro_bars))
KAVREL_TR_FIELDS(KeyFacts, "struct KeyFacts", KAVREL_TR_F(KeyFacts, key_present),
                 KAVREL_TR_F(KeyFacts, pitch_class), KAVREL_TR_F(KeyFacts, key_mode),
                 KAVREL_TR_F(KeyFacts, key_quality), KAVREL_TR_F(KeyFacts, key_confidence),
                 KAVREL_TR_F(KeyFacts, tonalness), KAVREL_TR_F(KeyFacts, tuning_cents),
                 KAVREL_TR_F(KeyFacts, key_origin))
KAVREL_TR_FIELDS(StyleTag, "struct StyleTag", KAVREL_TR_F(StyleTag, style_weight),
                 KAVREL_TR_F(StyleTag, style_code))
KAVREL_TR_FIELDS(VocalSpan, "struct VocalSpan", KAVREL_TR_F(VocalSpan, start),
                 KAVREL_TR_F(VocalSpan, end), KAVREL_TR_F(VocalSpan, probability),
                 KAVREL_TR_F(VocalSpan, excluded))
KAVREL_TR_FIELDS(VocalInfo, "struct VocalInfo", KAVREL_TR_F(VocalInfo, beat_prob),
                 KAVREL_TR_F(VocalInfo, bar_prob), KAVREL_TR_F(VocalInfo, spans),
                 KAVREL_TR_F(VocalInfo, vocal_confidence), KAVREL_TR_F(VocalInfo, vocal_presence))
KAVREL_TR_FIELDS(BarFeatures, "struct BarFeatures",
                 KAVREL_TR_F(BarFeatures, bar_fallback_level_db),
                 KAVREL_TR_F(BarFeatures, bar_level_db), KAVREL_TR_F(BarFeatures, bar_tonalness),
                 KAVREL_TR_F(BarFeatures, bar_onset_density),
                 KAVREL_TR_F(BarFeatures, bar_low_energy),
                 KAVREL_TR_F(BarFeatures, bar_mid_energy),
                 KAVREL_TR_F(BarFeatures, bar_high_energy),
                 KAVREL_TR_F(BarFeatures, bar_brightness), KAVREL_TR_F(BarFeatures, bar_flux),
                 KAVREL_TR_F(BarFeatures, bar_novelty),
                 KAVREL_TR_F(BarFeatures, bar_drum_presence),
                 KAVREL_TR_F(BarFeatures, bar_bass_presence),
                 KAVREL_TR_F(BarFeatures, bar_vocal_presence), KAVREL_TR_F(BarFeatures, bar_kind),
                 KAVREL_TR_F(BarFeatures, no_exit_bars),
                 KAVREL_TR_F(BarFeatures, bar_pitch_masks),
                 KAVREL_TR_F(BarFeatures, chroma_windows))
KAVREL_TR_FIELDS(BeatFeatures, "struct BeatFeatures", KAVREL_TR_F(BeatFeatures, beat_strength),
                 KAVREL_TR_F(BeatFeatures, beat_phase), KAVREL_TR_F(BeatFeatures, beat_level_db),
                 KAVREL_TR_F(BeatFeatures, onset_strength),
                 KAVREL_TR_F(BeatFeatures, beat_ranges), KAVREL_TR_F(BeatFeatures, beat_flags),
                 KAVREL_TR_F(BeatFeatures, low_reference),
                 KAVREL_TR_F(BeatFeatures, high_at_beat), KAVREL_TR_F(BeatFeatures, low_at_beat))
KAVREL_TR_FIELDS(IntelOrigin, "struct IntelOrigin", KAVREL_TR_F(IntelOrigin, code),
                 KAVREL_TR_F(IntelOrigin, text))
KAVREL_TR_FIELDS(
    TrackIntel, "struct TrackIntel", KAVREL_TR_F(TrackIntel, track_id),
    KAVREL_TR_F(TrackIntel, title), KAVREL_TR_F(TrackIntel, revision),
    KAVREL_TR_F(TrackIntel, excerpt), KAVREL_TR_F(TrackIntel, excerpt_seconds),
    KAVREL_TR_F(TrackIntel, duration_s), KAVREL_TR_F(TrackIntel, usable_start),
    KAVREL_TR_F(TrackIntel, usable_end), KAVREL_TR_F(TrackIntel, body_bars),
    KAVREL_TR_F(TrackIntel, notes), KAVREL_TR_F(TrackIntel, beat_times_s),
    KAVREL_TR_F(TrackIntel, bpm), KAVREL_TR_F(TrackIntel, grid_confidence),
    KAVREL_TR_F(TrackIntel, grid_origin), KAVREL_TR_F(TrackIntel, max_blend_bars),
    KAVREL_TR_F(TrackIntel, grid_state), KAVREL_TR_F(TrackIntel, phrase_confidence),
    KAVREL_TR_F(TrackIntel, phrase_lines), KAVREL_TR_F(TrackIntel, sections),
    KAVREL_TR_F(TrackIntel, hooks), KAVREL_TR_F(TrackIntel, loops),
    KAVREL_TR_F(TrackIntel, loops_available), KAVREL_TR_F(TrackIntel, intro_outro),
    KAVREL_TR_F(TrackIntel, key_facts), KAVREL_TR_F(TrackIntel, energy),
    KAVREL_TR_F(TrackIntel, energy_confidence), KAVREL_TR_F(TrackIntel, style_tag),
    KAVREL_TR_F(TrackIntel, vocal), KAVREL_TR_F(TrackIntel, bar_features),
    KAVREL_TR_F(TrackIntel, beat_features), KAVREL_TR_F(TrackIntel, body_db),
    KAVREL_TR_F(TrackIntel, trim_db), KAVREL_TR_F(TrackIntel, trim_unusable),
    KAVREL_TR_F(TrackIntel, level_source), KAVREL_TR_F(TrackIntel, level_offset_db),
    KAVREL_TR_F(TrackIntel, stem_flag), KAVREL_TR_F(TrackIntel, origin))
KAVREL_TR_FIELDS(CuePoint, "struct CuePoint", KAVREL_TR_F(CuePoint, label),
                 KAVREL_TR_F(CuePoint, beat), KAVREL_TR_F(CuePoint, flag),
                 KAVREL_TR_F(CuePoint, cue_kind))
KAVREL_TR_FIELDS(Anchor, "struct Anchor", KAVREL_TR_F(Anchor, label), KAVREL_TR_F(Anchor, beat),
                 KAVREL_TR_F(Anchor, strength), KAVREL_TR_F(Anchor, phrase_aligned),
                 KAVREL_TR_F(Anchor, kind))
KAVREL_TR_FIELDS(BarBands, "struct BarBands", KAVREL_TR_F(BarBands, low),
                 KAVREL_TR_F(BarBands, mid), KAVREL_TR_F(BarBands, high))
KAVREL_TR_FIELDS(ExitWindow, "struct ExitWindow", KAVREL_TR_F(ExitWindow, label),
                 KAVREL_TR_F(ExitWindow, beat), KAVREL_TR_F(ExitWindow, flag),
                 KAVREL_TR_F(ExitWindow, kind))
KAVREL_TR_FIELDS(EntryPoint, "struct EntryPoint", KAVREL_TR_F(EntryPoint, beat),
                 KAVREL_TR_F(EntryPoint, usable))
KAVREL_TR_FIELDS(BeatMarker, "struct BeatMarker", KAVREL_TR_F(BeatMarker, beat),
                 KAVREL_TR_F(BeatMarker, count), KAVREL_TR_F(BeatMarker, flags))
KAVREL_TR_FIELDS(LevelFacts, "struct LevelFacts", KAVREL_TR_F(LevelFacts, level_db),
                 KAVREL_TR_F(LevelFacts, level_missing), KAVREL_TR_F(LevelFacts, level_class),
                 KAVREL_TR_F(LevelFacts, gain_flag), KAVREL_TR_F(LevelFacts, gain))
KAVREL_TR_FIELDS(
    TrackStructure, "struct TrackStructure", KAVREL_TR_F(TrackStructure, intel),
    KAVREL_TR_F(TrackStructure, silence_floor_db), KAVREL_TR_F(TrackStructure, cue_points),
    KAVREL_TR_F(TrackStructure, anchors), KAVREL_TR_F(TrackStructure, structure_sections),
    KAVREL_TR_F(TrackStructure, protected_ranges), KAVREL_TR_F(TrackStructure, vocal_ranges),
    KAVREL_TR_F(TrackStructure, vocal_ranges_known), KAVREL_TR_F(TrackStructure, ranges_a),
    KAVREL_TR_F(TrackStructure, ranges_b), KAVREL_TR_F(TrackStructure, ranges_c),
    KAVREL_TR_F(TrackStructure, phrase_starts), KAVREL_TR_F(TrackStructure, loop_points),
    KAVREL_TR_F(TrackStructure, bar_levels), KAVREL_TR_F(TrackStructure, bar_bands),
    KAVREL_TR_F(TrackStructure, structure_bpm), KAVREL_TR_F(TrackStructure, first_beat),
    KAVREL_TR_F(TrackStructure, last_beat), KAVREL_TR_F(TrackStructure, earliest_exit),
    KAVREL_TR_F(TrackStructure, length_beats), KAVREL_TR_F(TrackStructure, rest_beat),
    KAVREL_TR_F(TrackStructure, current_beat), KAVREL_TR_F(TrackStructure, grid_confirmed),
    KAVREL_TR_F(TrackStructure, exit_windows), KAVREL_TR_F(TrackStructure, entry_points),
    KAVREL_TR_F(TrackStructure, arrival_class), KAVREL_TR_F(TrackStructure, beat_markers),
    KAVREL_TR_F(TrackStructure, marker_confidence),
    KAVREL_TR_F(TrackStructure, arrival_floor_beat),
    KAVREL_TR_F(TrackStructure, structure_confidence), KAVREL_TR_F(TrackStructure, level_facts),
    KAVREL_TR_F(TrackStructure, low_envelope))

#undef KAVREL_TR_FIELDS
#undef KAVREL_TR_F

template <class T>
concept Record = requires { Fields<T>::list(); };

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// The names come from the same tuple that gives access to the members, so position i here and
// element i of the tuple are the same field. read_record relies on that to get from an index to a
// member.
template <Record T>
inline constexpr auto kNames = std::apply(
    [](auto... f) { return std::array<std::string_view, sizeof...(f)>{f.name...}; },
    Fields<T>::list());

template <class T>
std::optional<Error> read_value(Value v, T& out);

// Reads an object into `out` in the order of the text. The exact shape covers which names may and
// must appear; their order is checked here. On failure `out` may already hold the members read so
// far.
template <Record T>
std::optional<Error> read_record(Value v, T& out) {
  const json::Shape shape = json::Shape::exact_object(kNames<T>, Fields<T>::description);
  // Lowest index still allowed. For HookSpan, with start at 0 and bars at 1, a text that begins
  // with bars sets this to 2, and the start that follows has index 0 and is refused. A repeated
  // name fails the same test.
  std::size_t next = 0;
  return json::read_fields(v, shape, [&](std::size_t index, Value member) {
    if (index < next)
      return std::optional<Error>(
          member.custom("field `" + std::string(kNames<T>[index]) + "` out of record order"));
    next = index + 1;
    std::optional<Error> failure;
    // The index is known only at run time, but each tuple element has its own type, so the fold
    // visits the whole list and reads into the one member whose position matches. The void casts
    // give both arms of the conditional one type.
    std::apply(
        [&](auto... f) {
          std::size_t i = 0;
          ((i++ == index ? (void)(failure = read_value(member, out.*(f.member))) : (void)0), ...);
        },
        Fields<T>::list());
    return failure;
  });
}

// Reads one value, with the branch chosen at compile time from the destination type. A type that
// fits no branch ends up in read_record, whose Record constraint then stops the build, so an
// unsupported field type cannot be skipped unnoticed.
template <class T>
std::optional<Error> read_value(Value v, T& out) {
  if constexpr (std::is_same_v<T, double> || std::is_same_v<T, float>) {
    // Null stands for a number that was not finite. Which one it was is lost: an infinity written
    // as null comes back as NaN.
    if (v.is_null()) {
      out = std::numeric_limits<T>::quiet_NaN();
      return std::nullopt;
    }
    if constexpr (std::is_same_v<T, double>)
      return json::assign(out, v.to_f64());
    else
      return json::assign(out, v.to_f32());
  } else if constexpr (std::is_same_v<T, bool>) {
    return json::assign(out, v.to_bool());
  } else if constexpr (std::is_same_v<T, std::uint8_t>) {
    return json::assign(out, v.to_u8());
  } else if constexpr (std::is_same_v<T, std::uint16_t>) {
    return json::assign(out, v.to_u16());
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    return json::assign(out, v.to_u32());
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    return json::assign(out, v.to_u64());
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    return json::assign(out, v.to_i32());
  } else if constexpr (std::is_same_v<T, std::string>) {
    return json::assign(out, v.to_string());
  } else if constexpr (std::is_same_v<T, BeatRange>) {
    // The kind is tested before the size, so a non-array is reported as a wrong type and a wrong
    // count as a wrong length. [4, 8] gives start 4 and end 8, [4] is refused, and [null, 8] gives
    // a NaN start.
    if (v.kind() != json::Kind::array) return v.invalid_type("a (start, end) pair");
    if (v.size() != 2) return v.invalid_length(v.size(), "a (start, end) pair");
    if (auto failure = read_value(v.element(0), out.start)) return failure;
    return read_value(v.element(1), out.end);
  } else if constexpr (std::is_same_v<T, Chroma>) {
    if (v.kind() != json::Kind::array) return v.invalid_type("12 chroma values");
    if (v.size() != 12) return v.invalid_length(v.size(), "12 chroma values");
    for (std::size_t i = 0; i < 12; ++i)
      if (auto failure = read_value(v.element(i), out[i])) return failure;
    return std::nullopt;
  } else if constexpr (IsOptional<T>::value) {
    // Null has to be caught before the inner type is read, or an absent optional<double> would
    // turn into a present NaN. An empty array is not null: chroma_windows read from [] is present
    // with no windows.
    if (v.is_null()) {
      out.reset();
      return std::nullopt;
    }
    // Read into a local first, so a failure leaves `out` as it was.
    typename T::value_type inner{};
    if (auto failure = read_value(v, inner)) return failure;
    out = std::move(inner);
    return std::nullopt;
  } else if constexpr (IsVector<T>::value) {
    out.clear();
    return json::read_elements(v, [&](std::size_t, Value element) -> std::optional<Error> {
      // A separate item instead of a reference into the vector, because vector<bool> stores bits
      // and has no bool to refer to.
      typename T::value_type item{};
      if (auto failure = read_value(element, item)) return failure;
      out.push_back(std::move(item));
      return std::nullopt;
    });
  } else {
    return read_record(v, out);
  }
}

// Writes one value in the form read_value accepts for the same type, so a change to a branch in
// one needs the matching change in the other.
template <class T>
void write_value(json::Writer& w, const T& v) {
  if constexpr (std::is_same_v<T, double>) {
    w.f64(v);
  } else if constexpr (std::is_same_v<T, float>) {
    w.f32(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    // This branch has to come before the is_unsigned_v one, because bool counts as unsigned and
    // would be written as a number there.
    w.boolean(v);
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    w.integer(v);
  } else if constexpr (std::is_unsigned_v<T>) {
    w.unsigned_integer(v);
  } else if constexpr (std::is_same_v<T, std::string>) {
    w.string(v);
  } else if constexpr (std::is_same_v<T, BeatRange>) {
    w.begin_array().f64(v.start).f64(v.end).end_array();
  } else if constexpr (std::is_same_v<T, Chroma>) {
    w.begin_array();
    for (float c : v) w.f32(c);
    w.end_array();
  } else if constexpr (IsOptional<T>::value) {
    // An absent optional and one that holds NaN both give null, so they cannot be told apart after
    // reading, though writing again gives the same text.
    if (v)
      write_value(w, *v);
    else
      w.null();
  } else if constexpr (IsVector<T>::value) {
    w.begin_array();
    // Iterating a vector<bool> may yield a proxy instead of a bool. The cast makes it a real bool,
    // so the call picks the bool branch; for other element types it changes nothing.
    for (const auto& item : v) write_value(w, static_cast<const typename T::value_type&>(item));
    w.end_array();
  } else {
    w.begin_object();
    std::apply([&](auto... f) { ((w.key(f.name), write_value(w, v.*(f.member))), ...); },
               Fields<T>::list());
    w.end_object();
  }
}

// One member per line at this level; TrackIntel inside a structure is laid out the same way.
template <Record T>
void write_lines(std::string& out, const T& record, int depth) {
  // Members sit one level deeper than the braces. At depth 0 they get 2 spaces and the closing
  // brace none; an intel inside a structure is at depth 1, so its members get 4 spaces and its
  // closing brace 2.
  const std::string indent(static_cast<std::size_t>(depth + 1) * 2, ' ');
  out += '{';
  bool first = true;
  std::apply(
      [&](auto... f) {
        auto one = [&](auto ref) {
          out += first ? "\n" : ",\n";
          first = false;
          out += indent;
          json::append_quoted(out, ref.name);
          out += ": ";
          const auto& value = record.*(ref.member);
          // Chosen by type, not by name: the intel of a structure is the one value laid out over
          // several lines, and everything else goes through write_value on a single line.
          if constexpr (std::is_same_v<std::remove_cvref_t<decltype(value)>, TrackIntel>) {
            write_lines(out, value, depth + 1);
          } else {
            // A fresh writer for each value, because the names and commas of this level are added
            // to `out` by hand and a shared writer would not know of them.
            json::Writer w;
            write_value(w, value);
            out += w.str();
          }
        };
        (one(f), ...);
      },
      Fields<T>::list());
  out += '\n';
  out += std::string(static_cast<std::size_t>(depth) * 2, ' ');
  out += '}';
}

// Shared body of the two readers: the record is returned only when read_record reports no failure,
// otherwise the error alone is passed on.
template <Record T>
json::Result<T> read_text(std::string_view text) {
  return json::read(text, [](Value v) -> json::Result<T> {
    T out{};
    if (auto failure = read_record(v, out)) return contracts::unexpected(std::move(*failure));
    return out;
  });
}

}  // namespace

json::Result<TrackIntel> read_intel(std::string_view text) { return read_text<TrackIntel>(text); }

json::Result<TrackStructure> read_structure(std::string_view text) {
  return read_text<TrackStructure>(text);
}

// Starts at depth 0 and ends with a line break after the closing brace, as write_structure does.
std::string write_intel(const TrackIntel& intel) {
  std::string out;
  write_lines(out, intel, 0);
  out += '\n';
  return out;
}

std::string write_structure(const TrackStructure& structure) {
  std::string out;
  write_lines(out, structure, 0);
  out += '\n';
  return out;
}

}  // namespace kavrel::engine::transition
