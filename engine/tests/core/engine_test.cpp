// The engine object: stream start and stop, the real-time push with its offline drain, and the
// render callback's busy flag.
#include <gtest/gtest.h>

#include "core/audio_engine.h"
#include "core/offline_driver.h"
#include "devices/simulated_backend.h"

using namespace kavrel::engine;

namespace {

// Runs the engine object through start, stop, failed opens and command pushes, mostly on a
// simulated device that never asks for audio. Commands pushed to a live stream therefore stay in
// the ring until the engine drains it offline, and the tests read deck values through with_graph
// to see when that happened. A push that returns an empty record was accepted; otherwise the
// caller gets its own record back. The last test uses the offline driver instead, because it needs
// blocks that are really rendered.
RtAudioCommand fader(std::uint8_t deck, float v) {
  return RtAudioCommand::for_deck(RtKind::SetChannelFader, deck).put<float>(12, v);
}

// The start value of -1 shows up in a failed check if the callback did not run, since no test sets
// a fader below 0.
float deck_fader(AudioEngine& e, std::size_t d) {
  float v = -1;
  e.with_graph([&](AudioGraph& g) { v = g.decks[d]->channel_fader; });
  return v;
}

struct SimRig {
  std::shared_ptr<SharedSimulatedHal> hal = std::make_shared<SharedSimulatedHal>();
  std::unique_ptr<AudioEngine> engine;
  // The engine gets the same state object the rig keeps, so a test can change devices or status
  // behind the engine's back.
  explicit SimRig(std::uint32_t frames = 512) {
    engine = AudioEngine::with_backend(frames, SimulatedAudioBackend::with_state(hal), 48000);
  }
  // Call it before start(), which picks its device from this list and default.
  void set_devices(std::vector<AudioDeviceDescriptor> d, std::optional<std::string> def) {
    std::lock_guard<std::mutex> lock(hal->mutex);
    hal->state.devices = std::move(d);
    hal->state.default_output_id = std::move(def);
  }
};

AudioDeviceDescriptor device(std::string id, AudioTransport t, std::uint16_t outs, bool is_virtual = false) {
  AudioDeviceDescriptor d;
  d.id = id;
  d.name = id;
  d.transport = t;
  d.output_channels = outs;
  d.is_virtual = is_virtual;
  return d;
}

TEST(EngineLifecycle, PushBeforeStartIsAppliedAtOnce) {
  SimRig rig;
  EXPECT_TRUE(rig.engine->push_rt_command(fader(1, 0.4f)).is_none());
  EXPECT_EQ(deck_fader(*rig.engine, 1), 0.4f);
  EXPECT_TRUE(rig.engine->stop().ok());  // never started: still fine
  EXPECT_EQ(rig.engine->telemetry().watchdog_state(), 0);
}

TEST(EngineLifecycle, StartBindsTheSimulatedDeviceAndQueuesRouting) {
  SimRig rig;
  ASSERT_TRUE(rig.engine->start(0.0).ok());
  EXPECT_TRUE(rig.engine->shared().stream_running.load());
  EXPECT_EQ(rig.engine->telemetry().watchdog_state(), 1);
  EXPECT_EQ(rig.hal->state.status.buffer_frames, 512u);
  // The simulated stream never renders, so records queue until its ring fills up.
  int accepted = 0;
  while (rig.engine->push_rt_command(fader(0, 0.5f)).is_none() && accepted < 10000) ++accepted;
  // If the ring never refused a record, the loop would stop at 10000 and fail here instead of
  // hanging.
  EXPECT_LT(accepted, 512);
  // Second start: closes and reopens, one stream still.
  ASSERT_TRUE(rig.engine->start(1.0).ok());
  EXPECT_EQ(rig.hal->state.rebind_count, 2u);
  ASSERT_TRUE(rig.engine->stop().ok());
  EXPECT_FALSE(rig.engine->shared().stream_running.load());
  EXPECT_EQ(deck_fader(*rig.engine, 0), 0.5f);  // stop drained the ring
  EXPECT_EQ(rig.engine->telemetry().watchdog_state(), 0);
}

// A full ring on a stream whose device stopped is cleared offline and the record accepted.
TEST(EngineLifecycle, FullRingOnADeadDeviceDrainsOffline) {
  SimRig rig;
  ASSERT_TRUE(rig.engine->start(0.0).ok());
  RtAudioCommand back;
  // 600 tries are enough, as the ring takes fewer than 512 records when nothing reads it.
  for (int i = 0; i < 600 && back.is_none(); ++i) back = rig.engine->push_rt_command(fader(2, 0.25f));
  ASSERT_FALSE(back.is_none());  // live stream, full ring: the record comes back
  {
    std::lock_guard<std::mutex> lock(rig.hal->mutex);
    rig.hal->state.status.io_running = false;
  }
  // The waiting 0.25 records are applied before the new one, so the deck ends at 0.75.
  EXPECT_TRUE(rig.engine->push_rt_command(fader(2, 0.75f)).is_none());
  EXPECT_EQ(deck_fader(*rig.engine, 2), 0.75f);
  EXPECT_TRUE(rig.engine->shared().stall_suspected.load());
  // While stalled, pushes keep draining at once.
  EXPECT_TRUE(rig.engine->push_rt_command(fader(2, 0.125f)).is_none());
  EXPECT_EQ(deck_fader(*rig.engine, 2), 0.125f);
}

TEST(EngineLifecycle, SpeakerShieldAndDefaultDevice) {
  SimRig virt;
  virt.set_devices({device("bh", AudioTransport::Virtual, 2, true)}, std::string("bh"));
  const auto r = virt.engine->start(0.0);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, kShieldBlockedMessage);
  EXPECT_FALSE(virt.engine->shared().stream_running.load());

