// Stepping a performer move: one frame per call, turned into real-time records.
#include <algorithm>
#include <cmath>

#include "performer/master_moves_223.h"
#include "core/numeric.h"

namespace kavrel::engine::performer {

namespace {

constexpr std::uint8_t kChannelC = 2, kChannelD = 3;

// Transport codes carried by kind 0.
enum TransportCode : std::uint8_t {
  kBeatLoop = 2,
  kLoopResize = 3,
  kLoopExit = 5,
  kBeatJump = 11,
  kSlip = 13,
  kReverse = 14,
  kBrake = 15,
  kBrakeTimes = 16,
};

class Writer {
 public:
  explicit Writer(RtRecordSink& sink) : sink_(sink) {}

  void deck_u8(RtKind k, std::uint8_t deck, std::uint8_t v) { push(RtAudioCommand::for_deck(k, deck).put<std::uint8_t>(9, v)); }
  void deck_f32(RtKind k, std::uint8_t deck, float v) { push(RtAudioCommand::for_deck(k, deck).put<float>(12, v)); }
  void deck_u8_f32(RtKind k, std::uint8_t deck, std::uint8_t a, float v) {
    push(RtAudioCommand::for_deck(k, deck).put<std::uint8_t>(9, a).put<float>(12, v));
  }
  void scratch(std::uint8_t deck, float speed, bool on) {
    push(RtAudioCommand::for_deck(RtKind::ScratchMove, deck).put<float>(12, speed).put<std::uint8_t>(16, on ? 1 : 0));
  }
  void transport(std::uint8_t deck, std::uint8_t code, std::uint8_t flag = 0, double a = 0.0, double b = 0.0) {
    push(RtAudioCommand::for_deck(RtKind::Transport, deck)
             .put<std::uint8_t>(16, code)
             .put<std::uint8_t>(17, flag)
             .put<double>(24, a)
             .put<double>(32, b));
  }
  void push(const RtAudioCommand& c) { (void)sink_.push(c); }

