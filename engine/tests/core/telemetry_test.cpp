// The telemetry frame layout and the sequence-locked publisher.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "core/offline_driver.h"
#include "core/telemetry.h"

using namespace kavrel::engine;

namespace {

template <typename T>
T at(const TelemetryImage& img, std::size_t off) {
  T v;
  std::memcpy(&v, img.data() + off, sizeof(T));
  return v;
}

TEST(TelemetryLayout, RecordNamesThisLayout) {
  EXPECT_EQ(kTelemetryLayout.version, 3u);
  EXPECT_EQ(kTelemetryLayout.size, 1080u);
  EXPECT_EQ(kTelemetryLayout.layout_hash, 0xA5F423A0AFEC8C8Cull);
}

// Fields land at their documented offsets and come back unchanged.
TEST(TelemetryLayout, PacksAtDocumentedOffsetsAndRoundTrips) {
  FfiEngineTelemetry f = FfiEngineTelemetry::empty();
  f.sequence = 0x0102030405060708ull;
  FfiDeckTelemetry& d2 = f.decks[2];
  d2.playing = 1;
  d2.camelot_number = 8;
  d2.track_id_len = 5;
  std::memcpy(d2.track_id.data(), "abcde", 5);
  d2.phrase_bar = 77;
  d2.playhead_s = 12.5;
  d2.tempo_ratio = 1.08;
  d2.stem_gains[5] = 0.25f;
  d2.loop_end_s = 33.0;
  d2.slip_position_s = 4.5;
  d2.post_rms[1] = 0.125f;
  d2.auto_gain_db = -3.0f;
  d2.command_status = 3;
  f.master_lufs = -9.5f;
  f.crossfader_curve = 2;
  f.master_clip = 1;
  f.mic_level[1] = 0.5f;
  f.master_bpm = 126.0;
  f.valid_mask = kTelemetryValidMask;
  const TelemetryImage img = pack_telemetry(f);
  const std::size_t b = 8 + 248 * 2;
  EXPECT_EQ(at<std::uint64_t>(img, 0), f.sequence);
  EXPECT_EQ(img[b + 0], 2);
  EXPECT_EQ(img[b + 2], 1);
  EXPECT_EQ(img[b + 8], 8);
  EXPECT_EQ(img[b + 10], 5);
  EXPECT_EQ(std::memcmp(img.data() + b + 11, "abcde", 5), 0);
  EXPECT_EQ(img[b + 16], 0);
  EXPECT_EQ(at<std::uint32_t>(img, b + 76), 77u);
  EXPECT_EQ(at<double>(img, b + 80), 12.5);
  EXPECT_EQ(at<double>(img, b + 104), 1.08);
  EXPECT_EQ(at<float>(img, b + 124 + 20), 0.25f);
  EXPECT_EQ(at<double>(img, b + 168), 33.0);
  EXPECT_EQ(at<double>(img, b + 184), 4.5);
  EXPECT_EQ(at<float>(img, b + 220), 0.125f);
  EXPECT_EQ(at<float>(img, b + 236), -3.0f);
  EXPECT_EQ(img[b + 247], 3);
  EXPECT_EQ(at<float>(img, 1000), -9.5f);
  EXPECT_EQ(img[1020], 2);
  EXPECT_EQ(img[1026], 1);
  EXPECT_EQ(at<float>(img, 1056), 0.5f);
  EXPECT_EQ(at<double>(img, 1064), 126.0);
  EXPECT_EQ(at<std::uint64_t>(img, 1072), kTelemetryValidMask);
  EXPECT_EQ(get_f64(img.data(), 1064), 126.0);

  const FfiEngineTelemetry back = unpack_telemetry(img.data());
  EXPECT_EQ(pack_telemetry(back), img);
}

TEST(TelemetryLayout, TrackIdNeverExceeds64Bytes) {
  FfiEngineTelemetry f = FfiEngineTelemetry::empty();
  f.decks[0].track_id_len = 200;
  const TelemetryImage img = pack_telemetry(f);
  EXPECT_EQ(img[8 + 10], 64);
  TelemetryImage tampered = img;
  tampered[8 + 10] = 250;
  EXPECT_EQ(unpack_telemetry(tampered.data()).decks[0].track_id_len, 64);
}

TEST(TelemetryPublisher, EmptyFrameBeforeFirstBlockCarriesWatchdogState) {
  TelemetryPublisher p;
  p.set_watchdog_state(2);
  const FfiEngineTelemetry f = p.poll_ffi();
  EXPECT_EQ(f.sequence, 0u);
  EXPECT_EQ(f.valid_mask, 0u);
  EXPECT_EQ(f.watchdog_state, 2);
  EXPECT_EQ(f.crossfader, 0.5f);
  EXPECT_EQ(f.active_routing, 2);
  EXPECT_EQ(f.master_lufs, -60.0f);
  for (std::size_t d = 0; d < 4; ++d) {
    EXPECT_EQ(f.decks[d].deck_index, d);
    EXPECT_EQ(f.decks[d].tempo_ratio, 1.0);
    EXPECT_EQ(f.decks[d].stem_gains[4], 1.0f);
  }
  float spectrum[31];
  p.spectrum(spectrum);
  EXPECT_EQ(spectrum[30], -90.0f);
}

// A reader that stored a newer frame never answers an older one afterwards.
TEST(TelemetryPublisher, AnswersNeverGoBackInSequence) {
  TelemetryPublisher p;
  FfiEngineTelemetry f = FfiEngineTelemetry::empty();
  for (std::uint64_t s = 1; s <= 40; ++s) {
    f.sequence = s;
    p.publish(f, s * 1000);
  }
  EXPECT_EQ(p.poll_ffi().sequence, 40u);
  EXPECT_EQ(p.published(), 40u);
  EXPECT_EQ(p.last_host_time_ns(), 40000u);
  p.set_watchdog_state(1);
  f.sequence = 39;  // a stale frame published later must not pull readers back
  p.publish(f, 0);
  const auto answer = p.poll_image();
  EXPECT_EQ(at<std::uint64_t>(answer, 0), 40u);
  EXPECT_EQ(answer[1021], 1);
  EXPECT_EQ(answer[1024], 0);
  EXPECT_EQ(answer[1025], 0);
}

// Rendering through the device path publishes one frame per block, numbered by the block.
TEST(TelemetryPublisher, SequenceAdvancesByOnePerRenderedBlock) {
  OfflineDriver driver(48000, 512);
  ASSERT_TRUE(driver.start().ok());
  std::uint64_t last = driver.engine().telemetry().published();
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(driver.render_block());
    const FfiEngineTelemetry f = driver.engine().poll_frame();
    EXPECT_EQ(f.sequence, last + 1);
    EXPECT_EQ(f.valid_mask, kTelemetryValidMask);
    EXPECT_EQ(f.watchdog_state, 1);  // healthy while the stream runs
    last = f.sequence;
  }
  // A block that finds the graph busy is silent and publishes nothing.
  ASSERT_TRUE(driver.engine().graph_slot().try_acquire());
  ASSERT_TRUE(driver.render_block());
  driver.engine().graph_slot().release();
  EXPECT_EQ(driver.engine().telemetry().published(), last);
  ASSERT_TRUE(driver.render_block());
  EXPECT_EQ(driver.engine().poll_frame().sequence, last + 1);
}

