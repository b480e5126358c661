/*
 * Turns packed telemetry bytes into typed values and supplies the hashing and track-id repair
 * those values rely on. The sequence number comes first, then four deck blocks of 248 bytes from
 * byte 8, the master section from byte 1000 and the validity mask at byte 1072. The mask is read
 * before the rest, because it decides which optional fields may become present readings; this
 * decoder never produces Stale. Offsets are fixed and numbers are copied in the host's byte order,
 * so the caller must supply all 1080 bytes.
 */
#include "state/telemetry/telemetry_frame.h"

#include <cstring>
#include <limits>

namespace kavrel::app {

// The seed is mixed with shifted copies of itself, so order counts: combining a then b generally
// differs from b then a.
std::size_t hashCombine(std::size_t seed, std::size_t value) {
  return seed ^ (value + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2));
}

std::size_t hashValue(bool v) { return v ? 1231 : 1237; }
std::size_t hashValue(int v) { return std::hash<int>{}(v); }
std::size_t hashValue(std::uint64_t v) { return std::hash<std::uint64_t>{}(v); }
std::size_t hashValue(double v) { return std::hash<double>{}(v); }
std::size_t hashValue(const TrackIdText& v) { return std::hash<std::string_view>{}(v.view()); }

TrackIdText::TrackIdText(std::string_view utf8) {
  *this = repairTrackId(reinterpret_cast<const std::uint8_t*>(utf8.data()), utf8.size());
}

