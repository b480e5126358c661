// Deck, mixer and performance setters: the order of their checks, the values they refuse, and
// the conversions that reach the mix graph.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <thread>
#include <limits>
#include <string>
#include <vector>

#include "decks/deck_transport.h"
#include "engine_fixture.h"

namespace setters_test {

constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Call {
  std::string name;
  std::function<int32_t(KavrelEngineHandle*)> call;
  int32_t with_handle;
  int32_t with_null;
};

void run(const std::vector<Call>& calls) {
  EngineFixture e;
  for (const Call& c : calls) {
    EXPECT_EQ(c.call(e.h), c.with_handle) << c.name;
    EXPECT_EQ(c.call(nullptr), c.with_null) << c.name << " (null handle)";
  }
}

TEST(DeckExports, ValuesAreCheckedBeforeTheHandle) {
  run({
      {"seek -1", [](auto* h) { return kavrel_engine_seek(h, 0, -1.0); }, -2, -2},
      {"seek -0", [](auto* h) { return kavrel_engine_seek(h, 0, -0.0); }, 0, -1},
      {"seek deck 4", [](auto* h) { return kavrel_engine_seek(h, 4, 1.0); }, -2, -2},
      {"cue nan", [](auto* h) { return kavrel_engine_cue(h, 0, kNaN, true); }, -2, -2},
      {"tempo 0", [](auto* h) { return kavrel_engine_set_tempo(h, 0, 0.0); }, -2, -2},
      {"tempo 3", [](auto* h) { return kavrel_engine_set_tempo(h, 0, 3.0); }, 0, -1},
      {"sync -1", [](auto* h) { return kavrel_engine_sync(h, 0, -1); }, 0, -1},
      {"sync 4", [](auto* h) { return kavrel_engine_sync(h, 0, 4); }, -2, -2},
      {"pitch nan", [](auto* h) { return kavrel_engine_set_pitch_cents(h, 1, kNaNf); }, -2, -2},
      {"sync lock 9", [](auto* h) { return kavrel_engine_set_sync_lock(h, 1, false, 9); }, 0, -1},
      {"load point -1", [](auto* h) { return kavrel_engine_set_deck_load_point(h, 1, -1); }, -2, -2},
      {"range 5.9", [](auto* h) { return kavrel_engine_set_tempo_range(h, 2, 5.9f); }, -2, -2},
      {"range 100.1", [](auto* h) { return kavrel_engine_set_tempo_range(h, 2, 100.1f); }, -2, -2},
      {"range 6", [](auto* h) { return kavrel_engine_set_tempo_range(h, 2, 6.0f); }, 0, -1},
      {"range 100", [](auto* h) { return kavrel_engine_set_tempo_range(h, 2, 100.0f); }, 0, -1},
      {"play", [](auto* h) { return kavrel_engine_play_pause(h, 3, false); }, 0, -1},
  });
}

TEST(DeckExports, ConversionsReachTheDeck) {
  EngineFixture e;
  e.deck(1).sync_mode = 2;
  EXPECT_EQ(kavrel_engine_set_sync_mode(e.h, 1, 9), 0);
  EXPECT_EQ(e.deck(1).sync_mode, 0);
  EXPECT_EQ(kavrel_engine_set_tempo_range(e.h, 1, 50.0f), 0);
  EXPECT_EQ(e.deck(1).tempo_range_percent, 50.0f);
  EXPECT_EQ(kavrel_engine_set_deck_load_point(e.h, 1, 12.5), 0);
  EXPECT_EQ(e.deck(1).pending_start_seconds, std::optional<double>(12.5));
}

TEST(MixerExports, OutputFamilyAnswersNullHandleFirst) {
  run({
      {"trim 3.99", [](auto* h) { return kavrel_engine_set_trim(h, 0, 3.99f); }, -2, -1},
      {"trim nan", [](auto* h) { return kavrel_engine_set_trim(h, 0, kNaNf); }, -2, -1},
      {"trim +12dB", [](auto* h) { return kavrel_engine_set_trim(h, 0, 3.9810717f); }, 0, -1},
      {"fader 1.1", [](auto* h) { return kavrel_engine_set_channel_fader(h, 0, 1.1f); }, -2, -1},
      {"fader curve 4", [](auto* h) { return kavrel_engine_set_fader_curve(h, 0, 4); }, -2, -1},
      {"auto gain 3", [](auto* h) { return kavrel_engine_set_auto_gain_target(h, 3, 3); }, 0, -1},
      {"assign deck 4", [](auto* h) { return kavrel_engine_set_crossfader_assign(h, 4, 0); }, -2, -1},
      {"reverse 2", [](auto* h) { return kavrel_engine_set_crossfader_reverse(h, 2); }, -2, -1},
      {"contour 1", [](auto* h) { return kavrel_engine_set_crossfader_contour(h, 1.0f); }, 0, -1},
      {"cut-in 0.1", [](auto* h) { return kavrel_engine_set_crossfader_cut_in(h, 0.1f); }, 0, -1},
      {"cut-in 0.11", [](auto* h) { return kavrel_engine_set_crossfader_cut_in(h, 0.11f); }, -2, -1},
      {"clear clip 4", [](auto* h) { return kavrel_engine_clear_clip(h, 4); }, -2, -1},
      {"cue mix 1.5", [](auto* h) { return kavrel_engine_set_cue_mix(h, 1.5f); }, -2, -1},
      {"split cue 2", [](auto* h) { return kavrel_engine_set_split_cue(h, 2); }, -2, -1},
      {"sampler cue 1", [](auto* h) { return kavrel_engine_set_sampler_cue(h, 1); }, 0, -1},
      {"headphone +6dB", [](auto* h) { return kavrel_engine_set_headphone_gain(h, 1.9952623f); }, 0, -1},
      {"master 2.0", [](auto* h) { return kavrel_engine_set_master_gain(h, 2.0f); }, -2, -1},
      {"master mono 1", [](auto* h) { return kavrel_engine_set_master_mono(h, 1); }, 0, -1},
      {"ceiling -0.5", [](auto* h) { return kavrel_engine_set_limiter_ceiling(h, -0.5f); }, -2, -1},
      {"ceiling -0.3", [](auto* h) { return kavrel_engine_set_limiter_ceiling(h, -0.3f); }, 0, -1},
      {"ceiling -1.0", [](auto* h) { return kavrel_engine_set_limiter_ceiling(h, -1.0f); }, 0, -1},
      {"booth gain -0.1", [](auto* h) { return kavrel_engine_set_booth_gain(h, -0.1f); }, -2, -1},
      {"booth mono 7", [](auto* h) { return kavrel_engine_set_booth_mono(h, 7); }, -2, -1},
      {"booth eq 13", [](auto* h) { return kavrel_engine_set_booth_eq(h, 0, 13, 0); }, -2, -1},
      {"booth eq -60", [](auto* h) { return kavrel_engine_set_booth_eq(h, -60, 0, 12); }, 0, -1},
      {"tone ch 6", [](auto* h) { return kavrel_engine_play_test_tone(h, 6, 0); }, -2, -1},
      {"tone pink", [](auto* h) { return kavrel_engine_play_test_tone(h, 5, 1); }, 0, -1},
      {"tone stop", [](auto* h) { return kavrel_engine_stop_test_tone(h); }, 0, -1},
  });
}

TEST(MixerExports, ValueFirstFamilyAnswersBadValuesFirst) {
  run({
      {"crossfader nan", [](auto* h) { return kavrel_engine_set_crossfader(h, kNaNf); }, -2, -2},
      {"crossfader 0.3", [](auto* h) { return kavrel_engine_set_crossfader(h, 0.3f); }, 0, -1},
      {"xf curve 3", [](auto* h) { return kavrel_engine_set_crossfader_curve(h, 3); }, -2, -2},
      {"fusion 5", [](auto* h) { return kavrel_engine_set_crossfader_fusion(h, 5); }, 0, -1},
      {"fusion 6", [](auto* h) { return kavrel_engine_set_crossfader_fusion(h, 6); }, -2, -2},
      {"eq nan", [](auto* h) { return kavrel_engine_set_eq(h, 0, 0, kNaNf, 0); }, -2, -2},
      {"eq mode 2", [](auto* h) { return kavrel_engine_set_eq_mode(h, 0, 2); }, -2, -2},
      {"stem 6", [](auto* h) { return kavrel_engine_set_stem_gain(h, 0, 6, 1); }, -2, -2},
      {"deck gain deck 4", [](auto* h) { return kavrel_engine_set_deck_gain(h, 4, 1); }, -2, -2},
      {"filter nan", [](auto* h) { return kavrel_engine_set_filter(h, 0, kNaNf); }, -2, -2},
      {"fx effect 7", [](auto* h) { return kavrel_engine_set_fx(h, 0, 0, 7, 0.5f, true); }, -2, -2},
      {"fx slot 3", [](auto* h) { return kavrel_engine_set_fx(h, 0, 3, 1, 0.5f, true); }, -2, -2},
      {"fx slot 2", [](auto* h) { return kavrel_engine_set_fx(h, 0, 2, 6, 0.5f, true); }, 0, -1},
      {"pfl deck 4", [](auto* h) { return kavrel_engine_set_headphone_pfl(h, 4, true); }, -2, -2},
      {"talkover nan", [](auto* h) { return kavrel_engine_set_talkover(h, true, kNaNf); }, -2, -2},
      {"owned slot 3", [](auto* h) { return kavrel_engine_set_fx_owned(h, 0, 3, 1, 0.5f, true, 1); }, -2, -2},
      {"release slot 9", [](auto* h) { return kavrel_engine_release_fx_owner(h, 0, 9, 1); }, -2, -2},
      {"club nan", [](auto* h) { return kavrel_engine_set_club_maximizer(h, true, kNaNf, 1); }, -2, -2},
      {"xy nan", [](auto* h) { return kavrel_engine_set_xy_fx_pad(h, true, 0, kNaNf); }, -2, -2},
      {"silent cue", [](auto* h) { return kavrel_engine_set_dvs_silent_cue(h, 3, true); }, 0, -1},
      {"routing 3", [](auto* h) { return kavrel_engine_set_audio_routing(h, 3); }, -2, -2},
      {"routing 1", [](auto* h) { return kavrel_engine_set_audio_routing(h, 1); }, 0, -1},
  });
}

TEST(MixerExports, ConversionsReachTheGraph) {
  EngineFixture e;
  // EQ is accepted as sent and clamped on the render side.
  EXPECT_EQ(kavrel_engine_set_eq(e.h, 2, -80.0f, 3.0f, 0.0f), 0);
  EXPECT_EQ(e.deck(2).eq_high_db, -60.0f);
  EXPECT_EQ(e.deck(2).eq_mid_db, 3.0f);
  // An effect above 6 becomes 6, an owner above 3 becomes 0.
  EXPECT_EQ(kavrel_engine_set_fx_owned(e.h, 1, 1, 9, 0.5f, true, 2), 0);
  EXPECT_EQ(e.deck(1).fx_owners[1], 2);
  EXPECT_EQ(kavrel_engine_set_fx_owned(e.h, 1, 1, 9, 0.5f, true, 7), 0);
  EXPECT_EQ(e.deck(1).fx_slots[1].type, 6);
  EXPECT_EQ(e.deck(1).fx_owners[1], 0);
  EXPECT_EQ(kavrel_engine_set_crossfader(e.h, 0.25f), 0);
  EXPECT_EQ(e.graph().crossfader_position, 0.25f);
  EXPECT_EQ(kavrel_engine_set_audio_routing(e.h, 1), 0);
  EXPECT_EQ(e.graph().routing_mode, 1);
}

TEST(PerformanceExports, ValuesAreCheckedBeforeTheHandle) {
  run({
      {"stop all", [](auto* h) { return kavrel_engine_sampler_stop(h, 255); }, 0, -1},
      {"stop pad 64", [](auto* h) { return kavrel_engine_sampler_stop(h, 64); }, -2, -2},
      {"trigger pad 200", [](auto* h) { return kavrel_engine_trigger_sampler(h, 200, 1); }, -2, -2},
      {"trigger pad 63", [](auto* h) { return kavrel_engine_trigger_sampler(h, 63, 1); }, 0, -1},
      {"trigger nan", [](auto* h) { return kavrel_engine_trigger_sampler(h, 0, kNaNf); }, -2, -2},
      {"loop pad 64", [](auto* h) { return kavrel_engine_sampler_set_loop(h, 64, true); }, -2, -2},
      {"config nan", [](auto* h) { return kavrel_engine_sampler_set_config(h, 1, kNaNf, 0, false); }, -2, -2},
      {"level nan", [](auto* h) { return kavrel_engine_sampler_set_level(h, kNaNf); }, -2, -2},
      {"slot pad 64", [](auto* h) { return kavrel_engine_sampler_configure_slot(h, 64, 0, 0, 4, 120); }, -2, -2},
      {"slot ok", [](auto* h) { return kavrel_engine_sampler_configure_slot(h, 3, 1, 0, 4, 120); }, 0, -1},
      {"scratch deck 4", [](auto* h) { return kavrel_engine_scratch_move(h, 4, 1, true); }, -2, -2},
      {"kit 4", [](auto* h) { return kavrel_engine_set_pattern_player(h, true, 4, 1, 0); }, -2, -2},
      {"prob row 8", [](auto* h) { return kavrel_engine_pattern_set_step_prob(h, 8, 0, 1); }, -2, -2},
      {"step 16", [](auto* h) { return kavrel_engine_set_pattern_step(h, 0, 16, 1); }, -2, -2},
      {"ai nan", [](auto* h) { return kavrel_engine_set_ai_layer_state(h, 1, kNaNf, 0); }, -2, -2},
      {"pre kind 8", [](auto* h) { return kavrel_engine_queue_pre_trigger(h, 0, 8, 0, 1, 0, 0, false); }, -2, -2},
      {"pre nan", [](auto* h) { return kavrel_engine_queue_pre_trigger(h, 0, 1, 0, kNaN, 0, 0, false); }, -2, -2},
      {"clear deck 4", [](auto* h) { return kavrel_engine_clear_pre_triggers(h, 4); }, -2, -2},
      {"link equal", [](auto* h) { return kavrel_engine_arm_mix_point_link(h, 1, 1, 0, 0); }, -2, -2},
      {"link ok", [](auto* h) { return kavrel_engine_arm_mix_point_link(h, 0, 1, 10, 2); }, 0, -1},
      {"disarm", [](auto* h) { return kavrel_engine_disarm_mix_point_link(h); }, 0, -1},
      {"audition stop", [](auto* h) { return kavrel_engine_audition_wav_pfl_stop(h); }, 0, -1},
  });
}

// Sampler files are decoded on the caller's thread. Failures are told apart by what failed, not
// by the words of a message: a missing file whose path says "full" is not a full queue.
TEST(PerformanceExports, SamplerWavLoadsAndAudition) {
  const std::string dir = ::testing::TempDir();
  const std::string wav = dir + "/ffi_pad.wav";
  ASSERT_EQ(std::system(("sox -q -n -r 48000 -c 2 -b 16 '" + wav + "' synth 0.2 sine 440").c_str()), 0);
  EngineFixture e;
  EXPECT_EQ(kavrel_engine_sampler_load_wav(nullptr, 0, wav.c_str()), -1);
  EXPECT_EQ(kavrel_engine_sampler_load_wav(e.h, 0, nullptr), -1);
  EXPECT_EQ(kavrel_engine_sampler_load_wav(e.h, 64, wav.c_str()), -2);
  EXPECT_EQ(kavrel_engine_sampler_load_wav(e.h, 0, "/tmp/\xff.wav"), -2);
  EXPECT_EQ(kavrel_engine_sampler_load_wav(e.h, 0, (dir + "/full/queue full.wav").c_str()), -5);
  EXPECT_EQ(kavrel_engine_sampler_load_wav(e.h, 5, wav.c_str()), 0);
  EXPECT_EQ(kavrel_engine_audition_wav_pfl_start(nullptr, wav.c_str()), -1);
  EXPECT_EQ(kavrel_engine_audition_wav_pfl_start(e.h, "/tmp/\xff.wav"), -2);
  EXPECT_EQ(kavrel_engine_audition_wav_pfl_start(e.h, (dir + "/missing.wav").c_str()), -5);
  EXPECT_EQ(kavrel_engine_audition_wav_pfl_start(e.h, wav.c_str()), 0);
  EXPECT_EQ(kavrel_engine_audition_wav_pfl_stop(e.h), 0);
  EXPECT_EQ(kavrel_engine_maintain(e.h), 0);
}

// The automatic set tests the handle before the style.
TEST(PerformanceExports, AutoSet) {
  EngineFixture e;
  EXPECT_EQ(kavrel_engine_run_auto_set(nullptr, 7, 60), -1);
  EXPECT_EQ(kavrel_engine_run_auto_set(e.h, 4, 60), -2);
  EXPECT_EQ(kavrel_engine_run_auto_set(e.h, 3, 60), 0);
  EXPECT_EQ(e.graph().autoset_running, 1);
  EXPECT_EQ(kavrel_engine_stop_auto_set(nullptr), -1);
  EXPECT_EQ(kavrel_engine_stop_auto_set(e.h), 0);
  EXPECT_EQ(e.graph().autoset_running, 0);
}

TEST(PerformanceExports, ClampsReachTheGraph) {
  EngineFixture e;
  EXPECT_EQ(kavrel_engine_set_ai_layer_state(e.h, 0xFF, -40.0f, 9), 0);
  EXPECT_EQ(e.graph().ai_layer.mask, 0x1F);
  EXPECT_EQ(e.graph().ai_layer.gain_db, -24.0f);
  EXPECT_EQ(e.graph().ai_layer.mode, 3);
  EXPECT_EQ(kavrel_engine_set_pattern_step(e.h, 7, 15, 0.5f), 0);
  EXPECT_EQ(e.graph().pattern_player.velocity[7][15], 0.5f);
  EXPECT_EQ(kavrel_engine_arm_mix_point_link(e.h, 2, 0, 10.0, 3.0), 0);
  EXPECT_EQ(e.graph().mix_point_link.from_deck, 2);
  EXPECT_EQ(e.graph().mix_point_link.to_deck, 0);
  EXPECT_EQ(e.graph().mix_point_link.position_a, 10.0);
}

// The UI thread and its workers may drive one handle at once: pushes and polls are serialised
// inside the library, so every record arrives and nothing tears.
TEST(ExportThreads, ConcurrentSettersAndPolls) {
  EngineFixture e;
  std::vector<std::thread> threads;
  std::array<std::int32_t, 4> bad{};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      std::array<std::uint8_t, 1080> frame{};
      for (int i = 0; i < 300; ++i) {
        if (kavrel_engine_set_crossfader(e.h, 0.25f) != 0) ++bad[t];
        if (kavrel_engine_transport(e.h, static_cast<uint8_t>(t), 12, 0.25, 0) != 0) ++bad[t];
        if (kavrel_engine_poll_telemetry(e.h, frame.data()) != 0) ++bad[t];
        if (kavrel_engine_maintain(e.h) != 0) ++bad[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(bad[t], 0) << "thread " << t;
  EXPECT_EQ(e.graph().crossfader_position, 0.25f);
}

}  // namespace setters_test
