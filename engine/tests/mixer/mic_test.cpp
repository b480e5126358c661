// The microphone channel: input selection, the voice chain's compressor, level 0, talkover
// ducking of the deck mix, routes to master and booth, and the voice peaks in the telemetry.
#include <gtest/gtest.h>

#include <cmath>

#include "mixer_fixture.h"

using namespace kavrel::engine;
using namespace kavrel::engine::mixer_testing;

namespace {

RtAudioCommand mic_control(float level, std::uint8_t flags) {
  return record(RtKind::SetMicControl).put<float>(8, level).put<std::uint8_t>(12, flags);
}
RtAudioCommand mic_param(std::uint8_t param, float value) {
  return record(RtKind::SetMicParam).put<std::uint8_t>(8, param).put<float>(12, value);
}

std::vector<float> constant(float v) { return std::vector<float>(4096, v); }

TEST(MicChannel, CompressorSettlesAHalfLevelInputAtAbout0587) {
  GraphRig rig(512);
  rig.inputs = {constant(0.5f), constant(0.5f)};
  rig.apply(mic_control(1.0f, 0));  // no route: only the buses
  rig.apply(mic_param(5, 2.0f));    // compressor only
  for (int i = 0; i < 40; ++i) rig.render(512);
  const float y = rig.g->work_buffers[kBusMicL][511];
  EXPECT_NEAR(y / 0.5f, 0.587f, 0.003f);
  EXPECT_EQ(rig.g->work_buffers[kBusMicR][511], y);
  // Not routed anywhere: master and booth stay silent.
  EXPECT_EQ(peak(rig.out[0], 0, 512), 0.0f);
  EXPECT_EQ(peak(rig.out[4], 0, 512), 0.0f);
  const FfiEngineTelemetry f = rig.g->telemetry->poll_ffi();
  EXPECT_NEAR(f.mic_level[0], y, 1e-3f);
}

TEST(MicChannel, LevelZeroKeepsTheBusesSilentAndTheEnvelopeDecays) {
  GraphRig rig(256);
  rig.inputs = {constant(0.3f)};
  rig.apply(mic_control(1.0f, 0));
  for (int i = 0; i < 20; ++i) rig.render(256);
  const float env = rig.g->mic_gate_envelope;
  EXPECT_GT(env, 0.2f);
  rig.apply(mic_control(0.0f, 0));
  rig.render(256);
  EXPECT_FLOAT_EQ(rig.g->mic_gate_envelope, env * 0.85f);
  EXPECT_EQ(peak(rig.g->work_buffers[kBusMicL], 0, 256), 0.0f);
  EXPECT_EQ(rig.g->telemetry->poll_ffi().mic_level[0], 0.0f);
}

TEST(MicChannel, ChannelMapPicksTheMappedInputs) {
  GraphRig rig(256);
  rig.inputs = {constant(0.9f), constant(0.2f), constant(0.1f)};
  rig.input_ids = {4, 7, 9};
  RoutingPlan plan = no_channel_map_plan();
  const std::uint16_t entries[2][2] = {{1, 9}, {0, 0}};  // left = device input 9, right absent
  std::memcpy(plan.data(), entries, sizeof entries);
  plan[32] = plan[35] = plan[38] = 2;
  RtAudioCommand c = record(RtKind::SetRoutingPlan);
  c.put_bytes(8, plan.data(), plan.size());
  rig.apply(c);
  rig.apply(mic_control(1.0f, 0));
  for (int i = 0; i < 60; ++i) rig.render(256);
  // Right absent: the voice is the left input alone (the EQ split passes a constant whole).
  EXPECT_NEAR(rig.g->work_buffers[kBusMicL][255], 0.1f, 1e-3f);
}

TEST(Talkover, DeckMixDucksTwelveDecibelsWithA40msTimeConstant) {
  GraphRig rig(480);
  rig.play(0, make_track(3.0, [](std::size_t) { return std::pair{0.5f, 0.5f}; }));
  for (int i = 0; i < 10; ++i) rig.render(480);
  const float open = rig.g->work_buffers[kBusMainL][479];
  ASSERT_GT(open, 0.1f);
  rig.apply(record(RtKind::SetTalkover).put<std::uint8_t>(8, 1).put<float>(12, 12.0f));
  // 40 ms later the gain has covered 63 % of its way down.
  for (int i = 0; i < 4; ++i) rig.render(480);
  EXPECT_NEAR(rig.g->duck_gain, 1.0f - 0.632f * (1.0f - 0.2512f), 0.003f);
  for (int i = 0; i < 100; ++i) rig.render(480);
  EXPECT_NEAR(rig.g->duck_gain, 0.2512f, 1e-3f);
  EXPECT_NEAR(rig.g->work_buffers[kBusMainL][479] / open, 0.2512f, 2e-3f);
  // Released: back to full level.
  rig.apply(record(RtKind::SetTalkover).put<std::uint8_t>(8, 0).put<float>(12, 12.0f));
  for (int i = 0; i < 100; ++i) rig.render(480);
  EXPECT_NEAR(rig.g->duck_gain, 1.0f, 2e-4f);
}

TEST(Talkover, TheVoiceItselfDucksWhenAutomatic) {
  GraphRig rig(480);
  rig.inputs = {constant(0.4f)};
  rig.apply(mic_control(1.0f, 8));  // automatic talkover, no route
  for (int i = 0; i < 100; ++i) rig.render(480);
  EXPECT_NEAR(rig.g->duck_gain, 0.2512f, 1e-3f);
  // Level 0: the envelope decays below the gate and the ducking releases.
  rig.apply(mic_control(0.0f, 8));
  for (int i = 0; i < 200; ++i) rig.render(480);
  EXPECT_NEAR(rig.g->duck_gain, 1.0f, 2e-4f);
}

TEST(MicRoutes, MasterBoothAndRecordingEachGetTheVoiceOnce) {
  struct Case {
    std::uint8_t flags;
    bool master, booth, record;
  };
  for (const Case c : {Case{1, true, true, true}, Case{5, true, true, true}, Case{2, false, true, false},
                       Case{4, false, false, true}, Case{0, false, false, false}}) {
    SCOPED_TRACE(int(c.flags));
    GraphRig rig(480);
    rig.inputs = {constant(0.25f)};
    rig.apply(mic_control(1.0f, c.flags));
    for (int i = 0; i < 60; ++i) rig.render(480);
    const float voice = rig.g->work_buffers[kBusMicL][479];
    ASSERT_NEAR(voice, 0.25f, 1e-3f);
    // Through the master the voice also reaches the booth (a copy of the master) and the
    // recording (outputs 0/1), once each.
    EXPECT_NEAR(rig.out[0][479], c.master ? voice : 0.0f, 2e-3f);
    EXPECT_NEAR(rig.out[4][479], c.booth ? voice : 0.0f, 2e-3f);
    EXPECT_NEAR(rig.g->work_buffers[kBusRecordL][479], c.record ? voice : 0.0f, 2e-3f);
  }
}

}  // namespace
