#pragma once
// Typed, immutable values decoded from one packed 1080-byte telemetry frame. A value the engine
// may not report carries its validity as a Reading: present, absent in this frame, or stale.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace kavrel::app {

inline constexpr std::size_t kTelemetryFrameBytes = 1080;

// ---- Readings ------------------------------------------------------------------------------

struct Absent {};
struct Stale {};
template <class T>
struct ReadingValue {
  T value;
};

inline constexpr std::size_t kAbsentHash = 6382195;  // "abs"
inline constexpr std::size_t kStaleHash = 7566433;   // "sta"

std::size_t hashCombine(std::size_t seed, std::size_t value);

template <class T>
class Reading {
 public:
  enum class Kind : std::uint8_t { Value, Absent, Stale };

  Reading() : kind_(Kind::Absent), value_{} {}
  Reading(Absent) : kind_(Kind::Absent), value_{} {}          // NOLINT(google-explicit-constructor)
  Reading(Stale) : kind_(Kind::Stale), value_{} {}            // NOLINT(google-explicit-constructor)
  Reading(ReadingValue<T> v) : kind_(Kind::Value), value_(std::move(v.value)) {}  // NOLINT

  Kind kind() const { return kind_; }
  bool hasValue() const { return kind_ == Kind::Value; }
  bool isAbsent() const { return kind_ == Kind::Absent; }
  bool isStale() const { return kind_ == Kind::Stale; }
  // The present value; only meaningful when hasValue().
  const T& value() const { return value_; }

  // A present value of f(value), else a new Absent or Stale of the result type.
  template <class F>
  auto map(F&& f) const -> Reading<std::decay_t<std::invoke_result_t<F, const T&>>> {
    using U = std::decay_t<std::invoke_result_t<F, const T&>>;
    if (kind_ == Kind::Value) return ReadingValue<U>{f(value_)};
    if (kind_ == Kind::Stale) return Stale{};
    return Absent{};
  }

  // Absent equals every Absent and Stale every Stale, whatever their value types; a present value
  // equals only a present value of the same type holding an equal value.
  template <class U>
  bool operator==(const Reading<U>& other) const {
    if constexpr (std::is_same_v<T, U>) {
      if (kind_ != other.kind()) return false;
      return kind_ != Kind::Value || value_ == other.value();
    } else {
      return kind_ != Kind::Value && static_cast<int>(kind_) == static_cast<int>(other.kind());
    }
  }

  std::size_t hash() const;

 private:
  Kind kind_;
  T value_;
};

// ---- Value classes ---------------------------------------------------------------------------

// A track id as the frame carries it: at most 64 bytes, malformed UTF-8 replaced by U+FFFD,
// kept inline (every byte may grow to a three-byte replacement).
class TrackIdText {
 public:
  static constexpr std::size_t kCapacity = 64 * 3;
  TrackIdText() = default;
  explicit TrackIdText(std::string_view utf8);
  std::string_view view() const { return {bytes_.data(), size_}; }
  bool operator==(const TrackIdText& o) const { return view() == o.view(); }
  bool operator==(std::string_view o) const { return view() == o; }

 private:
  friend TrackIdText repairTrackId(const std::uint8_t* bytes, std::size_t length);
  std::array<char, kCapacity> bytes_{};
  std::uint8_t size_ = 0;
};

// The first `length` bytes (at most 64) decoded as UTF-8, each malformed sequence replaced by
// U+FFFD.
TrackIdText repairTrackId(const std::uint8_t* bytes, std::size_t length);

struct StereoDb {
  double left = 0;
  double right = 0;
  auto fields() const { return std::tie(left, right); }
};

struct LoopState {
  bool active = false;
  double startS = 0;
  double endS = 0;
  double beats = 0;
  auto fields() const { return std::tie(active, startS, endS, beats); }
};

struct TransportState {
  bool slipEnabled = false;
  double quantizeBeats = 0;
  bool emergencyLoop = false;
  bool transportPending = false;
  int commandError = 0;
  double slipPositionS = 0;
  double heardPlayheadS = 0;
  auto fields() const {
    return std::tie(slipEnabled, quantizeBeats, emergencyLoop, transportPending, commandError, slipPositionS,
                    heardPlayheadS);
  }
};

struct DeckTelemetry {
  Reading<double> trimDb;
  Reading<int> eqModeReading;
  Reading<bool> pflReading;
  bool loaded = false;
  bool playing = false;
  bool stemsReady = false;
  bool pflEnabled = false;
  bool remainingWarning = false;
  int eqMode = 0;
  int phraseBar = 0;
  int phraseBeat = 0;
  int camelotNumber = 0;
  int camelotMode = 0;
  TrackIdText trackId;
  double playheadS = 0;
  double durationS = 0;
  double bpm = 0;
  double tempoRatio = 0;
  double phaseNorm = 0;
  std::array<double, 6> stemGains{};
  Reading<double> heardPlayheadS;
  Reading<TransportState> transportState;
  Reading<double> slipPositionS;
  Reading<double> keyShiftSemitones;
  Reading<double> trimGain;
  Reading<double> faderGain;
  Reading<double> autoGainDb;
  Reading<bool> keyLock;
  Reading<bool> isMaster;
  Reading<int> syncMode;
  Reading<LoopState> loop;

