#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "contracts/audio.h"
#include "contracts/audio_routing.h"
#include "contracts/error.h"
#include "contracts/mixer.h"
#include "contracts/record_fields.h"

namespace kavrel::contracts {

// The transition style asked of an automatic set; the code is the one the typed export takes.
enum class TransitionStyle : std::uint8_t { Smooth, Club, PeakTime, LongBlend };

// The file format of a mix recording; the code is the one the typed export takes.
enum class RecordingFormat : std::uint8_t { Wav, Mp3, Flac };

template <>
struct EnumTexts<TransitionStyle> {
  static constexpr std::array<std::string_view, 4> texts{"smooth", "club", "peak_time",
                                                         "long_blend"};
};
template <>
struct EnumTexts<RecordingFormat> {
  static constexpr std::array<std::string_view, 3> texts{"wav", "mp3", "flac"};
};

namespace engine_command {

// Deck transport.
struct LoadTrack {
  DeckId deck{};
  std::string track_id;
  std::string uri;  // a file path or a file:// URI
  KAVREL_RECORD(LoadTrack, "load_track", deck, track_id, uri)
};
struct UnloadDeck {
  DeckId deck{};
  KAVREL_RECORD(UnloadDeck, "unload_deck", deck)
};
struct PlayPause {
  DeckId deck{};
  bool playing = false;
  KAVREL_RECORD(PlayPause, "play_pause", deck, playing)
};
struct Seek {
  DeckId deck{};
  double position_s = 0.0;
  KAVREL_RECORD(Seek, "seek", deck, position_s)
};
struct Cue {
  DeckId deck{};
  double cue_position_s = 0.0;
  bool play_while_held = false;
  KAVREL_RECORD(Cue, "cue", deck, cue_position_s, play_while_held)
};
struct Sync {
  DeckId deck{};
  std::optional<DeckId> master_deck;  // none: the engine chooses
  KAVREL_RECORD(Sync, "sync", deck, master_deck)
};
struct SetTempo {
  DeckId deck{};
  double tempo_ratio = 1.0;
  KAVREL_RECORD(SetTempo, "set_tempo", deck, tempo_ratio)
};
struct SetPitchCents {
  DeckId deck{};
  float cents = 0.0f;
  KAVREL_RECORD(SetPitchCents, "set_pitch_cents", deck, cents)
};

// Channel strip and crossfader.
struct SetEq {
  DeckId deck{};
  float high_db = 0.0f;
  float mid_db = 0.0f;
  float low_db = 0.0f;
  KAVREL_RECORD(SetEq, "set_eq", deck, high_db, mid_db, low_db)
};
struct SetEqMode {
  DeckId deck{};
  EqMode mode{};
  KAVREL_RECORD(SetEqMode, "set_eq_mode", deck, mode)
};
struct SetStemGain {
  DeckId deck{};
  StemRole stem{};
  float gain_linear = 1.0f;
  KAVREL_RECORD(SetStemGain, "set_stem_gain", deck, stem, gain_linear)
};
struct SetTrim {
  DeckId deck{};
  float gain_linear = 1.0f;
  KAVREL_RECORD(SetTrim, "set_trim", deck, gain_linear)
};
struct SetChannelFader {
  DeckId deck{};
  float position = 0.0f;
  KAVREL_RECORD(SetChannelFader, "set_channel_fader", deck, position)
};
struct SetFaderCurve {
  DeckId deck{};
  FaderCurve curve{};
  KAVREL_RECORD(SetFaderCurve, "set_fader_curve", deck, curve)
};
struct SetAutoGainTarget {
  DeckId deck{};
  AutoGainTarget target{};
  KAVREL_RECORD(SetAutoGainTarget, "set_auto_gain_target", deck, target)
};
struct SetCrossfaderAssign {
  DeckId deck{};
  CrossfaderAssign assign{};
  KAVREL_RECORD(SetCrossfaderAssign, "set_crossfader_assign", deck, assign)
};
struct SetCrossfaderReverse {
  bool reverse = false;
  KAVREL_RECORD(SetCrossfaderReverse, "set_crossfader_reverse", reverse)
};
struct SetCrossfaderContour {
  float contour = 0.0f;
  KAVREL_RECORD(SetCrossfaderContour, "set_crossfader_contour", contour)
};
struct SetCrossfaderCutIn {
  float fraction = 0.0f;
  KAVREL_RECORD(SetCrossfaderCutIn, "set_crossfader_cut_in", fraction)
};
struct ClearClip {
  DeckId deck{};
  KAVREL_RECORD(ClearClip, "clear_clip", deck)
};
struct SetDeckGain {
  DeckId deck{};
  float gain_linear = 1.0f;
  KAVREL_RECORD(SetDeckGain, "set_deck_gain", deck, gain_linear)
};
struct SetCrossfader {
  float position = 0.5f;
  KAVREL_RECORD(SetCrossfader, "set_crossfader", position)
};
struct SetCrossfaderCurve {
  CrossfaderCurve curve{};
  KAVREL_RECORD(SetCrossfaderCurve, "set_crossfader_curve", curve)
};

// Filter, effects, sampler, automation, recording and devices.
struct SetFilter {
  DeckId deck{};
  float sweep_norm = 0.0f;
  KAVREL_RECORD(SetFilter, "set_filter", deck, sweep_norm)
};
struct SetFx {
  DeckId deck{};
  std::uint8_t slot = 0;
  FxSlotType fx_type{};
  float wet_dry = 0.0f;
  bool enabled = false;
  KAVREL_RECORD(SetFx, "set_fx", deck, slot, fx_type, wet_dry, enabled)
};
struct MixerOutput {
  MixerOutputCommand command;
  KAVREL_RECORD(MixerOutput, "mixer_output", command)
};
struct SetHeadphonePfl {
  DeckId deck{};
  bool enabled = false;
  KAVREL_RECORD(SetHeadphonePfl, "set_headphone_pfl", deck, enabled)
};
struct TriggerSampler {
  std::uint8_t pad_index = 0;
  float velocity = 0.0f;
  KAVREL_RECORD(TriggerSampler, "trigger_sampler", pad_index, velocity)
};
struct RunAutoSet {
  TransitionStyle style{};
  std::uint16_t target_minutes = 0;
  KAVREL_RECORD(RunAutoSet, "run_auto_set", style, target_minutes)
};
struct StopAutoSet {
  KAVREL_UNIT_RECORD(StopAutoSet, "stop_auto_set")
};
struct StartRecording {
  std::string output_path;  // absolute, without ".." components (see check_recording_output_path)
  RecordingFormat format{};
  KAVREL_RECORD(StartRecording, "start_recording", output_path, format)
};
struct StopRecording {
  KAVREL_UNIT_RECORD(StopRecording, "stop_recording")
};
struct SelectOutputDevice {
  std::string device_id;
  KAVREL_RECORD(SelectOutputDevice, "select_output_device", device_id)
};
struct SetAudioChannelMap {
  AudioChannelMap map;
  KAVREL_RECORD(SetAudioChannelMap, "set_audio_channel_map", map)
};
struct SetAudioRouting {
  AudioRoutingMode mode{};
  KAVREL_RECORD(SetAudioRouting, "set_audio_routing", mode)
};
struct ScratchMove {
  DeckId deck{};
  float velocity_ratio = 0.0f;  // platter speed; negative runs backwards
  bool touching = false;
  KAVREL_RECORD(ScratchMove, "scratch_move", deck, velocity_ratio, touching)
};

}  // namespace engine_command

// One request to the audio engine. Its document is one JSON value: an object tagged by its member
// "type" (which may stand anywhere) or, on reading, an array whose first element is the tag and
// whose further elements are the fields in order. Writers emit the object form only.
class EngineCommand {
 public:
  using LoadTrack = engine_command::LoadTrack;
  using UnloadDeck = engine_command::UnloadDeck;
  using PlayPause = engine_command::PlayPause;
  using Seek = engine_command::Seek;
  using Cue = engine_command::Cue;
  using Sync = engine_command::Sync;
  using SetTempo = engine_command::SetTempo;
  using SetPitchCents = engine_command::SetPitchCents;
  using SetEq = engine_command::SetEq;
  using SetEqMode = engine_command::SetEqMode;
  using SetStemGain = engine_command::SetStemGain;
  using SetTrim = engine_command::SetTrim;
  using SetChannelFader = engine_command::SetChannelFader;
  using SetFaderCurve = engine_command::SetFaderCurve;
  using SetAutoGainTarget = engine_command::SetAutoGainTarget;
  using SetCrossfaderAssign = engine_command::SetCrossfaderAssign;
  using SetCrossfaderReverse = engine_command::SetCrossfaderReverse;
  using SetCrossfaderContour = engine_command::SetCrossfaderContour;
  using SetCrossfaderCutIn = engine_command::SetCrossfaderCutIn;
  using ClearClip = engine_command::ClearClip;
  using SetDeckGain = engine_command::SetDeckGain;
  using SetCrossfader = engine_command::SetCrossfader;
  using SetCrossfaderCurve = engine_command::SetCrossfaderCurve;
  using SetFilter = engine_command::SetFilter;
  using SetFx = engine_command::SetFx;
  using MixerOutput = engine_command::MixerOutput;
  using SetHeadphonePfl = engine_command::SetHeadphonePfl;
  using TriggerSampler = engine_command::TriggerSampler;
  using RunAutoSet = engine_command::RunAutoSet;
  using StopAutoSet = engine_command::StopAutoSet;
  using StartRecording = engine_command::StartRecording;
  using StopRecording = engine_command::StopRecording;
  using SelectOutputDevice = engine_command::SelectOutputDevice;
  using SetAudioChannelMap = engine_command::SetAudioChannelMap;
  using SetAudioRouting = engine_command::SetAudioRouting;
  using ScratchMove = engine_command::ScratchMove;