// Stopping and starting again keeps the sequence equal to the blocks rendered. A stopped engine
// publishes nothing: what it takes meanwhile shows in the first frame of the next stream.
TEST(TelemetryPublisher, SequenceIsTheBlockCountAcrossStopAndStart) {
  OfflineDriver driver(48000, 256);
  std::uint64_t blocks = 0;
  float crossfader = 0.5f;
  for (int cycle = 0; cycle < 2; ++cycle) {
    ASSERT_TRUE(driver.start().ok());
    for (int i = 0; i < 5; ++i) {
      ASSERT_TRUE(driver.render_block());
      ++blocks;
    }
    const FfiEngineTelemetry running = driver.engine().poll_frame();
    EXPECT_EQ(running.sequence, blocks);
    EXPECT_FLOAT_EQ(running.crossfader, crossfader);
    ASSERT_TRUE(driver.stop().ok());
    crossfader = 0.25f + 0.5f * cycle;
    driver.engine().push_rt_command(RtAudioCommand::of(RtKind::SetCrossfader).put<float>(8, crossfader));
    const FfiEngineTelemetry idle = driver.engine().poll_frame();
    EXPECT_EQ(idle.sequence, blocks);
    EXPECT_FLOAT_EQ(idle.crossfader, running.crossfader);
    EXPECT_EQ(idle.watchdog_state, 0);
    EXPECT_EQ(driver.engine().telemetry().published(), blocks);
  }
  ASSERT_TRUE(driver.start().ok());
  ASSERT_TRUE(driver.render_block());
  const FfiEngineTelemetry again = driver.engine().poll_frame();
  EXPECT_EQ(again.sequence, blocks + 1);
  EXPECT_FLOAT_EQ(again.crossfader, crossfader);
}

