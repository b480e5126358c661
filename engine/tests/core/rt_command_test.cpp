// Every real-time record kind, pushed through the engine's ring, and the mix state it changes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <set>
#include <thread>

#include "core/audio_engine.h"
#include "decks/deck_instruments.h"
#include "core/offline_driver.h"

using namespace kavrel::engine;

namespace {

// NaN compares unequal even to itself, so the cases that send it check for the finite value the
// mix must hold afterwards.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// In this file the payload fields of deck records start at offset 9 or later, while records built
// by cmd() use offset 8 for their first field. Keep to that when adding a row, or a field will
// land on the wrong byte.
RtAudioCommand deck_cmd(RtKind k, std::uint8_t deck) { return RtAudioCommand::for_deck(k, deck); }
RtAudioCommand cmd(RtKind k) { return RtAudioCommand::of(k); }

// Puts a deck in the loaded state without a file or a loader. The rate, tempo and duration are
// written both to the buffer and to the deck's own copies, and the two must agree. No samples are
// filled in here, so it suits tests of commands, not of sound. It writes to the deck directly and
// is therefore called from inside with_graph.
void give_track(DeckTransport& d, double bpm, bool playing = false) {
  auto t = std::make_shared<TrackAudioBuffer>();
  t->sample_rate = 48000;
  t->bpm = bpm;
  t->duration = 300;
  d.track = t;
  d.has_track = true;
  d.track_rate = 48000;
  d.track_bpm = bpm;
  d.track_duration_s = 300;
  d.playing = playing;
}

// One row of the kind table. PushedRecordChangesTheMix runs setup on a fresh graph, pushes the
// record from make, then runs check. The kind is stated apart from make so that
// CoversEveryKindOnce can catch a row that builds a record of another kind.
struct KindCase {
  const char* name;
  RtKind kind;
  std::function<void(AudioGraph&)> setup;
  std::function<RtAudioCommand()> make;
  // The graph is const here, so a check can read the result but cannot help to produce it.
  std::function<void(const AudioGraph&)> check;
};

// The table feeds both the parameterised suite and CoversEveryKindOnce, so a new RtKind needs a
// row here. A row should expect a value that differs from the fresh state, because a record
// without effect would otherwise pass unnoticed.
std::vector<KindCase> kind_cases() {
  using G = const AudioGraph&;
  // For rows that start from the engine's fresh state.
  auto none = [](AudioGraph&) {};
  // Many rows send a value outside the range on purpose and expect the limited one: crossfader 1.5
  // gives 1.0, filter -2 gives -1, cut-in 0.5 gives 0.1, and a tempo range of 3 percent is raised
  // to 6. Trim 10 is held at 3.98, which as a linear gain is +12 dB. Seek takes seconds and stores
  // frames: 2.0 s at 48000 Hz is 96000.
  return {
      {"Transport", RtKind::Transport, none,
       [] { return deck_cmd(RtKind::Transport, 1).put<std::uint8_t>(16, 3).put<double>(24, 1.5); },
       [](G g) {
         EXPECT_EQ(g.decks[1]->last_transport.code, 3);
         EXPECT_EQ(g.decks[1]->last_transport.a, 1.5);
       }},
      {"CopyDeck", RtKind::CopyDeck, [](AudioGraph& g) { give_track(*g.decks[0], 128); },
       [] { return deck_cmd(RtKind::CopyDeck, 0).put<std::uint8_t>(9, 2); },
       [](G g) { EXPECT_EQ(g.decks[2]->track_bpm, 128); }},
      {"SetFxSlotBeats", RtKind::SetFxSlotBeats, none,
       [] { return deck_cmd(RtKind::SetFxSlotBeats, 0).put<std::uint8_t>(9, 1).put<float>(12, 4.0f); },
       [](G g) { EXPECT_EQ(g.decks[0]->fx_slots[1].beats, 4.0f); }},
      {"SetResamplingQuality", RtKind::SetResamplingQuality, none,
       [] { return deck_cmd(RtKind::SetResamplingQuality, 3).put<std::uint8_t>(9, 1); },
       [](G g) { EXPECT_EQ(g.decks[3]->resampling_quality, 1); }},
      {"Pause", RtKind::Pause, [](AudioGraph& g) { g.decks[2]->playing = true; },
       [] { return deck_cmd(RtKind::Pause, 2); }, [](G g) { EXPECT_FALSE(g.decks[2]->playing); }},
      {"PlayPause", RtKind::PlayPause, none, [] { return deck_cmd(RtKind::PlayPause, 1).put<std::uint8_t>(9, 1); },
       [](G g) {
         // The row gives the deck no track, and the playing flag still turns on. No block is
         // rendered between push and check, so the start is still pending here.
         EXPECT_TRUE(g.decks[1]->playing);
         EXPECT_EQ(g.decks[1]->play_count, 1u);
         EXPECT_TRUE(g.decks[1]->play_start_pending);
       }},
      {"Seek", RtKind::Seek, none, [] { return deck_cmd(RtKind::Seek, 0).put<double>(16, 2.0); },
       [](G g) { EXPECT_EQ(g.decks[0]->position_frames, 96000.0); }},
      {"Cue", RtKind::Cue, none,
       [] { return deck_cmd(RtKind::Cue, 0).put<double>(16, 3.5).put<std::uint8_t>(24, 1); },
       [](G g) {
         // The cue time stays in seconds, unlike Seek, whose position is kept in frames.
         EXPECT_EQ(g.decks[0]->cue_seconds, 3.5);
         EXPECT_TRUE(g.decks[0]->cue_held);
       }},
      {"Sync", RtKind::Sync,
       [](AudioGraph& g) {
         // Deck 0 is the follower at 100 BPM and deck 1 the playing leader at 120. Byte 9 of the
         // record names the leader, so the follower's ratio becomes 120 / 100 = 1.2.
         give_track(*g.decks[0], 100);
         give_track(*g.decks[1], 120, true);
       },
       [] { return deck_cmd(RtKind::Sync, 0).put<std::uint8_t>(9, 1); },
       [](G g) { EXPECT_NEAR(g.decks[0]->tempo_ratio, 1.2, 1e-9); }},
      {"SetTempo", RtKind::SetTempo,
       [](AudioGraph& g) {
         // Deck 0 has sync on but is given no leader of its own, so it follows the deck whose
         // tempo changes. TempoFollowOnlyRetunesFollowersOfThatDeck covers the opposite case, a
         // follower tied to another leader.
         give_track(*g.decks[0], 100);
         give_track(*g.decks[2], 100);
         g.sync_enabled[0] = 1;
       },
       [] { return deck_cmd(RtKind::SetTempo, 2).put<double>(16, 1.1); },
       [](G g) {
         // The deck's own ratio is stored as sent and compared exactly. The follower's is
         // calculated: deck 2 now runs at 110 BPM, and 110 / 100 gives 1.1 up to rounding, hence
         // the tolerance.
         EXPECT_EQ(g.decks[2]->tempo_ratio, 1.1);
         EXPECT_NEAR(g.decks[0]->tempo_ratio, 1.1, 1e-9);  // follower retuned
       }},
      {"SetPitchCents", RtKind::SetPitchCents, none,
       [] { return deck_cmd(RtKind::SetPitchCents, 1).put<float>(12, 150.0f); },
       [](G g) { EXPECT_EQ(g.decks[1]->pitch_cents, 150.0f); }},
      {"SetKeyLock", RtKind::SetKeyLock, none, [] { return deck_cmd(RtKind::SetKeyLock, 2).put<std::uint8_t>(9, 1); },
       [](G g) { EXPECT_TRUE(g.decks[2]->key_lock); }},
      {"SetSyncLock", RtKind::SetSyncLock, none,
       [] { return deck_cmd(RtKind::SetSyncLock, 3).put<std::uint8_t>(9, 1).put<std::uint8_t>(10, 1); },
       [](G g) {
         // Sync state lives in two places, the graph's per-deck arrays and the deck's own flag,
         // and a single record has to set them together.
         EXPECT_EQ(g.sync_enabled[3], 1);
         EXPECT_EQ(g.sync_leader[3], 1);
         EXPECT_TRUE(g.decks[3]->sync_lock);
       }},
      {"SetLoadPoint", RtKind::SetLoadPoint, none, [] { return deck_cmd(RtKind::SetLoadPoint, 0).put<double>(16, -0.0); },
       [](G g) {
         // The assertion stops the check before an empty optional is read. Minus zero is sent
         // because it must not count as negative: it still sets a load point, whereas -1.0 in
         // ValueRules removes one.
         ASSERT_TRUE(g.decks[0]->pending_start_seconds.has_value());
         EXPECT_EQ(*g.decks[0]->pending_start_seconds, 0.0);
       }},
      {"SetEq", RtKind::SetEq, none,
       [] {
         // The three bands travel as high, mid, low. High is sent above the range and low below
         // it, while mid is in range and must pass unchanged.
         return deck_cmd(RtKind::SetEq, 1).put<float>(12, 20.0f).put<float>(16, -3.0f).put<float>(20, -80.0f);
       },
       [](G g) {
         // 20 dB is held at the upper limit of 12, and -80 dB further down at the lower limit of
         // -60.
         EXPECT_EQ(g.decks[1]->eq_high_db, 12.0f);
         EXPECT_EQ(g.decks[1]->eq_mid_db, -3.0f);
         EXPECT_EQ(g.decks[1]->eq_low_db, -60.0f);
       }},
      {"SetEqMode", RtKind::SetEqMode, none, [] { return deck_cmd(RtKind::SetEqMode, 0).put<std::uint8_t>(9, 1); },
       [](G g) { EXPECT_EQ(g.decks[0]->eq_mode, 1); }},
      {"SetStemGain", RtKind::SetStemGain, none,
       [] { return deck_cmd(RtKind::SetStemGain, 2).put<std::uint8_t>(9, 3).put<float>(12, 0.5f); },
       [](G g) { EXPECT_EQ(g.decks[2]->stem_gains[3], 0.5f); }},
      {"SetTrim", RtKind::SetTrim, none, [] { return deck_cmd(RtKind::SetTrim, 0).put<float>(12, 10.0f); },
       [](G g) { EXPECT_EQ(g.decks[0]->trim, 3.9810717f); }},
      {"SetChannelFader", RtKind::SetChannelFader, none,
       [] { return deck_cmd(RtKind::SetChannelFader, 1).put<float>(12, 0.25f); },
       [](G g) { EXPECT_EQ(g.decks[1]->channel_fader, 0.25f); }},
      {"SetFaderCurve", RtKind::SetFaderCurve, none,
       [] { return deck_cmd(RtKind::SetFaderCurve, 1).put<std::uint8_t>(9, 2); },
       [](G g) { EXPECT_EQ(g.decks[1]->fader_curve, 2); }},
      {"SetAutoGainTarget", RtKind::SetAutoGainTarget, none,
       [] { return deck_cmd(RtKind::SetAutoGainTarget, 3).put<std::uint8_t>(9, 2); },
       [](G g) { EXPECT_EQ(g.decks[3]->auto_gain_target, 2); }},
      {"SetCrossfaderAssign", RtKind::SetCrossfaderAssign, none,
       [] { return deck_cmd(RtKind::SetCrossfaderAssign, 3).put<std::uint8_t>(9, 0); },
       [](G g) { EXPECT_EQ(g.crossfader_assign[3], 0); }},
      {"SetCrossfaderReverse", RtKind::SetCrossfaderReverse, none,
       [] { return cmd(RtKind::SetCrossfaderReverse).put<std::uint8_t>(8, 1); },
       [](G g) { EXPECT_EQ(g.crossfader_reverse, 1); }},
      {"SetCrossfaderContour", RtKind::SetCrossfaderContour, none,
       [] { return cmd(RtKind::SetCrossfaderContour).put<float>(8, 0.7f); },
       [](G g) { EXPECT_EQ(g.crossfader_contour, 0.7f); }},
      {"SetCrossfaderCutIn", RtKind::SetCrossfaderCutIn, none,
       [] { return cmd(RtKind::SetCrossfaderCutIn).put<float>(8, 0.5f); },
       [](G g) { EXPECT_EQ(g.crossfader_cut_in, 0.1f); }},
      {"ClearClip", RtKind::ClearClip, [](AudioGraph& g) { g.decks[2]->clip = true; },
       [] { return deck_cmd(RtKind::ClearClip, 2); }, [](G g) { EXPECT_FALSE(g.decks[2]->clip); }},
      {"SetDeckGain", RtKind::SetDeckGain, none, [] { return deck_cmd(RtKind::SetDeckGain, 2).put<float>(12, 0.6f); },
       [](G g) { EXPECT_EQ(g.decks[2]->channel_fader, 0.6f); }},
      {"SetCrossfader", RtKind::SetCrossfader, none, [] { return cmd(RtKind::SetCrossfader).put<float>(8, 1.5f); },
       [](G g) { EXPECT_EQ(g.crossfader_position, 1.0f); }},
      {"SetCrossfaderCurve", RtKind::SetCrossfaderCurve,
       [](AudioGraph& g) {
         // Both values start away from what the curve will give them, so the check proves that the
         // record overwrites them.
         g.crossfader_contour = 0.3f;
         g.crossfader_cut_in = 0.01f;
       },
       [] { return cmd(RtKind::SetCrossfaderCurve).put<std::uint8_t>(8, 2); },
       [](G g) {
         EXPECT_EQ(g.crossfader_curve, 2);
         // Choosing a curve replaces the contour and the cut-in as well. A caller that wants its
         // own contour has to send it after the curve, or the curve will wipe it out.
         EXPECT_EQ(g.crossfader_contour, 1.0f);
         EXPECT_EQ(g.crossfader_cut_in, 0.04f);
       }},
      {"SetFilter", RtKind::SetFilter, none, [] { return deck_cmd(RtKind::SetFilter, 0).put<float>(12, -2.0f); },
       [](G g) { EXPECT_EQ(g.decks[0]->filter, -1.0f); }},
      {"SetFx", RtKind::SetFx, none,
       [] {
         // Slot, effect type, amount and enable flag travel at offsets 9, 10, 12 and 16.
         return deck_cmd(RtKind::SetFx, 1)
             .put<std::uint8_t>(9, 2)
             .put<std::uint8_t>(10, 5)
             .put<float>(12, 0.5f)
             .put<std::uint8_t>(16, 1);
       },
       [](G g) {
         EXPECT_EQ(g.decks[1]->fx_slots[2].type, 5);
         EXPECT_TRUE(g.decks[1]->fx_slots[2].enabled);
         EXPECT_EQ(g.decks[1]->fx_slots[2].amount, 0.5f);
         // This kind sends no owner, and the slot is booked to owner 1. SetFxOwned is the form
         // that names the owner, at offset 17.
         EXPECT_EQ(g.decks[1]->fx_owners[2], 1);
       }},
      {"MixerOutput", RtKind::MixerOutput, none,
       [] {
         // The mixer message is a 16-byte block of its own, carried whole inside the record from
         // offset 8. The check reads the gain's target, since no block has been rendered in
         // between.
         RtAudioCommand c = cmd(RtKind::MixerOutput);
         const auto m = MixerOutputBytes::make_value(kMasterGain, 0.5f);
         c.put_bytes(8, m.bytes.data(), 16);
         return c;
       },
       [](G g) { EXPECT_EQ(g.output.master_gain.target, 0.5f); }},
      {"SetHeadphonePfl", RtKind::SetHeadphonePfl, none,
       [] { return deck_cmd(RtKind::SetHeadphonePfl, 3).put<std::uint8_t>(9, 1); },
       [](G g) { EXPECT_TRUE(g.decks[3]->headphone_cue); }},
      {"TriggerSampler", RtKind::TriggerSampler, none,
       [] { return cmd(RtKind::TriggerSampler).put<std::uint8_t>(8, 5).put<float>(12, 0.8f); },
       [](G g) {
         // Nothing else has been triggered on this fresh sampler, so pad 5 takes voice 0 and the
         // check can read its velocity there.
         EXPECT_TRUE(g.sampler.pad_playing(5));
         EXPECT_EQ(g.sampler.voice(0).velocity, 0.8f);
       }},
      {"StopSamplerPad", RtKind::StopSamplerPad, [](AudioGraph& g) { g.sampler.trigger_immediate(6, 1.0f); },
       [] { return cmd(RtKind::StopSamplerPad).put<std::uint8_t>(8, 6); },
       [](G g) { EXPECT_GT(g.sampler.voice(0).fade_length, 0u); }},
      {"StopAllSamplerPads", RtKind::StopAllSamplerPads,
       [](AudioGraph& g) {
         // Two pads are started so that the check can tell stopping all of them from stopping one.
         // They take voices 0 and 1 in the order they are triggered.
         g.sampler.trigger_immediate(1, 1.0f);
         g.sampler.trigger_immediate(33, 1.0f);
       },
       [] { return cmd(RtKind::StopAllSamplerPads); },
       [](G g) {
         // Stopping gives a voice a fade-out and does not cut it at once. No audio is rendered
         // before the check, so a non-zero fade length is the sign that the stop arrived.
         EXPECT_GT(g.sampler.voice(0).fade_length, 0u);
         EXPECT_GT(g.sampler.voice(1).fade_length, 0u);
       }},
      {"SetSamplerPadLoop", RtKind::SetSamplerPadLoop, none,
       [] { return cmd(RtKind::SetSamplerPadLoop).put<std::uint8_t>(8, 7).put<std::uint8_t>(9, 1); },
       [](G g) { EXPECT_TRUE(g.sampler.pad(7).loop); }},
      {"SetSamplerPadConfig", RtKind::SetSamplerPadConfig, none,
       [] {
         return cmd(RtKind::SetSamplerPadConfig)
             .put<std::uint8_t>(8, 3)
             .put<float>(12, 5.0f)
             .put<std::uint8_t>(16, 2)
             .put<std::uint8_t>(17, 1);
       },
       [](G g) {
         // Only the gain is out of range: 5.0 is held at 2.0, while the choke group and the loop
         // flag arrive as sent.
         EXPECT_EQ(g.sampler.pad(3).gain, 2.0f);
         EXPECT_EQ(g.sampler.pad(3).choke_group, 2);
         EXPECT_TRUE(g.sampler.pad(3).loop);
       }},
      {"SetSamplerLevel", RtKind::SetSamplerLevel, none, [] { return cmd(RtKind::SetSamplerLevel).put<float>(8, 1.5f); },
       [](G g) { EXPECT_EQ(g.sampler.level_target(), 1.5f); }},
      {"SetTalkover", RtKind::SetTalkover, none,
       [] { return cmd(RtKind::SetTalkover).put<std::uint8_t>(8, 2).put<float>(12, 30.0f); },
       [](G g) {
         EXPECT_EQ(g.talkover_mode, 2);
         // The depth is sent as 30 and held at 24, while the mode passes unchanged.
         EXPECT_EQ(g.talkover_depth_db, 24.0f);
       }},
      {"ScratchMove", RtKind::ScratchMove, none,
       [] { return deck_cmd(RtKind::ScratchMove, 1).put<float>(12, 2.0f).put<std::uint8_t>(16, 1); },
       [](G g) {
         // The flag at offset 16 turns scratching on, and the speed comes from the float at 12.
         EXPECT_TRUE(g.decks[1]->scratch_active);
         EXPECT_EQ(g.decks[1]->scratch_speed, 2.0f);
       }},
      {"SetRoutingPlan", RtKind::SetRoutingPlan, none,
       [] {
         RoutingPlan p{};
         // Each byte gets its own non-zero value, 1, 2, 3 and so on, so a byte that is lost,
         // swapped or shifted shows up at its index.
         for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(i + 1);
         RtAudioCommand c = cmd(RtKind::SetRoutingPlan);
         c.put_bytes(8, p.data(), p.size());
         return c;
       },
       [](G g) {
         // The loop runs to the full plan length, so a copy that stops short also fails.
         for (std::size_t i = 0; i < kRoutingPlanBytes; ++i) EXPECT_EQ(g.routing_plan[i], i + 1);
       }},
      {"SetAudioRouting", RtKind::SetAudioRouting,
       [](AudioGraph& g) { g.routing_plan.fill(9); },
       [] { return cmd(RtKind::SetAudioRouting).put<std::uint8_t>(8, 1); },
       [](G g) {
         // The setup fills the whole plan with 9 as a marker. The preset must write its own
         // entries and leave the others alone, so applying a mode edits the existing plan and does
         // not clear it first.
         EXPECT_EQ(g.routing_mode, 1);
         EXPECT_EQ(g.routing_plan[0], 0);
         EXPECT_EQ(g.routing_plan[1], 0);
         EXPECT_EQ(g.routing_plan[2], 9);  // untouched
         EXPECT_EQ(g.routing_plan[4], 0);
         EXPECT_EQ(g.routing_plan[32], 1);
         EXPECT_EQ(g.routing_plan[34], 1);
         // Another marker that must survive, this time between entries the preset does write.
         EXPECT_EQ(g.routing_plan[36], 9);
         EXPECT_EQ(g.routing_plan[41], 1);
       }},
      {"SetMasterEqBands", RtKind::SetMasterEqBands, none,
       [] {
         return cmd(RtKind::SetMasterEqBands)
             .put<float>(8, 1.0f)
             .put<float>(12, 2.0f)
             .put<float>(16, 3.0f)
             .put<std::uint8_t>(20, 1);
       },
       [](G g) {
         // The band values are all different, so a mix-up between low and high cannot pass.
         EXPECT_EQ(g.master_eq.get()->low_db, 1.0f);
         EXPECT_EQ(g.master_eq.get()->high_db, 3.0f);
         EXPECT_EQ(g.master_eq.get()->enabled, 1);
       }},
      {"SetAutoSetRunning", RtKind::SetAutoSetRunning, none,
       [] { return cmd(RtKind::SetAutoSetRunning).put<std::uint8_t>(8, 1); },
       [](G g) { EXPECT_EQ(g.autoset_running, 1); }},
      {"SetCrossfaderFusion", RtKind::SetCrossfaderFusion, none,
       [] { return cmd(RtKind::SetCrossfaderFusion).put<std::uint8_t>(8, 3); },
       [](G g) { EXPECT_EQ(g.crossfader_fusion, 3); }},
      {"SetPatternPlayer", RtKind::SetPatternPlayer, none,
       [] {
         return cmd(RtKind::SetPatternPlayer)
             .put<std::uint8_t>(8, 1)
             .put<std::uint8_t>(9, 2)
             .put<float>(12, 2.0f)
             .put<float>(16, 0.5f);
       },
       [](G g) {
         // Level 2.0 is held at 1.0 and swing 0.5 at 0.35. The kit choice also fills the velocity
         // table, the same one that SetPatternStep edits step by step.
         EXPECT_TRUE(g.pattern_player.on);
         EXPECT_EQ(g.pattern_player.kit, 2);
         EXPECT_EQ(g.pattern_player.velocity[2][0], 0.32f);  // kit 2 groove loaded
         EXPECT_EQ(g.pattern_player.level, 1.0f);
         EXPECT_EQ(g.pattern_player.swing, 0.35f);
       }},
      {"SetPatternStepProb", RtKind::SetPatternStepProb, none,
       [] {
         // Offsets 8 and 9 are the two indices into the probability table, which is kept apart
         // from the velocities.
         return cmd(RtKind::SetPatternStepProb).put<std::uint8_t>(8, 2).put<std::uint8_t>(9, 3).put<float>(12, 0.25f);
       },
       [](G g) { EXPECT_EQ(g.pattern_player.probability[2][3], 0.25f); }},
      {"SetAiLayerState", RtKind::SetAiLayerState, none,
       [] {
         return cmd(RtKind::SetAiLayerState).put<std::uint8_t>(8, 0xFF).put<float>(12, 20.0f).put<std::uint8_t>(16, 9);
       },
       [](G g) {
         // Only the low five bits of the mask are kept: 0xFF becomes 0x1F. The gain of 20 dB is
         // held at 12 and mode 9 at 3.
         EXPECT_EQ(g.ai_layer.mask, 0x1F);
         EXPECT_EQ(g.ai_layer.gain_db, 12.0f);
         EXPECT_EQ(g.ai_layer.mode, 3);
       }},
      {"SetSyncMode", RtKind::SetSyncMode, none, [] { return deck_cmd(RtKind::SetSyncMode, 2).put<std::uint8_t>(9, 2); },
       [](G g) { EXPECT_EQ(g.decks[2]->sync_mode, 2); }},
      {"SetTempoRange", RtKind::SetTempoRange, none,
       [] { return deck_cmd(RtKind::SetTempoRange, 0).put<float>(12, 3.0f); },
       [](G g) { EXPECT_EQ(g.decks[0]->tempo_range_percent, 6.0f); }},
      {"QueuePreTrigger", RtKind::QueuePreTrigger, none,
       [] {
         // The beat to fire on and the value are doubles at 16 and 24, so the remaining small
         // fields follow at 32 and 33.
         return deck_cmd(RtKind::QueuePreTrigger, 1)
             .put<std::uint8_t>(9, 6)
             .put<std::uint8_t>(10, 4)
             .put<double>(16, 9.25)
             .put<double>(24, 2.5)
             .put<std::uint8_t>(32, 3)
             .put<std::uint8_t>(33, 1);
       },
       [](G g) {
         // The deck's queue is fresh, so the new entry is expected in the first place. State 1
         // marks it as queued; ClearPreTriggers leaves 2 instead.
         const auto& p = g.decks[1]->pre_triggers[0];
         EXPECT_EQ(p.state, 1);
         EXPECT_EQ(p.action, 6);
         EXPECT_EQ(p.quantize, 4);
         EXPECT_EQ(p.sub_index, 3);
         EXPECT_EQ(p.target_beat, 9.25);
         EXPECT_EQ(p.value, 2.5);
       }},
      {"ClearPreTriggers", RtKind::ClearPreTriggers,
       [](AudioGraph& g) { g.decks[0]->queue_pre_trigger(0, 1, 0, 0, 0.0, 2.0); },
       [] { return deck_cmd(RtKind::ClearPreTriggers, 0); },
       [](G g) {
         // Every entry must read 2 afterwards, not just the single one that the setup queued.
         for (const auto& p : g.decks[0]->pre_triggers) EXPECT_EQ(p.state, 2);
       }},
      {"SetFxOwned", RtKind::SetFxOwned, none,
       [] {
         return deck_cmd(RtKind::SetFxOwned, 0)
             .put<std::uint8_t>(9, 0)
             .put<std::uint8_t>(10, 4)
             .put<float>(12, 0.3f)
             .put<std::uint8_t>(16, 1)
             .put<std::uint8_t>(17, 3);
       },
       [](G g) {
         // The owner is the 3 sent at offset 17, not the 1 that a plain SetFx books.
         EXPECT_EQ(g.decks[0]->fx_owners[0], 3);
         EXPECT_EQ(g.decks[0]->fx_slots[0].type, 4);
       }},
      {"ReleaseFxOwner", RtKind::ReleaseFxOwner, [](AudioGraph& g) { g.decks[1]->fx_owners[2] = 1; },
       [] { return deck_cmd(RtKind::ReleaseFxOwner, 1).put<std::uint8_t>(9, 7).put<std::uint8_t>(10, 0); },
       [](G g) { EXPECT_EQ(g.decks[1]->fx_owners[2], 0); }},  // slot 7 clamps to 2
      {"ConfigureSamplerSlot", RtKind::ConfigureSamplerSlot, none,
       [] {
         return cmd(RtKind::ConfigureSamplerSlot)
             .put<std::uint8_t>(8, 9)
             .put<std::uint8_t>(9, 1)
             .put<std::uint8_t>(10, 2)
             .put<float>(12, 0.5f)
             .put<float>(16, 0.75f);
       },
       [](G g) {
         EXPECT_TRUE(g.sampler.pad(9).cue_full);
         EXPECT_TRUE(g.sampler.pad(9).loop);
         EXPECT_EQ(g.sampler.pad(9).sync_length, 0u);  // a BPM below 40 means the whole sample
       }},
      {"SetPatternStep", RtKind::SetPatternStep, none,
       [] { return cmd(RtKind::SetPatternStep).put<std::uint8_t>(8, 7).put<std::uint8_t>(9, 15).put<float>(12, 2.0f); },
       [](G g) { EXPECT_EQ(g.pattern_player.velocity[7][15], 1.0f); }},
      {"SetClubMaximizer", RtKind::SetClubMaximizer, none,
       [] { return cmd(RtKind::SetClubMaximizer).put<std::uint8_t>(8, 1).put<float>(12, 20.0f).put<float>(16, 0.5f); },
       [](G g) {
         // The drive of 20 dB is held at 12, and the mix is in range and passes unchanged.
         EXPECT_TRUE(g.club.enabled);
         EXPECT_EQ(g.club.drive_db, 12.0f);
         EXPECT_EQ(g.club.mix, 0.5f);
       }},
      {"ArmMixPointLink", RtKind::ArmMixPointLink, none,
       [] {
         return cmd(RtKind::ArmMixPointLink)
             .put<std::uint8_t>(8, 0)
             .put<std::uint8_t>(9, 1)
             .put<double>(16, -5.0)
             .put<double>(24, 12.0);
       },
       [](G g) {
         // State 1 means armed, and 255 is what DisarmMixPointLink leaves behind.
         EXPECT_EQ(g.mix_point_link.state, 1);
         // The negative position is raised to 0.0 and the link is still armed, so a position below
         // the start does not cause the record to be refused.
         EXPECT_EQ(g.mix_point_link.position_a, 0.0);
         EXPECT_EQ(g.mix_point_link.position_b, 12.0);
         // The row sends nothing for this field, so the 4.0 does not come from the caller.
         EXPECT_EQ(g.mix_point_link.value, 4.0);
         EXPECT_EQ(g.mix_point_link.to_deck, 1);
       }},
      {"DisarmMixPointLink", RtKind::DisarmMixPointLink, [](AudioGraph& g) { g.mix_point_link.state = 1; },
       [] { return cmd(RtKind::DisarmMixPointLink); }, [](G g) { EXPECT_EQ(g.mix_point_link.state, 255); }},
      {"SetXyFxPad", RtKind::SetXyFxPad, none,
       [] { return cmd(RtKind::SetXyFxPad).put<std::uint8_t>(8, 1).put<float>(12, 2.0f).put<float>(16, kNaN); },
       [](G g) {
         // x is held at 1.0, and the NaN sent for y must not reach the graph, where it would
         // spread through any sum it enters.
         EXPECT_EQ(g.xy_active, 1);
         EXPECT_EQ(g.xy_x, 1.0f);
         EXPECT_EQ(g.xy_y, 0.0f);
       }},
      {"SetDvsSilentCue", RtKind::SetDvsSilentCue, none,
       [] { return deck_cmd(RtKind::SetDvsSilentCue, 1).put<std::uint8_t>(9, 1); },
       [](G g) { EXPECT_TRUE(g.decks[1]->dvs_silent_cue); }},
      {"ApplyTrackSwaps", RtKind::ApplyTrackSwaps, none,
       [] { return deck_cmd(RtKind::ApplyTrackSwaps, 2).put<std::uint32_t>(12, 7); },
       [](G g) { EXPECT_EQ(g.decks[2]->applied_swap_sequence, 7u); }},
      {"SetExtendedFx", RtKind::SetExtendedFx, none,
       [] { return deck_cmd(RtKind::SetExtendedFx, 0).put<std::uint8_t>(9, 12).put<float>(12, 0.5f); },
       [](G g) {
         // No enable flag is sent in this row: picking an effect is enough to make it active.
         EXPECT_EQ(g.decks[0]->instruments->fx->fx_type, 12);
         EXPECT_TRUE(g.decks[0]->instruments->fx->fx_active);
       }},
      {"SetExtendedFxParams", RtKind::SetExtendedFxParams, none,
       [] { return deck_cmd(RtKind::SetExtendedFxParams, 0).put<float>(12, 0.2f).put<float>(16, 3.0f); },
       [](G g) {
         EXPECT_EQ(g.decks[0]->instruments->fx->fx_param1, 0.2f);
         // The second parameter is sent as 3.0 and held at 1.0.
         EXPECT_EQ(g.decks[0]->instruments->fx->fx_param2, 1.0f);
       }},
      {"SetExtendedFxDivStem", RtKind::SetExtendedFxDivStem,
       [](AudioGraph& g) { g.decks[3]->instruments->fx->stem_mask = 2; },
       [] { return deck_cmd(RtKind::SetExtendedFxDivStem, 3).put<float>(12, 0.0f).put<std::uint8_t>(16, 0); },
       [](G g) {
         EXPECT_EQ(g.decks[3]->instruments->fx->fx_division, 0.5f);  // 0 leaves the division
         EXPECT_EQ(g.decks[3]->instruments->fx->stem_mask, 15);      // 0 means all four stems
       }},
      {"SetColorFx", RtKind::SetColorFx, [](AudioGraph& g) { g.decks[1]->instruments->fx->colour_value = 0.5f; },
       [] { return deck_cmd(RtKind::SetColorFx, 1).put<std::uint8_t>(9, 9).put<float>(12, kNaN); },
       [](G g) {
         // Kind 9 ends up as 0 here and is not held at the highest kind, as SetMergeFx does when
         // it turns 9 into 5.
         EXPECT_EQ(g.decks[1]->instruments->fx->colour_kind, 0);
         // The setup stores 0.5 first, so the 0.0 shows that NaN resets the colour value.
         // SetCrossfader treats NaN differently and keeps its old position.
         EXPECT_EQ(g.decks[1]->instruments->fx->colour_value, 0.0f);
       }},
      {"TriggerReleaseFx", RtKind::TriggerReleaseFx, none,
       [] { return deck_cmd(RtKind::TriggerReleaseFx, 2).put<std::uint8_t>(9, 2); },
       [](G g) { EXPECT_EQ(g.decks[2]->instruments->fx->release_type, 2); }},
      {"SetMergeFx", RtKind::SetMergeFx, none,
       [] { return deck_cmd(RtKind::SetMergeFx, 0).put<std::uint8_t>(9, 9).put<float>(12, 0.7f); },
       [](G g) {
         // An effect number above the range is held at the last one, 5, while the progress passes
         // unchanged.
         EXPECT_EQ(g.decks[0]->instruments->fx->merge_kind, 5);
         EXPECT_EQ(g.decks[0]->instruments->fx->merge_progress, 0.7f);
       }},
      {"SetFxBpmOverride", RtKind::SetFxBpmOverride, none,
       [] { return deck_cmd(RtKind::SetFxBpmOverride, 0).put<double>(16, 300.0); },
       [](G g) { EXPECT_EQ(g.decks[0]->instruments->fx->bpm_override, 240.0); }},
      {"SetClassicEqShelving", RtKind::SetClassicEqShelving, none,
       [] { return deck_cmd(RtKind::SetClassicEqShelving, 3).put<std::uint8_t>(9, 1); },
       [](G g) { EXPECT_TRUE(g.decks[3]->classic_eq_shelving); }},
      {"SetLiveBeatgrid", RtKind::SetLiveBeatgrid, none,
       [] { return deck_cmd(RtKind::SetLiveBeatgrid, 1).put<double>(16, 128.0).put<double>(24, 0.5); },
       [](G g) {
         // The fallback of 0 lets an empty optional fail the comparison instead of being read. It
         // works because the value sent is not 0.
         EXPECT_EQ(g.decks[1]->live_grid_bpm.value_or(0), 128.0);
         EXPECT_EQ(g.decks[1]->live_grid_anchor_s.value_or(0), 0.5);
       }},
      {"SetGrooveCircuitMode", RtKind::SetGrooveCircuitMode, none,
       [] { return deck_cmd(RtKind::SetGrooveCircuitMode, 0).put<std::uint8_t>(9, 3).put<std::uint8_t>(10, 12); },
       [](G g) {
         // The two fields treat excess differently: mode 3 falls back to 0, while pattern 12 is
         // held at 8.
         EXPECT_EQ(g.decks[0]->instruments->groove.mode, 0);
         EXPECT_EQ(g.decks[0]->instruments->groove.pattern, 8);
       }},
      {"SetGrooveCircuitGainRoll", RtKind::SetGrooveCircuitGainRoll, none,
       [] { return deck_cmd(RtKind::SetGrooveCircuitGainRoll, 0).put<float>(12, 3.0f).put<float>(16, 8.0f); },
       [](G g) {
         // Gain 3.0 is held at 2.0, and a roll of 8 beats at 4.
         EXPECT_EQ(g.decks[0]->instruments->groove.gain, 2.0f);
         EXPECT_EQ(g.decks[0]->instruments->groove.roll_beats, 4.0f);
       }},
      {"SetGrooveCircuitTransRelease", RtKind::SetGrooveCircuitTransRelease,
       [](AudioGraph& g) { g.decks[2]->instruments->groove.ring_write_index = 2; },
       [] {
         return deck_cmd(RtKind::SetGrooveCircuitTransRelease, 2).put<float>(12, 1.0f).put<std::uint8_t>(16, 2);
       },
       [](G g) {
         const auto& gc = g.decks[2]->instruments->groove;
         EXPECT_EQ(gc.release_kind, 2);
         EXPECT_EQ(gc.release_amount, 1.0f);
         EXPECT_EQ(gc.trans_beats, 0.0f);
         // The setup puts the write index at 2, near the start of the ring. The base lies behind
         // it and must wrap round to the far end, two below 0x20000, instead of going negative.
         EXPECT_EQ(gc.release_base, 0x1FFFEu);
       }},
      {"StartGrooveCapture", RtKind::StartGrooveCapture,
       [](AudioGraph& g) {
         // Grid tempo and ratio together give the tempo that is heard: 120 * 1.5 = 180 BPM. The
         // check would not notice a forgotten ratio if this were left at 1.0.
         g.decks[1]->live_grid_bpm = 120.0;
         g.decks[1]->tempo_ratio = 1.5;
       },
       [] { return deck_cmd(RtKind::StartGrooveCapture, 1).put<double>(16, 2.0); },
       [](G g) {
         const auto& gc = g.decks[1]->instruments->groove;
         EXPECT_TRUE(gc.capturing);
         EXPECT_EQ(gc.capture_beats, 2.0);
         // Two beats at 180 BPM last 60 * 2 / 180 = 0.667 s, or 32000 frames at 48000 Hz. Using
         // the grid tempo alone would give 48000 frames, a capture half as long again as the beats
         // heard.
         EXPECT_EQ(gc.capture_target, static_cast<std::uint64_t>(std::llround(60.0 * 2.0 / 180.0 * g.sample_rate)));
       }},
      {"SetMasterDeckOverride", RtKind::SetMasterDeckOverride, none,
       [] { return cmd(RtKind::SetMasterDeckOverride).put<std::uint8_t>(8, 2); },
       [](G g) { EXPECT_EQ(g.master_deck_override.value_or(9), 2); }},
      {"SetMasterHeadroom", RtKind::SetMasterHeadroom, none,
       [] { return cmd(RtKind::SetMasterHeadroom).put<float>(8, -20.0f); },
       [](G g) { EXPECT_EQ(g.master_headroom_db, -12.0f); }},
      {"SetDvsMode", RtKind::SetDvsMode, none, [] { return deck_cmd(RtKind::SetDvsMode, 1).put<std::uint8_t>(9, 5); },
       [](G g) {
         // Mode 5 is held at 2, and the same record also raises the active flag.
         EXPECT_EQ(g.decks[1]->dvs_mode, 2);
         EXPECT_TRUE(g.decks[1]->dvs_active);
       }},
      {"SetMicControl", RtKind::SetMicControl, none,
       [] { return cmd(RtKind::SetMicControl).put<float>(8, 3.0f).put<std::uint8_t>(12, 6); },
       [](G g) {
         // The level is held at 2.0, while the flags are kept exactly as sent.
         EXPECT_EQ(g.mic_level, 2.0f);
         EXPECT_EQ(g.mic_flags, 6);
       }},
      {"SetMicParam", RtKind::SetMicParam, none,
       [] { return cmd(RtKind::SetMicParam).put<std::uint8_t>(8, 5).put<float>(12, 2.5f); },
       [](G g) { EXPECT_EQ(g.mic_param_5, 3); }},
      {"SetRecordingConfig", RtKind::SetRecordingConfig, none,
       [] { return cmd(RtKind::SetRecordingConfig).put<float>(8, 5.0f).put<std::uint8_t>(12, 9); },
       [](G g) {
         // Both fields are held at their upper limits, the value at 4.0 and the format at 6.
         EXPECT_EQ(g.recording_value, 4.0f);
         EXPECT_EQ(g.recording_format, 6);
       }},
      {"SetExternalMixerMode", RtKind::SetExternalMixerMode, none,
       [] { return cmd(RtKind::SetExternalMixerMode).put<std::uint8_t>(8, 1); },
       [](G g) { EXPECT_EQ(g.external_mixer_mode, 1); }},
      {"SetSamplerPadSyncQuantize", RtKind::SetSamplerPadSyncQuantize, none,
       [] {
         return cmd(RtKind::SetSamplerPadSyncQuantize)
             .put<std::uint8_t>(8, 1)
             .put<float>(12, 30.0f)
             .put<std::uint8_t>(16, 1)
             .put<std::uint8_t>(17, 1);
       },
       [](G g) {
         EXPECT_EQ(g.sampler.pad(1).tempo_bpm, 120.0f);  // 30 BPM keeps the tempo
         // The tempo in this record is turned down, yet its two flags still apply: one unusable
         // field does not discard the rest.
         EXPECT_TRUE(g.sampler.pad(1).sync);
         EXPECT_TRUE(g.sampler.pad(1).quantize);
       }},
      {"SetMasterCue", RtKind::SetMasterCue, none, [] { return cmd(RtKind::SetMasterCue).put<std::uint8_t>(8, 1); },
       [](G g) { EXPECT_EQ(g.master_cue, 1); }},
      {"SetScratchRoutine", RtKind::SetScratchRoutine, none,
       [] {
         // The routine number is 16 bits wide and fills offsets 10 and 11, ending just before the
         // float at 12.
         return deck_cmd(RtKind::SetScratchRoutine, 2)
             .put<std::uint16_t>(10, 17)
             .put<float>(12, 1.0f)
             .put<std::uint8_t>(16, 1);
       },
       [](G g) {
         EXPECT_EQ(g.decks[2]->scratch_routine, 17);
         EXPECT_TRUE(g.decks[2]->scratch_hamster);
       }},
      {"SetCrossfaderFlip", RtKind::SetCrossfaderFlip, none,
       [] { return deck_cmd(RtKind::SetCrossfaderFlip, 1).put<std::uint8_t>(9, 9); },
       [](G g) {
         // The record's deck becomes the flip deck, and pattern 9 is held at 4.
         EXPECT_EQ(g.flip_deck, 1);
         EXPECT_EQ(g.flip_pattern, 4);
       }},
      {"SetTonePlay", RtKind::SetTonePlay, none,
       [] { return deck_cmd(RtKind::SetTonePlay, 0).put<float>(12, 200.0f).put<std::uint8_t>(16, 1); },
       [](G g) {
         // The flag at 16 switches tone play on; the 200 cents are in range and pass unchanged.
         EXPECT_TRUE(g.decks[0]->tone_play_active);
         EXPECT_EQ(g.decks[0]->tone_play_cents, 200.0f);
       }},
  };
}

// Holds no state of its own: each case builds a new engine in the test body, so no row can depend
// on another.
class RtKinds : public ::testing::TestWithParam<KindCase> {};

// Guards the table itself without running an engine. Since repeated kinds are reported one by one,
// a set as large as kRtKindCount means that no kind lacks a row.
TEST(RtKindTable, CoversEveryKindOnce) {
  std::set<std::int32_t> seen;
  for (const auto& c : kind_cases()) {
    // Compares the kind the row claims with the one inside the record it builds, which catches a
    // row copied from another and only half edited.
    EXPECT_EQ(c.make().kind, static_cast<std::int32_t>(c.kind)) << c.name;
    // insert reports false in its second member when the kind is already present, and the row's
    // name then points to the repeat.
    EXPECT_TRUE(seen.insert(static_cast<std::int32_t>(c.kind)).second) << c.name;
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kRtKindCount));
}

