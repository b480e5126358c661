// Stopped decks take their silent blocks in one step; the whole graph sounds exactly as it does
// sample by sample. A set is rendered twice, with the shortcut and without: deck a plays with an
// echo, stops while the echo rings out and its insert delay's memory dies away, rests, and plays
// on; deck b plays through a reverb with the headphone cue on, stops with its channel fader pulled
// down, and its tail rings out; decks c and d stay loaded and stopped throughout. The AI layer
// plays to the beat clock of the playing decks, fades out with it and rests, and plays again with
// the restart. The output
// section moves while sound passes and while it is silent (master and booth gain and mono, booth
// EQ, cue mix and split, headphone level), so its block forms meet both moving and held ramps.
// Outputs, meters and the master telemetry are compared by their bits, and the master ring's
// capture by the exported file.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "core/audio_engine.h"
#include "core/offline_driver.h"
#include "core/rt_records.h"
#include "deck_fixtures.h"
#include "dsp/silent_blocks.h"
#include "mixer/master_ring.h"
#include "mixer/output_section.h"
#include "../support/bit_compare.h"

namespace kavrel::engine {
namespace {

constexpr int kBlocks = 3300;  // 35 s of 512-frame blocks at 48 kHz

struct Rendered {
  std::array<std::vector<float>, 6> outputs;
  std::vector<float> meters;  // per block and deck: VU pair, pre and post peak and RMS pairs
  std::vector<float> master;  // per block: master meter, limiter, cue and booth levels, spectrum
  std::string ring_capture;   // the master ring's last 15 s as exported
  std::uint64_t shortcut_blocks = 0;
};

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Rendered render_set(bool shortcuts) {
  dsp::set_silent_block_shortcuts(shortcuts);
  const std::uint64_t before = dsp::g_silent_strip_blocks.load();
  Rendered r;
  OfflineDriver driver(48000, 512);
  EXPECT_TRUE(driver.start().ok());
  AudioEngine& e = driver.engine();
  const LoadHints hints{124.0, 0.0, contracts::CamelotKey{8, contracts::CamelotMode::A}};
  const std::string track = testing::tone_file("silent-blocks.flac", 48000, 6.0);
  for (std::uint8_t d = 0; d < 4; ++d) EXPECT_EQ(e.load_track_with_meta(d, "t" + std::to_string(d), track, hints), "");
  for (int b = 0; b < kBlocks; ++b) {
    switch (b) {
      case 1:
        e.push_rt_command(rt::set_fx(0, 0, 0, 0.8f, true));  // echo
        e.push_rt_command(rt::play_pause(0, true));
        e.push_rt_command(rt::set_headphone_pfl(1, true));
        e.push_rt_command(rt::set_fx(1, 0, 1, 0.7f, true));  // reverb
        e.push_rt_command(rt::play_pause(1, true));
        e.push_rt_command(RtAudioCommand::of(RtKind::SetAiLayerState)
                              .put<std::uint8_t>(8, 0x1F)
                              .put<float>(12, 0.0f)
                              .put<std::uint8_t>(16, 2));
        break;
      case 200:
        e.push_rt_command(rt::play_pause(0, false));
        e.push_rt_command(rt::set_fx(0, 0, 0, 0.8f, false));
        e.push_rt_command(rt::play_pause(1, false));
        e.push_rt_command(rt::set_fx(1, 0, 1, 0.7f, false));
        e.push_rt_command(rt::set_channel_fader(1, 0.0f));
        break;
      case 60:  // the output section moves while the decks sound
        e.push_rt_command(rt::mixer_output(MixerOutputBytes::make_value(kCueMix, 0.4f)));
        e.push_rt_command(rt::mixer_output(MixerOutputBytes::make_value(kMasterGain, 0.8f)));
        e.push_rt_command(rt::mixer_output(MixerOutputBytes::make_value(kBoothGain, 0.7f)));
        e.push_rt_command(rt::mixer_output(MixerOutputBytes::make_flag(kBoothMono, true)));
        e.push_rt_command(rt::mixer_output(MixerOutputBytes::make_booth_eq(-6.0f, 3.0f, -3.0f)));
        break;
      case 400:  // and while everything is silent
        e.push_rt_command(rt::mixer_output(MixerOutputBytes::make_flag(kSplitCue, true)));
        e.push_rt_command(rt::mixer_output(MixerOutputBytes::make_value(kHeadphoneGain, 0.9f)));
        e.push_rt_command(rt::mixer_output(MixerOutputBytes::make_flag(kMasterMono, true)));
        e.push_rt_command(rt::mixer_output(MixerOutputBytes::make_booth_eq(0.0f, 0.0f, 0.0f)));
        e.push_rt_command(rt::mixer_output(MixerOutputBytes::make_value(kCueMix, 1.0f)));
        break;
      case 3000: e.push_rt_command(rt::play_pause(0, true)); break;
      default: break;
    }
    EXPECT_TRUE(driver.render_block());
    for (std::size_t c = 0; c < 6; ++c) {
      const auto ch = driver.channel(c);
      r.outputs[c].insert(r.outputs[c].end(), ch.begin(), ch.end());
    }
    const FfiEngineTelemetry t = e.poll_frame();
    for (const auto& d : t.decks)
      r.meters.insert(r.meters.end(), {d.vu_left, d.vu_right, d.pre_peak[0], d.pre_peak[1], d.pre_rms[0],
                                       d.pre_rms[1], d.post_peak[0], d.post_peak[1], d.post_rms[0], d.post_rms[1]});
    r.master.insert(r.master.end(), {t.master_lufs, t.true_peak_db, t.master_vu_left, t.master_vu_right,
                                     t.master_peak_hold_db, t.limiter_gr_db, t.cue_level[0], t.cue_level[1],
                                     t.booth_level[0], t.booth_level[1], static_cast<float>(t.master_clip)});
    if (b % 50 == 0) {
      std::array<float, 31> bands{};
      e.telemetry().spectrum(bands.data());
      r.master.insert(r.master.end(), bands.begin(), bands.end());
    }
  }
  const std::string wav = (testing::scratch_dir() / (shortcuts ? "ring-fast.wav" : "ring-plain.wav")).string();
  EXPECT_TRUE(e.master_ring().export_wav(wav, 15.0).has_value());
  r.ring_capture = file_bytes(wav);
  r.shortcut_blocks = dsp::g_silent_strip_blocks.load() - before;
  dsp::set_silent_block_shortcuts(true);
  return r;
}

TEST(SilentBlocks, StoppedDecksSoundTheSameWithTheShortcutAsSampleBySample) {
  const Rendered plain = render_set(false);
  const Rendered fast = render_set(true);
  EXPECT_EQ(plain.shortcut_blocks, 0u);
  // Decks c and d rest from the start; decks a and b once their tails and delay memories are
  // silent, well before the restart at block 3000.
  EXPECT_GT(fast.shortcut_blocks, 2u * kBlocks + 2u * 500u);
  for (std::size_t c = 0; c < 6; ++c) {
    SCOPED_TRACE(c);
    ASSERT_EQ(fast.outputs[c].size(), plain.outputs[c].size());
    EXPECT_TRUE(test_support::same_bits(fast.outputs[c], plain.outputs[c]))
        << "first at frame " << test_support::first_difference(fast.outputs[c], plain.outputs[c]);
  }
  EXPECT_TRUE(test_support::same_bits(fast.meters, plain.meters));
  EXPECT_TRUE(test_support::same_bits(fast.master, plain.master))
      << "first at " << test_support::first_difference(fast.master, plain.master);
  EXPECT_FALSE(plain.ring_capture.empty());
  EXPECT_TRUE(fast.ring_capture == plain.ring_capture);
  // The set is not silence: the tails after the stop and the restart reach the master, deck b
  // the cue.
  const auto energy = [](const std::vector<float>& v, std::size_t from, std::size_t to) {
    double e = 0;
    for (std::size_t i = from; i < to && i < v.size(); ++i) e += static_cast<double>(v[i]) * v[i];
    return e;
  };
  EXPECT_GT(energy(plain.outputs[0], 3000 * 512, 3300 * 512), 1.0);
  EXPECT_GT(energy(plain.outputs[0], 205 * 512, 400 * 512), 0.0);
  EXPECT_GT(energy(plain.outputs[2], 0, 200 * 512), 1.0);
}

}  // namespace
}  // namespace kavrel::engine
