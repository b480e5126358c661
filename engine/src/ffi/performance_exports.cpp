// Sampler, pattern player, scratch, pre-trigger, AI layer and mix-point link exports: each checks
// its values (-2) before the handle (-1) and queues one record.
#include <algorithm>

#include "contracts/dsp.h"
#include "ffi/engine_handle.h"
#include "kavrel/engine.h"

namespace {

using kavrel::engine::RtAudioCommand;
using kavrel::engine::RtKind;
using namespace kavrel::engine::ffi;

// Pads run from 0 to 63, which makes 64 of them.
constexpr std::uint8_t kLastPad = 63;
// Lies outside the pad range, so it cannot be mistaken for a pad.
constexpr std::uint8_t kAllPads = 255;
// The same number as the last ordinary pad. Stopping the audition therefore stops whatever plays
// on pad 63, and the sampler exports can address that pad too.
constexpr std::uint8_t kAuditionPad = 63;
constexpr std::uint8_t kLastKit = 3;
constexpr std::uint8_t kLastPatternRow = 7;
// With rows 0 to 7 and steps 0 to 15, the grid has 8 x 16 = 128 cells.
constexpr std::uint8_t kLastPatternStep = 15;
constexpr std::uint8_t kLastPreTriggerKind = 7;
// Also the upper limit for the boundary argument: larger numbers are stored as this one.
constexpr std::uint8_t kExplicitBeatBoundary = 4;
constexpr std::uint8_t kLastAutoSetStyle = 3;

bool pad_ok(std::uint8_t pad) { return pad <= kLastPad; }
// Both numbers are unsigned, so testing the upper ends is enough. Row 7 with step 15 is the last
// valid cell.
bool step_ok(std::uint8_t row, std::uint8_t step) { return row <= kLastPatternRow && step <= kLastPatternStep; }

}  // namespace