// Before a stream runs, a pushed record is applied by the offline drain before the push returns.
TEST_P(RtKinds, PushedRecordChangesTheMix) {
  const KindCase& c = GetParam();
  auto engine = AudioEngine::new_simulated(512, 48000);
  // The setup has to run before the push, because several records act on state that must already
  // exist, such as the two tracks that Sync compares. If the graph cannot be reached, going on
  // would prove nothing, hence ASSERT.
  ASSERT_TRUE(engine->with_graph([&](AudioGraph& g) { c.setup(g); }));
  EXPECT_TRUE(engine->push_rt_command(c.make()).is_none());
  ASSERT_TRUE(engine->with_graph([&](AudioGraph& g) {
    c.check(g);
    // Catches a record that was refused although the value being checked happened to be right
    // already.
    EXPECT_EQ(g.commands_ignored, 0u);
  }));
}

// The row's name becomes part of the test's name, so it has to be unique and may hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(AllKinds, RtKinds, ::testing::ValuesIn(kind_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A record whose deck byte is out of range, or whose kind is unknown, changes nothing.
TEST(RtApply, RangeChecksDeckAndKindOnTheRenderSide) {
  auto engine = AudioEngine::new_simulated(512, 48000);
  // Each record has one deck number out of range, and not always in the same field: the record's
  // own deck, the target of a copy, the leader of a sync, the second deck of a link, or the
  // override. Valid decks are 0 to 3. For Sync, 255 is a valid request to choose a leader, so 5 is
  // used here.
  const RtAudioCommand bad[] = {
      deck_cmd(RtKind::SetChannelFader, 4).put<float>(12, 0.1f),
      deck_cmd(RtKind::SetTrim, 255).put<float>(12, 0.1f),
      deck_cmd(RtKind::CopyDeck, 0).put<std::uint8_t>(9, 7),
      deck_cmd(RtKind::Sync, 0).put<std::uint8_t>(9, 5),
      cmd(RtKind::ArmMixPointLink).put<std::uint8_t>(8, 0).put<std::uint8_t>(9, 9),
      cmd(RtKind::SetMasterDeckOverride).put<std::uint8_t>(8, 4),
  };
  RtAudioCommand unknown;
  unknown.kind = 88;
  RtAudioCommand negative;
  // The kind is a signed number, so a test against the upper end alone would let -7 through.
  negative.kind = -7;
  for (const auto& c : bad) engine->push_rt_command(c);
  engine->push_rt_command(unknown);
  engine->push_rt_command(negative);
  engine->with_graph([&](AudioGraph& g) {
    // Six records with a bad deck and two with an unknown kind make eight. An exact count shows
    // that each was refused once.
    EXPECT_EQ(g.commands_ignored, 8u);
    // Looks at all four decks, so a bad number that was wrapped or limited to a real deck would
    // show up as 0.1 in place of 1.0.
    for (const auto& d : g.decks) {
      EXPECT_EQ(d->channel_fader, 1.0f);
      EXPECT_EQ(d->trim, 1.0f);
    }
    EXPECT_FALSE(g.master_deck_override.has_value());
    // 255 is the state of a link that is not armed.
    EXPECT_EQ(g.mix_point_link.state, 255);
  });
}

