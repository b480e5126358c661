#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "contracts/audio.h"
#include "contracts/camelot.h"
#include "contracts/dbfs.h"
#include "contracts/error.h"
#include "contracts/expected.h"

namespace kavrel::contracts {

// Size of the packed telemetry frame and the places of its parts.
inline constexpr std::size_t kTelemetryFrameSize = 1080;
inline constexpr std::size_t kTelemetryDeckOffset = 8;
inline constexpr std::size_t kTelemetryDeckSize = 248;
inline constexpr std::size_t kTelemetryMaskOffset = 1072;

// Bits of the validity mask that this version defines: 0..15 (deck values, one pattern for all
// decks) and 32..38 (master values).
inline constexpr std::uint64_t kTelemetryDeckBits = 0xFFFFull;
inline constexpr std::uint64_t kTelemetryMasterBits = 0x7Full << 32;
inline constexpr std::uint64_t kTelemetryDefinedBits = kTelemetryDeckBits | kTelemetryMasterBits;

// The supported quantize divisions in beats (0 is off); the frame carries an index into this.
inline constexpr std::array<float, 8> kQuantizeDivisions = {0.0f, 0.0625f, 0.125f, 0.25f,
                                                            0.5f, 1.0f,    2.0f,   4.0f};

using LevelPair = std::array<float, 2>;

struct ActiveLoopTelemetry {
  double start_s = 0.0;
  double end_s = 0.0;
  float beats = 0.0f;
};

struct DeckTelemetry {
  DeckId deck = DeckId::A;
  bool is_loaded = false;
  bool is_playing = false;
  std::optional<std::string> track_id;
  double playhead_s = 0.0;
  double duration_s = 0.0;
  double bpm = 0.0;
  double tempo_ratio = 1.0;
  float phase_norm = 0.0f;
  std::uint32_t phrase_bar = 0;
  std::uint8_t phrase_beat = 0;
  std::optional<CamelotKey> camelot_key;
  EqMode eq_mode = EqMode::ClassicIsolator;
  std::array<float, 6> stem_gains = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
  bool stems_ready = false;
  float vu_left = 0.0f;
  float vu_right = 0.0f;
  bool pfl_enabled = false;
  std::optional<ActiveLoopTelemetry> active_loop;
  bool remaining_warning = false;
  std::optional<dbfs::Pair> pre_fader_peak;
  std::optional<dbfs::Pair> pre_fader_rms;
  std::optional<dbfs::Pair> post_fader_peak;
  std::optional<dbfs::Pair> post_fader_rms;
  std::optional<double> heard_playhead_s;
  std::optional<bool> key_lock;
  std::optional<float> key_shift_semitones;
  std::optional<std::uint8_t> sync_mode;
  std::optional<bool> is_master;
  std::optional<double> slip_position_s;
  std::optional<float> trim_gain;
  std::optional<float> fader_gain;
  std::optional<float> auto_gain_db;
  std::optional<bool> clip;
  std::optional<bool> slip_enabled;
  std::optional<float> quantize_beats;
  std::optional<bool> emergency_loop;
  std::optional<bool> transport_pending;

  // The record of a deck with nothing loaded.
  static DeckTelemetry empty(DeckId deck);

  // Bits 0..15 of the validity mask that this record's optional values stand for (bit 10 never).
  std::uint64_t presence_bits() const noexcept;

  // First value that breaks the numeric contract, as InvalidNumber.
  std::optional<ContractError> validate() const;
};

struct JsonWriteError {
  std::string message;
};

struct EngineTelemetry {
  std::uint64_t sequence = 0;
  std::array<DeckTelemetry, 4> decks = {DeckTelemetry::empty(DeckId::A),
                                        DeckTelemetry::empty(DeckId::B),
                                        DeckTelemetry::empty(DeckId::C),
                                        DeckTelemetry::empty(DeckId::D)};
  float master_lufs = -60.0f;
  float true_peak_db = -60.0f;
  float master_vu_left = 0.0f;
  float master_vu_right = 0.0f;
  float crossfader = 0.5f;
  CrossfaderCurve crossfader_curve = CrossfaderCurve::Smooth;
  WatchdogState watchdog_state = WatchdogState::Stopped;
  AudioRoutingMode active_routing = AudioRoutingMode::SystemStereo;
  bool active_auto_set = false;
  std::optional<float> limiter_gain_reduction_db;
  std::optional<float> master_peak_hold_db;
  std::optional<bool> master_clip;
  std::optional<LevelPair> cue_level;
  std::optional<LevelPair> booth_level;
  std::optional<LevelPair> mic_level;
  std::optional<double> master_bpm;
  std::uint64_t valid_mask = 0;

  // The empty telemetry (a default-constructed value), reported when no frame can be read.
  static EngineTelemetry empty() { return EngineTelemetry{}; }

  // Converts one packed frame (kTelemetryFrameSize little-endian bytes). Fails only when the
  // frame cannot be read at all (wrong size). A value that breaks the numeric contract does not
  // sink the document: it is reported absent (null; a plain number becomes NaN, written as
  // null) and every other value is kept, while the mask still says what the engine reported. A
  // deck byte outside 0..3 is taken as the deck of the block's position.
  static Expected<EngineTelemetry, ContractError> try_from(std::span<const std::uint8_t> frame);

  // First value that breaks the numeric contract, as InvalidNumber.
  std::optional<ContractError> validate() const;

  // Compact JSON, keys in record order. Fails only for a dBFS value that is NaN or positive
  // infinity ("dBFS must be finite or -inf").
  Expected<std::string, JsonWriteError> to_json() const;
};

}  // namespace kavrel::contracts