  SimRig none;
  none.set_devices({}, std::nullopt);
  ASSERT_TRUE(none.engine->start(0.0).ok());
  // An empty device list is not a shield block: the stream starts with no device selected, while a
  // lone virtual device makes start() fail.
  EXPECT_FALSE(none.hal->state.selected_id.has_value());
}

TEST(EngineLifecycle, BufferFramesFromTheRequest) {
  // A request of 0 lets the engine choose by transport. Other requests are clamped: 5000 drops to
  // 4096, and 100 rises to 256 on Bluetooth.
  struct Case {
    std::uint32_t requested;
    AudioTransport transport;
    std::uint32_t expected;
  } cases[] = {{0, AudioTransport::BuiltIn, 256},
               {0, AudioTransport::Bluetooth, 512},
               {5000, AudioTransport::BuiltIn, 4096},
               {100, AudioTransport::Bluetooth, 256}};
  for (const auto& c : cases) {
    SimRig rig(c.requested);
    rig.set_devices({device("out", c.transport, 2)}, std::string("out"));
    ASSERT_TRUE(rig.engine->start(0.0).ok());
    EXPECT_EQ(rig.hal->state.status.buffer_frames, c.expected) << c.requested;
  }
}

TEST(EngineLifecycle, FailedOpenLeavesTheStreamClosedAndTheRingDrained) {
  SimRig rig;
  rig.hal->state.fail_next_rebind = true;
  const auto r = rig.engine->start(0.0);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "simulated rebind failure");
  EXPECT_FALSE(rig.engine->shared().stream_running.load());
  // After a failed open the engine behaves as if never started, so the push reaches the graph at
  // once.
  EXPECT_TRUE(rig.engine->push_rt_command(fader(3, 0.3f)).is_none());
  EXPECT_EQ(deck_fader(*rig.engine, 3), 0.3f);
}

// A channel map stored for the device travels as kind 41 into the graph at stream start.
TEST(EngineLifecycle, StoredChannelMapBecomesTheRoutingPlan) {
  SimRig rig;
  RoutingPlan plan{};
  // Byte 32 set to 1 maps the master explicitly, with left on output 1 and right on output 0. The
  // swap makes the plan differ from the usual order. The value 2 in bytes 35 and 38 leaves cue and
  // booth unmapped.
  plan[32] = 1;
  plan[33] = 1;
  plan[34] = 0;
  plan[35] = 2;
  plan[38] = 2;
  rig.engine->with_backend_cell([&](BackendCell& c) { c.channel_maps["sim-builtin-out"] = plan; });
  ASSERT_TRUE(rig.engine->start(0.0).ok());
  // Without a rendering device the routing record is still queued; stopping drains it into the
  // graph, so the plan can be checked only afterwards.
  ASSERT_TRUE(rig.engine->stop().ok());
  rig.engine->with_graph([&](AudioGraph& g) { EXPECT_EQ(g.routing_plan, plan); });
}

TEST(EngineRender, BusyGraphGivesASilentUnrenderedBlock) {
  OfflineDriver driver(48000, 512);
  ASSERT_TRUE(driver.start().ok());
  driver.engine().push_rt_command([] {
    RtAudioCommand c = RtAudioCommand::of(RtKind::MixerOutput);
    const auto m = MixerOutputBytes::make_test_tone(0, 1);
    c.put_bytes(8, m.bytes.data(), 16);
    return c;
  }());
  ASSERT_TRUE(driver.render_block());
  float peak = 0;
  for (float v : driver.channel(0)) peak = std::max(peak, std::fabs(v));
  EXPECT_GT(peak, 0.0f);
  const auto callbacks = driver.engine().shared().callbacks.load();
  // Holding the slot imitates another thread working on the graph. The render callback must not
  // wait for it and gives silence instead.
  ASSERT_TRUE(driver.engine().graph_slot().try_acquire());
  ASSERT_TRUE(driver.render_block());
  driver.engine().graph_slot().release();
  for (float v : driver.channel(0)) EXPECT_EQ(v, 0.0f);
  EXPECT_EQ(driver.engine().shared().callbacks.load(), callbacks + 1);
  ASSERT_TRUE(driver.render_block());
  peak = 0;
  for (float v : driver.channel(0)) peak = std::max(peak, std::fabs(v));
  EXPECT_GT(peak, 0.0f);
  // The silent block counts as well: three blocks of 512 make 1536 frames.
  EXPECT_EQ(driver.engine().shared().frames_rendered.load(), 3u * 512u);
}

}  // namespace
