#pragma once
// The hardware targets: the closed list of functions a controller control can drive.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "schema/enums.h"

namespace kavrel::hw {

struct LearnTargetDescriptor;

enum class TargetKind : std::uint8_t {
  Play, Cue, Sync, Jog, JogSearch, TempoFader, VolumeFader, Crossfader, EqHigh, EqMid, EqLow,
  Filter, Trim, HotCue, HotCueClear, LoopToggle, LoopIn, LoopOut, ReloopExit, LoopHalve,
  LoopDouble, BeatJump, BeatJumpBack, BeatJumpForward, SamplerPad, StemToggle, StemGain, FxKnob,
  FxToggle, FxSelect, FxBeatLeft, FxBeatRight, PflCue, BrowseEncoder, LoadDeck,
  StageVisualsToggle, Shift, CueMix, CueVolume, MasterVolume, ShowmanCycle, FaderTouch,
  AutoDjToggle, MixNow, PadModeSelect, PadAction, HyperMove, AiLiveCycle, AiLiveMix, TapTempo,
  DeckLayerToggle,
};

template <>
struct EnumNames<TargetKind> {
  static constexpr std::string_view type_name = "HardwareTarget";
  static constexpr std::string_view list[] = {
      "play", "cue", "sync", "jog", "jog_search", "tempo_fader", "volume_fader", "crossfader",
      "eq_high", "eq_mid", "eq_low", "filter", "trim", "hot_cue", "hot_cue_clear", "loop_toggle",
      "loop_in", "loop_out", "reloop_exit", "loop_halve", "loop_double", "beat_jump",
      "beat_jump_back", "beat_jump_forward", "sampler_pad", "stem_toggle", "stem_gain", "fx_knob",
      "fx_toggle", "fx_select", "fx_beat_left", "fx_beat_right", "pfl_cue", "browse_encoder",
      "load_deck", "stage_visuals_toggle", "shift", "cue_mix", "cue_volume", "master_volume",
      "showman_cycle", "fader_touch", "auto_dj_toggle", "mix_now", "pad_mode_select", "pad_action",
      "hyper_move", "ai_live_cycle", "ai_live_mix", "tap_tempo", "deck_layer_toggle",
  };
};

static_assert(std::size(EnumNames<TargetKind>::list) == 51);

// What a target's `index` holds.
enum class TargetIndexKind : std::uint8_t { None, Integer, PadMode, HyperAction };

TargetIndexKind target_index_kind(TargetKind kind);

// A target: its kind and, for the eleven kinds that carry one, the one-byte index (an integer,
// a PadMode code or a HyperAction code). Kinds without an index keep 0.
struct HardwareTarget {
  TargetKind kind = TargetKind::Play;
  std::uint8_t index = 0;

  HardwareTarget() = default;
  constexpr HardwareTarget(TargetKind k, std::uint8_t i = 0) : kind(k), index(i) {}
  static HardwareTarget pad_mode_select(PadMode mode) {
    return {TargetKind::PadModeSelect, enum_code(mode)};
  }
  static HardwareTarget hyper_move(HyperAction action) {
    return {TargetKind::HyperMove, enum_code(action)};
  }

  bool has_index() const { return target_index_kind(kind) != TargetIndexKind::None; }
  std::string_view name() const { return enum_name(kind); }

  // "Play", "HotCue(3)", "PadModeSelect(BeatLoop)", "HyperMove(DropNow)".
  std::string display() const;

  // What a learned control must be to drive this target (see schema/learn.h).
  LearnTargetDescriptor learn_descriptor() const;

  // The written name of the index ("beat_loop") or its decimal text ("3"); empty without index.
  std::string index_text() const;

  bool operator==(const HardwareTarget& o) const {
    return kind == o.kind && (!has_index() || index == o.index);
  }
};

// The written name cut at every underscore into capitalised words ("jog_search" -> Jog, Search);
// empty pieces give empty words.
std::vector<std::string> label_words(std::string_view written_name);

}  // namespace kavrel::hw

template <>
struct std::hash<kavrel::hw::HardwareTarget> {
  std::size_t operator()(const kavrel::hw::HardwareTarget& t) const noexcept {
    const unsigned idx = t.has_index() ? t.index : 0;
    return std::hash<unsigned>{}(static_cast<unsigned>(t.kind) * 256u + idx);
  }
};