  auto fields() const {
    return std::tie(trimDb, eqModeReading, pflReading, loaded, playing, stemsReady, pflEnabled, remainingWarning,
                    eqMode, phraseBar, phraseBeat, camelotNumber, camelotMode, trackId, playheadS, durationS, bpm,
                    tempoRatio, phaseNorm, stemGains, heardPlayheadS, transportState, slipPositionS,
                    keyShiftSemitones, trimGain, faderGain, autoGainDb, keyLock, isMaster, syncMode, loop);
  }
};

struct ChannelMeters {
  Reading<StereoDb> preFaderPeak;
  Reading<StereoDb> preFaderRms;
  Reading<StereoDb> postFaderPeak;
  Reading<StereoDb> postFaderRms;
  Reading<bool> clip;
  StereoDb vu{-INFINITY, -INFINITY};
  auto fields() const { return std::tie(preFaderPeak, preFaderRms, postFaderPeak, postFaderRms, clip, vu); }
};

struct MasterTelemetry {
  Reading<double> crossfaderReading;
  double masterLufs = -INFINITY;
  double truePeakDb = -INFINITY;
  StereoDb masterVu{-INFINITY, -INFINITY};
  double crossfader = 0;
  int crossfaderCurve = 0;
  int watchdogState = 0;
  int activeRouting = 0;
  Reading<double> limiterGainReductionDb;
  Reading<double> masterPeakHoldDb;
  Reading<double> masterBpm;
  Reading<bool> masterClip;
  Reading<StereoDb> cueLevel;
  Reading<StereoDb> boothLevel;
  Reading<StereoDb> micLevel;
  auto fields() const {
    return std::tie(crossfaderReading, masterLufs, truePeakDb, masterVu, crossfader, crossfaderCurve, watchdogState,
                    activeRouting, limiterGainReductionDb, masterPeakHoldDb, masterBpm, masterClip, cueLevel,
                    boothLevel, micLevel);
  }
};

// The per-deck transport slice.
struct TransportTelemetry {
  bool playing = false;
  double playheadS = 0;
  double phaseNorm = 0;
  double tempoRatio = 0;
  Reading<double> heardPlayheadS;
  Reading<TransportState> transportState;
  auto fields() const { return std::tie(playing, playheadS, phaseNorm, tempoRatio, heardPlayheadS, transportState); }
};

struct TelemetryFrame {
  std::uint64_t sequence = 0;
  std::array<DeckTelemetry, 4> decks;
  std::array<ChannelMeters, 4> channels;
  MasterTelemetry master;
  auto fields() const { return std::tie(sequence, decks, channels, master); }
};

// Equality by field list, hash of (type, fields in order); shared by every value class above.
template <class V, class = decltype(std::declval<const V&>().fields())>
bool operator==(const V& a, const V& b) {
  return a.fields() == b.fields();
}

std::size_t hashValue(bool v);
std::size_t hashValue(int v);
std::size_t hashValue(std::uint64_t v);
std::size_t hashValue(double v);
std::size_t hashValue(const TrackIdText& v);
template <class T>
std::size_t hashValue(const Reading<T>& v) {
  return v.hash();
}
template <class T, std::size_t N>
std::size_t hashValue(const std::array<T, N>& v) {
  std::size_t seed = N;
  for (const T& e : v) seed = hashCombine(seed, hashValue(e));
  return seed;
}
template <class V, class = decltype(std::declval<const V&>().fields())>
std::size_t hashValue(const V& v) {
  std::size_t seed = typeid(V).hash_code();
  std::apply([&seed](const auto&... f) { ((seed = hashCombine(seed, hashValue(f))), ...); }, v.fields());
  return seed;
}

template <class T>
std::size_t Reading<T>::hash() const {
  if (kind_ == Kind::Absent) return kAbsentHash;
  if (kind_ == Kind::Stale) return kStaleHash;
  return hashCombine(typeid(ReadingValue<T>).hash_code(), hashValue(value_));
}

// ---- Decoding ------------------------------------------------------------------------------

// Bits of the validity mask (u64 at byte 1072).
namespace telemetry_mask {
inline constexpr int kPreFaderPeak = 0;
inline constexpr int kPreFaderRms = 1;
inline constexpr int kPostFaderPeak = 2;
inline constexpr int kPostFaderRms = 3;
inline constexpr int kHeardPlayhead = 4;
inline constexpr int kKeyLock = 5;
inline constexpr int kKeyShift = 6;
inline constexpr int kSyncMode = 7;
inline constexpr int kIsMaster = 8;
inline constexpr int kSlipPosition = 9;
inline constexpr int kLoop = 10;
inline constexpr int kTrimGain = 11;
inline constexpr int kFaderGain = 12;
inline constexpr int kAutoGain = 13;
inline constexpr int kClip = 14;
inline constexpr int kTransportFlags = 15;
inline constexpr int kLimiterGainReduction = 32;
inline constexpr int kMasterPeakHold = 33;
inline constexpr int kMasterClip = 34;
inline constexpr int kCueLevel = 35;
inline constexpr int kBoothLevel = 36;
inline constexpr int kMicLevel = 37;
inline constexpr int kMasterBpm = 38;
}  // namespace telemetry_mask

// 20·log10(x); exactly 0 gives minus infinity, negative or NaN gives NaN.
double dbFromLinear(double linear);

// Decodes the frame into its values. Every byte pattern decodes; the one allocation is the frame.
std::shared_ptr<const TelemetryFrame> decodeTelemetryFrame(const std::uint8_t* bytes);

// The same without allocating, into a caller's frame.
void decodeTelemetryFrameInto(const std::uint8_t* bytes, TelemetryFrame& out);

}  // namespace kavrel::app