 private:
  RtRecordSink& sink_;
};

float loop_length(float beats) { return clampf(beats, 0.0625f, 32.0f); }

}  // namespace

void push_master_move_update(const MasterMoveFrame& f, const MasterMoveFrame* prev, std::uint8_t a, std::uint8_t b,
                             RtRecordSink& sink) {
  Writer w(sink);
  w.push(RtAudioCommand::of(RtKind::SetCrossfaderReverse).put<std::uint8_t>(8, f.hamster ? 1 : 0));
  w.push(RtAudioCommand::of(RtKind::SetCrossfaderCurve).put<std::uint8_t>(8, static_cast<std::uint8_t>(f.curve + 1)));
  {
    float x = f.crossfader;
    const bool odd_deck = a == 1 || a == 3;
    if (f.hamster != odd_deck) x = -x;
    w.push(RtAudioCommand::of(RtKind::SetCrossfader).put<float>(8, clampf(0.5f + 0.5f * x, 0.0f, 1.0f)));
  }
  w.deck_f32(RtKind::SetTrim, a, f.trim_a);
  w.deck_f32(RtKind::SetTrim, b, f.trim_b);
  w.deck_f32(RtKind::SetChannelFader, a, f.fader_a);
  w.deck_f32(RtKind::SetChannelFader, b, f.fader_b);
  w.deck_u8(RtKind::SetEqMode, a, 0);
  for (const auto& [deck, eq] : {std::pair{a, f.eq_a}, std::pair{b, f.eq_b}}) {
    w.push(RtAudioCommand::for_deck(RtKind::SetEq, deck)
               .put<float>(12, eq[kEqHigh])
               .put<float>(16, eq[kEqMid])
               .put<float>(20, eq[kEqLow]));
  }
  w.deck_f32(RtKind::SetFilter, a, f.filter_a);
  w.deck_f32(RtKind::SetFilter, b, f.filter_b);
  // Stem slots in order drums, bass, melody, vocals are deck stems 1, 2, 3, 0.
  static constexpr std::uint8_t kStemIndex[4] = {1, 2, 3, 0};
  for (int i = 0; i < 4; ++i) {
    w.deck_u8_f32(RtKind::SetStemGain, a, kStemIndex[i], f.stems_a[i]);
    w.deck_u8_f32(RtKind::SetStemGain, b, kStemIndex[i], f.stems_b[i]);
  }
  w.deck_u8(RtKind::SetKeyLock, a, f.key_lock ? 1 : 0);
  if (f.wide_range) w.deck_f32(RtKind::SetTempoRange, a, 1.0f);
  w.push(RtAudioCommand::for_deck(RtKind::SetTempo, a).put<double>(16, f.tempo_a));
  w.push(RtAudioCommand::for_deck(RtKind::SetTempo, b).put<double>(16, f.tempo_b));
  w.deck_f32(RtKind::SetPitchCents, a, f.pitch_cents_a);
  w.deck_f32(RtKind::SetPitchCents, b, f.pitch_cents_b);
  w.push(RtAudioCommand::for_deck(RtKind::SetTonePlay, a)
             .put<float>(12, f.tone_cents)
             .put<std::uint8_t>(16, f.tone_play ? 1 : 0));

  const std::uint8_t scratch_deck = f.scratch_on_partner ? b : a;
  if (f.clone) {
    bool changed;
    if (f.scratch_on_partner)
      changed = prev == nullptr || !prev->scratch_on_partner;
    else
      changed = f.scratch_active && prev != nullptr && prev->scratch_on_partner;
    if (changed) w.scratch(f.scratch_on_partner ? a : b, 1.0f, false);
  }
  w.scratch(scratch_deck, f.scratch_speed, f.scratch_active);

  w.deck_u8_f32(RtKind::SetExtendedFx, a, f.fx_type, f.fx_amount);
  w.push(RtAudioCommand::for_deck(RtKind::SetExtendedFxDivStem, a)
             .put<float>(12, f.fx_division)
             .put<std::uint8_t>(16, f.stem_mask));
  if (f.partner_fx_amount > 0.0f) w.deck_u8_f32(RtKind::SetExtendedFx, b, 4, f.partner_fx_amount);
  w.deck_u8_f32(RtKind::SetColorFx, a, f.color_fx, f.color_fx_amount);
  if (prev == nullptr || prev->release_fx != f.release_fx) w.deck_u8(RtKind::TriggerReleaseFx, a, f.release_fx);
  // The merge effect takes an amount at or below 0 as its drop, which sounds: a step touches it
  // only while the move raises its riser, and once more when the riser ends.
  if (f.merge_fx_amount > 0.0f || (prev != nullptr && prev->merge_fx_amount > 0.0f))
    w.deck_u8_f32(RtKind::SetMergeFx, a, 0, f.merge_fx_amount);
  w.push(RtAudioCommand::for_deck(RtKind::SetGrooveCircuitMode, a)
             .put<std::uint8_t>(9, f.groove_mode)
             .put<std::uint8_t>(10, 0));
  if (f.groove_mode != 0)
    w.push(RtAudioCommand::for_deck(RtKind::SetGrooveCircuitGainRoll, a)
               .put<float>(12, 0.9f)
               .put<float>(16, f.groove_roll_beats));
  w.deck_f32(RtKind::SetChannelFader, kChannelC, f.fader_c);
  w.deck_f32(RtKind::SetChannelFader, kChannelD, f.fader_d);
  w.deck_u8(RtKind::SetHeadphonePfl, b, f.pfl_partner ? 1 : 0);
  w.push(RtAudioCommand::of(RtKind::SetTalkover).put<std::uint8_t>(8, f.talkover).put<float>(12, 12.0f));
  w.push(RtAudioCommand::of(RtKind::SetPatternPlayer)
             .put<std::uint8_t>(8, f.pattern_level > 0.0f ? 1 : 0)
             .put<std::uint8_t>(9, 2)
             .put<float>(12, f.pattern_level)
             .put<float>(16, f.pattern_swing));
  if (f.sampler_trigger && (prev == nullptr || !prev->sampler_trigger || prev->sampler_pad != f.sampler_pad))
    w.push(RtAudioCommand::of(RtKind::TriggerSampler).put<std::uint8_t>(8, f.sampler_pad).put<float>(12, 0.9f));
}

const char* move_step_error_text(MoveStepError e) {
  switch (e) {
    case MoveStepError::UnknownMove: return "unknown master move";
    case MoveStepError::BadProgress: return "move progress is not a finite number";
    case MoveStepError::BadDeck: return "deck index out of range";
    case MoveStepError::QueueFull: return "RT command queue full";
    case MoveStepError::NotAvailable: return "master move not available";
    case MoveStepError::BadEnergy: return "move energy is not a number";
  }
  return "master move step failed";
}

namespace {
float tempo_or_default(float bpm) { return (std::isfinite(bpm) && bpm > 0.0f) ? bpm : kDefaultMoveTempoBpm; }
}  // namespace

std::optional<MoveStepError> MasterMoveStepper::step(const MoveStepArgs& args, RtRecordSink& sink) {
  if (!is_master_move_id(args.move_id)) return MoveStepError::UnknownMove;
  if (args.deck > 3 || args.partner > 3) return MoveStepError::BadDeck;
  if (!master_move_available(args.move_id)) return MoveStepError::NotAvailable;
  if (!std::isfinite(args.t)) return MoveStepError::BadProgress;
  // Infinite energies clamp like any other; a NaN would reach the effect depths unclamped.
  if (std::isnan(args.energy)) return MoveStepError::BadEnergy;

  MasterMoveContext ctx;
  ctx.tempo_a_bpm = tempo_or_default(args.tempo_a_bpm);
  ctx.tempo_b_bpm = tempo_or_default(args.tempo_b_bpm);
  ctx.energy = args.energy;
  ctx.hamster = args.hamster;
  const MasterMoveFrame frame = evaluate_master_move_frame(args.move_id, ctx, args.t);

  MasterMoveSlot& slot = slots_[args.deck];
  const bool continuing =
      slot.frame.has_value() && slot.move_id == args.move_id && slot.partner == args.partner && args.t >= slot.last_t;
  const MasterMoveFrame* prev = continuing ? &*slot.frame : nullptr;

  if (sink.free_slots() < kMoveStepReserve) return MoveStepError::QueueFull;

  Writer w(sink);
  const std::uint8_t a = args.deck, b = args.partner;
  if (!continuing) {
    if (slot.frame && slot.frame->scratch_active && slot.frame->scratch_on_partner) w.scratch(slot.partner, 1.0f, false);
    // A riser left running by an earlier move on this deck ends before the new move starts.
    if (slot.frame && slot.frame->merge_fx_amount > 0.0f && !(frame.merge_fx_amount > 0.0f))
      w.deck_u8_f32(RtKind::SetMergeFx, a, 0, -1.0f);
    if (args.t < 0.04 && frame.clone)
      w.push(RtAudioCommand::for_deck(RtKind::CopyDeck, a).put<std::uint8_t>(9, b));
  }

  push_master_move_update(frame, prev, a, b, sink);

  // An empty slot counts as every transport flag off and no loop.
  static const MasterMoveFrame kAllOff{};
  const MasterMoveFrame& stored = slot.frame ? *slot.frame : kAllOff;
  if (frame.slip && !stored.slip) w.transport(a, kSlip, 1);
  if (frame.reverse != stored.reverse) w.transport(a, kReverse, frame.reverse ? 1 : 0);
  if (frame.brake != stored.brake) {
    if (frame.brake) w.transport(a, kBrakeTimes, 0, 0.85, 0.05);
    w.transport(a, kBrake, frame.brake ? 1 : 0);
  }
  const bool had_loop = stored.loop_active != 0, has_loop = frame.loop_active != 0;
  if (had_loop && has_loop) {
    if (frame.loop_beats != stored.loop_beats) {
      const bool half_or_double =
          frame.loop_beats == stored.loop_beats * 0.5f || frame.loop_beats == stored.loop_beats * 2.0f;
      if (prev != nullptr && half_or_double)
        w.transport(a, kLoopResize, 0, static_cast<double>(frame.loop_beats) / stored.loop_beats);
      else
        w.transport(a, kBeatLoop, 0, loop_length(frame.loop_beats));
    } else if (prev == nullptr) {
      w.transport(a, kBeatLoop, 0, loop_length(frame.loop_beats));
    }
  } else if (had_loop) {
    w.transport(a, kLoopExit);
  } else if (has_loop) {
    w.transport(a, kBeatLoop, 0, loop_length(frame.loop_beats));
  }
  if (std::fabs(frame.beat_jump) >= 0.125f && (prev == nullptr || frame.beat_jump != prev->beat_jump))
    w.transport(a, kBeatJump, 0, frame.beat_jump);
  if (!frame.slip && stored.slip) w.transport(a, kSlip, 0);

  slot.last_t = args.t;
  slot.frame = frame;
  slot.move_id = args.move_id;
  slot.partner = args.partner;
  return std::nullopt;
}

void MasterMoveStepper::clear_deck(std::uint8_t deck) {
  if (deck < 4) slots_[deck] = MasterMoveSlot{};
}

}  // namespace kavrel::engine::performer