extern "C" {

// The pad is checked here as well: the render side would index the bank with it.
KAVREL_EXPORT int32_t kavrel_engine_trigger_sampler(KavrelEngineHandle* h, uint8_t pad, float level) noexcept {
  // The level has to be finite but is not limited to a range here.
  return push_checked(h, pad_ok(pad) && is_finite(level),
                      kavrel::engine::rt::trigger_sampler(pad, level));
}

KAVREL_EXPORT int32_t kavrel_engine_sampler_stop(KavrelEngineHandle* h, uint8_t pad) noexcept {
  // Must come before the pad check, which would refuse 255. Pads 64 to 254 fall through to the
  // next line and answer -2.
  if (pad == kAllPads) return push_checked(h, true, RtAudioCommand::of(RtKind::StopAllSamplerPads));
  return push_checked(h, pad_ok(pad), kavrel::engine::rt::stop_sampler_pad(pad));
}

KAVREL_EXPORT int32_t kavrel_engine_sampler_set_loop(KavrelEngineHandle* h, uint8_t pad, bool loop) noexcept {
  // The record is not tied to a deck, so the pad itself takes byte 8, where deck records keep
  // clear until byte 9.
  return push_checked(h, pad_ok(pad), RtAudioCommand::of(RtKind::SetSamplerPadLoop).put<std::uint8_t>(8, pad).put<std::uint8_t>(9, loop));
}

KAVREL_EXPORT int32_t kavrel_engine_sampler_set_config(KavrelEngineHandle* h, uint8_t pad, float level, uint8_t mode,
                                                       bool flag) noexcept {
  // Only the pad and the level can refuse the call; the mode byte is stored as received.
  return push_checked(h, pad_ok(pad) && is_finite(level),
                      RtAudioCommand::of(RtKind::SetSamplerPadConfig)
                          .put<std::uint8_t>(8, pad)
                          .put<float>(12, level)
                          .put<std::uint8_t>(16, mode)
                          .put<std::uint8_t>(17, flag));
}

KAVREL_EXPORT int32_t kavrel_engine_sampler_set_level(KavrelEngineHandle* h, float level) noexcept {
  // Applies to no particular pad, so the float can start right at byte 8, whereas the per-pad
  // level above sits at byte 12.
  return push_checked(h, is_finite(level), RtAudioCommand::of(RtKind::SetSamplerLevel).put<float>(8, level));
}

KAVREL_EXPORT int32_t kavrel_engine_sampler_configure_slot(KavrelEngineHandle* h, uint8_t pad, bool first_flag,
                                                           bool second_flag, float length_beats, float bpm) noexcept {
  // Both flags fit into bytes 9 and 10, and the floats follow at 12 and 16. Length and tempo are
  // tested for being finite, not for their sign or size.
  return push_checked(h, pad_ok(pad) && is_finite(length_beats) && is_finite(bpm),
                      RtAudioCommand::of(RtKind::ConfigureSamplerSlot)
                          .put<std::uint8_t>(8, pad)
                          .put<std::uint8_t>(9, first_flag)
                          .put<std::uint8_t>(10, second_flag)
                          .put<float>(12, length_beats)
                          .put<float>(16, bpm),
                      kNewerFamilyFault);
}

KAVREL_EXPORT int32_t kavrel_engine_scratch_move(KavrelEngineHandle* h, uint8_t deck, float value, bool flag) noexcept {
  return push_checked(h, deck_ok(deck) && is_finite(value),
                      kavrel::engine::rt::scratch_move(deck, value, flag));
}

KAVREL_EXPORT int32_t kavrel_engine_set_pattern_player(KavrelEngineHandle* h, bool on, uint8_t kit, float level,
                                                       float second_amount) noexcept {
  // The kit and both floats are checked even when the player is being switched off, so an "off"
  // call still needs a kit from 0 to 3.
  return push_checked(h, kit <= kLastKit && is_finite(level) && is_finite(second_amount),
                      RtAudioCommand::of(RtKind::SetPatternPlayer)
                          .put<std::uint8_t>(8, on)
                          .put<std::uint8_t>(9, kit)
                          .put<float>(12, level)
                          .put<float>(16, second_amount));
}

KAVREL_EXPORT int32_t kavrel_engine_pattern_set_step_prob(KavrelEngineHandle* h, uint8_t row, uint8_t step,
                                                          float probability) noexcept {
  // Row, step and value use the same bytes as in kavrel_engine_set_pattern_step; the record kind
  // alone tells a probability from a velocity. A probability outside 0 to 1 is queued as given.
  return push_checked(h, step_ok(row, step) && is_finite(probability),
                      RtAudioCommand::of(RtKind::SetPatternStepProb)
                          .put<std::uint8_t>(8, row)
                          .put<std::uint8_t>(9, step)
                          .put<float>(12, probability),
                      kNewerFamilyFault);
}

KAVREL_EXPORT int32_t kavrel_engine_set_pattern_step(KavrelEngineHandle* h, uint8_t row, uint8_t step,
                                                     float velocity) noexcept {
  return push_checked(h, step_ok(row, step) && is_finite(velocity),
                      RtAudioCommand::of(RtKind::SetPatternStep).put<std::uint8_t>(8, row).put<std::uint8_t>(9, step).put<float>(12, velocity));
}

KAVREL_EXPORT int32_t kavrel_engine_set_ai_layer_state(KavrelEngineHandle* h, uint8_t layer_mask, float gain_db,
                                                       uint8_t level_index) noexcept {
  // std::clamp is not defined for NaN, so a value that is not finite skips it. Finite ones are
  // pulled into range: 20 dB becomes 12 and -60 dB becomes -24.
  const float gain = is_finite(gain_db) ? std::clamp(gain_db, -24.0f, 12.0f) : gain_db;
  // Tests the caller's gain, not the clamped one, and nothing else can make the values invalid.
  // The mask keeps its five low bits, so 0xFF becomes 0x1F, and a level index of 7 becomes 3.
  return push_checked(h, is_finite(gain_db),
                      RtAudioCommand::of(RtKind::SetAiLayerState)
                          .put<std::uint8_t>(8, layer_mask & 0x1F)
                          .put<float>(12, gain)
                          .put<std::uint8_t>(16, std::min<std::uint8_t>(level_index, 3)));
}

KAVREL_EXPORT int32_t kavrel_engine_queue_pre_trigger(KavrelEngineHandle* h, uint8_t deck, uint8_t kind,
                                                      uint8_t boundary, double target_beat, double value,
                                                      uint8_t stem_slot, bool flag) noexcept {
  // A kind above 7 is refused, but a boundary of 9 is stored as 4. The two doubles start at 16 and
  // 24, both multiples of eight, which pushes the stem slot and the flag out to 32 and 33. The
  // stem slot is passed on unchecked.
  return push_checked(h, deck_ok(deck) && kind <= kLastPreTriggerKind && is_finite(target_beat) && is_finite(value),
                      RtAudioCommand::for_deck(RtKind::QueuePreTrigger, deck)
                          .put<std::uint8_t>(9, kind)
                          .put<std::uint8_t>(10, std::min(boundary, kExplicitBeatBoundary))
                          .put<double>(16, target_beat)
                          .put<double>(24, value)
                          .put<std::uint8_t>(32, stem_slot)
                          .put<std::uint8_t>(33, flag),
                      kNewerFamilyFault);
}

KAVREL_EXPORT int32_t kavrel_engine_clear_pre_triggers(KavrelEngineHandle* h, uint8_t deck) noexcept {
  return push_checked(h, deck_ok(deck), RtAudioCommand::for_deck(RtKind::ClearPreTriggers, deck), kNewerFamilyFault);
}

KAVREL_EXPORT int32_t kavrel_engine_arm_mix_point_link(KavrelEngineHandle* h, uint8_t from_deck, uint8_t to_deck,
                                                       double from_position, double to_position) noexcept {
  // The decks must differ: linking deck 1 to deck 1 answers -2. Since two decks are involved, the
  // record is a general one that carries both as ordinary bytes, the source at 8 and the target at
  // 9.
  return push_checked(
      h, deck_ok(from_deck) && deck_ok(to_deck) && from_deck != to_deck && is_finite(from_position) && is_finite(to_position),
      RtAudioCommand::of(RtKind::ArmMixPointLink)
          .put<std::uint8_t>(8, from_deck)
          .put<std::uint8_t>(9, to_deck)
          .put<double>(16, from_position)
          .put<double>(24, to_position),
      kNewerFamilyFault);
}

KAVREL_EXPORT int32_t kavrel_engine_disarm_mix_point_link(KavrelEngineHandle* h) noexcept {
  // There is no value to check, so the outcome depends on the handle and the queue alone.
  return push_checked(h, true, RtAudioCommand::of(RtKind::DisarmMixPointLink), kNewerFamilyFault);
}

KAVREL_EXPORT int32_t kavrel_engine_audition_wav_pfl_stop(KavrelEngineHandle* h) noexcept {
  // Calls push directly instead of push_checked, so the null test has to be done here.
  return guard_status(kOlderFamilyFault, [&]() -> std::int32_t {
    if (h == nullptr) return kErrNullPtr;
    const std::int32_t status = push(h, RtAudioCommand::of(RtKind::StopSamplerPad).put<std::uint8_t>(8, kAuditionPad));
    // A full queue is reported as kErrBackend by this export; other statuses pass through
    // unchanged.
    return status == kErrQueueFull ? kErrBackend : status;
  });
}

KAVREL_EXPORT int32_t kavrel_engine_run_auto_set(KavrelEngineHandle* h, uint8_t style, uint16_t target_minutes) noexcept {
  using kavrel::contracts::EngineCommand;
  using kavrel::contracts::TransitionStyle;
  // The handle is tested before the style here, the reverse of the record setters above: a null
  // handle with style 9 answers kErrNullPtr, not kErrInvalidArg.
  return guard_status(kNewerFamilyFault, [&]() -> std::int32_t {
    if (h == nullptr) return kErrNullPtr;
    // Has to precede the cast below, which would turn any byte into a TransitionStyle without
    // checking it.
    if (style > kLastAutoSetStyle) return kErrInvalidArg;
    const EngineCommand command = EngineCommand::RunAutoSet{static_cast<TransitionStyle>(style), target_minutes};
    // This is an engine command sent through dispatch_command, not an audio record. Whatever makes
    // the dispatch fail, the caller sees kErrQueueFull. The minutes are not checked, so 0 is
    // passed on too.
    return dispatch_command(h, command) == kOk ? kOk : kErrQueueFull;
  });
}

KAVREL_EXPORT int32_t kavrel_engine_stop_auto_set(KavrelEngineHandle* h) noexcept {
  using kavrel::contracts::EngineCommand;
  return guard_status(kNewerFamilyFault, [&]() -> std::int32_t {
    if (h == nullptr) return kErrNullPtr;
    // Failures are folded into kErrQueueFull just as when starting, so both calls can be handled
    // alike by the caller.
    return dispatch_command(h, EngineCommand(EngineCommand::StopAutoSet{})) == kOk ? kOk : kErrQueueFull;
  });
}
}
