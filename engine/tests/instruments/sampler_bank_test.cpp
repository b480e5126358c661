// The sampler bank: built-in kit timing, voices, chokes, quantised starts, varispeed, loops,
// uploads and cue routing.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/offline_driver.h"
#include "instruments/sampler_bank.h"

using namespace kavrel::engine;

namespace sampler_bank_test {

// Exercises the sampler bank from two sides: most tests call it directly and render it into plain
// float buses, and the last ones send commands through the offline driver and read its output
// channel. A bank comes paired with a handle; audio given to the handle waits in a queue until the
// bank drains it, and the replaced audio travels back to be freed through the handle. Tests
// therefore order their calls as upload, drain or render, trigger, render, then look at samples or
// voice slots. Times are in frames at this rate, so 5 ms is 240 frames.
constexpr double kRate = 48000.0;

struct Bus {
  std::vector<float> l, r, cl, cr;
  // The vectors start at zero, so the samples a test reads come from the bank alone.
  explicit Bus(std::size_t n) : l(n), r(n), cl(n), cr(n) {}
};

// Renders n frames in blocks of 512 into fresh buses.
Bus render(SamplerBank& bank, std::size_t n, double bpm = 0.0, bool clock = false, float cue = 0.0f) {
  Bus b(n);
  for (std::size_t at = 0; at < n; at += 512) {
    // The last block may be short: 1000 frames render as 512 and then 488, so nothing is written
    // past the buses.
    const std::size_t m = std::min<std::size_t>(512, n - at);
    bank.render_add_routed_with_sync({b.l.data() + at, m}, {b.r.data() + at, m}, {b.cl.data() + at, m},
                                     {b.cr.data() + at, m}, cue, bpm, clock);
  }
  return b;
}

std::unique_ptr<StereoPcmLayer> layer_of(std::size_t n, float (*f)(std::size_t)) {
  auto layer = std::make_unique<StereoPcmLayer>();
  for (std::size_t i = 0; i < n; ++i) {
    layer->left.push_back(f(i));
    layer->right.push_back(f(i));
  }
  return layer;
}

// Drains at once, so the pad is ready to trigger without rendering a block first. A failed ASSERT
// here leaves this helper, not the test that called it.
void upload(SamplerBank::Pair& p, std::uint8_t pad, std::unique_ptr<StereoPcmLayer> layer) {
  ASSERT_TRUE(p.handle.upload(pad, layer));
  p.bank.drain_uploads();
}

// Frames where the signal first rises above the threshold after at least `quiet` frames below it.
std::vector<std::size_t> onsets(const std::vector<float>& x, float threshold, std::size_t quiet) {
  std::vector<std::size_t> out;
  // Starting with the quiet run already complete lets a sound on frame 0 count as an onset.
  std::size_t below = quiet;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (std::fabs(x[i]) > threshold) {
      if (below >= quiet) out.push_back(i);
      // Each loud frame restarts the count, so the zero crossings inside one hit don't split it as
      // long as they are shorter than `quiet`.
      below = 0;
    } else {
      ++below;
    }
  }
  return out;
}

TEST(SamplerBank, BuiltInKickLoopsOnTheBeatAt126Bpm) {
  auto p = SamplerBank::create_pair(kRate);
  // Four beats at 126 bpm are 91428.57 frames, rounded to 91429; the short pad below is 0.15 s, or
  // 7200 frames. A length of 0 marks a pad with no audio.
  EXPECT_EQ(p.bank.pad_frames(32), static_cast<std::size_t>(std::llround(4 * 60.0 / 126.0 * kRate)));
  EXPECT_EQ(p.bank.pad_frames(0), static_cast<std::size_t>(std::llround(0.15 * kRate)));
  EXPECT_EQ(p.bank.pad_frames(8), 0u);
  p.bank.trigger(32, 1.0f);
  // Eight beats end near frame 182857; the extra 2000 frames let the first kick of the third pass
  // show up as the ninth hit.
  const Bus b = render(p.bank, static_cast<std::size_t>(8 * 60.0 / 126.0 * kRate) + 2000, 126.0, true);
  const auto hits = onsets(b.l, 0.3f, 4000);
  ASSERT_EQ(hits.size(), 9u);  // two bars looped, and the first beat of the third
  // The beat is kept fractional so that rounding doesn't build up over the nine hits; 120 frames
  // of tolerance is 2.5 ms.
  const double beat = 60.0 / 126.0 * kRate;
  for (std::size_t k = 0; k < hits.size(); ++k)
    EXPECT_NEAR(static_cast<double>(hits[k]), k * beat, 120.0) << "beat " << k;
}

