#pragma once
// What an LED shows and what a motorised or display output follows.

#include <cstdint>
#include <string>
#include <string_view>

#include "schema/enums.h"

namespace kavrel::hw {

enum class LedStateKind : std::uint8_t {
  Playing, CuePreview, Sync, PflCue, LoopActive, HotCueLit, SamplerLit, StemActive, FxActive,
  ShiftHeld, AutoDjActive, DropSwapArmed, ShowmanLockActive, AiLiveActive, Custom,
};

template <>
struct EnumNames<LedStateKind> {
  static constexpr std::string_view type_name = "LedStateSource";
  static constexpr std::string_view list[] = {
      "playing", "cue_preview", "sync", "pfl_cue", "loop_active", "hot_cue_lit", "sampler_lit",
      "stem_active", "fx_active", "shift_held", "auto_dj_active", "drop_swap_armed",
      "showman_lock_active", "ai_live_active", "custom",
  };
};

enum class ContinuousKind : std::uint8_t {
  VolumeFader, TempoFader, EqHigh, EqMid, EqLow, Filter, Trim, Crossfader, MasterVolume, CueMix,
  CueVolume, AiLiveMix, StemGain, FxKnob, Custom,
};

template <>
struct EnumNames<ContinuousKind> {
  static constexpr std::string_view type_name = "ContinuousSource";
  static constexpr std::string_view list[] = {
      "volume_fader", "tempo_fader", "eq_high", "eq_mid", "eq_low", "filter", "trim",
      "crossfader", "master_volume", "cue_mix", "cue_volume", "ai_live_mix", "stem_gain",
      "fx_knob", "custom",
  };
};

// The keys a source variant carries, in their written order.
enum class SourceKey : std::uint8_t { Deck, Slot, Stem, Key };

// The piece of state an LED shows. Only the keys of the kind's variant are meaningful; the others
// keep their zero values and take no part in comparisons.
struct LedStateSource {
  LedStateKind kind = LedStateKind::ShiftHeld;
  DeckId deck = DeckId::A;
  std::uint8_t slot = 0;
  std::uint8_t stem = 0;
  std::string key;

  bool operator==(const LedStateSource& o) const;
};

// The level a continuous output follows.
struct ContinuousSource {
  ContinuousKind kind = ContinuousKind::Crossfader;
  DeckId deck = DeckId::A;
  std::uint8_t stem = 0;
  std::uint8_t slot = 0;
  std::string key;

  bool operator==(const ContinuousSource& o) const;
};

// The keys of each variant, in written order (at most two).
struct SourceKeys {
  SourceKey keys[2];
  std::uint8_t count;
};
SourceKeys led_source_keys(LedStateKind kind);
SourceKeys continuous_source_keys(ContinuousKind kind);

std::string_view source_key_name(SourceKey key);

}  // namespace kavrel::hw