  // In tag index order.
  using Variant =
      std::variant<LoadTrack, UnloadDeck, PlayPause, Seek, Cue, Sync, SetTempo, SetPitchCents,
                   SetEq, SetEqMode, SetStemGain, SetTrim, SetChannelFader, SetFaderCurve,
                   SetAutoGainTarget, SetCrossfaderAssign, SetCrossfaderReverse,
                   SetCrossfaderContour, SetCrossfaderCutIn, ClearClip, SetDeckGain, SetCrossfader,
                   SetCrossfaderCurve, SetFilter, SetFx, MixerOutput, SetHeadphonePfl,
                   TriggerSampler, RunAutoSet, StopAutoSet, StartRecording, StopRecording,
                   SelectOutputDevice, SetAudioChannelMap, SetAudioRouting, ScratchMove>;

  EngineCommand() = default;
  template <class T,
            class = std::enable_if_t<std::is_constructible_v<Variant, T&&> &&
                                     !std::is_same_v<std::remove_cvref_t<T>, EngineCommand>>>
  EngineCommand(T&& variant) : value(std::forward<T>(variant)) {}  // NOLINT: implicit on purpose

  // Reads one command text. Checks types and keys only, never ranges, except that a recording
  // output path must be absolute and free of ".." components.
  static json::Result<EngineCommand> from_json(std::string_view text);
  static json::Result<EngineCommand> from_json_value(json::Value v);

  // {"type":"<tag>", then every field in order}; an absent optional and a non-finite number as
  // null.
  void write_json(json::Writer& w) const;
  std::string to_json() const;

  std::size_t index() const noexcept { return value.index(); }
  std::string_view tag() const noexcept;
  static std::span<const std::string_view> tags() noexcept;

  friend bool operator==(const EngineCommand&, const EngineCommand&) = default;

  Variant value;
};

// A recording output path comes from outside input (controller presets among others) and the
// recorder creates the file it names: it must be absolute, hold no ".." component and no NUL
// character. An empty or blank path passes here; the recorder refuses it with its own message.
std::optional<ContractError> check_recording_output_path(std::string_view path);

}  // namespace kavrel::contracts
