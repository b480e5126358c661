/*
 * Decodes a fixed-size binary telemetry frame into typed records, checks such records and writes
 * them as JSON. try_from checks the length, reads the validity mask, has read_deck decode each
 * deck from its own slice, then reads the master fields; a clear mask bit leaves its optional
 * empty. Decoding repairs broken numbers, while validate is strict and returns the first error it
 * meets, so a decoded record can still fail it. The bit numbers used for decoding must agree with
 * those in presence_bits and validate.
 */
#include "contracts/telemetry.h"

#include <bit>
#include <initializer_list>
#include <cmath>
#include <limits>
#include <string_view>

#include "contracts/json/writer.h"
#include "contracts/text_util.h"

namespace kavrel::contracts {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();

// Little-endian reads from a frame whose size has been checked.
class FrameReader {
 public:
  // Keeps a bare pointer without a length, so the size check must come first and the bytes must
  // outlive the reader. Offsets count from this pointer: the frame's start in try_from, one deck's
  // record in read_deck.
  FrameReader(const std::uint8_t* base) : base_(base) {}
  std::uint8_t u8(std::size_t at) const { return base_[at]; }
  bool flag(std::size_t at) const { return base_[at] != 0; }
  std::uint32_t u32(std::size_t at) const { return static_cast<std::uint32_t>(uint(at, 4)); }
  std::uint64_t u64(std::size_t at) const { return uint(at, 8); }
  float f32(std::size_t at) const { return std::bit_cast<float>(u32(at)); }
  double f64(std::size_t at) const { return std::bit_cast<double>(u64(at)); }
  dbfs::Pair pair(std::size_t at) const { return {f32(at), f32(at + 4)}; }
  // A view into the frame, not a copy, so it must not outlive the frame's bytes.
  std::string_view bytes(std::size_t at, std::size_t n) const {
    return {reinterpret_cast<const char*>(base_ + at), n};
  }

