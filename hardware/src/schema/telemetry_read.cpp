/*
 * Turns JSON text into telemetry and audio device structures, stopping at the first value that
 * does not fit. The small readers share one shape: they take an output reference and a JSON value
 * and return an empty optional on success or the error. That lets them be passed to one another,
 * so optional_of and read_fixed wrap a scalar reader and read_deck is itself the element reader of
 * the deck array. Object readers pair a list of key names with a choice by position in that list,
 * and the two must stay in step.
 */
#include "schema/telemetry_read.h"

#include <cmath>
#include <limits>

#include "contracts/camelot.h"
#include "contracts/dbfs.h"
#include "contracts/enum_text.h"

namespace kavrel::hw {
namespace {

namespace json = contracts::json;
using json::Error;
using json::Value;
using Failure = std::optional<Error>;

// Null and a value are told apart here: null empties `out`, anything else goes to `read`. The
// value is built in a local and moved over at the end, so a failing read leaves `out` as it was.
template <class T, class F>
Failure optional_of(std::optional<T>& out, Value v, F&& read) {
  if (v.is_null()) {
    out.reset();
    return std::nullopt;
  }
  T value{};
  if (auto failure = read(value, v)) return failure;
  out = std::move(value);
  return std::nullopt;
}

// The position of the matched text becomes the enumerator, which holds only while the texts are
// listed in the order of the enumerators and these count up from zero.
template <contracts::TextEnum E>
Failure read_enum(E& out, Value v) {
  static constexpr auto names = contracts::EnumTexts<E>::texts;
  auto index = json::read_unit_variant(v, std::span<const std::string_view>(names.data(), names.size()),
                                       json::UnitForms::direct);
  if (!index) return std::move(index.error());
  out = static_cast<E>(*index);
  return std::nullopt;
}

// An array of exactly N elements, each read by `element`.
template <std::size_t N, class T, class F>
Failure read_fixed(std::array<T, N>& out, Value v, F&& element) {
  // The kind is checked before the length, so an object in place of an array is reported as a
  // wrong type. On a failing element those before it have already been written to `out`.
  if (v.kind() != json::Kind::array) return v.invalid_type("an array of length " + std::to_string(N));
  if (v.size() != N) return v.invalid_length(v.size(), "an array of length " + std::to_string(N));
  for (std::size_t i = 0; i < N; ++i) {
    if (auto failure = element(out[i], v.element(i))) return failure;
  }
  return std::nullopt;
}

Failure read_f32(float& out, Value v) { return json::assign(out, v.to_f32()); }
Failure read_f64(double& out, Value v) { return json::assign(out, v.to_f64()); }
Failure read_bool(bool& out, Value v) { return json::assign(out, v.to_bool()); }
Failure read_string(std::string& out, Value v) { return json::assign(out, v.to_string()); }
Failure read_u8(std::uint8_t& out, Value v) { return json::assign(out, v.to_u8()); }

Failure read_pair(contracts::LevelPair& out, Value v) { return read_fixed(out, v, read_f32); }

// A level is written as a finite number or as the string "-inf". The number -3.5 is stored as a
// float and "-inf" becomes negative infinity; the strings "inf" and "-3.5" are refused, with the
// same message as a number that is not finite as a float.
Failure read_dbfs(float& out, Value v) {
  constexpr std::string_view kNotFinite = contracts::dbfs::kWriteError;
  switch (v.kind()) {
    case json::Kind::integer:
    case json::Kind::real: {
      auto value = v.to_f32();
      if (!value) return std::move(value.error());
      if (!std::isfinite(*value)) return v.custom(std::string(kNotFinite));
      out = *value;
      return std::nullopt;
    }
    case json::Kind::string:
      if (v.string() == "-inf") {
        out = -std::numeric_limits<float>::infinity();
        return std::nullopt;
      }
      return v.custom(std::string(kNotFinite));
    default:
      // Null, booleans, arrays and objects end here. The optional level fields accept null all the
      // same, because optional_of takes it before this reader runs.
      return v.custom("data did not match any variant of untagged enum Value");
  }
}

Failure read_dbfs_pair(contracts::dbfs::Pair& out, Value v) { return read_fixed(out, v, read_dbfs); }

Failure read_loop(contracts::ActiveLoopTelemetry& out, Value v) {
  static constexpr std::string_view kFields[] = {"startS", "endS", "beats"};
  // `field` is the index of the key in kFields. The zero after the struct name is the mask of
  // optional keys, so all three are required.
  return json::read_fields(v, {kFields, "struct ActiveLoopTelemetry", 0, false, false, {}, 0},
                           [&](std::size_t field, Value x) -> Failure {
                             if (field == 0) return read_f64(out.start_s, x);
                             if (field == 1) return read_f64(out.end_s, x);
                             return read_f32(out.beats, x);
                           });
}

Failure read_camelot(contracts::CamelotKey& out, Value v) {
  static constexpr std::string_view kFields[] = {"number", "mode"};
  return json::read_fields(v, {kFields, "struct CamelotKey", 0, false, false, {}, 0},
                           [&](std::size_t field, Value x) -> Failure {
                             if (field == 0) return read_u8(out.number, x);
                             return json::assign(out.mode, contracts::camelot_mode_from_json(x));
                           });
}

// A key's position here is its case number in read_deck and its bit in kDeckOptional, so inserting
// a name in the middle shifts all three. A name added at the end already has its optional bit, but
// lands in the default case of the switch until it gets its own.
constexpr std::string_view kDeckFields[] = {
    "deck",           "isLoaded",       "isPlaying",         "trackId",        "playheadS",
    "durationS",      "bpm",            "tempoRatio",        "phaseNorm",      "phraseBar",
    "phraseBeat",     "camelotKey",     "eqMode",            "stemGains",      "stemsReady",
    "vuLeft",         "vuRight",        "pflEnabled",        "activeLoop",     "remainingWarning",
    "preFaderPeak",   "preFaderRms",    "postFaderPeak",     "postFaderRms",   "heardPlayheadS",
    "keyLock",        "keyShiftSemitones", "syncMode",       "isMaster",       "slipPositionS",
    "trimGain",       "faderGain",      "autoGainDb",        "clip",           "slipEnabled",
    "quantizeBeats",  "emergencyLoop",  "transportPending"};
// Every field but the first twenty is optional, and so are trackId, camelotKey and activeLoop.
constexpr std::uint64_t kDeckOptional =
    (~std::uint64_t{0} << 20) | (std::uint64_t{1} << 3) | (std::uint64_t{1} << 11) | (std::uint64_t{1} << 18);

// Fields are stored straight into `d` as they come, so after a failure it may be partly filled.
// parse_engine_telemetry then discards the whole document.
Failure read_deck(contracts::DeckTelemetry& d, Value v) {
  return json::read_fields(v, {kDeckFields, "struct DeckTelemetry", kDeckOptional, false, false, {}, 0},
                           [&](std::size_t field, Value x) -> Failure {
    switch (field) {
      case 0: return read_enum(d.deck, x);
      case 1: return read_bool(d.is_loaded, x);
      case 2: return read_bool(d.is_playing, x);
      // This key may be missing or null: the mask allows the first and optional_of the second.
      // Required fields such as playheadS go to their reader directly.
      case 3: return optional_of(d.track_id, x, read_string);
      case 4: return read_f64(d.playhead_s, x);
      case 5: return read_f64(d.duration_s, x);
      case 6: return read_f64(d.bpm, x);
      case 7: return read_f64(d.tempo_ratio, x);
      case 8: return read_f32(d.phase_norm, x);
      case 9: return json::assign(d.phrase_bar, x.to_u32());
      case 10: return read_u8(d.phrase_beat, x);
      case 11: return optional_of(d.camelot_key, x, read_camelot);
      case 12: return read_enum(d.eq_mode, x);
      case 13: return read_fixed(d.stem_gains, x, read_f32);
      case 14: return read_bool(d.stems_ready, x);
      case 15: return read_f32(d.vu_left, x);
      case 16: return read_f32(d.vu_right, x);
      case 17: return read_bool(d.pfl_enabled, x);
      case 18: return optional_of(d.active_loop, x, read_loop);
      case 19: return read_bool(d.remaining_warning, x);
      case 20: return optional_of(d.pre_fader_peak, x, read_dbfs_pair);
      case 21: return optional_of(d.pre_fader_rms, x, read_dbfs_pair);
      case 22: return optional_of(d.post_fader_peak, x, read_dbfs_pair);
      case 23: return optional_of(d.post_fader_rms, x, read_dbfs_pair);
      case 24: return optional_of(d.heard_playhead_s, x, read_f64);
      case 25: return optional_of(d.key_lock, x, read_bool);
      case 26: return optional_of(d.key_shift_semitones, x, read_f32);
      case 27: return optional_of(d.sync_mode, x, read_u8);
      case 28: return optional_of(d.is_master, x, read_bool);
      case 29: return optional_of(d.slip_position_s, x, read_f64);
      case 30: return optional_of(d.trim_gain, x, read_f32);
      case 31: return optional_of(d.fader_gain, x, read_f32);
      case 32: return optional_of(d.auto_gain_db, x, read_f32);
      case 33: return optional_of(d.clip, x, read_bool);
      case 34: return optional_of(d.slip_enabled, x, read_bool);
      case 35: return optional_of(d.quantize_beats, x, read_f32);
      case 36: return optional_of(d.emergency_loop, x, read_bool);
      // The default stands for index 37, transportPending, the last of the 38 names.
      default: return optional_of(d.transport_pending, x, read_bool);
    }
  });
}

constexpr std::string_view kTelemetryFields[] = {
    "sequence",      "decks",          "masterLufs",    "truePeakDb",        "masterVuLeft",
    "masterVuRight", "crossfader",     "crossfaderCurve", "watchdogState",   "activeRouting",
    "activeAutoSet", "limiterGainReductionDb", "masterPeakHoldDb", "masterClip", "cueLevel",
    "boothLevel",    "micLevel",       "masterBpm",     "validMask"};
// Bits 11 to 63 are set: the keys from limiterGainReductionDb on may be absent, while the eleven
// before it, sequence to activeAutoSet, must be there.
constexpr std::uint64_t kTelemetryOptional = ~std::uint64_t{0} << 11;

}  // namespace

json::Result<contracts::EngineTelemetry> parse_engine_telemetry(std::string_view text) {
  return json::read(text, [](Value root) -> json::Result<contracts::EngineTelemetry> {
    contracts::EngineTelemetry t;
    auto failure = json::read_fields(
        root, {kTelemetryFields, "struct EngineTelemetry", kTelemetryOptional, false, false, {}, 0},
        [&](std::size_t field, Value x) -> Failure {
          switch (field) {
            case 0: return json::assign(t.sequence, x.to_u64());
            // The length comes from the type of `decks`, so a document with one deck too few or
            // too many fails as a whole.
            case 1: return read_fixed(t.decks, x, read_deck);
            case 2: return read_f32(t.master_lufs, x);
            case 3: return read_f32(t.true_peak_db, x);
            case 4: return read_f32(t.master_vu_left, x);
            case 5: return read_f32(t.master_vu_right, x);
            case 6: return read_f32(t.crossfader, x);
            case 7: return read_enum(t.crossfader_curve, x);
            case 8: return read_enum(t.watchdog_state, x);
            case 9: return read_enum(t.active_routing, x);
            case 10: return read_bool(t.active_auto_set, x);
            case 11: return optional_of(t.limiter_gain_reduction_db, x, read_f32);
            case 12: return optional_of(t.master_peak_hold_db, x, read_f32);
            case 13: return optional_of(t.master_clip, x, read_bool);
            case 14: return optional_of(t.cue_level, x, read_pair);
            case 15: return optional_of(t.booth_level, x, read_pair);
            case 16: return optional_of(t.mic_level, x, read_pair);
            case 17: return optional_of(t.master_bpm, x, read_f64);
            // validMask, index 18, may be absent and then keeps the default of the structure.
            // Unlike the other optional keys it does not pass through optional_of, so a null
            // reaches the integer conversion.
            default: return json::assign(t.valid_mask, x.to_u64());
          }
        });
    if (failure) return contracts::unexpected(std::move(*failure));
    return t;
  });
}

// One unreadable device fails the entire list; the devices read before it are dropped.
json::Result<std::vector<contracts::AudioDeviceDescriptor>> parse_audio_device_list(std::string_view text) {
  return json::read(text, [](Value root) -> json::Result<std::vector<contracts::AudioDeviceDescriptor>> {
    std::vector<contracts::AudioDeviceDescriptor> list;
    auto failure = json::read_elements(root, [&](std::size_t, Value element) -> Failure {
      auto device = contracts::AudioDeviceDescriptor::from_json_value(element);
      if (!device) return std::move(device.error());
      list.push_back(std::move(*device));
      return std::nullopt;
    });
    if (failure) return contracts::unexpected(std::move(*failure));
    return list;
  });
}

}  // namespace kavrel::hw
