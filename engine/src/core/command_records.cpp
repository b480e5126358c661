/*
 * Translates engine commands into real-time records: one RtAudioCommand for a command, or no
 * record and a refusal text. Both public functions are a std::visit over the command's variant
 * with one lambda per alternative; they share no state, so calls may come in any order. A mixer
 * output command takes two steps, first packed into bytes and then copied into a record. Records
 * built for a deck carry their payload from offset 9 on, the others from offset 8. These offsets
 * are a contract with whatever reads the record, so a field moved here must move there too.
 */
#include "core/command_records.h"

#include <cmath>
#include <cstring>
#include <type_traits>
#include <variant>

#include "contracts/dsp.h"
#include "contracts/mixer.h"

namespace kavrel::engine {

namespace {

// Inherits from every lambda and pulls each call operator into one overload set; without the using
// line the call would be ambiguous between the bases. No catch-all lambda is passed below, so a
// new variant alternative that no handler accepts fails to compile instead of being dropped
// silently.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
// Lets Overload{...} deduce its base types from the lambdas, whose closure types have no names to
// write out.
template <class... F>
Overload(F...) -> Overload<F...>;

// Sync uses byte 255 for "no master deck", so no DeckId enumerator may take that value.
std::uint8_t deck_byte(contracts::DeckId d) { return static_cast<std::uint8_t>(d); }

// Copies the whole byte array whichever command it holds, so the array's full size must fit in the
// record after offset 8.
RtAudioCommand mixer_record(const MixerOutputBytes& m) {
  RtAudioCommand c = RtAudioCommand::of(RtKind::MixerOutput);
  c.put_bytes(8, m.bytes.data(), m.bytes.size());
  return c;
}

}  // namespace

// Tags each alternative with its constant or dedicated maker. Ranges are not checked here:
// record_for_command tests is_valid() before it calls this, and any other caller has to do the
// same.
MixerOutputBytes pack_mixer_output(const contracts::MixerOutputCommand& command) {
  using M = contracts::MixerOutputCommand;
  return std::visit(
      Overload{
          [](const M::CueMix& v) { return MixerOutputBytes::make_value(kCueMix, v.position); },
          [](const M::SplitCue& v) { return MixerOutputBytes::make_flag(kSplitCue, v.enabled); },
          [](const M::HeadphoneGain& v) { return MixerOutputBytes::make_value(kHeadphoneGain, v.gain_linear); },
          [](const M::SamplerCue& v) { return MixerOutputBytes::make_flag(kSamplerCue, v.enabled); },
          [](const M::MasterGain& v) { return MixerOutputBytes::make_value(kMasterGain, v.gain_linear); },
          [](const M::MasterMono& v) { return MixerOutputBytes::make_flag(kMasterMono, v.enabled); },
          [](const M::LimiterCeiling& v) { return MixerOutputBytes::make_value(kLimiterCeiling, v.db); },
          [](const M::BoothGain& v) { return MixerOutputBytes::make_value(kBoothGain, v.gain_linear); },
          [](const M::BoothMono& v) { return MixerOutputBytes::make_flag(kBoothMono, v.enabled); },
          [](const M::BoothEq& v) { return MixerOutputBytes::make_booth_eq(v.low_db, v.mid_db, v.high_db); },
          [](const M::TestTone& v) {
            // Channel and signal travel as the numeric values of their enumerators, so renumbering
            // either enum changes the bytes sent.
            return MixerOutputBytes::make_test_tone(static_cast<std::uint8_t>(v.channel),
                                                    static_cast<std::uint8_t>(v.signal));
          },
          [](const M::StopTestTone&) { return MixerOutputBytes::make_stop_test_tone(); },
      },
      command.value);
}

// The result holds either a record and an empty reason, or nullopt and a reason. Trim, channel
// fader, crossfader contour and cut-in, and mixer output are checked here; other numbers, such as
// tempo ratio or seek position, are copied as given.
CommandRecord record_for_command(const contracts::EngineCommand& command) {
  using E = contracts::EngineCommand;
  using R = RtAudioCommand;
  // Starts a record that already names its deck; handlers then chain put calls for the remaining
  // fields.
  const auto deck = [](RtKind k, contracts::DeckId d) { return R::for_deck(k, deck_byte(d)); };
  const auto refuse = [](const char* why) { return CommandRecord{std::nullopt, why}; };
  const auto one = [](R r) { return CommandRecord{r, {}}; };
  // Mixer values checked before they travel; NaN and infinities fail, the bounds are included.
  const auto within = [](float v, float lo, float hi) { return std::isfinite(v) && v >= lo && v <= hi; };
  constexpr const char* kOutside = "mixer parameter outside its finite range";
  // All handlers must return the same type for std::visit, which is why each one ends in one() or
  // refuse().
  return std::visit(
      Overload{
          [&](const E::PlayPause& v) { return one(deck(RtKind::PlayPause, v.deck).put<std::uint8_t>(9, v.playing)); },
          [&](const E::Seek& v) { return one(deck(RtKind::Seek, v.deck).put<double>(16, v.position_s)); },
          [&](const E::Cue& v) {
            // The double fills bytes 16 to 23, so the flag goes directly behind it at 24.
            return one(deck(RtKind::Cue, v.deck).put<double>(16, v.cue_position_s).put<std::uint8_t>(24, v.play_while_held));
          },
          [&](const E::Sync& v) {
            // An absent master becomes 255, which keeps it distinct from deck value 0.
            const std::uint8_t master = v.master_deck ? deck_byte(*v.master_deck) : 255;
            return one(deck(RtKind::Sync, v.deck).put<std::uint8_t>(9, master));
          },
          [&](const E::SetTempo& v) { return one(deck(RtKind::SetTempo, v.deck).put<double>(16, v.tempo_ratio)); },
          [&](const E::SetPitchCents& v) { return one(deck(RtKind::SetPitchCents, v.deck).put<float>(12, v.cents)); },
          [&](const E::SetEq& v) {
            // Band order is high, mid, low at 12, 16 and 20, the reverse of the low, mid, high
            // order used for the booth EQ.
            return one(deck(RtKind::SetEq, v.deck).put<float>(12, v.high_db).put<float>(16, v.mid_db).put<float>(20, v.low_db));
          },
          [&](const E::SetEqMode& v) {
            return one(deck(RtKind::SetEqMode, v.deck).put<std::uint8_t>(9, static_cast<std::uint8_t>(v.mode)));
          },
          [&](const E::SetStemGain& v) {
            return one(deck(RtKind::SetStemGain, v.deck)
                           .put<std::uint8_t>(9, static_cast<std::uint8_t>(v.stem))
                           .put<float>(12, v.gain_linear));
          },
          [&](const E::SetTrim& v) {
            // The upper bound is 10^(12/20), a gain of +12 dB. Zero is accepted as full silence; a
            // negative gain is refused.
            if (!within(v.gain_linear, 0.0f, 3.9810717f)) return refuse(kOutside);
            return one(deck(RtKind::SetTrim, v.deck).put<float>(12, v.gain_linear));
          },
          [&](const E::SetChannelFader& v) {
            if (!within(v.position, 0.0f, 1.0f)) return refuse(kOutside);
            return one(deck(RtKind::SetChannelFader, v.deck).put<float>(12, v.position));
          },
          [&](const E::SetFaderCurve& v) {
            return one(deck(RtKind::SetFaderCurve, v.deck).put<std::uint8_t>(9, static_cast<std::uint8_t>(v.curve)));
          },
          [&](const E::SetAutoGainTarget& v) {
            return one(deck(RtKind::SetAutoGainTarget, v.deck).put<std::uint8_t>(9, static_cast<std::uint8_t>(v.target)));
          },
          [&](const E::SetCrossfaderAssign& v) {
            return one(deck(RtKind::SetCrossfaderAssign, v.deck).put<std::uint8_t>(9, static_cast<std::uint8_t>(v.assign)));
          },
          [&](const E::SetCrossfaderReverse& v) {
            return one(R::of(RtKind::SetCrossfaderReverse).put<std::uint8_t>(8, v.reverse));
          },
          [&](const E::SetCrossfaderContour& v) {
            if (!within(v.contour, 0.0f, 1.0f)) return refuse(kOutside);
            return one(R::of(RtKind::SetCrossfaderContour).put<float>(8, v.contour));
          },
          [&](const E::SetCrossfaderCutIn& v) {
            // A fraction of 0.1f still passes, while 0.11 is refused and produces no record.
            if (!within(v.fraction, 0.0f, 0.1f)) return refuse(kOutside);
            return one(R::of(RtKind::SetCrossfaderCutIn).put<float>(8, v.fraction));
          },
          [&](const E::ClearClip& v) { return one(deck(RtKind::ClearClip, v.deck)); },
          [&](const E::SetDeckGain& v) { return one(deck(RtKind::SetDeckGain, v.deck).put<float>(12, v.gain_linear)); },
          [&](const E::SetCrossfader& v) { return one(R::of(RtKind::SetCrossfader).put<float>(8, v.position)); },
          [&](const E::SetCrossfaderCurve& v) {
            return one(R::of(RtKind::SetCrossfaderCurve).put<std::uint8_t>(8, static_cast<std::uint8_t>(v.curve)));
          },
          [&](const E::SetFilter& v) { return one(deck(RtKind::SetFilter, v.deck).put<float>(12, v.sweep_norm)); },
          [&](const E::SetFx& v) {
            // Slot and type are single bytes at 9 and 10; the float starts at 12 to stay on a
            // multiple of 4, which leaves byte 11 unset here.
            return one(deck(RtKind::SetFx, v.deck)
                           .put<std::uint8_t>(9, v.slot)
                           .put<std::uint8_t>(10, static_cast<std::uint8_t>(v.fx_type))
                           .put<float>(12, v.wet_dry)
                           .put<std::uint8_t>(16, v.enabled));
          },
          [&](const E::MixerOutput& v) {
            // Validation comes before packing because the packed bytes are not checked again here.
            // An invalid command gets the same refusal text as the range checks.
            if (!v.command.is_valid()) return refuse(kOutside);
            return one(mixer_record(pack_mixer_output(v.command)));
          },
          [&](const E::SetHeadphonePfl& v) {
            return one(deck(RtKind::SetHeadphonePfl, v.deck).put<std::uint8_t>(9, v.enabled));
          },
          [&](const E::TriggerSampler& v) {
            // No deck is involved, so the pad index takes offset 8, while the velocity stays at 12
            // as in the deck records.
            return one(R::of(RtKind::TriggerSampler).put<std::uint8_t>(8, v.pad_index).put<float>(12, v.velocity));
          },
          [&](const E::RunAutoSet&) { return one(R::of(RtKind::SetAutoSetRunning).put<std::uint8_t>(8, 1)); },
          [&](const E::StopAutoSet&) { return one(R::of(RtKind::SetAutoSetRunning).put<std::uint8_t>(8, 0)); },
          [&](const E::SetAudioRouting& v) {
            return one(R::of(RtKind::SetAudioRouting).put<std::uint8_t>(8, static_cast<std::uint8_t>(v.mode)));
          },
          [&](const E::ScratchMove& v) {
            // The ratio occupies bytes 12 to 15 and the touch flag follows at 16, so one record
            // carries both and they cannot arrive separately.
            return one(deck(RtKind::ScratchMove, v.deck).put<float>(12, v.velocity_ratio).put<std::uint8_t>(16, v.touching));
          },
          [&](const E::LoadTrack&) { return refuse("load_track is an engine operation, not one record"); },
          [&](const E::UnloadDeck&) { return refuse("unload_deck is an engine operation, not one record"); },
          [&](const E::StartRecording&) { return refuse("start_recording is an engine operation, not one record"); },
          [&](const E::StopRecording&) { return refuse("stop_recording is an engine operation, not one record"); },
          [&](const E::SelectOutputDevice&) {
            // Engine operations still need a handler for the visit to compile; refusing them with
            // a text tells the caller to take another path.
            return refuse("select_output_device is an engine operation, not one record");
          },
          [&](const E::SetAudioChannelMap&) {
            return refuse("set_audio_channel_map is an engine operation, not one record");
          },
      },
      command.value);
}

}  // namespace kavrel::engine