 private:
  // Starts at the highest address and shifts each lower byte in below it, which gives the same
  // result on any host byte order. Bytes 00 00 80 3F build up as 3F, 3F80, 3F8000, 3F800000, which
  // f32 then reinterprets as 1.0.
  std::uint64_t uint(std::size_t at, int n) const {
    std::uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | base_[at + static_cast<std::size_t>(i)];
    return v;
  }
  const std::uint8_t* base_;
};

bool bit(std::uint64_t mask, int b) { return (mask >> b) & 1u; }

template <class T>
std::optional<T> when(bool present, T value) {
  // The caller has read the value before the bit is looked at, so a field's bytes must lie inside
  // the frame even when the field is absent.
  return present ? std::optional<T>(value) : std::nullopt;
}

bool in_unit_range(double v) { return std::isfinite(v) && v >= 0.0 && v <= 1.0; }

// Values that break the numeric contract are reported absent: optional values are dropped and
// plain numbers become NaN, which is written as null.
template <class T>
void drop_unless_finite(std::optional<T>& v) {
  // An empty optional stays empty.
  if (v && !std::isfinite(*v)) v.reset();
}
// Being no template, this overload wins over the one above for level pairs. One broken channel
// drops both, so a pair never comes out half valid.
void drop_unless_finite(std::optional<LevelPair>& v) {
  if (v && (!std::isfinite((*v)[0]) || !std::isfinite((*v)[1]))) v.reset();
}
// Deck levels use dbfs::is_valid in place of a finite test because silence is negative infinity, a
// legal level that must not be dropped.
void drop_unless_dbfs(std::optional<dbfs::Pair>& v) {
  if (v && (!dbfs::is_valid((*v)[0]) || !dbfs::is_valid((*v)[1]))) v.reset();
}

// Offsets here are relative to the deck's own record, but the mask belongs to the whole frame: a
// bit makes a field present or absent for all decks alike. k is the record's position in the
// frame.
DeckTelemetry read_deck(const FrameReader& r, std::size_t k, std::uint64_t mask) {
  DeckTelemetry d;
  const std::uint8_t deck = r.u8(0);
  // An id outside 0 to 3 has no DeckId to cast to, so the record's position stands in for it.
  d.deck = static_cast<DeckId>(deck < 4 ? deck : k);

  // A zero length leaves the track id absent. The text has 64 bytes, from 11 to 74; a larger
  // length, say 200, is cut to 64, since reading on would run into the phrase bar at 76.
  if (const std::uint8_t len = r.u8(10); len != 0) {
    d.track_id = utf8_lossy(r.bytes(11, len < 64 ? len : 64));
  }
  const std::uint8_t number = r.u8(8);
  const std::uint8_t letter = r.u8(9);
  // Number and letter must both be in range or the key stays absent: 8 with letter 1 gives 8A,
  // while 0 or 13 with either letter gives no key.
  if (number >= 1 && number <= 12 && (letter == 1 || letter == 2)) {
    d.camelot_key = CamelotKey{number, letter == 1 ? CamelotMode::A : CamelotMode::B};
  }
  // The loop needs two signs: mask bit 10 says the frame carries loop data, and the deck's own
  // flag says a loop is active. A deck without a loop therefore has none even when the bit is set,
  // which is why presence_bits leaves bit 10 out.
  if (bit(mask, 10) && r.flag(152)) {
    d.active_loop = ActiveLoopTelemetry{r.f64(160), r.f64(168), r.f32(156)};
  }
  d.is_loaded = r.flag(1);
  d.is_playing = r.flag(2);
  d.stems_ready = r.flag(3);
  d.pfl_enabled = r.flag(4);
  d.remaining_warning = r.flag(5);
  d.eq_mode = r.u8(6) == 1 ? EqMode::StemEq : EqMode::ClassicIsolator;
  d.phrase_beat = r.u8(7);
  d.phrase_bar = r.u32(76);
  d.playhead_s = r.f64(80);
  d.duration_s = r.f64(88);
  d.bpm = r.f64(96);
  d.tempo_ratio = r.f64(104);
  d.phase_norm = r.f32(112);
  d.vu_left = r.f32(116);
  d.vu_right = r.f32(120);
  // Gains are packed four bytes apart, so index 2 is read at 132.
  for (std::size_t i = 0; i < d.stem_gains.size(); ++i) d.stem_gains[i] = r.f32(124 + 4 * i);

  // The bit numbers from here down are the ones presence_bits sets for the same fields; change
  // them in both places or validate will report a mismatch.
  d.pre_fader_peak = when(bit(mask, 0), r.pair(192));
  d.pre_fader_rms = when(bit(mask, 1), r.pair(200));
  d.post_fader_peak = when(bit(mask, 2), r.pair(208));
  d.post_fader_rms = when(bit(mask, 3), r.pair(216));
  d.heard_playhead_s = when(bit(mask, 4), r.f64(176));
  d.key_lock = when(bit(mask, 5), r.flag(240));
  d.key_shift_semitones = when(bit(mask, 6), r.f32(224));
  d.sync_mode = when(bit(mask, 7), r.u8(241));
  d.is_master = when(bit(mask, 8), r.flag(242));
  d.slip_position_s = when(bit(mask, 9), r.f64(184));
  d.trim_gain = when(bit(mask, 11), r.f32(228));
  d.fader_gain = when(bit(mask, 12), r.f32(232));
  d.auto_gain_db = when(bit(mask, 13), r.f32(236));
  d.clip = when(bit(mask, 14), r.flag(243));
  // One bit covers four fields, so they appear together or not at all, as validate demands. In the
  // transport byte, bit 0 is slip and bit 1 is pending: a value of 2 means pending without slip.
  if (bit(mask, 15)) {
    const std::uint8_t transport = r.u8(244);
    const std::uint8_t quantize = r.u8(245);
    d.slip_enabled = (transport & 1u) != 0;
    d.transport_pending = (transport & 2u) != 0;
    d.emergency_loop = r.flag(246);
    // The byte is an index into kQuantizeDivisions, not a beat count. An index past the end gives
    // 0.0 and is never used for a lookup.
    d.quantize_beats = quantize < kQuantizeDivisions.size() ? kQuantizeDivisions[quantize] : 0.0f;
  }

  // Report broken values as absent and keep the rest of the record.
  for (double* v : {&d.playhead_s, &d.duration_s, &d.bpm, &d.tempo_ratio}) {
    // Infinities become NaN as well, so that one marker stands for every unusable plain number.
    if (!std::isfinite(*v)) *v = kNaN;
  }
  // A finite phase outside 0 to 1 is replaced too: 1.2 becomes NaN and is not clamped to 1.
  if (!in_unit_range(d.phase_norm)) d.phase_norm = kNaNf;
  drop_unless_dbfs(d.pre_fader_peak);
  drop_unless_dbfs(d.pre_fader_rms);
  drop_unless_dbfs(d.post_fader_peak);
  drop_unless_dbfs(d.post_fader_rms);
  drop_unless_finite(d.heard_playhead_s);
  drop_unless_finite(d.slip_position_s);
  drop_unless_finite(d.key_shift_semitones);
  drop_unless_finite(d.trim_gain);
  drop_unless_finite(d.fader_gain);
  drop_unless_finite(d.auto_gain_db);
  return d;
}

ContractError invalid(std::string_view field, const char* reason) {
  return ContractError(ContractError::InvalidNumber{field, reason});
}

constexpr const char* kMustBeFinite = "must be finite";

using NamedNumber = std::pair<std::string_view, std::optional<double>>;
using NamedPair = std::pair<std::string_view, const std::optional<std::array<float, 2>>*>;

// The first present value that is not finite.
std::optional<ContractError> first_not_finite(std::initializer_list<NamedNumber> values) {
  // Absent values are skipped, and the order of the list decides which field is named when several
  // are broken.
  for (const auto& [field, v] : values) {
    if (v && !std::isfinite(*v)) return invalid(field, kMustBeFinite);
  }
  return std::nullopt;
}

// The first present pair with a value that `ok` refuses.
template <class Ok>
std::optional<ContractError> first_bad_pair(std::initializer_list<NamedPair> pairs, Ok ok, const char* reason) {
  for (const auto& [field, pair] : pairs) {
    // The pair is a pointer to an optional: one dereference tests for presence, the second reaches
    // the two channels. Either channel failing refuses the pair.
    if (*pair && (!ok((**pair)[0]) || !ok((**pair)[1]))) return invalid(field, reason);
  }
  return std::nullopt;
}

bool finite(float v) { return std::isfinite(v); }

// ---- writing ----

template <class T, class Fn>
void write_optional(json::Writer& w, const std::optional<T>& v, Fn&& write) {
  // An absent value still gets a null, because the caller has already written the key while
  // evaluating the writer argument.
  if (v) {
    write(w, *v);
  } else {
    w.null();
  }
}

// Serves the cue, booth and mic levels, which validate requires to be finite. Deck levels may be
// negative infinity and go through dbfs::serialize instead.
void write_level(json::Writer& w, const std::optional<LevelPair>& v) {
  write_optional(w, v, [](json::Writer& jw, const LevelPair& p) {
    jw.begin_array().f32(p[0]).f32(p[1]).end_array();
  });
}

template <class T>
void write_opt_f(json::Writer& w, const std::optional<T>& v) {
  write_optional(w, v, [](json::Writer& jw, T x) {
    // Chosen at compile time from the optional's type, so a float is written as f32 and is not
    // first widened to double, where 0.1f would be 0.10000000149.
    if constexpr (sizeof(T) == 4) {
      jw.f32(x);
    } else {
      jw.f64(x);
    }
  });
}

void write_opt_bool(json::Writer& w, const std::optional<bool>& v) {
  write_optional(w, v, [](json::Writer& jw, bool b) { jw.boolean(b); });
}

// Returns false when dbfs::serialize refuses a level pair. The object is then left open in the
// writer, so the caller has to discard the writer's text.
bool write_deck(json::Writer& w, const DeckTelemetry& d) {
  w.begin_object();
  w.key("deck").string(to_text(d.deck));
  w.key("isLoaded").boolean(d.is_loaded);
  w.key("isPlaying").boolean(d.is_playing);
  write_optional(w.key("trackId"), d.track_id, [](json::Writer& jw, const std::string& s) { jw.string(s); });
  w.key("playheadS").f64(d.playhead_s);
  w.key("durationS").f64(d.duration_s);
  w.key("bpm").f64(d.bpm);
  w.key("tempoRatio").f64(d.tempo_ratio);
  w.key("phaseNorm").f32(d.phase_norm);
  w.key("phraseBar").unsigned_integer(d.phrase_bar);
  w.key("phraseBeat").unsigned_integer(d.phrase_beat);
  write_optional(w.key("camelotKey"), d.camelot_key, [](json::Writer& jw, const CamelotKey& k) { write_json(jw, k); });
  w.key("eqMode").string(to_text(d.eq_mode));
  w.key("stemGains").begin_array();
  for (const float g : d.stem_gains) w.f32(g);
  w.end_array();
  w.key("stemsReady").boolean(d.stems_ready);
  w.key("vuLeft").f32(d.vu_left);
  w.key("vuRight").f32(d.vu_right);
  w.key("pflEnabled").boolean(d.pfl_enabled);
  write_optional(w.key("activeLoop"), d.active_loop, [](json::Writer& jw, const ActiveLoopTelemetry& l) {
    jw.begin_object();
    jw.key("startS").f64(l.start_s);
    jw.key("endS").f64(l.end_s);
    jw.key("beats").f32(l.beats);
    jw.end_object();
  });
  w.key("remainingWarning").boolean(d.remaining_warning);
  if (!dbfs::serialize(w.key("preFaderPeak"), d.pre_fader_peak)) return false;
  if (!dbfs::serialize(w.key("preFaderRms"), d.pre_fader_rms)) return false;
  if (!dbfs::serialize(w.key("postFaderPeak"), d.post_fader_peak)) return false;
  if (!dbfs::serialize(w.key("postFaderRms"), d.post_fader_rms)) return false;
  write_opt_f(w.key("heardPlayheadS"), d.heard_playhead_s);
  write_opt_bool(w.key("keyLock"), d.key_lock);
  write_opt_f(w.key("keyShiftSemitones"), d.key_shift_semitones);
  write_optional(w.key("syncMode"), d.sync_mode, [](json::Writer& jw, std::uint8_t m) { jw.unsigned_integer(m); });
  write_opt_bool(w.key("isMaster"), d.is_master);
  write_opt_f(w.key("slipPositionS"), d.slip_position_s);
  write_opt_f(w.key("trimGain"), d.trim_gain);
  write_opt_f(w.key("faderGain"), d.fader_gain);
  write_opt_f(w.key("autoGainDb"), d.auto_gain_db);
  write_opt_bool(w.key("clip"), d.clip);
  write_opt_bool(w.key("slipEnabled"), d.slip_enabled);
  write_opt_f(w.key("quantizeBeats"), d.quantize_beats);
  write_opt_bool(w.key("emergencyLoop"), d.emergency_loop);
  write_opt_bool(w.key("transportPending"), d.transport_pending);
  w.end_object();
  return true;
}

}  // namespace