// Value rules of the kind table that the single-row cases above do not show.
TEST(RtApply, ValueRules) {
  // One engine takes the whole list, so the order of the pushes is part of the test: several of
  // them only mean something after the one before.
  auto engine = AudioEngine::new_simulated(512, 48000);
  // An ASSERT inside a lambda leaves only the lambda. A failed push is reported, but the remaining
  // pushes still run.
  auto push = [&](RtAudioCommand c) { ASSERT_TRUE(engine->push_rt_command(c).is_none()); };
  push(deck_cmd(RtKind::SetChannelFader, 0).put<float>(12, 0.3f));
  push(deck_cmd(RtKind::SetDeckGain, 0).put<float>(12, 0.8f));
  // Must come before the NaN and the infinity, since it sets the position that those two have to
  // leave alone.
  push(cmd(RtKind::SetCrossfader).put<float>(8, 0.2f));
  push(cmd(RtKind::SetCrossfader).put<float>(8, kNaN));
  push(cmd(RtKind::SetCrossfader).put<float>(8, std::numeric_limits<float>::infinity()));
  push(deck_cmd(RtKind::SetFxSlotBeats, 1).put<std::uint8_t>(9, 3).put<float>(12, 2.0f));
  // 64 beats is too long and must not be stored. The next two pushes send 1/32 and 32, which are
  // both accepted exactly as they are.
  push(deck_cmd(RtKind::SetFxSlotBeats, 1).put<std::uint8_t>(9, 0).put<float>(12, 64.0f));
  push(deck_cmd(RtKind::SetFxSlotBeats, 1).put<std::uint8_t>(9, 1).put<float>(12, 1.0f / 32.0f));
  push(deck_cmd(RtKind::SetFxSlotBeats, 1).put<std::uint8_t>(9, 2).put<float>(12, 32.0f));
  push(deck_cmd(RtKind::SetLoadPoint, 2).put<double>(16, 4.0));
  // A negative load point removes the pending one set just before, so the optional must be empty
  // at the end.
  push(deck_cmd(RtKind::SetLoadPoint, 2).put<double>(16, -1.0));
  push(deck_cmd(RtKind::SetFxOwned, 3).put<std::uint8_t>(9, 1).put<std::uint8_t>(16, 1).put<std::uint8_t>(17, 1));
  // The release names owner 2 at offset 10, but owner 1 holds the slot. In the kind table a
  // release sent with owner 0 frees a slot held by owner 1.
  push(deck_cmd(RtKind::ReleaseFxOwner, 3).put<std::uint8_t>(9, 1).put<std::uint8_t>(10, 2));
  // Too low a tempo ends as 0.0 and is not raised to a minimum, whereas 300 in the kind table is
  // held at 240.
  push(deck_cmd(RtKind::SetFxBpmOverride, 0).put<double>(16, 39.9));
  // The kind table shows 2.5 rounding up to 3; a negative value ends at 0.
  push(cmd(RtKind::SetMicParam).put<std::uint8_t>(8, 5).put<float>(12, -2.5f));
  push(deck_cmd(RtKind::SetCrossfaderFlip, 2).put<std::uint8_t>(9, 2));
  push(deck_cmd(RtKind::SetCrossfaderFlip, 1).put<std::uint8_t>(9, 0));
  // Names deck 3 as the leader first, so that the following switch-off has something to clear.
  push(deck_cmd(RtKind::SetSyncLock, 1).put<std::uint8_t>(9, 1).put<std::uint8_t>(10, 3));
  push(deck_cmd(RtKind::SetSyncLock, 1).put<std::uint8_t>(9, 0));
  engine->with_graph([&](AudioGraph& g) {
    EXPECT_EQ(g.decks[0]->channel_fader, 0.8f);  // kinds 18 and 26 share one fader, later wins
    EXPECT_EQ(g.crossfader_position, 0.2f);      // NaN and infinity leave it
    EXPECT_EQ(g.decks[1]->fx_slots[0].beats, 0.75f);
    EXPECT_EQ(g.decks[1]->fx_slots[1].beats, 1.0f / 32.0f);
    EXPECT_EQ(g.decks[1]->fx_slots[2].beats, 32.0f);
    EXPECT_FALSE(g.decks[2]->pending_start_seconds.has_value());
    EXPECT_EQ(g.decks[3]->fx_owners[1], 1);  // owner 2 cannot release owner 1's slot
    EXPECT_EQ(g.decks[0]->instruments->fx->bpm_override, 0.0);
    EXPECT_EQ(g.mic_param_5, 0);
    EXPECT_EQ(g.flip_deck, 2);
    EXPECT_EQ(g.flip_pattern, 2);  // pattern 0 from another deck leaves the flip running
    EXPECT_EQ(g.sync_enabled[1], 0);
    // Switching sync off also forgets the leader: the 3 is gone and 255 stands for none. Otherwise
    // the old leader would return the next time sync is switched on.
    EXPECT_EQ(g.sync_leader[1], 255);
  });
}