namespace {

// Length of the well-formed UTF-8 sequence at p (at most n bytes available), or 0 when the bytes
// there do not start one (overlong forms, surrogates and values above U+10FFFF are malformed).
std::size_t validSequence(const std::uint8_t* p, std::size_t n) {
  // Reads p[0] without checking n, so at least one byte must be left; the loop in repairTrackId
  // ensures that.
  const std::uint8_t b0 = p[0];
  if (b0 < 0x80) return 1;
  auto cont = [&](std::size_t i, std::uint8_t lo = 0x80, std::uint8_t hi = 0xBF) {
    return i < n && p[i] >= lo && p[i] <= hi;
  };
  if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    // The second byte has a narrowed range: after E0 a value below A0 would be overlong, and after
    // ED one above 9F would be a surrogate.
    const std::uint8_t lo = b0 == 0xE0 ? 0xA0 : 0x80;
    const std::uint8_t hi = b0 == 0xED ? 0x9F : 0xBF;
    return cont(1, lo, hi) && cont(2) ? 3 : 0;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    // After F0 a second byte below 90 would be overlong, and after F4 one above 8F would pass
    // U+10FFFF.
    const std::uint8_t lo = b0 == 0xF0 ? 0x90 : 0x80;
    const std::uint8_t hi = b0 == 0xF4 ? 0x8F : 0xBF;
    return cont(1, lo, hi) && cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

// How many bytes a malformed sequence at p covers: the lead byte plus the continuation bytes that
// could still belong to it (one replacement per maximal subpart).
std::size_t malformedSpan(const std::uint8_t* p, std::size_t n) {
  const std::uint8_t b0 = p[0];
  std::size_t i = 1;
  if (b0 >= 0xE0 && b0 <= 0xF4) {
    const std::uint8_t lo = b0 == 0xE0 ? 0xA0 : (b0 == 0xF0 ? 0x90 : 0x80);
    const std::uint8_t hi = b0 == 0xED ? 0x9F : (b0 == 0xF4 ? 0x8F : 0xBF);
    const std::size_t need = b0 >= 0xF0 ? 4 : 3;
    // For E2 82 41 the 82 still fits, so the span is 2 and the 41 is decoded afresh. For E0 80 the
    // 80 is out of range, so the span is 1 and the 80 gets a replacement of its own.
    if (i < n && p[i] >= lo && p[i] <= hi) {
      ++i;
      while (i < need && i < n && p[i] >= 0x80 && p[i] <= 0xBF) ++i;
    }
  } else if (b0 >= 0xC2 && b0 <= 0xDF) {
    // a lead byte without its continuation: the lead alone
  }
  return i;
}

}  // namespace

TrackIdText repairTrackId(const std::uint8_t* bytes, std::size_t length) {
  TrackIdText out;
  // A character cut by the 64-byte limit counts as malformed. At worst 64 bad bytes give 64 * 3 =
  // 192 bytes, which fills the buffer exactly and still fits the one-byte size.
  const std::size_t n = length > 64 ? 64 : length;
  std::size_t w = 0;
  for (std::size_t i = 0; i < n;) {
    const std::size_t ok = validSequence(bytes + i, n - i);
    if (ok > 0) {
      std::memcpy(out.bytes_.data() + w, bytes + i, ok);
      w += ok;
      i += ok;
    } else {
      static constexpr char kReplacement[3] = {'\xEF', '\xBF', '\xBD'};
      std::memcpy(out.bytes_.data() + w, kReplacement, 3);
      w += 3;
      i += malformedSpan(bytes + i, n - i);
    }
  }
  out.size_ = static_cast<std::uint8_t>(w);
  return out;
}

double dbFromLinear(double linear) {
  if (linear == 0.0) return -std::numeric_limits<double>::infinity();
  // A gain of 0.5 gives about -6.02 dB, and 1 gives 0 dB.
  return 20.0 * std::log(linear) / std::log(10.0);
}

namespace {

template <class T>
T load(const std::uint8_t* p) {
  T v;
  // Copying works at offsets that are not aligned for T, where reading through a cast pointer
  // would not be allowed.
  std::memcpy(&v, p, sizeof v);
  return v;
}

double f32(const std::uint8_t* p) { return static_cast<double>(load<float>(p)); }
double f64(const std::uint8_t* p) { return load<double>(p); }
bool u8flag(const std::uint8_t* p) { return *p != 0; }

struct Mask {
  std::uint64_t bits;
  // The shift is done on 64 bits because the master section's flags start at bit 32.
  bool has(int bit) const { return (bits >> bit) & 1u; }
};

template <class T>
Reading<T> masked(bool present, T value) {
  if (present) return ReadingValue<T>{std::move(value)};
  return Absent{};
}

// A stereo pair already in dB: each side finite or minus infinity.
Reading<StereoDb> dbPair(bool present, const std::uint8_t* p) {
  if (!present) return Absent{};
  const double l = f32(p), r = f32(p + 4);
  // Minus infinity is accepted as silence; one bad side discards the whole pair.
  auto ok = [](double v) { return !std::isnan(v) && v != std::numeric_limits<double>::infinity(); };
  if (!ok(l) || !ok(r)) return Absent{};
  return ReadingValue<StereoDb>{{l, r}};
}

// A linear stereo pair: each side finite and not negative, converted to dB.
Reading<StereoDb> linearPair(bool present, const std::uint8_t* p) {
  if (!present) return Absent{};
  const double l = f32(p), r = f32(p + 4);
  // Zero passes and becomes minus infinity; a negative side would turn into NaN in the conversion.
  auto ok = [](double v) { return std::isfinite(v) && v >= 0; };
  if (!ok(l) || !ok(r)) return Absent{};
  return ReadingValue<StereoDb>{{dbFromLinear(l), dbFromLinear(r)}};
}

constexpr double kQuantizeBeats[8] = {0, 0.0625, 0.125, 0.25, 0.5, 1, 2, 4};

void decodeDeck(const std::uint8_t* d, Mask mask, DeckTelemetry& deck, ChannelMeters& channel) {
  using namespace telemetry_mask;
  deck.loaded = u8flag(d + 1);
  deck.playing = u8flag(d + 2);
  deck.stemsReady = u8flag(d + 3);
  deck.pflEnabled = u8flag(d + 4);
  deck.pflReading = ReadingValue<bool>{deck.pflEnabled};
  deck.remainingWarning = u8flag(d + 5);
  deck.eqMode = d[6];
  deck.eqModeReading = ReadingValue<int>{deck.eqMode};
  deck.phraseBeat = d[7];
  deck.camelotNumber = d[8];
  deck.camelotMode = d[9];
  // The length byte can claim up to 255, but repairTrackId stops after 64, so it reads no further
  // than byte 74 of the block, short of the bar number at 76.
  deck.trackId = repairTrackId(d + 11, d[10]);
  deck.phraseBar = static_cast<int>(load<std::uint32_t>(d + 76));
  deck.playheadS = f64(d + 80);
  deck.durationS = f64(d + 88);
  deck.bpm = f64(d + 96);
  deck.tempoRatio = f64(d + 104);
  deck.phaseNorm = f32(d + 112);
  channel.vu = StereoDb{dbFromLinear(f32(d + 116)), dbFromLinear(f32(d + 120))};
  for (int s = 0; s < 6; ++s) deck.stemGains[static_cast<std::size_t>(s)] = f32(d + 124 + 4 * s);

  deck.loop = masked(mask.has(kLoop), LoopState{u8flag(d + 152), f64(d + 160), f64(d + 168), f32(d + 156)});
  const double heard = f64(d + 176);
  const double slip = f64(d + 184);
  deck.heardPlayheadS = masked(mask.has(kHeardPlayhead), heard);
  deck.slipPositionS = masked(mask.has(kSlipPosition), slip);
  channel.preFaderPeak = dbPair(mask.has(kPreFaderPeak), d + 192);
  channel.preFaderRms = dbPair(mask.has(kPreFaderRms), d + 200);
  channel.postFaderPeak = dbPair(mask.has(kPostFaderPeak), d + 208);
  channel.postFaderRms = dbPair(mask.has(kPostFaderRms), d + 216);
  deck.keyShiftSemitones = masked(mask.has(kKeyShift), f32(d + 224));
  const double trim = f32(d + 228);
  deck.trimGain = masked(mask.has(kTrimGain), trim);
  // Both trim readings hang on one bit; a gain of 0 still gives a present dB value, minus
  // infinity.
  deck.trimDb = masked(mask.has(kTrimGain), dbFromLinear(trim));
  deck.faderGain = masked(mask.has(kFaderGain), f32(d + 232));
  deck.autoGainDb = masked(mask.has(kAutoGain), f32(d + 236));
  deck.keyLock = masked(mask.has(kKeyLock), u8flag(d + 240));
  deck.syncMode = masked(mask.has(kSyncMode), static_cast<int>(d[241]));
  deck.isMaster = masked(mask.has(kIsMaster), u8flag(d + 242));
  channel.clip = masked(mask.has(kClip), u8flag(d + 243));
  // The transport state embeds both playheads, so it needs their bits as well as its own.
  const bool transport = mask.has(kHeardPlayhead) && mask.has(kSlipPosition) && mask.has(kTransportFlags);
  if (transport) {
    const std::uint8_t flags = d[244];
    // Indexes past the table's end are clamped: 3 gives 0.25 beats, while 200 gives 4, as 7 does.
    const std::uint8_t q = d[245] > 7 ? 7 : d[245];
    deck.transportState = ReadingValue<TransportState>{
        {(flags & 1u) != 0, kQuantizeBeats[q], u8flag(d + 246), (flags & 2u) != 0, static_cast<int>(d[247]), slip,
         heard}};
  } else {
    // Written explicitly, since a caller may reuse its frame, which would otherwise keep the
    // transport state of an earlier decode.
    deck.transportState = Absent{};
  }
}

}  // namespace

void decodeTelemetryFrameInto(const std::uint8_t* bytes, TelemetryFrame& out) {
  using namespace telemetry_mask;
  const Mask mask{load<std::uint64_t>(bytes + 1072)};
  for (std::size_t i = 0; i < 4; ++i) decodeDeck(bytes + 8 + 248 * i, mask, out.decks[i], out.channels[i]);

  const std::uint8_t* m = bytes + 1000;
  MasterTelemetry& master = out.master;
  master.masterLufs = f32(m);
  master.truePeakDb = f32(m + 4);
  master.masterVu = StereoDb{dbFromLinear(f32(m + 8)), dbFromLinear(f32(m + 12))};
  master.crossfader = f32(m + 16);
  // The crossfader has no mask bit, so its reading is always present.
  master.crossfaderReading = ReadingValue<double>{master.crossfader};
  master.crossfaderCurve = m[20];
  master.watchdogState = m[21];
  master.activeRouting = m[22];
  master.masterClip = masked(mask.has(kMasterClip), u8flag(m + 26));
  master.limiterGainReductionDb = masked(mask.has(kLimiterGainReduction), f32(m + 28));
  master.masterPeakHoldDb = masked(mask.has(kMasterPeakHold), f32(m + 32));
  master.cueLevel = linearPair(mask.has(kCueLevel), m + 36);
  master.boothLevel = linearPair(mask.has(kBoothLevel), m + 44);
  master.micLevel = linearPair(mask.has(kMicLevel), m + 52);
  master.masterBpm = masked(mask.has(kMasterBpm), f64(m + 64));
  out.sequence = load<std::uint64_t>(bytes);
}

std::shared_ptr<const TelemetryFrame> decodeTelemetryFrame(const std::uint8_t* bytes) {
  auto frame = std::make_shared<TelemetryFrame>();
  decodeTelemetryFrameInto(bytes, *frame);
  return frame;
}

}  // namespace kavrel::app