DeckTelemetry DeckTelemetry::empty(DeckId deck) {
  DeckTelemetry d;
  d.deck = deck;
  return d;
}

// Rebuilds the deck part of the mask from the optionals that hold a value. Bit 10 is left out
// because a missing loop is normal, and bit 15 is set only if all four transport fields are
// present. With just key_lock and clip present the result is 0x4020, bits 5 and 14.
std::uint64_t DeckTelemetry::presence_bits() const noexcept {
  std::uint64_t bits = 0;
  const auto set = [&](bool present, int b) {
    if (present) bits |= std::uint64_t{1} << b;
  };
  set(pre_fader_peak.has_value(), 0);
  set(pre_fader_rms.has_value(), 1);
  set(post_fader_peak.has_value(), 2);
  set(post_fader_rms.has_value(), 3);
  set(heard_playhead_s.has_value(), 4);
  set(key_lock.has_value(), 5);
  set(key_shift_semitones.has_value(), 6);
  set(sync_mode.has_value(), 7);
  set(is_master.has_value(), 8);
  set(slip_position_s.has_value(), 9);
  set(trim_gain.has_value(), 11);
  set(fader_gain.has_value(), 12);
  set(auto_gain_db.has_value(), 13);
  set(clip.has_value(), 14);
  set(slip_enabled && quantize_beats && emergency_loop && transport_pending, 15);
  return bits;
}