// A playing deck fills its whole block: meters, key, phrase position and the heard playhead,
// which trails the read head by the output latency.
TEST(TelemetryDeck, PlayingDeckFillsMetersKeyPhraseAndHeardPlayhead) {
  constexpr double kRate = 48000;
  OfflineDriver driver(kRate, 256);
  auto track = std::make_shared<TrackAudioBuffer>();
  track->set_track_id("sine");
  track->sample_rate = kRate;
  const std::size_t frames = static_cast<std::size_t>(40 * kRate);
  track->mix.left.resize(frames);
  track->mix.right.resize(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    track->mix.left[i] = 0.5f * static_cast<float>(std::sin(6.283185307179586 * 440.0 * i / kRate));
    track->mix.right[i] = 0.25f * static_cast<float>(std::sin(6.283185307179586 * 440.0 * i / kRate));
  }
  track->duration = static_cast<double>(frames) / kRate;
  track->bpm = 120;
  track->key = kavrel::contracts::CamelotKey{8, kavrel::contracts::CamelotMode::B};
  AudioEngine& e = driver.engine();
  ASSERT_EQ(e.commit_loaded_track(1, "sine", "/x", track), "");
  ASSERT_TRUE(driver.start().ok());
  e.push_rt_command(RtAudioCommand::for_deck(RtKind::Seek, 1).put<double>(16, 29.0));
  e.push_rt_command(RtAudioCommand::for_deck(RtKind::PlayPause, 1).put<std::uint8_t>(9, 1));
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(driver.render_block());

  const FfiEngineTelemetry f = e.poll_frame();
  EXPECT_EQ(f.sequence, 200u);
  const FfiDeckTelemetry& d = f.decks[1];
  ASSERT_EQ(d.playing, 1);
  EXPECT_GT(d.vu_left, 0.3f);
  EXPECT_GT(d.vu_left, d.vu_right);
  for (std::size_t c = 0; c < 2; ++c) {
    EXPECT_GT(d.pre_peak[c], -20.0f) << c;
    EXPECT_LT(d.pre_peak[c], 0.0f) << c;
    EXPECT_GT(d.pre_rms[c], -30.0f) << c;
    EXPECT_LT(d.pre_rms[c], d.pre_peak[c]) << c;
    EXPECT_GT(d.post_peak[c], -20.0f) << c;
    EXPECT_GT(d.post_rms[c], -30.0f) << c;
  }
  EXPECT_EQ(d.camelot_number, 8);
  EXPECT_EQ(d.camelot_letter, 2);
  // 29 s plus about a second at 120 BPM from beat 0: bar 15, its beat 0..3.
  EXPECT_EQ(d.phrase_bar, static_cast<std::uint32_t>(std::floor(d.playhead_s * 2.0) / 4.0));
  EXPECT_EQ(d.phrase_beat, static_cast<std::uint8_t>(static_cast<int>(std::floor(d.playhead_s * 2.0)) % 4));
  EXPECT_GE(d.phrase_bar, 15u);
  EXPECT_EQ(d.remaining_warning, 1);  // under 30 s left of a 40 s track
  // The read head is one frame past the last frame read; the heard one sits the master delay
  // line and the limiter look-ahead further back.
  const OutputSection& out = e.graph_slot().graph->output;
  const double latency = static_cast<double>(out.master_delay.length + out.master_limiter.lookahead_frames());
  EXPECT_GT(latency, 1.0);
  EXPECT_NEAR((d.playhead_s - d.heard_playhead_s) * kRate, latency + 1.0, 0.01);
  // The empty decks stay silent and keyless.
  EXPECT_EQ(f.decks[0].vu_left, 0.0f);
  EXPECT_EQ(f.decks[0].camelot_number, 0);
  EXPECT_EQ(f.decks[0].heard_playhead_s, 0.0);
}

// The document form: neutral before any block, then the rendered state.
TEST(TelemetryDocument, EngineConvertsTheNewestFrame) {
  OfflineDriver driver(48000, 256);
  const auto before = driver.engine().poll_telemetry();
  EXPECT_EQ(before.sequence, 0u);
  EXPECT_EQ(before.crossfader, 0.5f);
  EXPECT_EQ(before.master_lufs, -60.0f);
  ASSERT_TRUE(driver.start().ok());
  driver.engine().push_rt_command(RtAudioCommand::of(RtKind::SetCrossfader).put<float>(8, 0.75f));
  driver.engine().push_rt_command(RtAudioCommand::for_deck(RtKind::SetHeadphonePfl, 2).put<std::uint8_t>(9, 1));
  ASSERT_TRUE(driver.render_block());
  const auto doc = driver.engine().poll_telemetry();
  EXPECT_EQ(doc.sequence, 1u);
  EXPECT_EQ(doc.crossfader, 0.75f);
  EXPECT_TRUE(doc.decks[2].pfl_enabled);
  EXPECT_EQ(doc.watchdog_state, kavrel::contracts::WatchdogState::Healthy);
  EXPECT_EQ(doc.active_routing, kavrel::contracts::AudioRoutingMode::QuadMasterPfl);
  ASSERT_TRUE(doc.to_json().has_value());
}

}  // namespace