// A leader byte of 255 asks the engine to choose. Neither loaded deck is playing, so deck 0 at 120
// BPM is taken and deck 2 gets 120 / 100 = 1.2.
TEST(RtApply, AlignWithChosenLeaderPicksDeckZeroWhenNothingPlays) {
  auto engine = AudioEngine::new_simulated(512, 48000);
  engine->with_graph([](AudioGraph& g) {
    give_track(*g.decks[0], 120);
    give_track(*g.decks[2], 100);
  });
  engine->push_rt_command(deck_cmd(RtKind::Sync, 2).put<std::uint8_t>(9, 255));
  // With no tempo of its own, deck 3 has nothing to divide by, so its ratio must stay at 1.0.
  engine->push_rt_command(deck_cmd(RtKind::Sync, 3).put<std::uint8_t>(9, 255));  // deck 3 has no BPM
  engine->with_graph([](AudioGraph& g) {
    EXPECT_NEAR(g.decks[2]->tempo_ratio, 1.2, 1e-9);
    EXPECT_EQ(g.decks[3]->tempo_ratio, 1.0);
  });
}

// The follower list of kind 9: a deck synced to another leader is not retuned.
TEST(RtApply, TempoFollowOnlyRetunesFollowersOfThatDeck) {
  auto engine = AudioEngine::new_simulated(512, 48000);
  engine->with_graph([](AudioGraph& g) {
    // Every deck gets a track with the same tempo, so a missing track cannot be the reason why
    // deck 0 keeps its ratio.
    for (auto& d : g.decks) give_track(*d, 100);
    g.sync_enabled[0] = 1;
    // Ties deck 0 to deck 3. Without this line the setup would match the SetTempo row, where deck
    // 0 does follow deck 2 to 1.1.
    g.sync_leader[0] = 3;
  });
  engine->push_rt_command(deck_cmd(RtKind::SetTempo, 2).put<double>(16, 1.1));
  engine->with_graph([](AudioGraph& g) { EXPECT_EQ(g.decks[0]->tempo_ratio, 1.0); });
}