TEST(SamplerBank, ChokeGroupsFadeAndUngroupedPadsLayer) {
  auto p = SamplerBank::create_pair(kRate);
  SamplerBank& bank = p.bank;
  // Pads 1 and 2 share group 3, so starting one fades the other.
  bank.set_pad_config(1, 1.0f, 3, false);
  bank.set_pad_config(2, 1.0f, 3, false);
  bank.trigger_immediate(1, 1.0f);
  bank.trigger_immediate(2, 1.0f);
  EXPECT_EQ(bank.voice(0).fade_length, 240u);
  EXPECT_EQ(bank.voice(1).fade_length, 0u);
  // Renders exactly the length of the fade, which frees voice 0 for the next trigger while voice 1
  // plays on.
  render(bank, 240);
  EXPECT_FALSE(bank.voice(0).active);  // gone after exactly 5 ms
  EXPECT_TRUE(bank.voice(1).active);
  bank.trigger_immediate(2, 1.0f);  // retriggering fades its own earlier voice
  EXPECT_EQ(bank.voice(1).fade_length, 240u);
  EXPECT_EQ(bank.voice(0).pad, 2);
  bank.trigger_immediate(4, 1.0f);
  bank.trigger_immediate(4, 1.0f);  // no group: a second voice on top
  std::size_t on4 = 0;
  for (std::size_t v = 0; v < SamplerBank::kVoices; ++v) on4 += bank.voice(v).active && bank.voice(v).pad == 4;
  EXPECT_EQ(on4, 2u);
  bank.trigger_immediate(20, 1.0f);  // an empty pad neither sounds nor chokes
  // Joining group 3 makes the second attempt meaningful: pad 2 is sounding in voice 0 from the
  // same group, and its fade length must stay 0.
  bank.set_pad_config(20, 1.0f, 3, false);
  bank.trigger_immediate(20, 1.0f);
  EXPECT_FALSE(bank.pad_playing(20));
  EXPECT_EQ(bank.voice(0).fade_length, 0u);
}

TEST(SamplerBank, SeventeenthTriggerStealsInOrderWithoutFade) {
  auto p = SamplerBank::create_pair(kRate);
  // Pads 0 to 7 are started twice each. They have no group, so the repeats layer and take up
  // sixteen voices.
  for (int i = 0; i < 16; ++i) p.bank.trigger_immediate(static_cast<std::uint8_t>(i % 8), 1.0f);
  p.bank.trigger_immediate(33, 0.5f);
  EXPECT_EQ(p.bank.voice(0).pad, 33);
  EXPECT_EQ(p.bank.voice(0).fade_length, 0u);
  // The next steal moves on to slot 1 and leaves slot 2 with its first sound, which shows that the
  // order advances by one slot per steal.
  p.bank.trigger_immediate(34, 0.5f);
  EXPECT_EQ(p.bank.voice(1).pad, 34);
  EXPECT_EQ(p.bank.voice(2).pad, 2);
}

TEST(SamplerBank, VelocityIsCappedAndNegativeStops) {
  auto p = SamplerBank::create_pair(kRate);
  p.bank.trigger(3, 2.0f);
  EXPECT_EQ(p.bank.voice(0).velocity, 1.5f);
  // A negative velocity fades the sounding voice and starts none, and NaN below is ignored, so
  // slot 1 stays empty.
  p.bank.trigger(3, -1.0f);
  EXPECT_EQ(p.bank.voice(0).fade_length, 240u);
  p.bank.trigger(3, NAN);
  EXPECT_FALSE(p.bank.voice(1).active);
}

TEST(SamplerBank, QuantisedTriggerWaitsForTheNextBeat) {
  auto p = SamplerBank::create_pair(kRate);
  SamplerBank& bank = p.bank;
  bank.set_pad_sync_quantize(5, 120.0f, false, true);
  bank.trigger(5, 1.0f);  // no beat clock yet: immediate
  EXPECT_TRUE(bank.pad_playing(5));
  bank.stop_all();
  // 512 frames outlast the 240-frame fade, so the stopped voice is gone and the quantised start
  // can be checked in voice 0.
  render(bank, 512);
  // Beat position 3.2 lies in beat 3. Moving to 3.9 crosses no whole beat, while 4.01 does and
  // releases the pending trigger.
  bank.advance_beat_clock(true, 3.2);
  bank.trigger(5, 0.3f);
  bank.trigger(5, 0.7f);  // replaces the pending velocity only
  EXPECT_FALSE(bank.pad_playing(5));
  bank.advance_beat_clock(true, 3.9);
  EXPECT_FALSE(bank.pad_playing(5));
  bank.advance_beat_clock(true, 4.01);
  ASSERT_TRUE(bank.pad_playing(5));
  EXPECT_EQ(bank.voice(0).velocity, 0.7f);
  EXPECT_EQ(bank.voice(1).active, false);
  // Switching quantize off drops a pending trigger; a stopped clock fires pending ones at once.
  bank.trigger(5, 1.0f);
  // The trigger above was waiting for beat 5. Once it is dropped, reaching 5.0 must not open a
  // second voice.
  bank.set_pad_sync_quantize(5, 120.0f, false, false);
  bank.advance_beat_clock(true, 5.0);
  EXPECT_FALSE(bank.voice(1).active);
  bank.set_pad_sync_quantize(6, 120.0f, false, true);
  bank.trigger(6, 1.0f);
  bank.advance_beat_clock(false, 0.0);
  EXPECT_TRUE(bank.pad_playing(6));
  // A stopped clock also resets the beat index to -1, the state with no beat seen yet.
  EXPECT_EQ(bank.last_beat_index(), -1);
}

