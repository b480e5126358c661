// Builders of the real-time records that the typed setters and the controller bridge both queue,
// so that a controller move and the same move from the UI reach the render thread as the same
// 56 bytes. They check nothing: callers check values first.
#pragma once

#include <cstdint>

#include "core/rt_command.h"
#include "decks/transport_command.h"
#include "mixer/output_section.h"

namespace kavrel::engine::rt {

// Every builder here picks its kind and then writes its values at fixed byte offsets. Records made
// with for_deck put their values at byte 9 or later, while those made with of() start at byte 8.
// Each number sits at a multiple of its own size, floats at multiples of 4 and doubles at
// multiples of 8. An offset changed here must change in step wherever that kind is read.
inline RtAudioCommand play_pause(std::uint8_t deck, bool play) {
  return RtAudioCommand::for_deck(RtKind::PlayPause, deck).put<std::uint8_t>(9, play ? 1 : 0);
}
inline RtAudioCommand seek(std::uint8_t deck, double seconds) {
  return RtAudioCommand::for_deck(RtKind::Seek, deck).put<double>(16, seconds);
}
// The double takes bytes 16 to 23, so the flag goes right behind it at 24.
inline RtAudioCommand cue(std::uint8_t deck, double seconds, bool play_while_held) {
  return RtAudioCommand::for_deck(RtKind::Cue, deck).put<double>(16, seconds).put<std::uint8_t>(24, play_while_held ? 1 : 0);
}
inline RtAudioCommand set_tempo(std::uint8_t deck, double ratio) {
  return RtAudioCommand::for_deck(RtKind::SetTempo, deck).put<double>(16, ratio);
}
inline RtAudioCommand set_pitch_cents(std::uint8_t deck, float cents) {
  return RtAudioCommand::for_deck(RtKind::SetPitchCents, deck).put<float>(12, cents);
}
// Three floats lie back to back in the order high, mid, low, at 12, 16 and 20. The arguments share
// one type, so a swapped pair would still compile.
inline RtAudioCommand set_eq(std::uint8_t deck, float high_db, float mid_db, float low_db) {
  return RtAudioCommand::for_deck(RtKind::SetEq, deck).put<float>(12, high_db).put<float>(16, mid_db).put<float>(20, low_db);
}
inline RtAudioCommand set_eq_mode(std::uint8_t deck, std::uint8_t mode) {
  return RtAudioCommand::for_deck(RtKind::SetEqMode, deck).put<std::uint8_t>(9, mode);
}
inline RtAudioCommand set_stem_gain(std::uint8_t deck, std::uint8_t stem, float gain) {
  return RtAudioCommand::for_deck(RtKind::SetStemGain, deck).put<std::uint8_t>(9, stem).put<float>(12, gain);
}
inline RtAudioCommand set_trim(std::uint8_t deck, float gain) {
  return RtAudioCommand::for_deck(RtKind::SetTrim, deck).put<float>(12, gain);
}
inline RtAudioCommand set_channel_fader(std::uint8_t deck, float level) {
  return RtAudioCommand::for_deck(RtKind::SetChannelFader, deck).put<float>(12, level);
}
// With no deck in the record, the float starts at 8 and not at 12 as in the per-deck float
// records.
inline RtAudioCommand set_crossfader(float position) {
  return RtAudioCommand::of(RtKind::SetCrossfader).put<float>(8, position);
}
inline RtAudioCommand set_filter(std::uint8_t deck, float position) {
  return RtAudioCommand::for_deck(RtKind::SetFilter, deck).put<float>(12, position);
}
// The two small indexes share bytes 9 and 10, byte 11 is passed over so that the float starts at
// 12, and the flag follows it at 16.
inline RtAudioCommand set_fx(std::uint8_t deck, std::uint8_t slot, std::uint8_t effect, float amount, bool on) {
  return RtAudioCommand::for_deck(RtKind::SetFx, deck)
      .put<std::uint8_t>(9, slot)
      .put<std::uint8_t>(10, effect)
      .put<float>(12, amount)
      .put<std::uint8_t>(16, on ? 1 : 0);
}
inline RtAudioCommand set_headphone_pfl(std::uint8_t deck, bool on) {
  return RtAudioCommand::for_deck(RtKind::SetHeadphonePfl, deck).put<std::uint8_t>(9, on ? 1 : 0);
}
inline RtAudioCommand trigger_sampler(std::uint8_t pad, float level) {
  return RtAudioCommand::of(RtKind::TriggerSampler).put<std::uint8_t>(8, pad).put<float>(12, level);
}
inline RtAudioCommand stop_sampler_pad(std::uint8_t pad) {
  return RtAudioCommand::of(RtKind::StopSamplerPad).put<std::uint8_t>(8, pad);
}
inline RtAudioCommand scratch_move(std::uint8_t deck, float value, bool active) {
  return RtAudioCommand::for_deck(RtKind::ScratchMove, deck).put<float>(12, value).put<std::uint8_t>(16, active ? 1 : 0);
}
// Kind 0: code at 16, flag at 17, first value at 24, second at 32.
inline RtAudioCommand transport(std::uint8_t deck, const TransportCommand& t) {
  // Bytes 18 to 23 get no value here, which keeps both doubles on multiples of 8. The last one
  // ends at byte 39, inside the 56.
  return RtAudioCommand::for_deck(RtKind::Transport, deck)
      .put<std::uint8_t>(16, t.code)
      .put<std::uint8_t>(17, t.flag ? 1 : 0)
      .put<double>(24, t.a)
      .put<double>(32, t.b);
}
// Kind 31: the mixer output command in bytes 8..23.
inline RtAudioCommand mixer_output(const MixerOutputBytes& m) {
  RtAudioCommand c = RtAudioCommand::of(RtKind::MixerOutput);
  // The length comes from the array itself, so 16 bytes starting at 8 end at byte 23.
  c.put_bytes(8, m.bytes.data(), m.bytes.size());
  return c;
}

}  // namespace kavrel::engine::rt