std::optional<ContractError> DeckTelemetry::validate() const {
  // Each has_value counts as 0 or 1, so any sum from 1 to 3 means an incomplete group. Without
  // this check, presence_bits would treat such a group as absent.
  const int transport_count = slip_enabled.has_value() + emergency_loop.has_value() +
                              transport_pending.has_value() + quantize_beats.has_value();
  if (transport_count != 0 && transport_count != 4) {
    return invalid("transport", "transport fields must all be present or all absent");
  }
  if (quantize_beats) {
    bool supported = false;
    // Exact float comparison is intended: the value must be one of the table's own entries, and a
    // nearby number is refused.
    for (const float q : kQuantizeDivisions) supported |= (*quantize_beats == q);
    if (!supported) return invalid("quantizeBeats", "must be off or a supported beat subdivision");
  }
  // These four are plain numbers and so count as present. The NaN that read_deck stores for a
  // broken one is reported here.
  if (auto err = first_not_finite({{"playheadS", playhead_s},
                                   {"durationS", duration_s},
                                   {"bpm", bpm},
                                   {"tempoRatio", tempo_ratio}})) {
    return err;
  }
  if (!in_unit_range(phase_norm)) return invalid("phaseNorm", "must be finite in [0.0, 1.0]");
  if (auto err = first_bad_pair({{"preFaderPeak", &pre_fader_peak},
                                  {"preFaderRms", &pre_fader_rms},
                                  {"postFaderPeak", &post_fader_peak},
                                  {"postFaderRms", &post_fader_rms}},
                                 dbfs::is_valid, "must be finite or negative infinity (silence)")) {
    return err;
  }
  return first_not_finite({{"heardPlayheadS", heard_playhead_s},
                           {"slipPositionS", slip_position_s},
                           {"keyShiftSemitones", key_shift_semitones},
                           {"trimGain", trim_gain},
                           {"faderGain", fader_gain},
                           {"autoGainDb", auto_gain_db}});
}