// Two caller threads push at once while the render thread drains: nothing is lost or doubled.
TEST(RtRing, ConcurrentProducersAreSerialised) {
  // With the stream started, records wait in the ring until a block is rendered, unlike the tests
  // above, where each push is applied before it returns.
  OfflineDriver driver(48000, 256);
  ASSERT_TRUE(driver.start().ok());
  constexpr int kPerThread = 3000;
  std::atomic<bool> done{false};
  std::atomic<int> full{0};
  // Each thread writes to its own deck and sends the same gain every time, so the final gain says
  // nothing about losses. The test relies on the graph's counters instead.
  auto producer = [&](std::uint8_t deck) {
    for (int i = 0; i < kPerThread; ++i) {
      auto c = deck_cmd(RtKind::SetStemGain, deck).put<std::uint8_t>(9, 0).put<float>(12, 0.5f);
      // A full ring refuses the record, and the thread tries again until it gets in. The final
      // count holds only if a refused push leaves nothing behind in the ring.
      while (!driver.engine().push_rt_command(c).is_none()) {
        full.fetch_add(1);
        // Gives the render thread a chance to empty the ring before the next try.
        std::this_thread::yield();
      }
    }
  };
  driver.render_block();  // applies the routing record queued by the stream start
  std::uint64_t before = 0;
  // Taken after the first block, so the record queued by the stream start is not counted among
  // those of the producers.
  driver.engine().with_graph([&](AudioGraph& g) { before = g.commands_applied; });
  std::thread a(producer, 0), b(producer, 1);
  // Has to keep running for as long as a producer may be waiting: with nobody draining, a full
  // ring would leave both of them retrying for ever.
  std::thread render([&] {
    while (!done.load()) driver.render_block();
  });
  // Both producers are joined before done is set. In the opposite order the drain could end while
  // they still have records to push.
  a.join();
  b.join();
  done.store(true);
  render.join();
  // Picks up records that were pushed after the render thread's last block.
  driver.render_block();
  ASSERT_TRUE(driver.stop().ok());
  driver.engine().with_graph([&](AudioGraph& g) {
    // 2 * 3000 = 6000 records. A lower figure means that some were lost, and a higher one that
    // some were applied twice.
    EXPECT_EQ(g.commands_applied - before, 2u * kPerThread);
    EXPECT_EQ(g.commands_ignored, 0u);
  });
}

}  // namespace