TEST(SamplerBank, SyncLengthFromBeatsAndBpm) {
  auto p = SamplerBank::create_pair(kRate);
  struct Case {
    float beats, bpm;
    std::uint64_t frames;
  } cases[] = {{4, 128, 90000}, {4, 250, 48000}, {4, 39, 0}, {0, 128, 0}, {NAN, 128, 0}, {0.001f, 200, 64}};
  // The length is beats * 60 / bpm * rate: 4 beats at 128 give 90000 frames. 250 bpm gives the
  // 48000 of 240 bpm, not 46080, so high tempos are capped, while 39 bpm, zero beats and NaN give
  // 0, meaning no sync. The tiny case works out at 14.4 frames and is raised to 64.
  for (const Case& c : cases) {
    p.bank.configure_slot_extended(10, true, false, c.beats, c.bpm);
    EXPECT_EQ(p.bank.pad(10).sync_length, c.frames) << c.beats << " beats at " << c.bpm;
  }
}

TEST(SamplerBank, SyncedPadFollowsMasterTempoByVarispeed) {
  struct Case {
    double master;
    double rate;
  } cases[] = {{126, 1.0}, {252, 2.0}, {50, 0.5}, {189, 1.5}};
  for (const Case& c : cases) {
    auto p = SamplerBank::create_pair(kRate);
    // A ramp makes each output sample reveal its read position: the value times 4000 is the source
    // frame. Even at double speed frame 999 reads 1998, well inside the 4000 frames.
    upload(p, 10, layer_of(4000, [](std::size_t i) { return static_cast<float>(i) / 4000.0f; }));
    // The rate is master tempo over pad tempo, so 189 / 126 is 1.5. For 50 bpm the ratio would be
    // about 0.40, but the expected rate is held at 0.5.
    p.bank.set_pad_sync_quantize(10, 126.0f, true, false);
    p.bank.trigger_immediate(10, 1.0f);
    const Bus b = render(p.bank, 1000, c.master, true);
    for (std::size_t j : {1u, 100u, 999u})
      EXPECT_NEAR(b.l[j] * 4000.0f, c.rate * j, 1e-2) << "master " << c.master << " frame " << j;
  }
}

TEST(SamplerBank, LoopSeamMeetsAtTheMidpoint) {
  auto p = SamplerBank::create_pair(kRate);
  const std::size_t L = 2000;
  // The last frame is 0.3 and the first 0.1, a step that would click on each pass. Both ends must
  // meet at (0.3 + 0.1) / 2 = 0.2, while the middle of the loop keeps 0.1.
  upload(p, 11, layer_of(L, [](std::size_t i) { return i == 1999 ? 0.3f : 0.1f; }));
  p.bank.set_pad_loop(11, true);
  p.bank.trigger_immediate(11, 1.0f);
  const Bus b = render(p.bank, L + 10);
  EXPECT_NEAR(b.l[L - 1], 0.2f, 1e-6);
  EXPECT_NEAR(b.l[L], 0.2f, 1e-6);  // frame 0 again
  EXPECT_NEAR(b.l[L / 2], 0.1f, 1e-6);
  EXPECT_TRUE(p.bank.voice(0).active);
}