// The decks come first, then the plain master values, the mask, and last the optional master
// numbers. Comparing the mask before those numbers means a missing field is reported as a mask
// mismatch.
std::optional<ContractError> EngineTelemetry::validate() const {
  for (const auto& deck : decks) {
    if (auto err = deck.validate()) return err;
  }
  if (!std::isfinite(master_lufs) || !std::isfinite(true_peak_db)) {
    return invalid("masterMeter", "LUFS and truePeakDb must be finite");
  }
  if (!in_unit_range(crossfader)) return invalid("crossfader", "must be finite in [0.0, 1.0]");
  if ((valid_mask & ~kTelemetryDefinedBits) != 0) {
    return invalid("validMask", "contains bits this schema version does not define");
  }
  // The array order is the bit order: entry 0 is bit 32 and entry 6 is bit 38, matching the bits
  // try_from reads. Reordering the entries or adding one means changing the loop bound and those
  // bits too.
  std::uint64_t master_present = 0;
  const bool master_values[] = {limiter_gain_reduction_db.has_value(),
                                master_peak_hold_db.has_value(), master_clip.has_value(),
                                cue_level.has_value(),           booth_level.has_value(),
                                mic_level.has_value(),           master_bpm.has_value()};
  for (int i = 0; i < 7; ++i) {
    if (master_values[i]) master_present |= std::uint64_t{1} << (32 + i);
  }
  // Equality works both ways: a value without its bit fails just as a bit without its value does.
  if ((valid_mask & kTelemetryMasterBits) != master_present) {
    return invalid("validMask", "master fields present do not match the validity mask");
  }
  // Bit 10 is removed because presence_bits never sets it. With deck bits 4 and 10 set, 0x410, the
  // pattern is 0x10, and every deck must report exactly that, loop or no loop.
  const std::uint64_t deck_pattern = valid_mask & kTelemetryDeckBits & ~(std::uint64_t{1} << 10);
  for (const auto& deck : decks) {
    if (deck.presence_bits() != deck_pattern) {
      return invalid("validMask", "deck fields present do not match the validity mask");
    }
  }
  if (auto err = first_bad_pair({{"cueLevel", &cue_level}, {"boothLevel", &booth_level}, {"micLevel", &mic_level}},
                                 finite, kMustBeFinite)) {
    return err;
  }
  return first_not_finite({{"limiterGainReductionDb", limiter_gain_reduction_db},
                           {"masterPeakHoldDb", master_peak_hold_db},
                           {"masterBpm", master_bpm}});
}

Expected<EngineTelemetry, ContractError> EngineTelemetry::try_from(std::span<const std::uint8_t> frame) {
  // The only failure of decoding. All later reads use fixed offsets without a bounds check, so the
  // length must match exactly before the first one.
  if (frame.size() != kTelemetryFrameSize) {
    return unexpected(ContractError(ContractError::InvalidNumber{
        "frame", "expected " + std::to_string(kTelemetryFrameSize) + " bytes, got " +
                     std::to_string(frame.size())}));
  }
  const FrameReader r(frame.data());
  // Read before the decks, since each of them needs it to tell which optional fields are present.
  const std::uint64_t mask = r.u64(kTelemetryMaskOffset);

  EngineTelemetry t;
  for (std::size_t k = 0; k < t.decks.size(); ++k) {
    // Each deck gets a reader based at its own record, so read_deck can use the same offsets for
    // all of them.
    t.decks[k] = read_deck(FrameReader(frame.data() + kTelemetryDeckOffset + kTelemetryDeckSize * k),
                           k, mask);
  }
  t.sequence = r.u64(0);
  t.master_lufs = r.f32(1000);
  t.true_peak_db = r.f32(1004);
  t.master_vu_left = r.f32(1008);
  t.master_vu_right = r.f32(1012);
  t.crossfader = r.f32(1016);
  // Unknown codes fall back to Smooth, so an unexpected byte does not reject the frame.
  switch (r.u8(1020)) {
    case 1: t.crossfader_curve = CrossfaderCurve::Club; break;
    case 2: t.crossfader_curve = CrossfaderCurve::Cut; break;
    default: t.crossfader_curve = CrossfaderCurve::Smooth;
  }
  const std::uint8_t watchdog = r.u8(1021);
  // The cast relies on the enum values running from 0 to 3 in the frame's order. Any higher byte
  // is reported as Stopped.
  t.watchdog_state = watchdog <= 3 ? static_cast<WatchdogState>(watchdog) : WatchdogState::Stopped;
  // Unlike the curve, code 0 has its own case here, and unknown codes become SystemStereo.
  switch (r.u8(1022)) {
    case 0: t.active_routing = AudioRoutingMode::QuadMasterPfl; break;
    case 1: t.active_routing = AudioRoutingMode::SplitMono; break;
    default: t.active_routing = AudioRoutingMode::SystemStereo;
  }
  t.active_auto_set = r.flag(1023);
  t.master_clip = when(bit(mask, 34), r.flag(1026));
  t.limiter_gain_reduction_db = when(bit(mask, 32), r.f32(1028));
  t.master_peak_hold_db = when(bit(mask, 33), r.f32(1032));
  t.cue_level = when(bit(mask, 35), r.pair(1036));
  t.booth_level = when(bit(mask, 36), r.pair(1044));
  t.mic_level = when(bit(mask, 37), r.pair(1052));
  t.master_bpm = when(bit(mask, 38), r.f64(1064));
  // Undefined bits are cleared, so validate does not refuse a decoded frame for them. The bits of
  // values dropped below stay set, and validate then reports a mismatch with the mask.
  t.valid_mask = mask & kTelemetryDefinedBits;

  // Report broken values as absent and keep the rest of the document.
  if (!std::isfinite(t.master_lufs)) t.master_lufs = kNaNf;
  if (!std::isfinite(t.true_peak_db)) t.true_peak_db = kNaNf;
  // The crossfader must also lie in 0 to 1, so a finite 1.5 becomes NaN as well.
  if (!in_unit_range(t.crossfader)) t.crossfader = kNaNf;
  drop_unless_finite(t.cue_level);
  drop_unless_finite(t.booth_level);
  drop_unless_finite(t.mic_level);
  drop_unless_finite(t.limiter_gain_reduction_db);
  drop_unless_finite(t.master_peak_hold_db);
  drop_unless_finite(t.master_bpm);
  return t;
}

// Does not call validate. Keys come out in a fixed order, and absent optionals are written as
// null, so the set of keys stays the same from one document to the next.
Expected<std::string, JsonWriteError> EngineTelemetry::to_json() const {
  json::Writer w;
  w.begin_object();
  w.key("sequence").unsigned_integer(sequence);
  w.key("decks").begin_array();
  for (const auto& deck : decks) {
    // One refused deck level fails the whole document; the partial text goes away with the local
    // writer.
    if (!write_deck(w, deck)) return unexpected(JsonWriteError{std::string(dbfs::kWriteError)});
  }
  w.end_array();
  w.key("masterLufs").f32(master_lufs);
  w.key("truePeakDb").f32(true_peak_db);
  w.key("masterVuLeft").f32(master_vu_left);
  w.key("masterVuRight").f32(master_vu_right);
  w.key("crossfader").f32(crossfader);
  w.key("crossfaderCurve").string(to_text(crossfader_curve));
  w.key("watchdogState").string(to_text(watchdog_state));
  w.key("activeRouting").string(to_text(active_routing));
  w.key("activeAutoSet").boolean(active_auto_set);
  write_opt_f(w.key("limiterGainReductionDb"), limiter_gain_reduction_db);
  write_opt_f(w.key("masterPeakHoldDb"), master_peak_hold_db);
  write_opt_bool(w.key("masterClip"), master_clip);
  write_level(w.key("cueLevel"), cue_level);
  write_level(w.key("boothLevel"), booth_level);
  write_level(w.key("micLevel"), mic_level);
  write_opt_f(w.key("masterBpm"), master_bpm);
  w.key("validMask").unsigned_integer(valid_mask);
  w.end_object();
  return w.take();
}

}  // namespace kavrel::contracts