TEST(SamplerBank, UploadSilencesThePadAndRetiresTheOldAudio) {
  auto p = SamplerBank::create_pair(kRate);
  p.bank.trigger_immediate(0, 1.0f);
  auto layer = layer_of(100, [](std::size_t) { return 0.5f; });
  // A successful upload takes ownership and leaves the caller's pointer null. The bank sees the
  // new audio when the next render drains the queue, and that block is silent from its first
  // sample, with no fade.
  ASSERT_TRUE(p.handle.upload(0, layer));
  EXPECT_EQ(layer, nullptr);
  const Bus silent = render(p.bank, 64);
  EXPECT_FALSE(p.bank.pad_playing(0));
  EXPECT_EQ(silent.l[0], 0.0f);
  EXPECT_EQ(p.handle.free_retired(), 1u);
  p.bank.trigger_immediate(0, 1.0f);
  const Bus b = render(p.bank, 120);
  EXPECT_FLOAT_EQ(b.l[10], 0.5f);
  EXPECT_EQ(b.l[110], 0.0f);  // one-shot ended
  // An upload for a pad out of range comes straight back.
  auto stray = layer_of(10, [](std::size_t) { return 1.0f; });
  // The handle accepts pad 64 because the range check comes at the drain; the layer then returns
  // by the retired path, so it is freed here and not on the audio side.
  ASSERT_TRUE(p.handle.upload(64, stray));
  p.bank.drain_uploads();
  EXPECT_EQ(p.handle.free_retired(), 1u);
}

TEST(SamplerBank, CuePadIsHeardOnlyOnTheCueBus) {
  auto p = SamplerBank::create_pair(kRate);
  upload(p, 63, layer_of(100, [](std::size_t) { return 0.5f; }));
  upload(p, 12, layer_of(100, [](std::size_t) { return 0.5f; }));
  p.bank.trigger_immediate(63, 1.0f);
  Bus b = render(p.bank, 50, 0, false, 0.25f);
  EXPECT_EQ(b.l[10], 0.0f);
  EXPECT_FLOAT_EQ(b.cl[10], 0.5f);  // cue-full: level 1
  p.bank.stop_all();
  // Half of pad 63's 100 frames are still unplayed, so it is stopped and rendered out before the
  // next bus is measured.
  render(p.bank, 512);
  p.bank.trigger_immediate(12, 1.0f);
  b = render(p.bank, 50, 0, false, 0.25f);
  EXPECT_FLOAT_EQ(b.l[10], 0.5f);
  // An ordinary pad is scaled by the cue level, 0.5 * 0.25 = 0.125, while its main output stays at
  // full level.
  EXPECT_FLOAT_EQ(b.cl[10], 0.125f);
}

TEST(SamplerBank, KitThroughTheOfflineDriverLandsOnTheBeatGrid) {
  OfflineDriver driver(kRate, 512);
  ASSERT_TRUE(driver.start().ok());
  // The payload is placed by byte offset: the pad number at 8, the velocity at 12.
  driver.engine().push_rt_command(RtAudioCommand::of(RtKind::TriggerSampler).put<std::uint8_t>(8, 32).put<float>(12, 1.0f));
  std::vector<float> out;
  // Blocks are whole, so about 92429 wanted frames become 181 blocks, or 92672 frames, enough to
  // hold the four beats checked.
  while (out.size() < 4 * 60.0 / 126.0 * kRate + 1000) {
    ASSERT_TRUE(driver.render_block());
    const auto l = driver.channel(0);
    out.insert(out.end(), l.begin(), l.end());
  }
  const auto hits = onsets(out, 0.2f, 4000);
  ASSERT_GE(hits.size(), 4u);
  const double beat = 60.0 / 126.0 * kRate;
  // The output chain adds a fixed delay; the hits keep the beat spacing from the first one.
  EXPECT_LT(hits[0], 512u);
  for (std::size_t k = 1; k < 4; ++k) EXPECT_NEAR(static_cast<double>(hits[k] - hits[0]), k * beat, 60.0) << k;
}


namespace {

TEST(SamplerBank, EngineUploadsThroughItsHandleAndMaintenanceFreesTheOldPad) {
  OfflineDriver driver(kRate, 512);
  ASSERT_TRUE(driver.start().ok());
  auto layer = layer_of(2000, [](std::size_t) { return 0.25f; });
  // Queued before the trigger command, so the block below must already play the new audio.
  ASSERT_TRUE(driver.engine().sampler_handle().upload(5, layer));
  driver.engine().push_rt_command(RtAudioCommand::of(RtKind::TriggerSampler).put<std::uint8_t>(8, 5).put<float>(12, 1.0f));
  ASSERT_TRUE(driver.render_block());
  float peak = 0;
  for (float v : driver.channel(0)) peak = std::max(peak, std::fabs(v));
  EXPECT_GT(peak, 0.1f);
  EXPECT_EQ(driver.engine().maintain()[2], 1u);  // the built-in pad 5 came back and was freed
}

}  // namespace

}  // namespace sampler_bank_test
